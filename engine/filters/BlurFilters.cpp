// Gaussian, box, disc, motion, zoom and bokeh blur.
//
// Every filter works on premultiplied linear-light BGRA, all four channels alike (so a picture
// with alpha blurs as Core Image blurs it), writes exactly the input's W × H pixels, and reads
// pixels outside the picture through the input's edge mode: after CIAffineClamp, the nearest edge
// pixel. Inside this file coordinates are pixel indices: pixel (i, j) has its centre at (i, j).
//
// The cost of a render does not grow with the radius. Small kernels run at full resolution through
// OpenCV's vectorised filters, in bands of rows on the worker threads; wide kernels run on a
// reduced copy of the picture (cells of f × f pixels) whose result is enlarged back; the box blur
// uses exact running sums; the zoom blur integrates along rays from the centre, a bundle of
// neighbouring rays at a time, and reads every long streak as the difference of two integrals.
// Pixels are handled four channels at a time as one float vector.
#include "engine/EffectSpec.h"
#include "engine/filters/FilterService.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace engine::filters {
namespace {

    using V4 = cv::v_float32x4; // one pixel
    constexpr int kCh = 4; // floats per pixel

    // ------------------------------------------------------------------------------------------
    // Numbers from the Core Image reference and our own limits

    // Gaussian: a radius at or below this is the identity (it moves no pixel by 1/2^20). Ours.
    constexpr double kIdentitySigma = 0.05;
    // Gaussian: weights are cut at ±⌈3σ⌉. Measured against Core Image renders: the weights fade
    // out by about ±3σ.
    constexpr double kGaussianCutInSigmas = 3.0;
    // Motion: a Gaussian along the direction, σ = radius, cut at ±2.5σ. Measured against Core
    // Image renders (radius 20, angle 3): RMS 1.1–1.5 levels.
    constexpr double kMotionCutInSigmas = 2.5;
    // Zoom: the streak reaches amount/67 of the way to the centre (kZoomAmountPerWholeStreak).
    // Fitted to one Core Image render (amount 30, centre (200, 200)): the streak ends at 0.555 of
    // the distance.

    // A wide kernel runs on cells of f × f pixels, with f chosen so that the kernel still spans
    // this many cells: σ for Gaussians, the radius for discs. Checked against the direct
    // kernels on photos: within 3 levels (see BlurFiltersTest).
    constexpr double kCellsPerSigma = 2.0;
    constexpr double kCellsPerDiscRadius = 8.0;
    // Motion blurs up to this σ run as the exact sparse kernel of their samples.
    constexpr double kDirectMotionSigma = 3.0;
    // Zoom: streaks with at most this many samples are sampled directly (exactly as defined).
    constexpr int kDirectZoomSamples = 8;
    // Zoom: rays are spaced at most 1/kRaysPerPixel pixel apart at the picture's far edge.
    constexpr double kRaysPerPixel = 1.0;
    // Zoom, direct sampling: at most this many samples in the whole picture (the sample count per
    // pixel is capped for far-away centres on large pictures). Ours.
    constexpr double kZoomSampleBudget = 64.0 * 1024 * 1024;

    // Radii beyond this many times the picture's size change nothing visible; the cap bounds the
    // work for absurd values.
    double radiusCap(const FilterImage& image)
    {
        return 2.0 * (image.width() + image.height()) + 8.0;
    }

    // Radii are at least 0 (as declared); huge ones are capped by the picture.
    double usableRadius(double radius, double cap)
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
            fillPixels(
                dst + (left + inside) * kCh, right, replicate_ ? r + (w_ - 1) * kCh : nullptr);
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

    // ⌊v⌋ and ⌈v⌉ of a float well inside the int range, without a library call.
    inline int floorInt(float v)
    {
        const int t = static_cast<int>(v);
        return t - (static_cast<float>(t) > v);
    }
    inline int ceilInt(float v)
    {
        const int t = static_cast<int>(v);
        return t + (static_cast<float>(t) < v);
    }

