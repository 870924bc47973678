#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>

namespace engine {

/// The eight orientation tags of a picture, in the order of their numeric values.
enum class Orientation {
    up = 0,
    down = 1,
    left = 2,
    right = 3,
    upMirrored = 4,
    downMirrored = 5,
    leftMirrored = 6,
    rightMirrored = 7,
};

/// The image-property (EXIF) orientation code of each orientation.
int orientationCode(Orientation orientation);
/// The orientation of an EXIF orientation code 1…8; nothing for any other value.
[[nodiscard]] std::optional<Orientation> orientationFromCode(long code);
/// True for left, right and their mirrored forms: the size in points swaps the bitmap's sides.
bool swapsSides(Orientation orientation);

struct SizeF {
    double width = 0;
    double height = 0;
    friend bool operator==(const SizeF&, const SizeF&) = default;
};

/// A decoded bitmap with a scale (pixels per point) and an orientation tag.
///
/// The bitmap is 8-bit BGRA with premultiplied alpha (the memory layout of a Cairo ARGB32
/// surface and of QImage::Format_ARGB32_Premultiplied). Pictures share their pixels when
/// copied, like cv::Mat: an operation that changes pixels makes a new bitmap.
class Picture {
public:
    Picture() = default;
    /// `bgra` must be CV_8UC4 premultiplied; `scale` must be positive.
    explicit Picture(cv::Mat bgra, double scale = 1.0, Orientation orientation = Orientation::up);

    bool empty() const { return pixels_.empty(); }
    const cv::Mat& pixels() const { return pixels_; }
    double scale() const { return scale_; }
    Orientation orientation() const { return orientation_; }

    /// The bitmap's size in pixels, as stored (not rotated).
    cv::Size pixelSize() const { return pixels_.size(); }
    /// The size in points: pixels ÷ scale, sides swapped for the left/right orientations.
    SizeF size() const;

    /// True when both share the same bitmap memory, scale and orientation.
    bool isSameAs(const Picture& other) const;

private:
    cv::Mat pixels_;
    double scale_ = 1.0;
    Orientation orientation_ = Orientation::up;
};

} // namespace engine
