/*
 * Builds the auto-blur, manual and share screens and chains them through factory callbacks, so a
 * later screen is made from the pictures the earlier one hands over. The factories hold copies of
 * the flow; its services, apart from openUrl, are references, so a copy can outlast the original
 * but not the services. The session carries the photo and its metadata from the first step to the
 * last, where shareScreen joins them with the manual editor's strokes.
 */
#include "screens/EditingFlow.h"

#include "engine/EditorManager.h"
#include "engine/FullResolutionExport.h"
#include "engine/ImageFile.h"
#include "engine/PhotoMetadata.h"
#include "masking/StrokeExport.h"
#include "screens/AutoBlurViewController.h"
#include "screens/SecondViewController.h"
#include "screens/ShareViewController.h"

namespace screens {

EditingFlow::EditingFlow(EditingServices services, ui::DeviceProfile device)
    : services_(std::move(services))
    , device_(device)
{
}

ui::DeviceProfile EditingFlow::device() const
{
    // A resizable window's screens start at its size now; they follow it from there.
    return device_.resizable ? ui::DeviceProfile::current() : device_;
}

AutoBlurViewController* EditingFlow::autoBlurEditor(
    const engine::Picture& photo, const engine::PhotoMetadata& metadata) const
{
    auto* editor = new AutoBlurViewController(photo,
        { services_.session, services_.preferences, services_.notifications,
            services_.screenSaver },
        device());
    // The editor has made the normalised photo the session picture; this is its original.
    services_.session.setFullResolutionImage(photo, metadata);
    // The flow is captured by value because the factory may run after this EditingFlow has gone.
    editor->setNextScreenFactory(
        [flow = *this](const engine::Picture& shown, const engine::Picture& original) {
            return flow.manualEditor(shown, original);
        });
    return editor;
}

SecondViewController* EditingFlow::manualEditor(
    const engine::Picture& shown, const engine::Picture& original) const
{
    auto* editor = new SecondViewController(shown, original,
        { services_.session, services_.preferences, services_.notifications }, device());
    // The factory is handed to the same editor it points to. shareScreen reads the strokes through
    // that pointer when the factory runs, not when the editor is built.
    editor->setNextScreenFactory(
        [flow = *this, editor](const engine::Picture& finalOutput, const QString& imgPath) {
            return flow.shareScreen(finalOutput, imgPath, editor);
        });
    return editor;
}

ShareViewController* EditingFlow::shareScreen(const engine::Picture& finalOutput,
    const QString& imgPath, const SecondViewController* from) const
{
    engine::EditorManager& session = services_.session;
    ShareOutput output;
    // The metadata is copied into the closure here, so a later encode does not depend on what the
    // session holds by then.
    output.encode = [metadata = session.photoMetadata()](
                        const engine::Picture& picture) -> engine::Result<JpegBytes> {
        return engine::encodeJpegWithMetadata(picture, engine::kExportJpegQuality, metadata);
    };
    // Everything the render needs is taken now, on the main thread; it runs on the global queue.
    if (std::optional<engine::ExportRequest> request = session.exportRequest();
        request && session.fullResolutionImage() && from) {
        // Stays unset without an export request, a full-resolution photo or a manual editor. The
        // request and the strokes are held by value, so the render reads neither the session nor
        // the canvas.
        output.fullResolution = [request = std::move(*request), strokes = from->canvas().strokes()](
                                    const std::function<bool()>& cancelled) {
            return masking::exportWithStrokes(request, strokes, cancelled);
        };
    }
    return new ShareViewController(finalOutput, imgPath,
        { services_.preferences, services_.notifications, services_.dispatcher,
            services_.photoLibrary, services_.ratingPrompt, services_.storeReview,
            services_.openUrl },
        std::move(output), device());
}

} // namespace screens