    // Runs fn(begin, end) over parts of [0, count) on the worker threads.
    template <class Fn> void inBands(int count, Fn&& fn, int maxStripes = 0)
    {
        if (count <= 0)
            return;
        const int threads = std::max(1, cv::getNumThreads());
        const int stripes = std::clamp(count / 8, 1, maxStripes > 0 ? maxStripes : 4 * threads);
        cv::parallel_for_(
            cv::Range(0, count), [&](const cv::Range& r) { fn(r.start, r.end); }, stripes);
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
    std::vector<float> gaussianWeights(double sigma, int reach)
    {
        std::vector<double> w(static_cast<std::size_t>(2 * reach + 1));
        double sum = 0;
        for (int k = -reach; k <= reach; ++k)
            sum += w[static_cast<std::size_t>(k + reach)]
                = std::exp(-0.5 * k * k / (sigma * sigma));
        std::vector<float> out(w.size());
        for (std::size_t i = 0; i < w.size(); ++i)
            out[i] = static_cast<float>(w[i] / sum);
        return out;
    }

    double secondMoment(const std::vector<float>& w)
    {
        const int reach = static_cast<int>(w.size() / 2);
        double m = 0;
        for (int k = -reach; k <= reach; ++k)
            m += static_cast<double>(w[static_cast<std::size_t>(k + reach)]) * k * k;
        return m;
    }

    // The σ whose Gaussian cut at ±reach has the given second moment (bisection; the moment
    // grows with σ).
    double sigmaForMoment(double moment, int reach)
    {
        double lo = 1e-3, hi = 4.0 * reach + 4.0;
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (lo + hi);
            (secondMoment(gaussianWeights(mid, reach)) < moment ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }

    // Reducing by f (box mean) and enlarging back (bilinear) add this second moment per axis: the
    // box adds (f² − 1)/12, the interpolation the mean of φ(1 − φ)·f² over the pixels' phases φ.
    double resamplingMoment(int f)
    {
        return f % 2 ? (f * f - 1) / 4.0 : f * f / 4.0;
    }

    // ------------------------------------------------------------------------------------------
    // Reduced copies: cells of f × f pixels, each the mean of its pixels

    struct Grid {
        cv::Mat cells; // CV_32FC4
        int f = 1; // pixels per cell side
        int originX = 0, originY = 0; // the pixel at the top-left corner of cell (0, 0)
    };

    // Cells covering the picture and `marginPx` more pixels on every side, read through the edges.
    Grid reduce(const Source& src, int f, int marginPx)
    {
        const int w = src.width(), h = src.height();
        const int pad = (marginPx + f - 1) / f + 2;
        Grid g;
        g.f = f;
        g.originX = g.originY = -pad * f;
        const int gw = (w + f - 1) / f + 2 * pad, gh = (h + f - 1) / f + 2 * pad;
        g.cells.create(gh, gw, CV_32FC4);
        const float norm = 1.f / (static_cast<float>(f) * static_cast<float>(f));
        inBands(gh, [&](int j0, int j1) {
            std::vector<float> acc(static_cast<std::size_t>(w) * kCh);
            for (int j = j0; j < j1; ++j) {
                std::fill(acc.begin(), acc.end(), 0.f);
                const int top = g.originY + j * f;
                for (int y = std::max(top, 0); y < std::min(top + f, h); ++y)
                    addScaled(acc.data(), src.row(y), 1.f, w * kCh);
                if (src.replicates()) {
                    if (const int above = std::clamp(-top, 0, f))
                        addScaled(acc.data(), src.row(0), static_cast<float>(above), w * kCh);
                    if (const int below = std::clamp(top + f - h, 0, f))
                        addScaled(acc.data(), src.row(h - 1), static_cast<float>(below), w * kCh);
                }
                float* out = g.cells.ptr<float>(j);
                for (int i = 0; i < gw; ++i) {
                    const int left = g.originX + i * f;
                    V4 sum = cv::v_setzero_f32();
                    for (int x = std::max(left, 0); x < std::min(left + f, w); ++x)
                        sum += cv::v_load(acc.data() + x * kCh);
                    if (src.replicates()) {
                        const float before = static_cast<float>(std::clamp(-left, 0, f));
                        const float after = static_cast<float>(std::clamp(left + f - w, 0, f));
                        sum = cv::v_fma(cv::v_load(acc.data()), cv::v_setall_f32(before), sum);
                        sum = cv::v_fma(
                            cv::v_load(acc.data() + (w - 1) * kCh), cv::v_setall_f32(after), sum);
                    }
                    cv::v_store(out + i * kCh, sum * cv::v_setall_f32(norm));
                }
            }
        });
        return g;
    }

    // Where a pixel index falls on the cells of one axis: cell i0 and the weight of cell i0 + 1.
    struct CellPosition {
        int i0;
        float weight;
    };

    CellPosition cellPosition(int pixel, int origin, int f)
    {
        const double g = (pixel + 0.5 - origin) / f - 0.5;
        const double i0 = std::floor(g);
        return { static_cast<int>(i0), static_cast<float>(g - i0) };
    }

    // The picture (W × H) enlarged from filtered cells laid out as `g`: bilinear between cell
    // centres.
    cv::Mat enlarge(const cv::Mat& cells, const Grid& g, cv::Size size)
    {
        std::vector<CellPosition> columns(static_cast<std::size_t>(size.width));
        for (int x = 0; x < size.width; ++x)
            columns[static_cast<std::size_t>(x)] = cellPosition(x, g.originX, g.f);
        const int first = columns.front().i0, last = columns.back().i0 + 1;
        cv::Mat out(size, CV_32FC4);
        inBands(size.height, [&](int y0, int y1) {
            std::vector<float> blend(static_cast<std::size_t>(cells.cols) * kCh);
            for (int y = y0; y < y1; ++y) {
                const CellPosition v = cellPosition(y, g.originY, g.f);
                const float* a = cells.ptr<float>(v.i0);
                const float* b = cells.ptr<float>(v.i0 + 1);
                blendInto(blend.data() + first * kCh, a + first * kCh, b + first * kCh, v.weight,
                    (last + 1 - first) * kCh);
                float* o = out.ptr<float>(y);
                for (int x = 0; x < size.width; ++x) {
                    const CellPosition& h = columns[static_cast<std::size_t>(x)];
                    blendInto(o + x * kCh, blend.data() + h.i0 * kCh,
                        blend.data() + (h.i0 + 1) * kCh, h.weight, kCh);
                }
            }
        });
        return out;
    }

    // ------------------------------------------------------------------------------------------
    // Separable symmetric kernels

    // out = Σ w[dy]·w[dx]·src(x + dx, y + dy), in bands of rows that read their neighbours' rows.
    cv::Mat separableBlur(const Source& src, const std::vector<float>& w)
    {
        // A band reads the rows around it from the matrix it is part of, so the picture must be
        // a whole matrix.
        const cv::Mat whole = src.pixels().isSubmatrix() ? src.pixels().clone() : src.pixels();
        const cv::Mat kernel(1, static_cast<int>(w.size()), CV_32F, const_cast<float*>(w.data()));
        const int border = src.replicates() ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
        cv::Mat out(whole.size(), CV_32FC4);
        inBands(
            whole.rows,
            [&](int y0, int y1) {
                cv::Mat band = out.rowRange(y0, y1);
                cv::sepFilter2D(
                    whole.rowRange(y0, y1), band, CV_32F, kernel, kernel, { -1, -1 }, 0, border);
            },
            2 * std::max(1, cv::getNumThreads()));
        return out;
    }

    // out = Σ w(dx, dy)·src(x + dx, y + dy) for a small CV_64F kernel of odd sides (normalised
    // here), tap by tap over its nonzero weights, in bands of rows that read their neighbours'
    // rows. A band that is only part of the picture is filtered directly, never through the DFT
    // that OpenCV picks for whole pictures and large kernels, which costs more for these sparse
    // ones.
    cv::Mat sparseConvolve(const Source& src, const cv::Mat& weights)
    {
        const cv::Mat whole = src.pixels().isSubmatrix() ? src.pixels().clone() : src.pixels();
        cv::Mat kernel;
        weights.convertTo(kernel, CV_32F, 1.0 / cv::sum(weights)[0]);
        const int border = src.replicates() ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
        cv::Mat out(whole.size(), CV_32FC4);
        inBands(
            whole.rows,
            [&](int y0, int y1) {
                cv::Mat band = out.rowRange(y0, y1);
                cv::filter2D(whole.rowRange(y0, y1), band, CV_32F, kernel, { -1, -1 }, 0, border);
            },
            2 * std::max(1, cv::getNumThreads()));
        return out;
    }

    // ------------------------------------------------------------------------------------------
    // Kernels of radius R: disc coverage and bokeh

    // The fraction of pixel square (dx, dy) inside the disc of radius r about the origin:
    // exact across each of 32 sub-columns.
    double discCoverage(int dx, int dy, double r)
    {
        const double ax = std::abs(dx), ay = std::abs(dy);
        const double nx = std::max(ax - 0.5, 0.0), ny = std::max(ay - 0.5, 0.0);
        if (nx * nx + ny * ny >= r * r)
            return 0.0;
        if ((ax + 0.5) * (ax + 0.5) + (ay + 0.5) * (ay + 0.5) <= r * r)
            return 1.0;
        constexpr int kSubColumns = 32;
        double covered = 0;
        for (int s = 0; s < kSubColumns; ++s) {
            const double x = ax - 0.5 + (s + 0.5) / kSubColumns;
            const double half = std::sqrt(std::max(0.0, r * r - x * x));
            covered += std::max(0.0, std::min(ay + 0.5, half) - std::max(ay - 0.5, -half));
        }
        return covered / kSubColumns;
    }

    struct BokehShape {
        double radius, ringAmount, ringSize, softness;
        double weight(int dx, int dy) const
        {
            const double rho = std::hypot(dx, dy);
            const double rim = 1.0 + 2.0 * softness; // pixels over which the disc fades out
            const double edge = std::clamp((radius - rho) / rim, 0.0, 1.0);
            const double band = std::clamp(rho - radius * (1.0 - ringSize) + 0.5, 0.0, 1.0);
            return edge * (1.0 + ringAmount * band);
        }
    };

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

    // ------------------------------------------------------------------------------------------
    // Box: exact running sums

    // The mean over the (2h + 1)² square: running column sums down a band of rows, then running
    // sums along each row, in one pass.
    cv::Mat boxMean(const Source& src, int h)
    {
        const int width = src.width(), n = 2 * h + 1;
        const double norm = 1.0 / (static_cast<double>(n) * n);
        cv::Mat out(src.height(), width, CV_32FC4);
        inBands(
            src.height(),
            [&](int y0, int y1) {
                std::vector<float> columns(static_cast<std::size_t>(width) * kCh, 0.f);
                std::vector<float> line(static_cast<std::size_t>(width + 2 * h) * kCh);
                for (int k = -h; k <= h; ++k)
                    if (const float* r = src.row(y0 + k))
                        addScaled(columns.data(), r, 1.f, width * kCh);
                for (int y = y0; y < y1; ++y) {
                    if (y > y0) {
                        if (const float* in = src.row(y + h))
                            addScaled(columns.data(), in, 1.f, width * kCh);
                        if (const float* outgoing = src.row(y - h - 1))
                            addScaled(columns.data(), outgoing, -1.f, width * kCh);
                    }
                    const cv::Mat sumsRow(1, width, CV_32FC4, columns.data());
                    Source(sumsRow, src.replicates()).span(0, -h, width + 2 * h, line.data());
                    double run[kCh] = { 0, 0, 0, 0 };
                    for (int i = 0; i < n; ++i)
                        for (int c = 0; c < kCh; ++c)
                            run[c] += line[static_cast<std::size_t>(i * kCh + c)];
                    float* o = out.ptr<float>(y);
                    for (int x = 0;; ++x) {
                        for (int c = 0; c < kCh; ++c)
                            o[x * kCh + c] = static_cast<float>(run[c] * norm);
                        if (x + 1 == width)
                            break;
                        for (int c = 0; c < kCh; ++c)
                            run[c] += static_cast<double>(
                                          line[static_cast<std::size_t>((x + n) * kCh + c)])
                                - line[static_cast<std::size_t>(x * kCh + c)];
                    }
                }
            },
            2 * std::max(1, cv::getNumThreads()));
        return out;
    }

    // ------------------------------------------------------------------------------------------
    // Motion

    // The motion blur's own samples as one sparse kernel: samples at most 1 px apart over
    // t ∈ [−2.5σ, 2.5σ] along `u`, each spread bilinearly onto its four neighbours. Reading a
    // picture with replicated edges this way equals sampling it with clamped coordinates.
    cv::Mat motionKernel(double sigma, cv::Point2d u)
    {
        const double cut = kMotionCutInSigmas * sigma;
        const int steps = std::max(1, static_cast<int>(std::ceil(cut)));
        const int reach = steps + 1;
        cv::Mat w(2 * reach + 1, 2 * reach + 1, CV_64F, cv::Scalar(0));
        for (int i = -steps; i <= steps; ++i) {
            const double t = cut * i / steps;
            const double g = std::exp(-0.5 * t * t / (sigma * sigma));
            const double x = t * u.x, y = t * u.y;
            const double fx = std::floor(x), fy = std::floor(y);
            const double ax = x - fx, ay = y - fy;
            const int ix = static_cast<int>(fx) + reach, iy = static_cast<int>(fy) + reach;
            w.at<double>(iy, ix) += g * (1 - ax) * (1 - ay);
            w.at<double>(iy, ix + 1) += g * ax * (1 - ay);
            w.at<double>(iy + 1, ix) += g * (1 - ax) * ay;
            w.at<double>(iy + 1, ix + 1) += g * ax * ay;
        }
        return w;
    }

    // A wide motion blur whose direction u is nearer the vertical (|u.y| ≥ |u.x|). The line
    // through a pixel crosses each row once, at x = c + s·row with s = u.x/u.y: lines are
    // indexed by c, their crossing with row 0. Per line, rows are averaged in blocks of f (the
    // reduced copy), the blocks are blurred by a Gaussian along the line, and each pixel reads its
    // line's value bilinearly between blocks and neighbouring lines.
    cv::Mat motionAlongRows(const Source& src, double sigma, cv::Point2d u)
    {
        const int width = src.width(), height = src.height();
        const double s = u.x / u.y;
        const double sigmaRows = sigma * std::abs(u.y);
        const int cutRows = static_cast<int>(std::ceil(kMotionCutInSigmas * sigmaRows));

        // The exact kernel along the rows: the continuous Gaussian cut at ±2.5σ, in rows.
        double moment = 0, mass = 0;
        {
            constexpr int kSteps = 8; // per row
            const double cut = kMotionCutInSigmas * sigmaRows;
            const int n = static_cast<int>(std::ceil(cut * kSteps));
            for (int i = -n; i <= n; ++i) {
                const double t = cut * i / n;
                const double g = std::exp(-0.5 * t * t / (sigmaRows * sigmaRows));
                moment += g * t * t;
                mass += g;
            }
            moment /= mass;
        }
        const int f = std::max(1, static_cast<int>(sigmaRows / kCellsPerSigma));
        const int blockReach = (cutRows + f - 1) / f;
        const double blockSigma
            = sigmaForMoment((moment - resamplingMoment(f)) / (f * f), blockReach);
        const std::vector<float> along = gaussianWeights(blockSigma, blockReach);

        const int pad = blockReach + 2;
        const int rowOrigin = -pad * f;
        const int blocks = (height + f - 1) / f + 2 * pad;
        const double drift = -s * (height - 1); // the crossing with row 0 moves by this
        const int firstLine = static_cast<int>(std::floor(std::min(0.0, drift))) - 2;
        const int lines
            = static_cast<int>(std::ceil(width - 1 + std::max(0.0, drift))) + 2 - firstLine + 1;

        // Blocks of f rows, per line.
        cv::Mat blocked(blocks, lines, CV_32FC4);
        inBands(blocks, [&](int m0, int m1) {
            std::vector<float> span(static_cast<std::size_t>(lines + 1) * kCh);
            for (int m = m0; m < m1; ++m) {
                float* b = blocked.ptr<float>(m);
                std::fill(b, b + lines * kCh, 0.f);
                for (int y = rowOrigin + m * f; y < rowOrigin + (m + 1) * f; ++y) {
                    const double shift = s * y;
                    const double whole = std::floor(shift);
                    const float frac = static_cast<float>(shift - whole);
                    src.span(y, firstLine + static_cast<int>(whole), lines + 1, span.data());
                    addScaled(b, span.data(), (1.f - frac) / f, lines * kCh);
                    addScaled(b, span.data() + kCh, frac / f, lines * kCh);
                }
            }
        });
        // The Gaussian along the lines, over blocks.
        cv::Mat blurred(blocks, lines, CV_32FC4);
        inBands(blocks, [&](int m0, int m1) {
            for (int m = m0; m < m1; ++m) {
                float* o = blurred.ptr<float>(m);
                std::fill(o, o + lines * kCh, 0.f);
                for (int k = -blockReach; k <= blockReach; ++k)
                    addScaled(o, blocked.ptr<float>(std::clamp(m + k, 0, blocks - 1)),
                        along[static_cast<std::size_t>(k + blockReach)], lines * kCh);
            }
        });
        // Each pixel: its line's value, between blocks and between neighbouring lines.
        cv::Mat out(height, width, CV_32FC4);
        inBands(height, [&](int y0, int y1) {
            std::vector<float> blend(static_cast<std::size_t>(lines) * kCh);
            for (int y = y0; y < y1; ++y) {
                const CellPosition v = cellPosition(y, rowOrigin, f);
                const float* a = blurred.ptr<float>(v.i0);
                const float* b = blurred.ptr<float>(v.i0 + 1);
                blendInto(blend.data(), a, b, v.weight, lines * kCh);
                const double line = -s * y - firstLine; // + x: the pixel's line, as an index
                const double whole = std::floor(line);
                const float frac = static_cast<float>(line - whole);
                const float* p = blend.data() + static_cast<int>(whole) * kCh;
                float* o = out.ptr<float>(y);
                blendInto(o, p, p + kCh, frac, width * kCh);
            }
        });
        return out;
    }

    cv::Mat motion(const Source& src, double sigma, double angle)
    {
        // Core Image angles turn counter-clockwise with y up: (cos θ, −sin θ) in raster space.
        const cv::Point2d u(std::cos(angle), -std::sin(angle));
        if (sigma <= kDirectMotionSigma)
            return sparseConvolve(src, motionKernel(sigma, u));
        if (std::abs(u.y) >= std::abs(u.x))
            return motionAlongRows(src, sigma, u);
        // Mostly horizontal: the same along the columns of the transposed picture.
        cv::Mat transposed, out;
        cv::transpose(src.pixels(), transposed);
        cv::transpose(
            motionAlongRows(Source(transposed, src.replicates()), sigma, { u.y, u.x }), out);
        return out;
    }

    // ------------------------------------------------------------------------------------------
    // Zoom

    // Bilinear reading of a picture in float, one pixel (four channels) per vector. Points are
    // clamped to the pixel centres of the readable area: the picture itself when its edges
    // replicate, the picture framed by one transparent pixel when they do not (a point more than a
    // pixel outside then reads as transparent, as the picture does).
    class Sampler {
    public:
        explicit Sampler(const Source& src)
        {
            if (src.replicates()) {
                m_ = src.pixels();
            } else {
                cv::copyMakeBorder(
                    src.pixels(), m_, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar::all(0));
                offset_ = 1.f;
            }
            data_ = m_.ptr<float>(0);
            step_ = m_.step1();
            maxX_ = static_cast<float>(m_.cols - 1);
            maxY_ = static_cast<float>(m_.rows - 1);
        }

        V4 at(float x, float y) const
        {
            x = std::min(std::max(x + offset_, 0.f), maxX_);
            y = std::min(std::max(y + offset_, 0.f), maxY_);
            const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            return fetch(x0, y0, x - static_cast<float>(x0), y - static_cast<float>(y0));
        }

        // Four points at once: (xs[i], ys[i]) for the lanes i < count, summed.
        V4 sumAt(V4 xs, V4 ys, int count) const
        {
            xs = cv::v_min(cv::v_max(xs + cv::v_setall_f32(offset_), cv::v_setzero_f32()),
                cv::v_setall_f32(maxX_));
            ys = cv::v_min(cv::v_max(ys + cv::v_setall_f32(offset_), cv::v_setzero_f32()),
                cv::v_setall_f32(maxY_));
            const cv::v_int32x4 x0 = cv::v_trunc(xs), y0 = cv::v_trunc(ys);
            alignas(16) int ix[4], iy[4];
            alignas(16) float fx[4], fy[4];
            cv::v_store_aligned(ix, x0);
            cv::v_store_aligned(iy, y0);
            cv::v_store_aligned(fx, xs - cv::v_cvt_f32(x0));
            cv::v_store_aligned(fy, ys - cv::v_cvt_f32(y0));
            V4 sum = cv::v_setzero_f32();
            for (int i = 0; i < count; ++i)
                sum += fetch(ix[i], iy[i], fx[i], fy[i]);
            return sum;
        }

        // The value at (line, across) (axis 0: line is a column) or (across, line) (axis 1: a
        // row), for a line of the picture.
        V4 onLine(int axis, int line, float across) const
        {
            const int l = line + static_cast<int>(offset_);
            const int last = axis == 0 ? m_.rows - 1 : m_.cols - 1;
            across = std::min(std::max(across + offset_, 0.f), static_cast<float>(last));
            const int a0 = static_cast<int>(across), a1 = a0 + (a0 < last);
            const V4 t = cv::v_setall_f32(across - static_cast<float>(a0));
            const float* p0 = axis == 0 ? data_ + static_cast<std::size_t>(a0) * step_ + l * kCh
                                        : data_ + static_cast<std::size_t>(l) * step_ + a0 * kCh;
            const float* p1 = axis == 0 ? data_ + static_cast<std::size_t>(a1) * step_ + l * kCh
                                        : p0 + (a1 - a0) * kCh;
            return lerp(cv::v_load(p0), cv::v_load(p1), t);
        }

    private:
        static V4 lerp(V4 a, V4 b, V4 t) { return cv::v_fma(b - a, t, a); }

        // The bilinear value at (x0 + fx, y0 + fy) of the readable area, (x0, y0) inside it.
        V4 fetch(int x0, int y0, float fx, float fy) const
        {
            const int x1 = x0 + (x0 < m_.cols - 1), y1 = y0 + (y0 < m_.rows - 1);
            const float* a = data_ + static_cast<std::size_t>(y0) * step_;
            const float* b = data_ + static_cast<std::size_t>(y1) * step_;
            const V4 wx = cv::v_setall_f32(fx);
            const V4 top = lerp(cv::v_load(a + x0 * kCh), cv::v_load(a + x1 * kCh), wx);
            const V4 bottom = lerp(cv::v_load(b + x0 * kCh), cv::v_load(b + x1 * kCh), wx);
            return lerp(top, bottom, cv::v_setall_f32(fy));
        }

        cv::Mat m_;
        const float* data_ = nullptr;
        std::size_t step_ = 0;
        float offset_ = 0.f, maxX_ = 0.f, maxY_ = 0.f;
    };

    // The zoom blur's own definition at one pixel: the mean of n = ⌈|k|·d⌉ samples evenly spread
    // from the pixel towards the centre (at most `maxSamples`).
    V4 zoomAt(const Sampler& src, float dx, float dy, cv::Point2f c, float k, int maxSamples)
    {
        const float d = std::sqrt(dx * dx + dy * dy);
        const int n
            = std::max(1, ceilInt(std::min(std::abs(k) * d, static_cast<float>(maxSamples))));
        V4 sum = cv::v_setzero_f32();
        const V4 step = cv::v_setall_f32(k / static_cast<float>(n));
        for (int i = 0; i < n; i += 4) { // samples i … i + 3
            const float first = static_cast<float>(i) + 0.5f;
            const V4 scale = cv::v_setall_f32(1.f)
                - step * cv::v_float32x4(first, first + 1, first + 2, first + 3);
            sum += src.sumAt(cv::v_fma(scale, cv::v_setall_f32(dx), cv::v_setall_f32(c.x)),
                cv::v_fma(scale, cv::v_setall_f32(dy), cv::v_setall_f32(c.y)), std::min(4, n - i));
        }
        return sum * cv::v_setall_f32(1.f / static_cast<float>(n));
    }

    cv::Mat zoomDirect(const Source& src, cv::Point2d c, double k)
    {
        const double budget = kZoomSampleBudget / (static_cast<double>(src.width()) * src.height());
        const int maxSamples = static_cast<int>(std::clamp(budget, 16.0, 1e6));
        const Sampler sampler(src);
        const cv::Point2f cf(c);
        const float kf = static_cast<float>(k);
        cv::Mat out(src.height(), src.width(), CV_32FC4);
        inBands(src.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* o = out.ptr<float>(y);
                for (int x = 0; x < src.width(); ++x)
                    cv::v_store(o + x * kCh,
                        zoomAt(sampler, static_cast<float>(x - c.x), static_cast<float>(y - c.y),
                            cf, kf, maxSamples));
            }
        });
        return out;
    }

