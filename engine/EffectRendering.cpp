/*
 * Runs one configured effect over a picture and returns 8-bit pixels of that picture's size. The
 * bitmap overload wraps its pixels as a filter image and passes on to the image overload, which
 * renders and then has drawOutput turn the result into a bitmap. Each stage returns a Result, so a
 * failure's reason travels up unchanged.
 */
#include "engine/EffectRendering.h"

namespace engine {

Result<filters::FilterImage> renderEffectOnImage(
    const filters::FilterImage& image, filters::Filter effect)
{
    using Rendered = Result<filters::FilterImage>;
    if (image.empty())
        return Rendered::failure("there is no picture to render");

    // Extend the edges without end, so the effect sees no empty border.
    auto clamp = filters::FilterRegistry::builtIn().filterWithName("CIAffineClamp");
    if (!clamp)
        return Rendered::failure("the edge filter is missing");
    clamp->setValue(image, filters::kCIInputImageKey);
    const auto clamped = clamp->outputImage();
    if (!clamped)
        return Rendered::failure("the edges could not be extended");

    effect.setValue(*clamped, filters::kCIInputImageKey);
    auto output = effect.outputImage();
    if (!output)
        return Rendered::failure(std::string(effect.name()) + " rendered nothing");
    return std::move(*output);
}

Result<cv::Mat> renderEffectOnBitmap(const cv::Mat& bitmap, filters::Filter effect)
{
    return renderEffectOnBitmap(filters::FilterImage::fromBitmap(bitmap), std::move(effect));
}

Result<cv::Mat> renderEffectOnBitmap(const filters::FilterImage& image, filters::Filter effect)
{
    using Rendered = Result<cv::Mat>;
    if (image.empty())
        return Rendered::failure("there is no picture to render");
    const auto output = renderEffectOnImage(image, std::move(effect));
    if (!output)
        return Rendered::failure(output.error());
    // The original image goes along because its extent is the crop rectangle; the clamped one has
    // no edges to crop to.
    return drawOutput(output.value(), image);
}

Result<cv::Mat> drawOutput(const filters::FilterImage& output, const filters::FilterImage& input)
{
    const cv::Mat& written = output.sourceBitmap();
    // A cv::Mat shares its pixels when copied, so a result still pointing at the input's data is
    // drawn anew instead. Handing it on would let a caller that blends into the result, as the
    // export does, write over its own photo.
    if (!written.empty() && written.data != input.sourceBitmap().data
        && output.extent() == input.extent())
        return written; // no one else holds these bytes
    // Rendering the source rectangle crops the effect back to it: no dark border.
    auto bitmap = filters::Context().createCGImage(output, input.extent());
    if (!bitmap)
        return Result<cv::Mat>::failure("the effect could not be drawn");
    return std::move(*bitmap);
}

} // namespace engine
