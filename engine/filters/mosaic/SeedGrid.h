#pragma once

// The seed-grid machinery of the cell filters whose cells are the pixels nearest a seed
// (crystallize, and the gaps between pointillize's dots): seeds kept in a grid of rows and
// buckets, the jittered seeds themselves, and the nearest seed of a pixel, four pixels at a time
// or a run of pixels at a time.
#include "engine/filters/mosaic/Cells.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <array>
#include <vector>

namespace engine::filters::mosaic {

// Seeds kept by (row, bucket). Bucket k of a grid row holds the one seed of that row whose x
// lies in [originX + k·pitch, originX + (k + 1)·pitch), so reading a column of buckets across
// rows and then the next column reads the seeds in order of x. Raster coordinates.
struct SeedGrid {
    int rows = 0;
    int cols = 0;
    double originX = 0;
    double pitch = 1;
    std::vector<cv::Point2d> pos; // row-major
    std::vector<cv::v_float32x4> xv; // x in single precision, in all four lanes
    std::vector<float> xf, yf; // x and y in single precision

    int index(int r, int k) const { return r * cols + k; }
    int bucketOf(double x) const { return floorToInt((x - originX) / pitch); }

    void resize(int rowCount, int colCount)
    {
        rows = rowCount;
        cols = colCount;
        const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
        pos.resize(n);
        xv.resize(n);
        xf.resize(n);
        yf.resize(n);
    }
    // How many tasks work over every seed is shared out in (kCellsPerTask).
    double tasks() const
    {
        return std::ceil(static_cast<double>(pos.size()) / static_cast<double>(kCellsPerTask));
    }
    // Seed `i` is at p.
    void set(std::size_t i, const cv::Point2d& p)
    {
        pos[i] = p;
        xf[i] = static_cast<float>(p.x);
        xv[i] = cv::v_setall_f32(xf[i]);
        yf[i] = static_cast<float>(p.y);
    }
};

// Which seeds a raster row must consider. Raster row y belongs to band(y); the nearest seed of
// any of its pixels lies in grid rows band + first … band + last, within `wideBuckets` buckets
// of the pixel's own. Most pixels find it in the narrower window of grid rows band +
// windowFirst … band + windowLast and one bucket either side: whenever the nearest seed there
// is closer than √fallbackDistance2, no seed outside the window can be closer.
struct NearestSeedLayout {
    SeedGrid grid;
    int reach = 0; // rows and columns beyond the picture that a cell touching it can cover
    std::vector<int> bandOfRow; // for raster rows −reach … H + reach − 1
    int first = 0;
    int last = 0;
    int wideBuckets = 1;
    int windowFirst = 0;
    int windowLast = 0;
    double fallbackDistance2 = kInfinity;
    // No pixel's nearest seed is this far (squared) or farther: seeds that far from a row
    // above or below it never take part in its runs.
    double farthest2 = kInfinity;

    int band(int y) const { return bandOfRow[static_cast<std::size_t>(y + reach)]; }
};

// Runs fn(rowBegin, rowEnd) over stripes of the layout's raster rows, every other stripe in
// parallel: stripes of one parity touch disjoint grid rows, so sums need no locks.
template <class Fn> void forEachStripeApart(const NearestSeedLayout& layout, Fn&& fn)
{
    const int rows = static_cast<int>(layout.bandOfRow.size());
    const int bands = layout.bandOfRow.front() - layout.bandOfRow.back() + 1;
    // Stripes of at least `span` bands keep every other stripe clear of each other.
    const int span = layout.last - layout.first + 1;
    const int perStripe = std::max(span, bands / (4 * std::max(1, cv::getNumThreads())));
    std::vector<cv::Range> stripes;
    int start = 0;
    for (int i = 1; i <= rows; ++i)
        if (i == rows
            || layout.bandOfRow[static_cast<std::size_t>(start)]
                    - layout.bandOfRow[static_cast<std::size_t>(i)]
                >= perStripe) {
            stripes.emplace_back(start - layout.reach, i - layout.reach);
            start = i;
        }
    for (int parity = 0; parity < 2; ++parity) {
        const int count = (static_cast<int>(stripes.size()) - parity + 1) / 2;
        cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                const cv::Range& stripe = stripes[static_cast<std::size_t>(2 * i + parity)];
                fn(stripe.start, stripe.end);
            }
        });
    }
}

// -- The nearest seed of four pixels at a time