    // One quarter of the plane around the centre: the pixels farther from the centre along `axis`
    // (0: x, 1: y) than across it, on the `sign` side. Rays from the centre are indexed by their
    // slope v = across/along, spaced so that neighbouring rays are at most 1/kRaysPerPixel pixel
    // apart at the far edge; along each, the integral ∫ picture d(depth) is taken at every picture
    // line (column or row) crossed, from line `skip` on (from the centre when skip is 0; no streak
    // starts nearer).
    struct RayQuarter {
        int axis = 0, sign = 1;
        int firstLine = 0, lines = 0; // picture lines crossed, from the centre outwards
        int across = 0; // picture lines across
        float firstDepth = 0; // distance along the axis from the centre to the first line
        float vMin = 0, dv = 1;
        int rays = 0;
        int skip = 0;

        // The ray below a pixel at `acrossOffset` and `depth` from the centre, and the weight of
        // the ray above it.
        std::pair<int, float> rayOf(float acrossOffset, float depth) const
        {
            const float t = (acrossOffset / depth - vMin) / dv;
            const int r0 = std::clamp(floorInt(t), 0, rays - 2);
            return { r0, std::clamp(t - static_cast<float>(r0), 0.f, 1.f) };
        }
    };

    RayQuarter rayQuarter(const Source& src, cv::Point2d c, int axis, int sign, double k)
    {
        RayQuarter q;
        q.axis = axis;
        q.sign = sign;
        const int along = axis == 0 ? src.width() : src.height();
        q.across = axis == 0 ? src.height() : src.width();
        const double ca = axis == 0 ? c.x : c.y, cb = axis == 0 ? c.y : c.x;
        double firstDepth = 0;
        if (sign > 0) {
            q.firstLine = static_cast<int>(std::floor(ca)) + 1;
            q.lines = std::max(0, along - q.firstLine);
            firstDepth = q.firstLine - ca;
        } else {
            q.firstLine = static_cast<int>(std::ceil(ca)) - 1;
            q.lines = std::max(0, q.firstLine + 1);
            firstDepth = ca - q.firstLine;
        }
        q.firstDepth = static_cast<float>(firstDepth);
        if (q.lines == 0)
            return q;
        const double lastDepth = firstDepth + q.lines - 1;
        const double lo = -cb, hi = q.across - 1 - cb; // across offsets of the picture
        const double vMin = std::clamp(std::min(lo / firstDepth, lo / lastDepth), -1.0, 1.0);
        const double vMax = std::clamp(std::max(hi / firstDepth, hi / lastDepth), -1.0, 1.0);
        const double dv = 1.0 / (lastDepth * kRaysPerPixel);
        q.vMin = static_cast<float>(vMin);
        q.dv = static_cast<float>(dv);
        q.rays = static_cast<int>(std::floor((vMax - vMin) / dv)) + 2; // vMin ≤ vMax
        // Pixels nearer than kDirectZoomSamples/k are sampled directly; every other streak starts
        // at least (1 − k)·kDirectZoomSamples/(k·√2) from the centre along the axis.
        const double nearestStart = (1.0 - k) * kDirectZoomSamples / (k * std::numbers::sqrt2);
        q.skip = std::clamp(
            static_cast<int>(std::floor(nearestStart - firstDepth)) - 2, 0, q.lines - 1);
        return q;
    }

