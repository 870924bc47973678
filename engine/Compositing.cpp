#include "engine/Compositing.h"

#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "engine/detail/Boundary.h"
#include "engine/filters/FilterService.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

namespace engine {

std::optional<Picture> compositeWithMask(
    const Picture& foreground, const Picture& mask, const Picture& background)
{
    return detail::guarded(
        "blendWithMask",
        [&]() -> std::optional<Picture> {
            if (foreground.empty() || mask.empty() || background.empty())
                return std::nullopt;
            // The session picture as it is seen: its orientation applied.
            const auto f = filters::FilterImage::fromBitmap(
                uprightPixels(foreground.pixels(), foreground.orientation()));

            // A mask made for the picture's size in points lines up with it only when the
            // picture has scale 1; stretch it to the picture's pixels so it always does.
            cv::Mat maskBitmap = mask.pixels();
            if (maskBitmap.size() != f.pixels().size())
                cv::resize(maskBitmap, maskBitmap, f.pixels().size(), 0, 0, cv::INTER_LINEAR);

            auto blend = filters::FilterRegistry::builtIn().filterWithName("CIBlendWithMask",
                {{filters::kCIInputImageKey, f},
                    {filters::kCIInputBackgroundImageKey,
                        filters::FilterImage::fromBitmap(background.pixels())},
                    {filters::kCIInputMaskImageKey,
                        filters::FilterImage::fromMaskBitmap(maskBitmap)}});
            if (!blend)
                return std::nullopt;
            const auto output = blend->outputImage();
            if (!output)
                return std::nullopt;
            const filters::Context context;
            auto bitmap = context.createCGImage(*output, output->extent());
            if (!bitmap)
                return std::nullopt;
            return Picture(std::move(*bitmap), 1.0, Orientation::up);
        },
        [] { return std::optional<Picture> {}; });
}

bool blendWithMask(const Picture& foreground, const Picture& mask, const Picture& background,
    platform::NotificationCenter& notifications)
{
    const auto composite = compositeWithMask(foreground, mask, background);
    if (!composite)
        return false;
    auto jpeg = encodeJpeg(*composite, kFinalImageJpegQuality);
    if (!jpeg) {
        platform::log(
            platform::LogTag::Engine, "blendWithMask: the composite could not be encoded");
        return false;
    }
    platform::UserInfo info;
    info.emplace(std::string(kFinalImageKey), std::move(*jpeg));
    notifications.post(kGetBlurredImageNotification, std::move(info));
    return true;
}

} // namespace engine
