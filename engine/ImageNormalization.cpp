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

Picture fixOrientation(const Picture& picture)
{
    if (picture.orientation() == Orientation::up || picture.empty())
        return picture;
    // The canvas is the size in points, truncated, at scale 1.
    const SizeF points = picture.size();
    const cv::Size canvas(
        std::max(1, static_cast<int>(points.width)), std::max(1, static_cast<int>(points.height)));
    return Picture(resizedBitmap(uprightPixels(picture.pixels(), picture.orientation()), canvas));
}

Picture GpuOptimizedImage(const Picture& picture)
{
    if (picture.empty())
        return picture;
    const int w = picture.pixels().cols;
    const int h = picture.pixels().rows;
    double boundsW = w, boundsH = h;
    if (w > kMaxWorkingSide || h > kMaxWorkingSide) {
        const double ratio = static_cast<double>(w) / h;
        if (ratio > 1) {
            boundsW = kMaxWorkingSide;
            boundsH = kMaxWorkingSide / ratio;
        } else {
            boundsW = kMaxWorkingSide * ratio;
            boundsH = kMaxWorkingSide;
        }
    }
    cv::Size canvas(wholePixels(boundsW), wholePixels(boundsH));
    if (swapsSides(picture.orientation()))
        std::swap(canvas.width, canvas.height);
    return Picture(resizedBitmap(uprightPixels(picture.pixels(), picture.orientation()), canvas));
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