    // The integrals along a few neighbouring rays of a quarter, from ray `first` on.
    struct RayBundle {
        const RayQuarter* q = nullptr;
        int first = 0;
        float* data = nullptr;
        std::size_t rayStride = 0, lineStride = 0; // in floats

        float* at(int ray, int line) const
        {
            return data + static_cast<std::size_t>(ray - first) * rayStride
                + static_cast<std::size_t>(line - q->skip) * lineStride;
        }
    };

    // Integrates rays `first` … `first + count − 1` of `q` into `buffer`, reading the picture along
    // its rows: ray by ray when the lines are columns, line by line when they are rows.
    RayBundle integrateRays(const Sampler& src, cv::Point2d c, V4 centre, const RayQuarter& q,
        int first, int count, std::vector<float>& buffer)
    {
        RayBundle b;
        b.q = &q;
        b.first = first;
        const std::size_t stored = static_cast<std::size_t>(q.lines - q.skip);
        buffer.resize(stored * static_cast<std::size_t>(count) * kCh);
        b.data = buffer.data();
        b.rayStride = q.axis == 0 ? stored * kCh : kCh;
        b.lineStride = q.axis == 0 ? kCh : static_cast<std::size_t>(count) * kCh;
        const V4 half = cv::v_setall_f32(0.5f);
        const float cb = static_cast<float>(q.axis == 0 ? c.y : c.x);
        // The integral at the first stored line: from the centre when nothing is skipped.
        const auto start = [&](float depth, V4 value) {
            return q.skip == 0 ? cv::v_setall_f32(0.5f * depth) * (centre + value)
                               : cv::v_setzero_f32();
        };
        if (q.axis == 0) {
            for (int r = first; r < first + count; ++r) {
                const float v = q.vMin + static_cast<float>(r) * q.dv;
                V4 sum = cv::v_setzero_f32(), previous = cv::v_setzero_f32();
                float* out = b.at(r, q.skip);
                for (int i = q.skip; i < q.lines; ++i, out += kCh) {
                    const float depth = q.firstDepth + static_cast<float>(i);
                    const V4 value = src.onLine(0, q.firstLine + q.sign * i, cb + v * depth);
                    sum = i == q.skip ? start(depth, value) : sum + half * (previous + value);
                    cv::v_store(out, sum);
                    previous = value;
                }
            }
            return b;
        }
        std::vector<float> previous(static_cast<std::size_t>(count) * kCh);
        for (int i = q.skip; i < q.lines; ++i) {
            const int line = q.firstLine + q.sign * i;
            const float depth = q.firstDepth + static_cast<float>(i);
            float* out = b.at(first, i);
            const float* before = i > q.skip ? b.at(first, i - 1) : nullptr;
            float* prev = previous.data();
            for (int r = first; r < first + count; ++r, out += kCh, prev += kCh) {
                const float v = q.vMin + static_cast<float>(r) * q.dv;
                const V4 value = src.onLine(1, line, cb + v * depth);
                const V4 sum = before
                    ? cv::v_load(before + (r - first) * kCh) + half * (cv::v_load(prev) + value)
                    : start(depth, value);
                cv::v_store(out, sum);
                cv::v_store(prev, value);
            }
        }
        return b;
    }

