/*
 * Maps orientations to and from EXIF codes through one table, so both directions agree, and works
 * out a bitmap's size in points. The constructor checks pixel type and scale once; size() relies
 * on that when it divides.
 */
#include "engine/Picture.h"

#include <stdexcept>

namespace engine {
namespace {

    // EXIF code of each orientation, indexed by the orientation's numeric value.
    constexpr std::array<int, 8> kOrientationCodes = { 1, 3, 8, 6, 2, 4, 5, 7 };

} // namespace

int orientationCode(Orientation orientation)
{
    // A value cast from outside 0…7 makes at() throw std::out_of_range.
    return kOrientationCodes.at(static_cast<std::size_t>(orientation));
}

std::optional<Orientation> orientationFromCode(long code)
{
    // Code 6 is found at index 3, which is Orientation::right.
    for (std::size_t i = 0; i < kOrientationCodes.size(); ++i)
        if (kOrientationCodes[i] == code)
            return static_cast<Orientation>(i);
    return std::nullopt;
}

bool swapsSides(Orientation orientation)
{
    switch (orientation) {
    case Orientation::left:
    case Orientation::right:
    case Orientation::leftMirrored:
    case Orientation::rightMirrored:
        return true;
    default:
        return false;
    }
}

Picture::Picture(cv::Mat bgra, double scale, Orientation orientation)
    : pixels_(std::move(bgra))
    , scale_(scale)
    , orientation_(orientation)
{
    if (!pixels_.empty() && pixels_.type() != CV_8UC4)
        throw std::invalid_argument("Picture: the bitmap must be 8-bit BGRA");
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(scale_ > 0.0))
        throw std::invalid_argument("Picture: the scale must be positive");
}

SizeF Picture::size() const
{
    const double w = pixels_.cols / scale_;
    const double h = pixels_.rows / scale_;
    // 4000 × 3000 pixels at scale 2, tagged right, give 1500 × 2000 points.
    return swapsSides(orientation_) ? SizeF { h, w } : SizeF { w, h };
}

bool Picture::isSameAs(const Picture& other) const
{
    // Compares addresses, not contents: a clone with equal pixels counts as different.
    return pixels_.data == other.pixels_.data && pixels_.size() == other.pixels_.size()
        && scale_ == other.scale_ && orientation_ == other.orientation_;
}

} // namespace engine
