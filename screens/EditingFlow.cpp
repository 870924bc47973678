#include "screens/EditingFlow.h"

#include "engine/ImageFile.h"
#include "screens/AutoBlurViewController.h"
#include "screens/SecondViewController.h"
#include "screens/ShareViewController.h"

namespace screens {

EditingFlow::EditingFlow(EditingServices services, ui::DeviceProfile device)
    : services_(std::move(services))
    , device_(device)
{
}

AutoBlurViewController* EditingFlow::autoBlurEditor(const engine::Picture& photo) const
{
    auto* editor = new AutoBlurViewController(photo,
        { services_.session, services_.preferences, services_.notifications, services_.screenSaver }, device_);
    editor->setNextScreenFactory([flow = *this](const engine::Picture& shown, const engine::Picture& original) {
        return flow.manualEditor(shown, original);
    });
    return editor;
}

SecondViewController* EditingFlow::manualEditor(const engine::Picture& shown, const engine::Picture& original) const
{
    auto* editor = new SecondViewController(
        shown, original, { services_.session, services_.preferences, services_.notifications }, device_);
    editor->setNextScreenFactory(
        [flow = *this, editor](const engine::Picture& finalOutput, const QString& imgPath) {
            return flow.shareScreen(finalOutput, imgPath, editor);
        });
    return editor;
}

ShareViewController* EditingFlow::shareScreen(
    const engine::Picture& finalOutput, const QString& imgPath, const SecondViewController*) const
{
    ShareOutput output;
    output.encode = [](const engine::Picture& picture) -> engine::Result<JpegBytes> {
        if (auto bytes = engine::encodeJpeg(picture, 95))
            return std::move(*bytes);
        return engine::Result<JpegBytes>::failure("the picture could not be encoded as JPEG");
    };
    return new ShareViewController(finalOutput, imgPath,
        { services_.preferences, services_.notifications, services_.dispatcher, services_.photoLibrary,
            services_.ratingPrompt, services_.storeReview, services_.openUrl },
        std::move(output), device_);
}

} // namespace screens