    // Where the streaks of the pixels on one picture line start: between lines i0 and i0 + 1,
    // weight wi from the first; before line 0, `fromCentre` of the way to it. `scale` turns the
    // integral along a streak into its mean.
    struct StreakStart {
        int i0 = 0;
        float wi = 0, fromCentre = -1, scale = 0;
    };

    StreakStart streakStart(const RayQuarter& q, float depth, float k)
    {
        StreakStart s;
        s.scale = 1.f / (k * depth);
        const float startDepth = (1.f - k) * depth;
        const float node = startDepth - q.firstDepth;
        if (node < 0 && q.skip == 0) {
            s.fromCentre = startDepth / q.firstDepth; // the integral grows from 0 at the centre
            return s;
        }
        s.i0 = std::clamp(static_cast<int>(node), q.skip, std::max(q.skip, q.lines - 2));
        s.wi = std::clamp(node - static_cast<float>(s.i0), 0.f, 1.f);
        return s;
    }

    // The mean along the streak from a pixel on line `line` towards the centre, from the ray
    // integrals; the pixel lies between rays r0 and r0 + 1, weight wr from the first.
    V4 streakMean(const RayBundle& b, const StreakStart& s, int r0, float wr, int line)
    {
        const RayQuarter& q = *b.q;
        const V4 w = cv::v_setall_f32(wr);
        const auto alongRays = [&](const float* p) {
            const V4 a = cv::v_load(p);
            return cv::v_fma(cv::v_load(p + b.rayStride) - a, w, a);
        };
        const V4 end = alongRays(b.at(r0, line));
        V4 start;
        if (s.fromCentre >= 0) {
            start = alongRays(b.at(r0, 0)) * cv::v_setall_f32(s.fromCentre);
        } else {
            const float* p = b.at(r0, s.i0);
            const V4 a = alongRays(p), c = alongRays(s.i0 + 1 < q.lines ? p + b.lineStride : p);
            start = cv::v_fma(c - a, cv::v_setall_f32(s.wi), a);
        }
        return (end - start) * cv::v_setall_f32(s.scale);
    }

