// Gaussian, box, disc, motion, zoom and bokeh blur.
//
// Every filter works on premultiplied linear-light BGRA, all four channels alike (so a picture
// with alpha blurs as Core Image blurs it), writes exactly the input's W × H pixels, and reads
// pixels outside the picture through the input's edge mode: after CIAffineClamp, the nearest edge
// pixel. Inside this file coordinates are pixel indices: pixel (i, j) has its centre at (i, j).
//
// The cost of a render does not grow with the radius. Wide kernels run on a reduced copy of the
// picture (cells of f × f pixels) whose result is enlarged back; the box blur uses exact running
// sums; the zoom blur integrates along rays from the centre once and reads every streak as the
// difference of two integrals.
#include "engine/filters/FilterService.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace engine::filters {
namespace {

    using Pixel = cv::Vec4f;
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
    // Zoom: the streak reaches amount/67 of the way to the centre. Fitted to one Core Image render
    // (amount 30, centre (200, 200)): the streak ends at 0.555 of the distance.
    constexpr double kZoomAmountPerWholeStreak = 67.0;
    // Negative amounts push the streak outwards; beyond this factor the result no longer changes
    // visibly, and the cap keeps coordinates finite. Ours.
    constexpr double kZoomMostOutward = 64.0;

    // A wide kernel runs on cells of f × f pixels, with f chosen so that the kernel still spans
    // this many cells: σ for Gaussians, the radius for discs. Checked against the direct
    // kernels on photos: within 3 levels (see BlurFiltersTest).
    constexpr double kCellsPerSigma = 2.0;
    constexpr double kCellsPerDiscRadius = 8.0;
    // Disc and bokeh kernels up to this reach run directly at full resolution.
    constexpr int kDirectDiscReach = 3;
    // Motion blurs up to this σ run as the exact sparse kernel of their samples.
    constexpr double kDirectMotionSigma = 3.0;
    // In a kernel row, at least this many equal weights are summed from running totals.
    constexpr int kMinRun = 6;
    // Zoom: streaks with at most this many samples are sampled directly (exactly as defined).
    constexpr int kDirectZoomSamples = 8;
    // Zoom: rays are spaced at most 1/kRaysPerPixel pixel apart at the picture's far edge.
    constexpr double kRaysPerPixel = 1.0;
    // Zoom, direct sampling: at most this many samples in the whole picture (the sample count per
    // pixel is capped for far-away centres on large pictures). Ours.
    constexpr double kZoomSampleBudget = 64.0 * 1024 * 1024;

    // Radii beyond this many times the picture's size change nothing visible; the cap bounds the
    // work for absurd values.
    double radiusCap(const FilterImage& image) { return 2.0 * (image.width() + image.height()) + 8.0; }

    // Negative radii count as 0; huge ones are capped by the picture.
    double usableRadius(double radius, double cap) { return std::clamp(radius, 0.0, cap); }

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

        Pixel at(int x, int y) const
        {
            if (replicate_) {
                x = std::clamp(x, 0, w_ - 1);
                y = std::clamp(y, 0, h_ - 1);
            } else if (x < 0 || y < 0 || x >= w_ || y >= h_) {
                return {};
            }
            return m_.at<Pixel>(y, x);
        }

        // The bilinear value at (x, y). Replicated edges clamp the point to the pixel centres.
        Pixel bilinear(double x, double y) const
        {
            if (replicate_) {
                x = std::clamp(x, 0.0, w_ - 1.0);
                y = std::clamp(y, 0.0, h_ - 1.0);
            } else if (!(x > -1.0 && y > -1.0 && x < w_ && y < h_)) {
                return {};
            }
            const double fx = std::floor(x), fy = std::floor(y);
            const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
            const float ax = static_cast<float>(x - fx), ay = static_cast<float>(y - fy);
            const Pixel top = at(x0, y0) * (1.f - ax) + at(x0 + 1, y0) * ax;
            const Pixel bottom = at(x0, y0 + 1) * (1.f - ax) + at(x0 + 1, y0 + 1) * ax;
            return top * (1.f - ay) + bottom * ay;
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

    // Runs fn(begin, end) over parts of [0, count) on the worker threads.
    template <class Fn>
    void inBands(int count, Fn&& fn, int maxStripes = 0)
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
        for (int i = 0; i < n; ++i)
            acc[i] += w * src[i];
    }

