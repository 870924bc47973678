#pragma once

#include "engine/Result.h"
#include "engine/filters/FilterService.h"

#include <opencv2/core.hpp>

namespace engine {

/// The render pipeline of every effect: `bitmap` (8-bit premultiplied BGRA) with its edges
/// extended without end ("CIAffineClamp"), through `effect` as configured (its input image is
/// set here), cropped back to the bitmap's rectangle and encoded as 8-bit BGRA of the bitmap's
/// size. A failure when a filter renders nothing or the bitmap is empty. Throws what OpenCV
/// throws. Any thread.
Result<cv::Mat> renderEffectOnBitmap(const cv::Mat& bitmap, filters::Filter effect);
/// The same, for the filter image of a bitmap (`FilterImage::fromBitmap`): a caller that renders
/// one bitmap again and again keeps its image, which decodes the bitmap once.
Result<cv::Mat> renderEffectOnBitmap(const filters::FilterImage& bitmap, filters::Filter effect);

/// The same pipeline on a filter image, before the encoding: `image` with its edges extended,
/// through `effect`, in linear light on the image's raster. Any thread.
Result<filters::FilterImage> renderEffectOnImage(
    const filters::FilterImage& image, filters::Filter effect);

/// `output`, rendered from `input`, drawn over the input's extent as 8-bit BGRA: bytes the effect
/// wrote itself (`FilterImage::withBitmap`) are handed on without a copy; anything else is drawn by
/// the filter context, the input's own bitmap copied when the effect changed nothing. Fails when
/// nothing can be drawn.
Result<cv::Mat> drawOutput(const filters::FilterImage& output, const filters::FilterImage& input);

} // namespace engine
