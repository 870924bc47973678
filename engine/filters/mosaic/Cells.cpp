/*
 * Turns the sums gathered per cell into an output picture, and supplies the size and anchor
 * arithmetic used to place the cells. Both painters take one premultiplied sum per cell, turn it
 * into a straight colour, encode those colours once, then write the rows in parallel with each
 * pixel's own alpha. The cell table must be complete before the row loops start, because they only
 * read it.
 */
#include "engine/filters/mosaic/Cells.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <utility>

namespace engine::filters::mosaic {

double usableSize(double value, const FilterImage& image)
{
    // A 100 × 50 picture gives a cap of 2 · 100 + 2 = 202.
    const double cap = kMaxCellPerPictureSide * std::max(image.width(), image.height()) + 2.0;
    return std::min(value, cap);
}

Vec2 centreOf(const FilterInputs& in)
{
    return in.vector(kCIInputCenterKey).value_or(Vec2 {});
}

// Origin −3 with period 10 gives offset 7 and −1 periods, stored as 4294967295, so adding it to a
// 32-bit index wraps round to subtracting 1.
AxisAnchor anchorAxis(double origin, double period)
{
    constexpr double kTwoTo32 = 4294967296.0;
    double offset = std::fmod(origin, period);
    if (offset < 0)
        offset += period;
    // A tiny negative remainder plus the period can round to the period itself, which lies outside
    // [0, period). This must come before the count below, which is taken from the final offset.
    if (!(offset < period)) // fmod rounding on the way back up
        offset = 0;
    // Rounding absorbs the division's error. The reduction must precede the cast, since converting
    // an out-of-range double to an unsigned integer is undefined.
    double periods = std::fmod(std::round((origin - offset) / period), kTwoTo32);
    if (periods < 0)
        periods += kTwoTo32;
    return { offset, static_cast<std::uint32_t>(periods) };
}

cv::Vec4f cellColour(const Sum& s)
{
    // Written as a negation so that a NaN alpha also gives transparent black.
    if (!(s[3] > 0))
        return { 0.f, 0.f, 0.f, 0.f };
    const double k = 1.0 / s[3];
    return { static_cast<float>(s[0] * k), static_cast<float>(s[1] * k),
        static_cast<float>(s[2] * k), 1.f };
}

std::vector<cv::Vec4f> cellColours(const std::vector<cv::Vec4f>& sums)
{
    std::vector<cv::Vec4f> colour(sums.size());
    const cv::v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.f);
    const cv::v_float32x4 opaque(0.f, 0.f, 0.f, 1.f);
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const cv::v_float32x4 s = cv::v_load(sums[i].val);
        const cv::v_float32x4 alpha = cv::v_broadcast_element<3>(s);
        // A per-lane mask: empty cells divide by one instead of zero, and are then cleared to zero
        // in the store.
        const cv::v_float32x4 some = alpha > zero;
        // Σcolour ÷ Σalpha with alpha 1; black (alpha 0) where nothing is opaque.
        const cv::v_float32x4 c = s / cv::v_select(some, alpha, one);
        cv::v_store(colour[i].val, cv::v_select(some, cv::v_select(opaque > zero, one, c), zero));
    }
    return colour;
}

void CellBytes::setColours(std::vector<cv::Vec4f> colours)
{
    // Small cells are about as many as the pixels: encode them on every core.
    constexpr int kCellsPerTask = 16384;
    colours_ = std::move(colours);
    bytes_.resize(colours_.size());
    const int n = static_cast<int>(colours_.size());
    cv::parallel_for_(
        cv::Range(0, (n + kCellsPerTask - 1) / kCellsPerTask), [&](const cv::Range& tasks) {
            // With 20000 cells there are two tasks, and the second stops at 20000, not 32768.
            const int end = std::min(n, tasks.end * kCellsPerTask);
            for (int i = tasks.start * kCellsPerTask; i < end; ++i)
                bytes_[static_cast<std::size_t>(i)]
                    = encode_(colours_[static_cast<std::size_t>(i)]);
        });
}

FilterImage paintRuns(const FilterImage& image, const Plane& plane, const RowRuns& runs,
    const std::vector<cv::Vec4f>& sums)
{
    CellBytes cells;
    cells.setColours(cellColours(sums));
    // The new bitmap is not cleared, so each row's runs must together cover every column.
    cv::Mat out(image.pixels().size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, image.height()), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Vec4f* p = plane.row(y);
            auto* o = out.ptr<cv::Vec4b>(y);
            for (const Run& r : runs[static_cast<std::size_t>(y)])
                for (int x = r.x0; x < r.x1; ++x)
                    o[x] = cells.on(static_cast<std::size_t>(r.id), p[x][3]);
        }
    });
    return image.withBitmap(out);
}

// Labels must be 32-bit integers that index `sums`; they are used without a range check.
FilterImage paintLabels(
    const FilterImage& image, const cv::Mat& label, const std::vector<cv::Vec4f>& sums)
{
    CellBytes cells;
    cells.setColours(cellColours(sums));
    cv::Mat out(image.pixels().size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, image.height()), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Vec4f* p = image.pixels().ptr<cv::Vec4f>(y);
            const int* labels = label.ptr<int>(y);
            auto* o = out.ptr<cv::Vec4b>(y);
            for (int x = 0; x < image.width(); ++x)
                o[x] = cells.on(static_cast<std::size_t>(labels[x]), p[x][3]);
        }
    });
    return image.withBitmap(out);
}

} // namespace engine::filters::mosaic