    // ------------------------------------------------------------------------------------------
    // 1-D Gaussian weights and second moments

    // exp(−k²/2σ²) for k = −reach … reach, normalised to sum 1.
    std::vector<float> gaussianWeights(double sigma, int reach)
    {
        std::vector<double> w(static_cast<std::size_t>(2 * reach + 1));
        double sum = 0;
        for (int k = -reach; k <= reach; ++k)
            sum += w[static_cast<std::size_t>(k + reach)] = std::exp(-0.5 * k * k / (sigma * sigma));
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
    double resamplingMoment(int f) { return f % 2 ? (f * f - 1) / 4.0 : f * f / 4.0; }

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
                    float sum[kCh] = {0, 0, 0, 0};
                    for (int x = std::max(left, 0); x < std::min(left + f, w); ++x)
                        for (int c = 0; c < kCh; ++c)
                            sum[c] += acc[static_cast<std::size_t>(x * kCh + c)];
                    if (src.replicates()) {
                        const float before = static_cast<float>(std::clamp(-left, 0, f));
                        const float after = static_cast<float>(std::clamp(left + f - w, 0, f));
                        for (int c = 0; c < kCh; ++c)
                            sum[c] += before * acc[static_cast<std::size_t>(c)]
                                + after * acc[static_cast<std::size_t>((w - 1) * kCh + c)];
                    }
                    for (int c = 0; c < kCh; ++c)
                        out[i * kCh + c] = sum[c] * norm;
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
        return {static_cast<int>(i0), static_cast<float>(g - i0)};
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
                for (int i = first * kCh; i < (last + 1) * kCh; ++i)
                    blend[static_cast<std::size_t>(i)] = a[i] + v.weight * (b[i] - a[i]);
                float* o = out.ptr<float>(y);
                for (int x = 0; x < size.width; ++x) {
                    const CellPosition& h = columns[static_cast<std::size_t>(x)];
                    const float* p = blend.data() + h.i0 * kCh;
                    for (int c = 0; c < kCh; ++c)
                        o[x * kCh + c] = p[c] + h.weight * (p[kCh + c] - p[c]);
                }
            }
        });
        return out;
    }

    // ------------------------------------------------------------------------------------------
    // Separable symmetric kernels

    // out = Σ w[dy]·w[dx]·src(x + dx, y + dy): the vertical sum of one output row first, then
    // the horizontal one, in a single pass over the picture.
    cv::Mat separableBlur(const Source& src, const std::vector<float>& w)
    {
        const int reach = static_cast<int>(w.size() / 2), width = src.width();
        cv::Mat out(src.height(), width, CV_32FC4);
        inBands(src.height(), [&](int y0, int y1) {
            std::vector<float> column(static_cast<std::size_t>(width + 2 * reach) * kCh);
            float* mid = column.data() + reach * kCh;
            for (int y = y0; y < y1; ++y) {
                std::fill(column.begin(), column.end(), 0.f);
                for (int k = -reach; k <= reach; ++k)
                    if (const float* r = src.row(y + k))
                        addScaled(mid, r, w[static_cast<std::size_t>(k + reach)], width * kCh);
                // Vertical sums outside the row read as the picture does: its edge or nothing.
                if (src.replicates())
                    for (int i = 0; i < reach; ++i)
                        for (int c = 0; c < kCh; ++c) {
                            column[static_cast<std::size_t>(i * kCh + c)] = mid[c];
                            mid[(width + i) * kCh + c] = mid[(width - 1) * kCh + c];
                        }
                float* o = out.ptr<float>(y);
                for (int x = 0; x < width; ++x) {
                    float acc[kCh] = {0, 0, 0, 0};
                    const float* p = column.data() + x * kCh;
                    for (int k = 0; k <= 2 * reach; ++k)
                        for (int c = 0; c < kCh; ++c)
                            acc[c] += w[static_cast<std::size_t>(k)] * p[k * kCh + c];
                    for (int c = 0; c < kCh; ++c)
                        o[x * kCh + c] = acc[c];
                }
            }
        });
        return out;
    }

    // ------------------------------------------------------------------------------------------
    // 2-D kernels as rows of runs (equal weights, summed from running totals) and single taps

    struct Kernel2D {
        struct Run {
            int from, to; // dx range, inclusive
            float weight;
        };
        struct Tap {
            int dx;
            float weight;
        };
        struct Row {
            int dy;
            std::vector<Run> runs;
            std::vector<Tap> taps;
        };
        int reach = 0;
        std::vector<Row> rows;
        bool usesRuns = false;
    };

    // The kernel of a square CV_64F weight matrix of odd side; weights are normalised here.
    Kernel2D kernelOf(const cv::Mat& weights)
    {
        const double sum = cv::sum(weights)[0];
        Kernel2D k;
        k.reach = weights.rows / 2;
        for (int j = 0; j < weights.rows; ++j) {
            Kernel2D::Row row {j - k.reach, {}, {}};
            const double* wr = weights.ptr<double>(j);
            for (int i = 0; i < weights.cols;) {
                const float w = static_cast<float>(wr[i] / sum);
                int end = i + 1;
                while (end < weights.cols && static_cast<float>(wr[end] / sum) == w)
                    ++end;
                if (w != 0.f) {
                    if (end - i >= kMinRun)
                        row.runs.push_back({i - k.reach, end - 1 - k.reach, w});
                    else
                        for (int t = i; t < end; ++t)
                            row.taps.push_back({t - k.reach, w});
                }
                i = end;
            }
            if (!row.runs.empty() || !row.taps.empty()) {
                k.usesRuns = k.usesRuns || !row.runs.empty();
                k.rows.push_back(std::move(row));
            }
        }
        return k;
    }

    // out(x, y) = Σ weight · src(x + dx, y + dy) over the kernel.
    cv::Mat convolve(const Source& src, const Kernel2D& kernel)
    {
        const int reach = kernel.reach, width = src.width();
        const int padded = width + 2 * reach + 4; // 4 spare pixels: whole blocks of 4 at the end
        const int ringSize = 2 * reach + 1;
        cv::Mat out(src.height(), width, CV_32FC4);
        inBands(src.height(), [&](int y0, int y1) {
            std::vector<float> ring(static_cast<std::size_t>(ringSize) * padded * kCh);
            std::vector<float> totals(kernel.usesRuns ? static_cast<std::size_t>(ringSize) * (padded + 1) * kCh : 0);
            std::vector<int> held(static_cast<std::size_t>(ringSize), std::numeric_limits<int>::min());
            std::vector<const float*> rowPixels(kernel.rows.size()), rowTotals(kernel.rows.size());
            std::vector<float> line(static_cast<std::size_t>(width + 4) * kCh);
            for (int y = y0; y < y1; ++y) {
                for (std::size_t r = 0; r < kernel.rows.size(); ++r) {
                    const int sy = y + kernel.rows[r].dy;
                    const int slot = ((sy % ringSize) + ringSize) % ringSize;
                    float* pixels = ring.data() + static_cast<std::size_t>(slot) * padded * kCh;
                    float* sums = kernel.usesRuns ? totals.data() + static_cast<std::size_t>(slot) * (padded + 1) * kCh : nullptr;
                    if (held[static_cast<std::size_t>(slot)] != sy) {
                        held[static_cast<std::size_t>(slot)] = sy;
                        src.span(sy, -reach, padded, pixels);
                        if (sums) {
                            std::fill(sums, sums + kCh, 0.f);
                            for (int i = 0; i < padded * kCh; ++i)
                                sums[i + kCh] = sums[i] + pixels[i];
                        }
                    }
                    rowPixels[r] = pixels + reach * kCh;
                    rowTotals[r] = sums ? sums + reach * kCh : nullptr;
                }
                for (int x = 0; x < width; x += 4) {
                    float acc[4 * kCh] = {};
                    for (std::size_t r = 0; r < kernel.rows.size(); ++r) {
                        const Kernel2D::Row& row = kernel.rows[r];
                        const float* p = rowPixels[r] + x * kCh;
                        for (const Kernel2D::Tap& t : row.taps)
                            addScaled(acc, p + t.dx * kCh, t.weight, 4 * kCh);
                        const float* s = rowTotals[r] ? rowTotals[r] + x * kCh : nullptr;
                        for (const Kernel2D::Run& run : row.runs) {
                            const float* hi = s + (run.to + 1) * kCh;
                            const float* lo = s + run.from * kCh;
                            for (int i = 0; i < 4 * kCh; ++i)
                                acc[i] += run.weight * (hi[i] - lo[i]);
                        }
                    }
                    std::memcpy(line.data() + x * kCh, acc, sizeof(acc));
                }
                std::memcpy(out.ptr<float>(y), line.data(), sizeof(float) * kCh * width);
            }
        });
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
        if (reach <= kDirectDiscReach) {
            cv::Mat w(2 * reach + 1, 2 * reach + 1, CV_64F);
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx)
                    w.at<double>(dy + reach, dx + reach) = weightAt(dx, dy);
            return convolve(src, kernelOf(w));
        }
        const int f = std::max(1, static_cast<int>(std::ceil(radius / kCellsPerDiscRadius)));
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
        return enlarge(convolve(Source(g.cells, true), kernelOf(w)), g, {src.width(), src.height()});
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
        inBands(src.height(), [&](int y0, int y1) {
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
                double run[kCh] = {0, 0, 0, 0};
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
                        run[c] += static_cast<double>(line[static_cast<std::size_t>((x + n) * kCh + c)])
                            - line[static_cast<std::size_t>(x * kCh + c)];
                }
            }
        }, 2 * std::max(1, cv::getNumThreads()));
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
        const double blockSigma = sigmaForMoment((moment - resamplingMoment(f)) / (f * f), blockReach);
        const std::vector<float> along = gaussianWeights(blockSigma, blockReach);

        const int pad = blockReach + 2;
        const int rowOrigin = -pad * f;
        const int blocks = (height + f - 1) / f + 2 * pad;
        const double drift = -s * (height - 1); // the crossing with row 0 moves by this
        const int firstLine = static_cast<int>(std::floor(std::min(0.0, drift))) - 2;
        const int lines = static_cast<int>(std::ceil(width - 1 + std::max(0.0, drift))) + 2 - firstLine + 1;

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
                    const float a = (1.f - frac) / f, c = frac / f;
                    for (int i = 0; i < lines * kCh; ++i)
                        b[i] += a * span[static_cast<std::size_t>(i)] + c * span[static_cast<std::size_t>(i + kCh)];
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
                for (int i = 0; i < lines * kCh; ++i)
                    blend[static_cast<std::size_t>(i)] = a[i] + v.weight * (b[i] - a[i]);
                const double line = -s * y - firstLine; // + x: the pixel's line, as an index
                const double whole = std::floor(line);
                const float frac = static_cast<float>(line - whole);
                const float* p = blend.data() + static_cast<int>(whole) * kCh;
                float* o = out.ptr<float>(y);
                for (int i = 0; i < width * kCh; ++i)
                    o[i] = p[i] + frac * (p[i + kCh] - p[i]);
            }
        });
        return out;
    }

    cv::Mat motion(const Source& src, double sigma, double angle)
    {
        // Core Image angles turn counter-clockwise with y up: (cos θ, −sin θ) in raster space.
        const cv::Point2d u(std::cos(angle), -std::sin(angle));
        if (sigma <= kDirectMotionSigma)
            return convolve(src, kernelOf(motionKernel(sigma, u)));
        if (std::abs(u.y) >= std::abs(u.x))
            return motionAlongRows(src, sigma, u);
        // Mostly horizontal: the same along the columns of the transposed picture.
        cv::Mat transposed, out;
        cv::transpose(src.pixels(), transposed);
        cv::transpose(motionAlongRows(Source(transposed, src.replicates()), sigma, {u.y, u.x}), out);
        return out;
    }

    // ------------------------------------------------------------------------------------------
    // Zoom

    // The zoom blur's own definition at one pixel: the mean of n = ⌈|k|·d⌉ samples evenly spread
    // from the pixel towards the centre (at most `maxSamples`).
    Pixel zoomAt(const Source& src, double x, double y, cv::Point2d c, double k, double maxSamples)
    {
        const double d = std::hypot(x - c.x, y - c.y);
        const int n = static_cast<int>(std::clamp(std::ceil(std::abs(k) * d), 1.0, maxSamples));
        Pixel sum;
        for (int i = 0; i < n; ++i) {
            const double scale = 1.0 - k * (i + 0.5) / n;
            sum += src.bilinear(c.x + (x - c.x) * scale, c.y + (y - c.y) * scale);
        }
        return sum * (1.f / static_cast<float>(n));
    }

    cv::Mat zoomDirect(const Source& src, cv::Point2d c, double k)
    {
        const double maxSamples = std::max(16.0, kZoomSampleBudget / (static_cast<double>(src.width()) * src.height()));
        cv::Mat out(src.height(), src.width(), CV_32FC4);
        inBands(src.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < src.width(); ++x)
                    out.at<Pixel>(y, x) = zoomAt(src, x, y, c, k, maxSamples);
        });
        return out;
    }

    // One quarter of the plane around the centre: the pixels farther from the centre along `axis`
    // (0: x, 1: y) than across it, on the `sign` side. Rays from the centre are indexed by their
    // slope v = across/along; along each, `integral` holds ∫ picture d(depth) from the centre up
    // to each picture line (column or row) crossed.
    struct RayQuarter {
        int axis = 0, sign = 1;
        int firstLine = 0, lines = 0; // picture lines crossed, from the centre outwards
        double firstDepth = 0; // distance along the axis from the centre to the first line
        double vMin = 0, dv = 1;
        int rays = 0;
        std::vector<float> integral; // rays × lines × 4

        const float* at(int ray, int line) const
        {
            return integral.data() + (static_cast<std::size_t>(ray) * lines + line) * kCh;
        }
    };

    RayQuarter rayQuarter(const Source& src, cv::Point2d c, int axis, int sign)
    {
        RayQuarter q;
        q.axis = axis;
        q.sign = sign;
        const int along = axis == 0 ? src.width() : src.height();
        const int across = axis == 0 ? src.height() : src.width();
        const double ca = axis == 0 ? c.x : c.y, cb = axis == 0 ? c.y : c.x;
        if (sign > 0) {
            q.firstLine = static_cast<int>(std::floor(ca)) + 1;
            q.lines = std::max(0, along - q.firstLine);
            q.firstDepth = q.firstLine - ca;
        } else {
            q.firstLine = static_cast<int>(std::ceil(ca)) - 1;
            q.lines = std::max(0, q.firstLine + 1);
            q.firstDepth = ca - q.firstLine;
        }
        if (q.lines == 0)
            return q;
        const double lastDepth = q.firstDepth + q.lines - 1;
        const double lo = -cb, hi = across - 1 - cb; // across offsets of the picture
        q.vMin = std::max(-1.0, std::min(lo / q.firstDepth, lo / lastDepth));
        const double vMax = std::min(1.0, std::max(hi / q.firstDepth, hi / lastDepth));
        q.dv = 1.0 / (lastDepth * kRaysPerPixel);
        q.rays = static_cast<int>(std::floor((vMax - q.vMin) / q.dv)) + 2;
        return q;
    }

    void integrateRays(const Source& src, cv::Point2d c, std::vector<RayQuarter>& quarters)
    {
        const Pixel centre = src.bilinear(c.x, c.y);
        std::vector<std::pair<int, int>> work; // (quarter, first ray) in chunks
        constexpr int kRaysPerChunk = 32;
        for (int qi = 0; qi < static_cast<int>(quarters.size()); ++qi) {
            RayQuarter& q = quarters[static_cast<std::size_t>(qi)];
            q.integral.resize(static_cast<std::size_t>(q.rays) * q.lines * kCh);
            for (int r = 0; r < q.rays; r += kRaysPerChunk)
                work.emplace_back(qi, r);
        }
        inBands(static_cast<int>(work.size()), [&](int w0, int w1) {
            for (int wi = w0; wi < w1; ++wi) {
                RayQuarter& q = quarters[static_cast<std::size_t>(work[static_cast<std::size_t>(wi)].first)];
                const int r0 = work[static_cast<std::size_t>(wi)].second;
                const double cb = q.axis == 0 ? c.y : c.x;
                for (int r = r0; r < std::min(q.rays, r0 + kRaysPerChunk); ++r) {
                    const double v = q.vMin + r * q.dv;
                    double sum[kCh] = {0, 0, 0, 0};
                    Pixel previous = centre;
                    double previousDepth = 0;
                    float* out = q.integral.data() + static_cast<std::size_t>(r) * q.lines * kCh;
                    for (int i = 0; i < q.lines; ++i) {
                        const int line = q.firstLine + q.sign * i;
                        const double depth = q.firstDepth + i;
                        const double b = cb + v * depth;
                        const Pixel value = q.axis == 0 ? src.bilinear(line, b) : src.bilinear(b, line);
                        const double step = 0.5 * (depth - previousDepth);
                        for (int ch = 0; ch < kCh; ++ch) {
                            sum[ch] += step * (static_cast<double>(previous[ch]) + value[ch]);
                            out[i * kCh + ch] = static_cast<float>(sum[ch]);
                        }
                        previous = value;
                        previousDepth = depth;
                    }
                }
            }
        });
    }

    // The mean along the streak from a pixel towards the centre, from the ray integrals.
    Pixel streakMean(const RayQuarter& q, double depth, double acrossOffset, int line, double k)
    {
        const double ray = (acrossOffset / depth - q.vMin) / q.dv;
        const int r0 = std::clamp(static_cast<int>(std::floor(ray)), 0, q.rays - 2);
        const float wr = static_cast<float>(std::clamp(ray - r0, 0.0, 1.0));
        const auto alongRays = [&](int i) {
            const Pixel a(q.at(r0, i)), b(q.at(r0 + 1, i));
            return a + (b - a) * wr;
        };
        const Pixel end = alongRays(line);
        const double startDepth = (1.0 - k) * depth;
        const double node = startDepth - q.firstDepth;
        Pixel start;
        if (node < 0) {
            start = alongRays(0) * static_cast<float>(startDepth / q.firstDepth); // from 0 at the centre
        } else {
            const int i0 = std::clamp(static_cast<int>(node), 0, std::max(0, q.lines - 2));
            const float wi = static_cast<float>(node - i0);
            const Pixel a = alongRays(i0), b = alongRays(std::min(i0 + 1, q.lines - 1));
            start = a + (b - a) * wi;
        }
        return (end - start) * static_cast<float>(1.0 / (k * depth));
    }

    cv::Mat zoom(const Source& src, cv::Point2d c, double k)
    {
        const bool centreInside = c.x >= -0.5 && c.y >= -0.5 && c.x <= src.width() - 0.5 && c.y <= src.height() - 0.5;
        if (!(k > 0) || !centreInside)
            return zoomDirect(src, c, k);
        std::vector<RayQuarter> quarters;
        for (int axis = 0; axis < 2; ++axis)
            for (int sign : {1, -1})
                quarters.push_back(rayQuarter(src, c, axis, sign));
        integrateRays(src, c, quarters);
        cv::Mat out(src.height(), src.width(), CV_32FC4);
        inBands(src.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                Pixel* o = out.ptr<Pixel>(y);
                for (int x = 0; x < src.width(); ++x) {
                    const double dx = x - c.x, dy = y - c.y;
                    if (k * std::hypot(dx, dy) <= kDirectZoomSamples) {
                        o[x] = zoomAt(src, x, y, c, k, kDirectZoomSamples);
                        continue;
                    }
                    const int axis = std::abs(dx) >= std::abs(dy) ? 0 : 1;
                    const double d = axis == 0 ? dx : dy;
                    const RayQuarter& q = quarters[static_cast<std::size_t>(2 * axis + (d > 0 ? 0 : 1))];
                    const int line = std::abs((axis == 0 ? x : y) - q.firstLine);
                    o[x] = streakMean(q, std::abs(d), axis == 0 ? dy : dx, line, k);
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
        const double cellSigma = sigmaForMoment((secondMoment(exact) - resamplingMoment(f)) / (f * f), cellReach);
        const Grid g = reduce(src, f, reach + f);
        const cv::Mat blurred = separableBlur(Source(g.cells, true), gaussianWeights(cellSigma, cellReach));
        return image.withPixels(enlarge(blurred, g, image.pixels().size()));
    }

    // Core Image reference: inputRadius, a distance, default 10, minimum 1. Measured against Core
    // Image renders: radius 40 is a uniform 39 × 39 square, so the side is 2⌊(r − 1)/2⌋ + 1 and
    // radii below 3 are the identity.
    std::optional<FilterImage> boxBlur(const FilterInputs& in)
    {
        const FilterImage& image = *in.image(kCIInputImageKey);
        const double radius = usableRadius(in.number(kCIInputRadiusKey), radiusCap(image));
        const int side = radius >= 1 ? 2 * static_cast<int>(std::floor((radius - 1) / 2)) + 1 : 1;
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
        const double radius = usableRadius(in.number(kCIInputRadiusKey), std::hypot(image.width(), image.height()) + 2);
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
        const double radius = usableRadius(in.number(kCIInputRadiusKey), std::hypot(image.width(), image.height()) + 2);
        if (radius < 0.5)
            return image;
        BokehShape shape {radius, std::max(in.number(kCIInputRingAmountKey), -1.0),
            std::min(std::max(in.number(kCIInputRingSizeKey), 0.0), 1e6),
            std::clamp(in.number(kCIInputSoftnessKey), 0.0, 10.0)};
        shape.ringAmount = std::min(shape.ringAmount, 1e6);
        const int reach = static_cast<int>(std::ceil(radius));
        double total = 0;
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
                total += shape.weight(dx, dy);
        const Source src(image);
        if (total <= 1e-6) // ring amount −1 over the whole disc: fall back to the uniform disc
            return image.withPixels(radialBlur(src, radius, reach + 1,
                [radius](int dx, int dy) { return discCoverage(dx, dy, radius); }));
        return image.withPixels(radialBlur(src, radius, reach, [&shape](int dx, int dy) { return shape.weight(dx, dy); }));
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
        const double k = std::clamp(in.number(kCIInputAmountKey) / kZoomAmountPerWholeStreak, -kZoomMostOutward, 1.0);
        if (k == 0)
            return image;
        const Vec2 centre = in.vector(kCIInputCenterKey).value_or(Vec2 {});
        const cv::Point2d c = image.toRaster(centre) - cv::Point2d(0.5, 0.5); // pixel-index space
        return image.withPixels(zoom(Source(image), c, k));
    }

} // namespace

void registerBlurFilters(FilterRegistry& registry)
{
    registry.add({"CIGaussianBlur", {{kCIInputImageKey, {}}, {kCIInputRadiusKey, 10.0}}, &gaussianBlur});
    registry.add({"CIBoxBlur", {{kCIInputImageKey, {}}, {kCIInputRadiusKey, 10.0}}, &boxBlur});
    registry.add({"CIDiscBlur", {{kCIInputImageKey, {}}, {kCIInputRadiusKey, 8.0}}, &discBlur});
    registry.add({"CIMotionBlur",
        {{kCIInputImageKey, {}}, {kCIInputRadiusKey, 20.0}, {kCIInputAngleKey, 0.0}}, &motionBlur});
    registry.add({"CIZoomBlur",
        {{kCIInputImageKey, {}}, {kCIInputCenterKey, Vec2 {150, 150}}, {kCIInputAmountKey, 20.0}},
        &zoomBlur});
    registry.add({"CIBokehBlur",
        {{kCIInputImageKey, {}}, {kCIInputRadiusKey, 20.0}, {kCIInputRingAmountKey, 0.0},
            {kCIInputRingSizeKey, 0.1}, {kCIInputSoftnessKey, 1.0}},
        &bokehBlur});
}

} // namespace engine::filters
