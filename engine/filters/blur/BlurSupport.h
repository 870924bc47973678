#pragma once

// What the blur filters share. Every blur works on premultiplied linear-light BGRA, all four
// channels alike (so a picture with alpha blurs as Core Image blurs it), writes exactly the
// input's W × H pixels, and reads pixels outside the picture through the input's edge mode: after
// CIAffineClamp, the nearest edge pixel. Coordinates are pixel indices: pixel (i, j) has its
// centre at (i, j).
//
// The cost of a render does not grow with the radius. Small kernels run at full resolution through
// OpenCV's vectorised filters, in bands of rows on the worker threads; wide kernels run on a
// reduced copy of the picture (cells of f × f pixels) whose result is enlarged back. Pixels are
// handled four channels at a time as one float vector.
#include "engine/filters/FilterService.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace engine::filters::blur {

using V4 = cv::v_float32x4; // one pixel
constexpr int kCh = 4; // floats per pixel

// A wide kernel runs on cells of f × f pixels, with f chosen so that the kernel still spans
// this many cells: σ for Gaussians, the radius for discs. Checked against the direct
// kernels on 1-pixel lines and hard edges (see BlurFiltersTest): within 3 levels, but for
// Gaussians on cells of 2 pixels (σ 4 to 6), 4 levels in a corner; cells of σ/4 would keep those
// exact at three times the cost.
constexpr double kCellsPerSigma = 2.0;
constexpr double kCellsPerDiscRadius = 12.0;

// Radii beyond this many times the picture's size change nothing visible; the cap bounds the
// work for absurd values.
inline double radiusCap(const FilterImage& image)
{
    return 2.0 * (image.width() + image.height()) + 8.0;
}

// Radii are at least 0 (as declared); huge ones are capped by the picture.
inline double usableRadius(double radius, double cap)
{
    return std::min(radius, cap);
}

// ------------------------------------------------------------------------------------------
// Reading a picture through its edges

class Source {
public:
    Source(const cv::Mat& pixels, bool replicate)
        : m_(pixels)
        , w_(pixels.cols)
        , h_(pixels.rows)
        , replicate_(replicate)
    {
    }
    explicit Source(const FilterImage& image)
        : Source(image.pixels(), image.edgeMode() == EdgeMode::Replicate)
    {
    }

    const cv::Mat& pixels() const { return m_; }
    int width() const { return w_; }
    int height() const { return h_; }
    bool replicates() const { return replicate_; }

    // Row y; nullptr for a transparent row outside.
    const float* row(int y) const
    {
        if (y >= 0 && y < h_)
            return m_.ptr<float>(y);
        if (!replicate_)
            return nullptr;
        return m_.ptr<float>(y < 0 ? 0 : h_ - 1);
    }

    // Pixels x0 … x0 + count − 1 of row y, read through the edges, into dst.
    void span(int y, int x0, int count, float* dst) const
    {
        const float* r = row(y);
        if (!r) {
            std::fill(dst, dst + static_cast<std::size_t>(count) * kCh, 0.f);
            return;
        }
        const int left = std::clamp(-x0, 0, count); // pixels before column 0
        const int inside = std::clamp(std::min(count, w_ - x0) - left, 0, count - left);
        const int right = count - left - inside;
        fillPixels(dst, left, replicate_ ? r : nullptr);
        if (inside > 0)
            std::memcpy(dst + left * kCh, r + (x0 + left) * kCh, sizeof(float) * kCh * inside);
        fillPixels(dst + (left + inside) * kCh, right, replicate_ ? r + (w_ - 1) * kCh : nullptr);
    }

private:
    static void fillPixels(float* dst, int count, const float* pixel)
    {
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < kCh; ++c)
                dst[i * kCh + c] = pixel ? pixel[c] : 0.f;
    }

    const cv::Mat& m_;
    int w_, h_;
    bool replicate_;
};

// Runs fn(begin, end) over bands of [0, count) on the worker threads. The bands are fixed by
// count and the number of threads alone: the thread pool may hand a worker several stripes at
// once when the machine is busy, and what a band computes can depend on where it starts (running
// sums, a filter that treats a whole picture differently from a part of one).
template <class Fn> void inBands(int count, Fn&& fn, int maxStripes = 0)
{
    if (count <= 0)
        return;
    const int threads = std::max(1, cv::getNumThreads());
    const int bands = std::clamp(count / 8, 1, maxStripes > 0 ? maxStripes : 4 * threads);
    const auto start = [&](int band) { // as OpenCV divides a range into stripes
        return static_cast<int>((static_cast<std::int64_t>(band) * count + bands / 2) / bands);
    };
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        for (int band = r.start; band < r.end; ++band)
            fn(start(band), start(band + 1));
    });
}

// acc[i] += w · src[i] for n floats.
inline void addScaled(float* acc, const float* src, float w, int n)
{
    const V4 weight = cv::v_setall_f32(w);
    for (int i = 0; i < n; i += kCh)
        cv::v_store(acc + i, cv::v_fma(cv::v_load(src + i), weight, cv::v_load(acc + i)));
}

// dst = a + t·(b − a) for n floats (whole pixels).
inline void blendInto(float* dst, const float* a, const float* b, float t, int n)
{
    const V4 weight = cv::v_setall_f32(t);
    for (int i = 0; i < n; i += kCh) {
        const V4 va = cv::v_load(a + i);
        cv::v_store(dst + i, cv::v_fma(cv::v_load(b + i) - va, weight, va));
    }
}