// A search key: a non-negative float (squared distance, or a priority) whose five lowest bits
// are replaced by the candidate's place in the window. Keys order like their numbers, and
// equal numbers by place, which is the order of (grid row, bucket).
constexpr unsigned kPlaceBits = 5;
constexpr unsigned kPlaceMask = (1U << kPlaceBits) - 1;

// The candidates of a group of four pixels: grid rows r0 … r1 × buckets k0 … k1, at most
// 3 × 7 of them for cells of a pixel or more; `id` holds their seed ids by place.
struct SeedWindow {
    int r0 = 0, r1 = -1, k0 = 0, k1 = -1;
    std::array<int, 1U << kPlaceBits> id {};

    int idOf(std::uint32_t key) const { return id[key & kPlaceMask]; }
};

// Squared vertical distances of the seeds of grid rows r0 … r1 to a row's pixel centres, in
// all four lanes.
struct RowHeights {
    int r0 = 0;
    std::vector<cv::v_float32x4> values;
    std::array<const cv::v_float32x4*, 4> rows {};

    void compute(const SeedGrid& grid, int first, int last, float yc)
    {
        r0 = std::max(0, first);
        const int r1 = std::min(grid.rows - 1, last);
        values.resize(static_cast<std::size_t>(std::max(0, r1 - r0 + 1))
            * static_cast<std::size_t>(grid.cols));
        for (int r = r0; r <= r1; ++r) {
            cv::v_float32x4* out
                = &values[static_cast<std::size_t>(r - r0) * static_cast<std::size_t>(grid.cols)];
            const float* ys = &grid.yf[static_cast<std::size_t>(grid.index(r, 0))];
            for (int k = 0; k < grid.cols; ++k) {
                const float dy = ys[k] - yc;
                out[k] = cv::v_setall_f32(dy * dy);
            }
            rows[static_cast<std::size_t>(r - r0)] = out;
        }
    }
};

// A stretch of raster columns [begin, end()) and the bucket of each one's pixel centres.
struct Columns {
    int begin = 0;
    std::vector<int> bucket;

    int end() const { return begin + static_cast<int>(bucket.size()); }
    int bucketOf(int x) const { return bucket[static_cast<std::size_t>(x - begin)]; }
};

Columns columnsOf(const SeedGrid& grid, int begin, int end);

// Groups of four pixels of one row's columns and their windows: grid rows first … last of the
// heights and the buckets from one before the group's first pixel to one after its last.
template <class Fn>
void forEachGroup(const SeedGrid& grid, const Columns& columns, int first, int last, Fn&& fn)
{
    SeedWindow w;
    w.r0 = std::max(0, first);
    w.r1 = std::min(grid.rows - 1, last);
    for (int x0 = columns.begin; x0 < columns.end(); x0 += 4) {
        const int lastX = std::min(columns.end() - 1, x0 + 3);
        w.k0 = std::max(0, columns.bucketOf(x0) - 1);
        w.k1 = std::min(grid.cols - 1, columns.bucketOf(lastX) + 1);
        const float xs = static_cast<float>(x0) + 0.5f;
        fn(x0, lastX - x0 + 1, w, cv::v_float32x4(xs, xs + 1.f, xs + 2.f, xs + 3.f));
    }
}

// The nearest seed to (x, y) among grid rows r0 … r1 and the buckets around, in double
// precision, ties to the smaller (row, bucket). For the rare pixels the window cannot settle.
int nearestSeedWide(const SeedGrid& grid, double x, double y, int r0, int r1, int buckets);

// The heights of the seeds of raster row y's window.
void computeHeights(const NearestSeedLayout& layout, int y, RowHeights& heights);

// The nearest seed of each pixel of raster row y in `columns`, into labels[x − columns.begin];
// `heights` are the row's (computeHeights).
void nearestSeedsOfRow(const NearestSeedLayout& layout, const Columns& columns, int y,
    const RowHeights& heights, int* labels);

// -- Runs of pixels outside the picture, by the lower envelope of distance parabolas

// The candidate seeds of one raster row, sorted by x, and their lower envelope: segment s
// belongs to seed id[v[s]] and covers pixel centres z[s] ≤ x < z[s + 1].
struct RowEnvelope {
    std::vector<double> x, f; // f = squared vertical distance + x²
    std::vector<int> id;
    std::vector<int> v;
    std::vector<double> z;
    int segments = 0;
};

