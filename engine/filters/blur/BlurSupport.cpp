/*
 * Convolves four-channel float pictures and supplies the weights for it. A small kernel goes
 * straight to separableBlur or sparseConvolve; for a wide one, reduce averages the picture into
 * cells, the convolution runs on those, and enlarge interpolates back to pixels. The Grid from
 * reduce has to reach enlarge with its origin and cell size unchanged, since these place the cells
 * over the pixels. Bands of rows run in parallel and write disjoint output rows, so they need no
 * locking.
 */
#include "engine/filters/blur/BlurSupport.h"

#include <opencv2/imgproc.hpp>

namespace engine::filters::blur {

// Sigma must be above 0, as the centre term would otherwise be 0/0. Sigma 1 with reach 1 gives
// about 0.274, 0.452, 0.274.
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

// Expects an odd count of weights that sum to 1, so no division is needed; the three weights
// 0.274, 0.452, 0.274 give 0.548.
double secondMoment(const std::vector<float>& w)
{
    const int reach = static_cast<int>(w.size() / 2);
    double m = 0;
    for (int k = -reach; k <= reach; ++k)
        m += static_cast<double>(w[static_cast<std::size_t>(k + reach)]) * k * k;
    return m;
}

// The cut kernel flattens as sigma grows, so its moment stays below reach·(reach + 1)/3, which is
// 4 for reach 3. A larger request ends at the upper bound of the search.
double sigmaForMoment(double moment, int reach)
{
    double lo = 1e-3, hi = 4.0 * reach + 4.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (secondMoment(gaussianWeights(mid, reach)) < moment ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Parity matters because pixel centres fall on cell centres only for odd f. For f = 3 the box adds
// 2/3 and the interpolation 4/3, giving 2; for f = 2 they add 1/4 and 3/4, giving 1.
double resamplingMoment(int f)
{
    return f % 2 ? (f * f - 1) / 4.0 : f * f / 4.0;
}

Grid reduce(const Source& src, int f, int marginPx)
{
    const int w = src.width(), h = src.height();
    // The margin rounded up to whole cells, plus two. With f = 4 and a margin of 5, pad is 4 and
    // the origin −16, so a cell always starts at pixel 0.
    const int pad = (marginPx + f - 1) / f + 2;
    Grid g;
    g.f = f;
    g.originX = g.originY = -pad * f;
    const int gw = (w + f - 1) / f + 2 * pad, gh = (h + f - 1) / f + 2 * pad;
    g.cells.create(gh, gw, CV_32FC4);
    // Always the full cell area, so without replication the pixels outside count as transparent.
    const float norm = 1.f / (static_cast<float>(f) * static_cast<float>(f));
    inBands(gh, [&](int j0, int j1) {
        std::vector<float> acc(static_cast<std::size_t>(w) * kCh);
        for (int j = j0; j < j1; ++j) {
            std::fill(acc.begin(), acc.end(), 0.f);
            const int top = g.originY + j * f;
            for (int y = std::max(top, 0); y < std::min(top + f, h); ++y)
                addScaled(acc.data(), src.row(y), 1.f, w * kCh);
            if (src.replicates()) {
                // The edge row stands in for each missing row: with h = 10 and f = 4, the cell row
                // starting at 8 adds row 9 twice more.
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
                // acc already holds the repeated rows, so repeating its end columns fills the
                // corners too.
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

cv::Mat enlarge(const cv::Mat& cells, const Grid& g, cv::Size size)
{
    std::vector<CellPosition> columns(static_cast<std::size_t>(size.width));
    for (int x = 0; x < size.width; ++x)
        columns[static_cast<std::size_t>(x)] = cellPosition(x, g.originX, g.f);
    // Each pixel also reads cell i0 + 1, so the vertical blend has to include the one after the
    // last i0.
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
                blendInto(o + x * kCh, blend.data() + h.i0 * kCh, blend.data() + (h.i0 + 1) * kCh,
                    h.weight, kCh);
            }
        }
    });
    return out;
}

namespace {

    // Runs filterBand(rows in, rows out, OpenCV border) over bands of rows on the worker threads.
    // A band reads the rows around it from the matrix it is part of, so the picture must be a
    // whole matrix: a part of one is copied first.
    template <class FilterBand> cv::Mat filterInBands(const Source& src, FilterBand&& filterBand)
    {
        const cv::Mat whole = src.pixels().isSubmatrix() ? src.pixels().clone() : src.pixels();
        const int border = src.replicates() ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
        cv::Mat out(whole.size(), CV_32FC4);
        inBands(
            whole.rows,
            [&](int y0, int y1) {
                // A header onto out's own rows: the filter must produce this size and CV_32FC4, or
                // OpenCV would allocate a new buffer and out would stay unfilled.
                cv::Mat band = out.rowRange(y0, y1);
                filterBand(whole.rowRange(y0, y1), band, border);
            },
            2 * std::max(1, cv::getNumThreads()));
        return out;
    }

} // namespace

cv::Mat separableBlur(const Source& src, const std::vector<float>& w)
{
    // Wraps w without copying; the filter only reads it.
    const cv::Mat kernel(1, static_cast<int>(w.size()), CV_32F, const_cast<float*>(w.data()));
    return filterInBands(src, [&](const cv::Mat& in, cv::Mat& out, int border) {
        cv::sepFilter2D(in, out, CV_32F, kernel, kernel, { -1, -1 }, 0, border);
    });
}

cv::Mat sparseConvolve(const Source& src, const cv::Mat& weights)
{
    cv::Mat kernel;
    // The weights must not sum to 0.
    weights.convertTo(kernel, CV_32F, 1.0 / cv::sum(weights)[0]);
    return filterInBands(src, [&](const cv::Mat& in, cv::Mat& out, int border) {
        cv::filter2D(in, out, CV_32F, kernel, { -1, -1 }, 0, border);
    });
}

double discCoverage(int dx, int dy, double r)
{
    const double ax = std::abs(dx), ay = std::abs(dy);
    const double nx = std::max(ax - 0.5, 0.0), ny = std::max(ay - 0.5, 0.0);
    // Tests the square's nearest point, so a radius of 0 covers nothing, not even the centre
    // pixel.
    if (nx * nx + ny * ny >= r * r)
        return 0.0;
    if ((ax + 0.5) * (ax + 0.5) + (ay + 0.5) * (ay + 0.5) <= r * r)
        return 1.0;
    constexpr int kSubColumns = 32;
    double covered = 0;
    for (int s = 0; s < kSubColumns; ++s) {
        const double x = ax - 0.5 + (s + 0.5) / kSubColumns;
        // Sub-columns beyond the circle get half = 0 instead of the root of a negative number, and
        // add nothing.
        const double half = std::sqrt(std::max(0.0, r * r - x * x));
        covered += std::max(0.0, std::min(ay + 0.5, half) - std::max(ay - 0.5, -half));
    }
    return covered / kSubColumns;
}

} // namespace engine::filters::blur