    // Streaks of more than kDirectZoomSamples samples are read from integrals along rays from
    // the centre, taken over bundles of neighbouring rays that are used as soon as they are made.
    // Each such pixel belongs to the bundle of the ray below it; nearer pixels are sampled
    // directly.
    cv::Mat zoom(const Source& src, cv::Point2d c, double k)
    {
        const bool centreInside
            = c.x >= -0.5 && c.y >= -0.5 && c.x <= src.width() - 0.5 && c.y <= src.height() - 0.5;
        if (!(k > 0) || !centreInside)
            return zoomDirect(src, c, k);
        const Sampler sampler(src);
        const float kf = static_cast<float>(k);
        const float directSquared
            = static_cast<float>(kDirectZoomSamples * kDirectZoomSamples / (k * k));
        const cv::Point2f cf(c);
        const auto offsets = [&](int x, int y) {
            return cv::Point2f(static_cast<float>(x - c.x), static_cast<float>(y - c.y));
        };
        const auto isDirect = [&](cv::Point2f d) { return d.x * d.x + d.y * d.y <= directSquared; };
        // Quarters 0, 1: right and left (|dx| ≥ |dy|); 2, 3: below and above.
        const auto quarterOf = [](cv::Point2f d) {
            return std::abs(d.x) >= std::abs(d.y) ? (d.x > 0 ? 0 : 1) : (d.y > 0 ? 2 : 3);
        };
        cv::Mat out(src.height(), src.width(), CV_32FC4);

        // Near the centre: the definition itself.
        const double directReach = std::sqrt(static_cast<double>(directSquared)) + 1;
        const int top = std::max(0, static_cast<int>(std::floor(c.y - directReach)));
        const int bottom
            = std::min(src.height(), static_cast<int>(std::ceil(c.y + directReach)) + 1);
        const int left = std::max(0, static_cast<int>(std::floor(c.x - directReach)));
        const int right = std::min(src.width(), static_cast<int>(std::ceil(c.x + directReach)) + 1);
        inBands(bottom - top, [&](int j0, int j1) {
            for (int y = top + j0; y < top + j1; ++y) {
                float* o = out.ptr<float>(y);
                for (int x = left; x < right; ++x)
                    if (const cv::Point2f d = offsets(x, y); isDirect(d))
                        cv::v_store(
                            o + x * kCh, zoomAt(sampler, d.x, d.y, cf, kf, kDirectZoomSamples));
            }
        });

        std::vector<RayQuarter> quarters;
        for (int axis = 0; axis < 2; ++axis)
            for (int sign : { 1, -1 })
                quarters.push_back(rayQuarter(src, c, axis, sign, k));
        constexpr int kRaysPerBundle = 32;
        std::vector<std::pair<int, int>> work; // (quarter, first ray below a pixel)
        for (int qi = 0; qi < 4; ++qi)
            for (int r = 0; r < quarters[static_cast<std::size_t>(qi)].rays - 1;
                 r += kRaysPerBundle)
                work.emplace_back(qi, r);
        const V4 centre = sampler.at(cf.x, cf.y);
        inBands(static_cast<int>(work.size()), [&](int w0, int w1) {
            std::vector<float> buffer;
            for (int wi = w0; wi < w1; ++wi) {
                const int qi = work[static_cast<std::size_t>(wi)].first;
                const RayQuarter& q = quarters[static_cast<std::size_t>(qi)];
                const int r0 = work[static_cast<std::size_t>(wi)].second;
                const int r1 = std::min(
                    r0 + kRaysPerBundle, q.rays - 1); // pixels with rays r0 … r1 − 1 below
                const RayBundle bundle
                    = integrateRays(sampler, c, centre, q, r0, r1 - r0 + 1, buffer);
                const double cb = q.axis == 0 ? c.y : c.x;
                for (int i = 0; i < q.lines; ++i) {
                    const int line = q.firstLine + q.sign * i;
                    const double depth = q.firstDepth + i;
                    // Every pixel of the line is this far from the centre along the axis.
                    const float along
                        = static_cast<float>(std::abs(line - (q.axis == 0 ? c.x : c.y)));
                    const StreakStart start = streakStart(q, along, kf);
                    // The pixels across this line between the bundle's rays, and two pixels more
                    // (the quarter's rays span all its pixels).
                    const int a0
                        = static_cast<int>(std::floor(cb + (q.vMin + r0 * q.dv) * depth)) - 2;
                    const int a1
                        = static_cast<int>(std::ceil(cb + (q.vMin + r1 * q.dv) * depth)) + 2;
                    for (int a = std::max(a0, 0); a <= std::min(a1, q.across - 1); ++a) {
                        const int x = q.axis == 0 ? line : a, y = q.axis == 0 ? a : line;
                        const cv::Point2f d = offsets(x, y);
                        if (isDirect(d) || quarterOf(d) != qi)
                            continue;
                        const auto [ray, weight] = q.rayOf(q.axis == 0 ? d.y : d.x, along);
                        if (ray < r0 || ray >= r1)
                            continue;
                        cv::v_store(
                            out.ptr<float>(y) + x * kCh, streakMean(bundle, start, ray, weight, i));
                    }
                }
            }
        });
        return out;
    }

