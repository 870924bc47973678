#pragma once

#include "engine/Picture.h"
#include "engine/Result.h"

namespace engine {

/// The longer side `GpuOptimizedImage` caps a picture at, in pixels.
inline constexpr int kMaxWorkingSide = 1024;

/// The bitmap turned upright as its orientation tag says (an exact pixel permutation).
[[nodiscard]] cv::Mat uprightPixels(const cv::Mat& pixels, Orientation orientation);
/// The inverse: an upright bitmap laid out as a bitmap with that orientation tag stores it.
[[nodiscard]] cv::Mat storedPixels(const cv::Mat& upright, Orientation orientation);

/// Bakes the orientation into the pixels: orientation up, scale 1, a bitmap of the picture's size
/// in points (truncated to whole pixels). An up picture is returned as it is, the same object.
[[nodiscard]] Picture fixOrientation(const Picture& picture);

/// (kept spelling) An upright copy at most 1024 pixels wide and high, scale 1, keeping the aspect
/// ratio; sizes are the bitmap's pixels, not points. A picture within the cap keeps its pixel size.
[[nodiscard]] Picture GpuOptimizedImage(const Picture& picture);

/// The working picture the editors and the command-line tool take: the same as
/// GpuOptimizedImage(fixOrientation(picture)), but resampled once, before the turn, so that a
/// turned photo costs no more than an upright one.
[[nodiscard]] Picture workingPicture(const Picture& picture);

/// Redraws the picture, upright and stretched, to `size` points at `scale`: a bitmap of
/// size × scale pixels (rounded, at least 1). The reason instead for an empty picture or an
/// invalid size.
Result<Picture> resized(const Picture& picture, SizeF size, double scale);

} // namespace engine
