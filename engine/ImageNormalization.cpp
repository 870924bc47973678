#include "engine/ImageNormalization.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace engine {
namespace {

    // Downscaling averages the covered pixels; enlarging interpolates.
    cv::Mat resizedBitmap(const cv::Mat& source, cv::Size target)
    {
        if (source.size() == target)
            return source;
        cv::Mat out;
        const bool shrinking = target.width <= source.cols && target.height <= source.rows;
        cv::resize(source, out, target, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
        return out;
    }

    int wholePixels(double v)
    {
        return std::max(1, static_cast<int>(std::lround(v)));
    }

    // A picture's size (either way round) within the cap, keeping its aspect ratio; a size
    // within it stays as it is.
    cv::Size capped(cv::Size size)
    {
        if (size.width <= kMaxWorkingSide && size.height <= kMaxWorkingSide)
            return size;
        const double ratio = static_cast<double>(size.width) / size.height;
        if (ratio > 1)
            return { kMaxWorkingSide, wholePixels(kMaxWorkingSide / ratio) };
        return { wholePixels(kMaxWorkingSide * ratio), kMaxWorkingSide };
    }

    // fixOrientation's canvas: the size in points, truncated, at scale 1.
    cv::Size pointsCanvas(const Picture& picture)
    {
        const SizeF points = picture.size();
        return { std::max(1, static_cast<int>(points.width)),
            std::max(1, static_cast<int>(points.height)) };
    }

    // A size turned as `orientation` turns the picture, or turned back: the same swap.
    cv::Size turned(cv::Size size, Orientation orientation)
    {
        return swapsSides(orientation) ? cv::Size(size.height, size.width) : size;
    }

    // The picture turned upright and drawn at `upright` pixels. The bitmap is resampled while
    // it is still stored as it is, and turned after: the turn then moves only the pixels that
    // are kept, and area averaging, done along each axis, gives the same either way round.
    Picture drawnUpright(const Picture& picture, cv::Size upright)
    {
        const Orientation orientation = picture.orientation();
        const cv::Mat stored = resizedBitmap(picture.pixels(), turned(upright, orientation));
        return Picture(uprightPixels(stored, orientation));
    }

} // namespace

cv::Mat uprightPixels(const cv::Mat& pixels, Orientation orientation)
{
    cv::Mat out;
    switch (orientation) {
    case Orientation::up:
        return pixels;
    case Orientation::down:
        cv::rotate(pixels, out, cv::ROTATE_180);
        break;
    case Orientation::left:
        cv::rotate(pixels, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    case Orientation::right:
        cv::rotate(pixels, out, cv::ROTATE_90_CLOCKWISE);
        break;
    case Orientation::upMirrored:
        cv::flip(pixels, out, 1);
        break;
    case Orientation::downMirrored:
        cv::flip(pixels, out, 0);
        break;
    case Orientation::leftMirrored: // EXIF 5: transpose
        cv::transpose(pixels, out);
        break;
    case Orientation::rightMirrored: // EXIF 7: transverse
        cv::transpose(pixels, out);
        cv::flip(out, out, -1);
        break;
    }
    return out;
}

cv::Mat storedPixels(const cv::Mat& upright, Orientation orientation)
{
    // Every tag is its own inverse but the two quarter turns, which undo each other.
    if (orientation == Orientation::left)
        return uprightPixels(upright, Orientation::right);
    if (orientation == Orientation::right)
        return uprightPixels(upright, Orientation::left);
    return uprightPixels(upright, orientation);
}

Picture fixOrientation(const Picture& picture)
{
    if (picture.orientation() == Orientation::up || picture.empty())
        return picture;
    return drawnUpright(picture, pointsCanvas(picture));
}

Picture GpuOptimizedImage(const Picture& picture)
{
    if (picture.empty())
        return picture;
    return drawnUpright(picture, turned(capped(picture.pixelSize()), picture.orientation()));
}

Picture workingPicture(const Picture& picture)
{
    // fixOrientation returns an upright picture as it is, whatever its scale.
    if (picture.empty() || picture.orientation() == Orientation::up)
        return GpuOptimizedImage(picture);
    return drawnUpright(picture, capped(pointsCanvas(picture)));
}

Result<Picture> resized(const Picture& picture, SizeF size, double scale)
{
    if (picture.empty())
        return Result<Picture>::failure("there is no picture to resize");
    if (!(size.width > 0) || !(size.height > 0) || !(scale > 0)
        || !std::isfinite(size.width * scale) || !std::isfinite(size.height * scale)
        || size.width * scale > 1e5 || size.height * scale > 1e5)
        return Result<Picture>::failure("the size to resize to is empty or too large");
    const cv::Size target(wholePixels(size.width * scale), wholePixels(size.height * scale));
    cv::Mat upright = uprightPixels(picture.pixels(), picture.orientation());
    return Picture(resizedBitmap(upright, target), scale);
}

} // namespace engine