// Fills `e` with the candidate seeds of raster row y for the pixels [xBegin, xEnd), and their
// lower envelope.
void buildEnvelope(const NearestSeedLayout& layout, int y, int xBegin, int xEnd, RowEnvelope& e);

// Calls fn(seed id, x0, x1) for each run [x0, x1) of pixels in [xBegin, xEnd) of raster row y
// nearest one seed.
template <class Fn>
void forEachRun(
    const NearestSeedLayout& layout, int y, int xBegin, int xEnd, RowEnvelope& e, Fn&& fn)
{
    buildEnvelope(layout, y, xBegin, xEnd, e);
    int x = xBegin;
    for (int s = 0; s < e.segments && x < xEnd; ++s) {
        // The first pixel past the segment: its centre x + ½ reaches z[s + 1].
        const double limit = e.z[static_cast<std::size_t>(s) + 1] - 0.5;
        const int end = limit >= xEnd ? xEnd : (limit <= x ? x : ceilToInt(limit));
        if (end > x) {
            fn(e.id[static_cast<std::size_t>(e.v[static_cast<std::size_t>(s)])], x, end);
            x = end;
        }
    }
}

// ------------------------------------------------------------------------------------------
// Jittered seeds, shared by the crystals and the dots

// One seed per square cell of side `pitch`, cells cornered on the centre: the seed of cell
// (i, j) is c + pitch·(i + h₁, j + h₂) in filter space, h₁ and h₂ in [0, 1) from the fixed
// hash of the cell index.
struct JitteredSeeds {
    double pitch = 1;
    AxisAnchor ax, ay;
    int height = 0;

    JitteredSeeds(const Vec2& centre, double pitchValue, int pictureHeight)
        : pitch(pitchValue)
        , ax(anchorAxis(centre.x, pitchValue))
        , ay(anchorAxis(centre.y, pitchValue))
        , height(pictureHeight)
    {
    }

    // The cell row (filter space, upwards) holding raster row y's pixel centres.
    int cellRow(int y) const { return floorToInt((height - y - 0.5 - ay.offset) / pitch); }
    int cellColumn(double x) const { return floorToInt((x - ax.offset) / pitch); }

    // Cell indices counted from the cell cornered on the true centre (mod 2^32).
    std::uint32_t globalColumn(int i) const { return static_cast<std::uint32_t>(i) - ax.periods; }
    std::uint32_t globalRow(int j) const { return static_cast<std::uint32_t>(j) - ay.periods; }

    // Fills grid with the seeds of cell rows [rowLo, rowHi] and columns [colLo, colHi]: grid
    // row r is cell row rowLo + r, bucket k cell column colLo + k.
    void fill(SeedGrid& grid, int rowLo, int rowHi, int colLo, int colHi) const
    {
        grid.pitch = pitch;
        grid.originX = ax.offset + pitch * colLo;
        grid.resize(rowHi - rowLo + 1, colHi - colLo + 1);
        // cellHash(i, j, salt) = mix32(i ^ rowKey) with rowKey = mix32(j ^ mix32(salt)).
        constexpr std::uint32_t saltX = mix32(kSaltSeedX), saltY = mix32(kSaltSeedY);
        cv::parallel_for_(
            cv::Range(0, grid.rows),
            [&](const cv::Range& rows) {
                for (int r = rows.start; r < rows.end; ++r) {
                    const int j = rowLo + r;
                    const std::uint32_t gj = globalRow(j);
                    const std::uint32_t rowX = mix32(gj ^ saltX), rowY = mix32(gj ^ saltY);
                    const double yBase = height - (ay.offset + pitch * j);
                    for (int k = 0; k < grid.cols; ++k) {
                        const int i = colLo + k;
                        const std::uint32_t gi = globalColumn(i);
                        const double hx = unitFromHash(mix32(gi ^ rowX));
                        const double hy = unitFromHash(mix32(gi ^ rowY));
                        grid.set(static_cast<std::size_t>(grid.index(r, k)),
                            { ax.offset + pitch * (i + hx), yBase - pitch * hy });
                    }
                }
            },
            grid.tasks());
    }
};

// Crystallize and pointillize are the identity below a radius of one pixel.
constexpr double kMinSeedPitch = 1.0;
// From this pitch on, crystals are found a run of pixels at a time (measured crossover).
constexpr double kRunsFromPitch = 8.0;

} // namespace engine::filters::mosaic
