#pragma once

#include <opencv2/core.hpp>

namespace engine {

/// The guided filter that enlarges a segmentation mask, in pixels of the mask's raster: a window
/// of a few pixels lets the mask's edge snap to the photo's edges within one mask pixel's worth of
/// photo pixels and more, and eps (in squared luminance) lets only clear edges of the photo do so.
inline constexpr int kMaskGuideRadius = 4;
inline constexpr double kMaskGuideEps = 1e-3;

/// Enlarges a mask to the size of the photo it was made for, with its edges following the
/// photo's own edges: the fast guided filter (He and Sun, "Fast Guided Filter", 2015). The
/// filter's linear coefficients are fitted on the mask's small raster, where `smallGuide` is the
/// photo at the mask's size, then enlarged to the size of `guide`, the photo itself, where each
/// mask value becomes a·I + b of the photo's luminance I.
///
/// `mask` is 8-bit gray (255 = subject); both guides are 8-bit BGRA. `radius` is the window's
/// half side in pixels of the small raster, `eps` the regularisation in squared luminance (0…1):
/// the smaller, the more closely the edges follow the photo. Farther than two radii from any
/// change of the mask it keeps its value exactly. Returns 8-bit gray of the guide's size. Throws
/// what OpenCV throws. Any thread.
cv::Mat guidedUpscale(
    const cv::Mat& mask, const cv::Mat& smallGuide, const cv::Mat& guide, int radius, double eps);

} // namespace engine
