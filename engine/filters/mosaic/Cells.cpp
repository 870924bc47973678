/*
 * Shared arithmetic and painting for the mosaic filters: cell sizes and centres are made usable
 * here, and summed pixels become output bytes. The filters bring premultiplied sums, one per cell,
 * and say which cell owns each pixel, either as runs per row or as a label image. Both painters
 * first turn the sums into colours and encoded bytes through CellBytes, then fill the rows in
 * parallel, reading the cells without changing them.
 */
#include "engine/filters/mosaic/Cells.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <utility>

namespace engine::filters::mosaic {

double usableSize(double value, const FilterImage& image)
{
    const double cap = kMaxCellPerPictureSide * std::max(image.width(), image.height()) + 2.0;
    return std::min(value, cap);
}

Vec2 centreOf(const FilterInputs& in)
{
    return in.vector(kCIInputCenterKey).value_or(Vec2 {});
}

// With origin −3 and period 8, fmod gives −3, the offset becomes 5, and periods is −1 modulo 2^32,
// that is 4294967295.
AxisAnchor anchorAxis(double origin, double period)
{
    constexpr double kTwoTo32 = 4294967296.0;
    double offset = std::fmod(origin, period);
    if (offset < 0)
        offset += period;
    // A tiny negative remainder plus the period can round to the period itself: −1e−20 + 8 gives
    // 8, which is outside [0, period).
    if (!(offset < period)) // fmod rounding on the way back up
        offset = 0;
    // Uses the corrected offset, so the two results agree. The reduction comes before the cast
    // because converting a double outside the range of uint32_t is undefined.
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

namespace {

    // A cell's colour from its sum, as cellColour in single precision: Σcolour ÷ Σalpha with
    // alpha 1; black (alpha 0) where nothing is opaque.
    inline cv::Vec4f colourOfSum(const cv::Vec4f& sum)
    {
        const cv::v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.f);
        const cv::v_float32x4 s = cv::v_load(sum.val);
        const cv::v_float32x4 alpha = cv::v_broadcast_element<3>(s);
        const cv::v_float32x4 some = alpha > zero;
        // Lanes are divided by 1 where alpha is not positive; the last select then replaces that
        // quotient with zero.
        const cv::v_float32x4 c = s / cv::v_select(some, alpha, one);
        const cv::v_float32x4 isAlpha = cv::v_float32x4(0.f, 0.f, 0.f, 1.f) > zero;
        cv::Vec4f colour;
        cv::v_store(colour.val, cv::v_select(some, cv::v_select(isAlpha, one, c), zero));
        return colour;
    }

    // fn(i) for cells 0 … n − 1 on every core: small cells are about as many as the pixels.
    template <class Fn> void forEveryCell(std::size_t n, Fn&& fn)
    {
        // Rounded up: 40000 cells make 3 tasks, the last covering 32768 to 39999. Tasks run
        // concurrently, so fn may write only to what belongs to its own i.
        const int tasks = static_cast<int>((n + kCellsPerTask - 1) / kCellsPerTask);
        cv::parallel_for_(cv::Range(0, tasks), [&](const cv::Range& r) {
            const std::size_t end = std::min(n, static_cast<std::size_t>(r.end) * kCellsPerTask);
            for (std::size_t i = static_cast<std::size_t>(r.start) * kCellsPerTask; i < end; ++i)
                fn(i);
        });
    }

} // namespace

void CellBytes::setColours(std::vector<cv::Vec4f> colours)
{
    colours_ = std::move(colours);
    // Sized before the tasks start, since they write by index.
    bytes_.resize(colours_.size());
    forEveryCell(colours_.size(), [&](std::size_t i) { bytes_[i] = encode_(colours_[i]); });
}

void CellBytes::setSums(const std::vector<cv::Vec4f>& sums)
{
    colours_.resize(sums.size());
    bytes_.resize(sums.size());
    forEveryCell(sums.size(), [&](std::size_t i) {
        colours_[i] = colourOfSum(sums[i]);
        bytes_[i] = encode_(colours_[i]);
    });
}

FilterImage paintRuns(const FilterImage& image, const Plane& plane, const RowRuns& runs,
    const std::vector<cv::Vec4f>& sums)
{
    CellBytes cells;
    cells.setSums(sums);
    // The pixels start uninitialised, so the runs of each row must cover its full width.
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

FilterImage paintLabels(
    const FilterImage& image, const cv::Mat& label, const std::vector<cv::Vec4f>& sums)
{
    CellBytes cells;
    cells.setSums(sums);
    cv::Mat out(image.pixels().size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, image.height()), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Vec4f* p = image.pixels().ptr<cv::Vec4f>(y);
            // Labels are read as int and index the sums unchecked: each must lie in [0,
            // sums.size()).
            const int* labels = label.ptr<int>(y);
            auto* o = out.ptr<cv::Vec4b>(y);
            for (int x = 0; x < image.width(); ++x)
                o[x] = cells.on(static_cast<std::size_t>(labels[x]), p[x][3]);
        }
    });
    return image.withBitmap(out);
}

} // namespace engine::filters::mosaic
