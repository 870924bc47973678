#include "engine/EffectRendering.h"

namespace engine {

std::optional<cv::Mat> renderEffectOnBitmap(const cv::Mat& bitmap, filters::Filter effect)
{
    if (bitmap.empty())
        return std::nullopt;
    const auto image = filters::FilterImage::fromBitmap(bitmap);

    // Extend the edges without end, so the effect sees no empty border.
    auto clamp = filters::FilterRegistry::builtIn().filterWithName("CIAffineClamp");
    if (!clamp)
        return std::nullopt;
    clamp->setValue(image, filters::kCIInputImageKey);
    const auto clamped = clamp->outputImage();
    if (!clamped)
        return std::nullopt;

    effect.setValue(*clamped, filters::kCIInputImageKey);
    const auto output = effect.outputImage();
    if (!output)
        return std::nullopt;

    // Rendering the source rectangle crops the effect back to it: no dark border.
    return filters::Context().createCGImage(*output, image.extent());
}

} // namespace engine
