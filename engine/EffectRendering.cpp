#include "engine/EffectRendering.h"

namespace engine {

Result<cv::Mat> renderEffectOnBitmap(const cv::Mat& bitmap, filters::Filter effect)
{
    using Rendered = Result<cv::Mat>;
    if (bitmap.empty())
        return Rendered::failure("there is no picture to render");
    const auto image = filters::FilterImage::fromBitmap(bitmap);

    // Extend the edges without end, so the effect sees no empty border.
    auto clamp = filters::FilterRegistry::builtIn().filterWithName("CIAffineClamp");
    if (!clamp)
        return Rendered::failure("the edge filter is missing");
    clamp->setValue(image, filters::kCIInputImageKey);
    const auto clamped = clamp->outputImage();
    if (!clamped)
        return Rendered::failure("the edges could not be extended");

    effect.setValue(*clamped, filters::kCIInputImageKey);
    const auto output = effect.outputImage();
    if (!output)
        return Rendered::failure(std::string(effect.name()) + " rendered nothing");

    // Rendering the source rectangle crops the effect back to it: no dark border.
    auto bitmapOut = filters::Context().createCGImage(*output, image.extent());
    if (!bitmapOut)
        return Rendered::failure("the effect could not be drawn");
    return std::move(*bitmapOut);
}

} // namespace engine