// ------------------------------------------------------------------------------------------
// 1-D Gaussian weights and second moments

// exp(−k²/2σ²) for k = −reach … reach, normalised to sum 1.
std::vector<float> gaussianWeights(double sigma, int reach);

double secondMoment(const std::vector<float>& w);

// The σ whose Gaussian cut at ±reach has the given second moment (bisection; the moment
// grows with σ).
double sigmaForMoment(double moment, int reach);

// Reducing by f (box mean) and enlarging back (bilinear) add this second moment per axis: the
// box adds (f² − 1)/12, the interpolation the mean of φ(1 − φ)·f² over the pixels' phases φ.
double resamplingMoment(int f);

// ------------------------------------------------------------------------------------------
// Reduced copies: cells of f × f pixels, each the mean of its pixels

struct Grid {
    cv::Mat cells; // CV_32FC4
    int f = 1; // pixels per cell side
    int originX = 0, originY = 0; // the pixel at the top-left corner of cell (0, 0)
};

// Cells covering the picture and `marginPx` more pixels on every side, read through the edges.
Grid reduce(const Source& src, int f, int marginPx);

// Where a pixel index falls on the cells of one axis: cell i0 and the weight of cell i0 + 1.
struct CellPosition {
    int i0;
    float weight;
};

inline CellPosition cellPosition(int pixel, int origin, int f)
{
    const double g = (pixel + 0.5 - origin) / f - 0.5;
    const double i0 = std::floor(g);
    return { static_cast<int>(i0), static_cast<float>(g - i0) };
}

// The picture (W × H) enlarged from filtered cells laid out as `g`: bilinear between cell
// centres.
cv::Mat enlarge(const cv::Mat& cells, const Grid& g, cv::Size size);

// ------------------------------------------------------------------------------------------
// Separable symmetric kernels

// out = Σ w[dy]·w[dx]·src(x + dx, y + dy), in bands of rows that read their neighbours' rows.
cv::Mat separableBlur(const Source& src, const std::vector<float>& w);

// out = Σ w(dx, dy)·src(x + dx, y + dy) for a small CV_64F kernel of odd sides (normalised
// here), tap by tap over its nonzero weights, in bands of rows that read their neighbours'
// rows. A band that is only part of the picture is filtered directly, never through the DFT
// that OpenCV picks for whole pictures and large kernels, which costs more for these sparse
// ones.
cv::Mat sparseConvolve(const Source& src, const cv::Mat& weights);

// ------------------------------------------------------------------------------------------
// Kernels of radius R: disc coverage and bokeh

// The fraction of pixel square (dx, dy) inside the disc of radius r about the origin:
// exact across each of 32 sub-columns.
double discCoverage(int dx, int dy, double r);

// A kernel of radius `radius` given by its full-resolution tap weights `weightAt(dx, dy)`
// (zero beyond `reach`), run directly when small and on cells of f × f pixels when wide. On
// cells, each cell's weight is the sum of the taps it covers (taps on a cell boundary count
// half on each side).
template <class WeightAt>
cv::Mat radialBlur(const Source& src, double radius, int reach, WeightAt&& weightAt)
{
    const int f = std::max(1, static_cast<int>(std::ceil(radius / kCellsPerDiscRadius)));
    if (f == 1) {
        cv::Mat w(2 * reach + 1, 2 * reach + 1, CV_64F);
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
                w.at<double>(dy + reach, dx + reach) = weightAt(dx, dy);
        return sparseConvolve(src, w);
    }
    const int cellReach = (reach + f / 2) / f + 1;
    const int side = 2 * cellReach + 1;
    cv::Mat w(side, side, CV_64F, cv::Scalar(0));
    const auto share = [f](int offset) { // how much of a tap at this offset from a cell centre
        const int twice = 2 * std::abs(offset);
        return twice < f ? 1.0 : (twice == f ? 0.5 : 0.0);
    };
    for (int dy = -reach; dy <= reach; ++dy) {
        const int cy = static_cast<int>(std::lround(static_cast<double>(dy) / f));
        for (int dx = -reach; dx <= reach; ++dx) {
            const double tap = weightAt(dx, dy);
            if (tap == 0.0)
                continue;
            const int cx = static_cast<int>(std::lround(static_cast<double>(dx) / f));
            for (int j = cy - 1; j <= cy + 1; ++j)
                for (int i = cx - 1; i <= cx + 1; ++i) {
                    const double s = share(dx - i * f) * share(dy - j * f);
                    if (s > 0 && std::abs(i) <= cellReach && std::abs(j) <= cellReach)
                        w.at<double>(j + cellReach, i + cellReach) += s * tap;
                }
        }
    }
    const Grid g = reduce(src, f, reach + 2 * f);
    return enlarge(sparseConvolve(Source(g.cells, true), w), g, { src.width(), src.height() });
}

// The radius of a disc-shaped kernel (disc, bokeh): at least 0 as declared, and capped by the
// picture's diagonal, beyond which a disc covers the picture whatever its centre.
inline double discRadius(const FilterInputs& in, const FilterImage& image)
{
    return usableRadius(
        in.number(kCIInputRadiusKey), std::hypot(image.width(), image.height()) + 2);
}

// The mean over the disc of `radius` about each pixel, its taps (out to `reach`) weighing the
// part of their pixel inside the disc.
inline cv::Mat discMean(const Source& src, double radius, int reach)
{
    return radialBlur(
        src, radius, reach, [radius](int dx, int dy) { return discCoverage(dx, dy, radius); });
}

} // namespace engine::filters::blur