    // ------------------------------------------------------------------------------------------
    // The renderers

    // Core Image reference: inputRadius, a scalar, default 10; the radius is the Gaussian's
    // standard deviation. Radius 0 returns the input unchanged.
    std::optional<FilterImage> gaussianBlur(const FilterInputs& in)
    {
        const FilterImage& image = *in.image(kCIInputImageKey);
        const double sigma = usableRadius(in.number(kCIInputRadiusKey), radiusCap(image));
        if (sigma <= kIdentitySigma)
            return image;
        const Source src(image);
        const int reach = static_cast<int>(std::ceil(kGaussianCutInSigmas * sigma));
        const std::vector<float> exact = gaussianWeights(sigma, reach);
        const int f = std::max(1, static_cast<int>(sigma / kCellsPerSigma));
        if (f == 1)
            return image.withPixels(separableBlur(src, exact));
        // On cells the kernel makes up what reduction and enlargement do not already blur.
        const int cellReach = (reach + f - 1) / f;
        const double cellSigma
            = sigmaForMoment((secondMoment(exact) - resamplingMoment(f)) / (f * f), cellReach);
        const Grid g = reduce(src, f, reach + f);
        const cv::Mat blurred
            = separableBlur(Source(g.cells, true), gaussianWeights(cellSigma, cellReach));
        return image.withPixels(enlarge(blurred, g, image.pixels().size()));
    }

