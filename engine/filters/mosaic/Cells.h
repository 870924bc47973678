#pragma once

// What the cell filters share: a cell's size and place, its colour from the pixels it covers, and
// the painting of cells. Cells are laid out in filter space (origin bottom-left, y up) from
// inputCenter, and each takes the mean colour of the pixels it covers, in linear light. A cell
// that crosses the picture's edge averages over its whole area; the part outside reads through
// the image's edge mode (after CIAffineClamp, the nearest edge pixel). Alpha passes through
// unchanged: a cell's colour is the alpha-weighted mean of its pixels, premultiplied again by
// each pixel's own alpha.
#include "engine/filters/FilterService.h"
#include "engine/filters/LinearLight.h"
#include "engine/filters/PixelMath.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace engine::filters::mosaic {

// Cells wider than twice the picture's longer side render at that size: such a cell already
// covers the picture, and the cap bounds the work for absurd values. Our choice.
constexpr double kMaxCellPerPictureSide = 2.0;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Sizes are at least 0 (as declared); huge ones are capped by the picture.
double usableSize(double value, const FilterImage& image);

// An absent centre reads as the origin, the bottom-left corner. Our choice.
Vec2 centreOf(const FilterInputs& in);

// One axis of a grid anchored at `origin` with period `period`, moved by a whole number of
// periods into [0, period): far-away centres keep full precision. `periods` is that number
// modulo 2^32, so hashed cell indices stay those of the cells around the true anchor.
struct AxisAnchor {
    double offset = 0;
    std::uint32_t periods = 0;
};

AxisAnchor anchorAxis(double origin, double period);

// A fixed 32-bit integer hash (the "lowbias32" finaliser): the same seeds on every platform,
// on every run and after every slider move.
constexpr std::uint32_t mix32(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

constexpr std::uint32_t cellHash(std::uint32_t i, std::uint32_t j, std::uint32_t salt)
{
    return mix32(i ^ mix32(j ^ mix32(salt)));
}

// Salts of the three independent numbers drawn per cell: the seed's x and y inside its cell,
// and the painting priority of a pointillize dot.
constexpr std::uint32_t kSaltSeedX = 0x5eed0001U;
constexpr std::uint32_t kSaltSeedY = 0x5eed0002U;
constexpr std::uint32_t kSaltPriority = 0x5eed0003U;

// A hash as a number in [0, 1), from its top 24 bits.
inline double unitFromHash(std::uint32_t h)
{
    return (h >> 8) * (1.0 / 16777216.0);
}

// Premultiplied colour and alpha summed over a cell.
using Sum = cv::Vec4d;

// A cell's straight colour: Σcolour ÷ Σalpha, the alpha-weighted mean. Black where nothing
// in the cell is opaque.
cv::Vec4f cellColour(const Sum& s);

// Work over every cell is shared out in tasks of this many cells: small cells are about as
// many as the pixels, and a few thousand large ones are done sooner on one thread.
constexpr std::size_t kCellsPerTask = 16384;

// Cells painted as the bytes of the output (FilterImage::withBitmap): each cell's colour
// (alpha 1, or 0 for a cell with nothing opaque) is encoded once for its pixels of alpha 1; on
// any other pixel it is premultiplied by the pixel's alpha, which stays as it was, and encoded
// there.
class CellBytes {
public:
    void setColours(std::vector<cv::Vec4f> colours);
    // The colours of cells from the sums of their pixels (cellColour).
    void setSums(const std::vector<cv::Vec4f>& sums);
    cv::Vec4b on(std::size_t cell, float alpha) const
    {
        return alpha == 1.f ? bytes_[cell] : encode_(colours_[cell] * alpha);
    }

private:
    std::vector<cv::Vec4f> colours_;
    std::vector<cv::Vec4b> bytes_;
    SrgbEncoder encode_;
};

inline Sum toSum(const cv::Vec4f& v)
{
    return { v[0], v[1], v[2], v[3] };
}

// A sum of many pixels back in single precision.
inline cv::Vec4f toFloats(const Sum& s)
{
    return { static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]),
        static_cast<float>(s[3]) };
}

// The input as an infinite plane: pixels outside read through its edge mode.
struct Plane {
    const cv::Mat& pixels;
    int width;
    int height;
    bool replicate;

    explicit Plane(const FilterImage& image)
        : pixels(image.pixels())
        , width(image.width())
        , height(image.height())
        , replicate(image.edgeMode() == EdgeMode::Replicate)
    {
    }
    const cv::Vec4f* row(int y) const { return pixels.ptr<cv::Vec4f>(y); }

    // Σ over the pixels [x0, x1) of row y, x0 < x1, any of them outside the picture.
    // `edgeRowSums` holds prefix sums of the first and last rows, used for rows outside.
    Sum spanSum(int y, int x0, int x1, const std::vector<Sum>* edgeRowSums) const
    {
        Sum s = Sum::all(0);
        const bool inside = y >= 0 && y < height;
        if (!inside && !replicate)
            return s; // transparent black
        const int yc = std::clamp(y, 0, height - 1);
        const cv::Vec4f* p = row(yc);
        const int a = std::max(x0, 0), b = std::min(x1, width);
        if (a < b) {
            if (inside || !edgeRowSums) {
                cv::Vec4f f(0.f, 0.f, 0.f, 0.f);
                for (int x = a; x < b; ++x)
                    f += p[x];
                s = toSum(f);
            } else {
                const std::vector<Sum>& prefix = edgeRowSums[yc == 0 ? 0 : 1];
                s = prefix[static_cast<std::size_t>(b)] - prefix[static_cast<std::size_t>(a)];
            }
        }
        if (replicate) {
            if (x0 < 0)
                s += static_cast<double>(std::min(x1, 0) - x0) * toSum(p[0]);
            if (x1 > width)
                s += static_cast<double>(x1 - std::max(x0, width)) * toSum(p[width - 1]);
        }
        return s;
    }

    // Prefix sums of the first and the last row.
    std::vector<Sum> edgeRowPrefix(int y) const
    {
        std::vector<Sum> prefix(static_cast<std::size_t>(width) + 1, Sum::all(0));
        const cv::Vec4f* p = row(y);
        for (int x = 0; x < width; ++x)
            prefix[static_cast<std::size_t>(x) + 1]
                = prefix[static_cast<std::size_t>(x)] + toSum(p[x]);
        return prefix;
    }
};

// A row's stretch [x0, x1) of pixels that all belong to cell `id`.
struct Run {
    int id, x0, x1;
};
using RowRuns = std::vector<std::vector<Run>>; // one list per picture row

// Each run in the colour of its cell, times the pixel's alpha.
FilterImage paintRuns(const FilterImage& image, const Plane& plane, const RowRuns& runs,
    const std::vector<cv::Vec4f>& sums);

// Each pixel in the colour of its label's cell: Σcolour ÷ Σalpha, times the pixel's alpha.
FilterImage paintLabels(
    const FilterImage& image, const cv::Mat& label, const std::vector<cv::Vec4f>& sums);

} // namespace engine::filters::mosaic