    // Core Image reference: inputRadius, a distance, default 10, minimum 1. Measured against Core
    // Image renders: radius 40 is a uniform 39 × 39 square, so the side is 2⌊(r − 1)/2⌋ + 1 and
    // radii below 3 are the identity.
    std::optional<FilterImage> boxBlur(const FilterInputs& in)
    {
        const FilterImage& image = *in.image(kCIInputImageKey);
        const double radius = usableRadius(in.number(kCIInputRadiusKey), radiusCap(image));
        const int side = oddSide(radius);
        if (side <= 1)
            return image;
        return image.withPixels(boxMean(Source(image), side / 2));
    }

    // Core Image reference: inputRadius, a distance, default 8. Measured against Core Image
    // renders: a uniform disc of the radius. Each tap weighs the part of its pixel inside the
    // disc, so the result changes smoothly with the radius; below 0.5 only the centre remains.
    std::optional<FilterImage> discBlur(const FilterInputs& in)
    {
        const FilterImage& image = *in.image(kCIInputImageKey);
        const double radius = usableRadius(
            in.number(kCIInputRadiusKey), std::hypot(image.width(), image.height()) + 2);
        if (radius < 0.5)
            return image;
        const int reach = static_cast<int>(std::ceil(radius + 0.5));
        return image.withPixels(radialBlur(Source(image), radius, reach,
            [radius](int dx, int dy) { return discCoverage(dx, dy, radius); }));
    }

    // Core Image reference: inputRadius 20 (0–500), inputRingAmount 0 (0–1), inputRingSize 0.1
    // (0–0.2), inputSoftness 1 (0–10). Apple gives no formula; ours fits its renders: a disc fading
    // out over 1 + 2·softness pixels, with `ringAmount` extra weight on the outer `ringSize` of
    // the radius. Measured against Core Image renders: out-of-range ring values are used as given
    // (a ring size of 7 gives a plain disc), so they are not clamped.
    std::optional<FilterImage> bokehBlur(const FilterInputs& in)
    {
        const FilterImage& image = *in.image(kCIInputImageKey);
        const double radius = usableRadius(
            in.number(kCIInputRadiusKey), std::hypot(image.width(), image.height()) + 2);
        if (radius < 0.5)
            return image;
        const BokehShape shape { radius, in.number(kCIInputRingAmountKey),
            in.number(kCIInputRingSizeKey), in.number(kCIInputSoftnessKey) };
        const int reach = static_cast<int>(std::ceil(radius));
        double total = 0;
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
                total += shape.weight(dx, dy);
        const Source src(image);
        if (total <= 1e-6) // ring amount −1 over the whole disc: fall back to the uniform disc
            return image.withPixels(radialBlur(src, radius, reach + 1,
                [radius](int dx, int dy) { return discCoverage(dx, dy, radius); }));
        return image.withPixels(radialBlur(
            src, radius, reach, [&shape](int dx, int dy) { return shape.weight(dx, dy); }));
    }

    // Core Image reference: inputRadius, a distance, default 20; inputAngle, radians, default 0.
    // Measured against Core Image renders: a Gaussian smear along the angle, σ = radius.
    std::optional<FilterImage> motionBlur(const FilterInputs& in)
    {
        const FilterImage& image = *in.image(kCIInputImageKey);
        const double sigma = usableRadius(in.number(kCIInputRadiusKey), 0.5 * radiusCap(image));
        if (sigma <= 0)
            return image;
        const double angle = std::remainder(in.number(kCIInputAngleKey), 2 * std::numbers::pi);
        return image.withPixels(motion(Source(image), sigma, angle));
    }

    // Core Image reference: inputCenter, a position, default (150, 150); inputAmount, a
    // distance, default 20. Fitted to Core Image renders: each pixel averages the picture along
    // the segment from itself towards the centre, amount/67 of the way there. An absent centre
    // reads as (0, 0), the bottom-left corner.
    std::optional<FilterImage> zoomBlur(const FilterInputs& in)
    {
        const FilterImage& image = *in.image(kCIInputImageKey);
        const double k = in.number(kCIInputAmountKey) / kZoomAmountPerWholeStreak;
        if (k == 0)
            return image;
        const Vec2 centre = in.vector(kCIInputCenterKey).value_or(Vec2 {});
        const cv::Point2d c = image.toRaster(centre) - cv::Point2d(0.5, 0.5); // pixel-index space
        return image.withPixels(zoom(Source(image), c, k));
    }

} // namespace

void registerBlurFilters(FilterRegistry& registry)
{
    registry.add(effectDefinition("CIGaussianBlur", &gaussianBlur));
    registry.add(effectDefinition("CIBoxBlur", &boxBlur));
    registry.add(effectDefinition("CIDiscBlur", &discBlur));
    registry.add(effectDefinition("CIMotionBlur", &motionBlur));
    registry.add(effectDefinition("CIZoomBlur", &zoomBlur));
    registry.add(effectDefinition("CIBokehBlur", &bokehBlur));
}

} // namespace engine::filters
