// Pixellate, hexagonal pixellate, crystallize and pointillize: the picture as flat cells.
//
// Cells are laid out in filter space (origin bottom-left, y up) from inputCenter, and each takes
// the mean colour of the pixels it covers, in linear light. A cell that crosses the picture's
// edge averages over its whole area; the part outside reads through the image's edge mode (after
// CIAffineClamp, the nearest edge pixel). Alpha passes through unchanged: a cell's colour is the
// alpha-weighted mean of its pixels, premultiplied again by each pixel's own alpha.
#include "engine/EffectSpec.h"
#include "engine/filters/FilterService.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace engine::filters {
namespace {

    // ------------------------------------------------------------------------------------------
    // Shared pieces

    // Cells wider than twice the picture's longer side render at that size: such a cell already
    // covers the picture, and the cap bounds the work for absurd values. Our choice.
    constexpr double kMaxCellPerPictureSide = 2.0;

    constexpr double kInfinity = std::numeric_limits<double>::infinity();

    // Sizes are at least 0 (as declared); huge ones are capped by the picture.
    double usableSize(double value, const FilterImage& image)
    {
        const double cap = kMaxCellPerPictureSide * std::max(image.width(), image.height()) + 2.0;
        return std::min(value, cap);
    }

    // An absent centre reads as the origin, the bottom-left corner. Our choice.
    Vec2 centreOf(const FilterInputs& in)
    {
        return in.vector(kCIInputCenterKey).value_or(Vec2 {});
    }

    // One axis of a grid anchored at `origin` with period `period`, moved by a whole number of
    // periods into [0, period): far-away centres keep full precision. `periods` is that number
    // modulo 2^32, so hashed cell indices stay those of the cells around the true anchor.
    struct AxisAnchor {
        double offset = 0;
        std::uint32_t periods = 0;
    };

    AxisAnchor anchorAxis(double origin, double period)
    {
        constexpr double kTwoTo32 = 4294967296.0;
        double offset = std::fmod(origin, period);
        if (offset < 0)
            offset += period;
        if (!(offset < period)) // fmod rounding on the way back up
            offset = 0;
        double periods = std::fmod(std::round((origin - offset) / period), kTwoTo32);
        if (periods < 0)
            periods += kTwoTo32;
        return { offset, static_cast<std::uint32_t>(periods) };
    }

    // std::floor and std::ceil are library calls on the baseline x86-64 target; these inline
    // versions are not. For values well inside the int range, which all coordinates here are.
    inline int floorToInt(double v)
    {
        const int i = static_cast<int>(v);
        return i - (v < i ? 1 : 0);
    }
    inline int ceilToInt(double v)
    {
        const int i = static_cast<int>(v);
        return i + (v > i ? 1 : 0);
    }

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
    double unitFromHash(std::uint32_t h)
    {
        return (h >> 8) * (1.0 / 16777216.0);
    }

    // Premultiplied colour and alpha summed over a cell.
    using Sum = cv::Vec4d;

    // A cell's straight colour: Σcolour ÷ Σalpha, the alpha-weighted mean. Black where nothing
    // in the cell is opaque.
    cv::Vec4f cellColour(const Sum& s)
    {
        if (!(s[3] > 0))
            return { 0.f, 0.f, 0.f, 0.f };
        const double k = 1.0 / s[3];
        return { static_cast<float>(s[0] * k), static_cast<float>(s[1] * k),
            static_cast<float>(s[2] * k), 1.f };
    }

    // A cell colour on one pixel, premultiplied by that pixel's alpha, which stays as it was.
    inline cv::Vec4f onPixel(const cv::Vec4f& colour, float alpha)
    {
        return { colour[0] * alpha, colour[1] * alpha, colour[2] * alpha, alpha };
    }

    inline Sum toSum(const cv::Vec4f& v)
    {
        return { v[0], v[1], v[2], v[3] };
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

    // ------------------------------------------------------------------------------------------
    // CIPixellate

    // The square (side `side`, one square centred on `anchor`) holding coordinate u.
    inline int squareIndex(double u, double anchor, double side)
    {
        return floorToInt((u - anchor) / side + 0.5);
    }

    // Core Image reference: squares of side inputScale (default 8) whose colour comes from the
    // pixels they replace. Our choice: one square centred on inputCenter, colour the mean over
    // the whole square. Scale 1 or less is the identity: nothing is smaller than a pixel.
    std::optional<FilterImage> pixellate(const FilterInputs& in)
    {
        const FilterImage& image = *in.image(kCIInputImageKey);
        const double side = usableSize(in.number(kCIInputScaleKey), image);
        if (side <= 1.0)
            return image;
        const Plane plane(image);
        const int width = image.width(), height = image.height();
        const Vec2 centre = centreOf(in);
        const double ax = anchorAxis(centre.x, side).offset;
        const double ay = anchorAxis(centre.y, side).offset;
        // A pixel's centre (x + ½, y + ½) is the filter-space point (x + ½, H − y − ½).
        const auto column = [&](int x) { return squareIndex(x + 0.5, ax, side); };
        const auto row = [&](int y) { return squareIndex(height - y - 0.5, ay, side); };

        // Squares crossing an edge also cover pixels outside it, copies of the edge pixels:
        // those count as extra weight on the edge row or column.
        const int reach = ceilToInt(side) + 1;
        const auto outsideCopies = [&](const auto& cellOf, int edge, int step) {
            int copies = 0;
            for (int v = edge + step; std::abs(v - edge) <= reach && cellOf(v) == cellOf(edge);
                 v += step)
                ++copies;
            return plane.replicate ? copies : 0;
        };
        std::vector<float> columnWeight(static_cast<std::size_t>(width), 1.f);
        columnWeight.front() += static_cast<float>(outsideCopies(column, 0, -1));
        columnWeight.back() += static_cast<float>(outsideCopies(column, width - 1, +1));
        const float topCopies = static_cast<float>(outsideCopies(row, 0, -1));
        const float bottomCopies = static_cast<float>(outsideCopies(row, height - 1, +1));

        std::vector<int> cellOfColumn(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x)
            cellOfColumn[static_cast<std::size_t>(x)] = column(x) - column(0);
        const int columns = cellOfColumn.back() + 1;

        // Bands: runs of picture rows in the same row of squares.
        std::vector<int> bandStart { 0 };
        for (int y = 1; y < height; ++y)
            if (row(y) != row(y - 1))
                bandStart.push_back(y);
        bandStart.push_back(height);

        cv::Mat out(image.pixels().size(), CV_32FC4);
        cv::parallel_for_(
            cv::Range(0, static_cast<int>(bandStart.size()) - 1), [&](const cv::Range& bands) {
                std::vector<cv::Vec4f> columnSum(static_cast<std::size_t>(width));
                std::vector<cv::Vec4f> colour(static_cast<std::size_t>(columns));
                for (int band = bands.start; band < bands.end; ++band) {
                    const int y0 = bandStart[static_cast<std::size_t>(band)];
                    const int y1 = bandStart[static_cast<std::size_t>(band) + 1];
                    std::fill(columnSum.begin(), columnSum.end(), cv::Vec4f(0.f, 0.f, 0.f, 0.f));
                    for (int y = y0; y < y1; ++y) {
                        const float weight = 1.f + (y == 0 ? topCopies : 0.f)
                            + (y == height - 1 ? bottomCopies : 0.f);
                        const cv::Vec4f* p = plane.row(y);
                        for (int x = 0; x < width; ++x)
                            columnSum[static_cast<std::size_t>(x)] += weight * p[x];
                    }
                    for (int x = 0; x < width;) {
                        const int cell = cellOfColumn[static_cast<std::size_t>(x)];
                        Sum s = Sum::all(0);
                        for (; x < width && cellOfColumn[static_cast<std::size_t>(x)] == cell; ++x)
                            s += static_cast<double>(columnWeight[static_cast<std::size_t>(x)])
                                * toSum(columnSum[static_cast<std::size_t>(x)]);
                        colour[static_cast<std::size_t>(cell)] = cellColour(s);
                    }
                    for (int y = y0; y < y1; ++y) {
                        const cv::Vec4f* p = plane.row(y);
                        cv::Vec4f* o = out.ptr<cv::Vec4f>(y);
                        for (int x = 0; x < width; ++x)
                            o[x] = onPixel(colour[static_cast<std::size_t>(
                                               cellOfColumn[static_cast<std::size_t>(x)])],
                                p[x][3]);
                    }
                }
            });
        return image.withPixels(std::move(out));
    }

    // ------------------------------------------------------------------------------------------
    // Nearest-seed cells, shared by the hexagons, the crystals and the dots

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
        std::vector<float> yf; // y in single precision

        int index(int r, int k) const { return r * cols + k; }
        int bucketOf(double x) const { return floorToInt((x - originX) / pitch); }

        void resize(int rowCount, int colCount)
        {
            rows = rowCount;
            cols = colCount;
            pos.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
        }
        void finish()
        {
            xv.resize(pos.size());
            yf.resize(pos.size());
            for (std::size_t i = 0; i < pos.size(); ++i) {
                xv[i] = cv::v_setall_f32(static_cast<float>(pos[i].x));
                yf[i] = static_cast<float>(pos[i].y);
            }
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
                cv::v_float32x4* out = &values[static_cast<std::size_t>(r - r0)
                    * static_cast<std::size_t>(grid.cols)];
                const float* ys = &grid.yf[static_cast<std::size_t>(grid.index(r, 0))];
                for (int k = 0; k < grid.cols; ++k) {
                    const float dy = ys[k] - yc;
                    out[k] = cv::v_setall_f32(dy * dy);
                }
                rows[static_cast<std::size_t>(r - r0)] = out;
            }
        }
    };

    // Groups of four pixels of one row and their windows: grid rows first … last of the heights
    // and the buckets from one before the group's first pixel to one after its last.
    template <class Fn>
    void forEachGroup(
        const SeedGrid& grid, const std::vector<int>& bucketOfColumn, int first, int last, Fn&& fn)
    {
        const int width = static_cast<int>(bucketOfColumn.size());
        SeedWindow w;
        w.r0 = std::max(0, first);
        w.r1 = std::min(grid.rows - 1, last);
        for (int x0 = 0; x0 < width; x0 += 4) {
            const int lastX = std::min(width - 1, x0 + 3);
            w.k0 = std::max(0, bucketOfColumn[static_cast<std::size_t>(x0)] - 1);
            w.k1 = std::min(grid.cols - 1, bucketOfColumn[static_cast<std::size_t>(lastX)] + 1);
            const float xs = static_cast<float>(x0) + 0.5f;
            fn(x0, lastX - x0 + 1, w, cv::v_float32x4(xs, xs + 1.f, xs + 2.f, xs + 3.f));
        }
    }

    // Distance keys of the nearest window seed to four pixel centres xc of the heights' row.
    inline cv::v_float32x4 nearestKeys(
        const SeedGrid& grid, SeedWindow& w, const RowHeights& h, const cv::v_float32x4& xc)
    {
        const cv::v_uint32x4 high = cv::v_setall_u32(~kPlaceMask);
        const cv::v_uint32x4 one = cv::v_setall_u32(1);
        cv::v_uint32x4 place = cv::v_setzero_u32();
        cv::v_float32x4 best = cv::v_setall_f32(std::numeric_limits<float>::max());
        int* id = w.id.data();
        for (int r = w.r0; r <= w.r1; ++r) {
            const int base = grid.index(r, 0);
            const cv::v_float32x4* xs = &grid.xv[static_cast<std::size_t>(base)];
            const cv::v_float32x4* hs = h.rows[static_cast<std::size_t>(r - h.r0)];
            for (int k = w.k0; k <= w.k1; ++k) {
                const cv::v_float32x4 d = xc - xs[k];
                const cv::v_float32x4 d2 = cv::v_muladd(d, d, hs[k]);
                best = cv::v_min(
                    best, cv::v_reinterpret_as_f32((cv::v_reinterpret_as_u32(d2) & high) | place));
                place += one;
                *id++ = base + k;
            }
        }
        return best;
    }

    // The nearest seed to (x, y) among grid rows r0 … r1 and the buckets around, in double
    // precision, ties to the smaller (row, bucket). For the rare pixels the window cannot settle.
    int nearestSeedWide(const SeedGrid& grid, double x, double y, int r0, int r1, int buckets)
    {
        const int kc = grid.bucketOf(x);
        int best = -1;
        double bestD2 = kInfinity;
        for (int r = std::max(0, r0); r <= std::min(grid.rows - 1, r1); ++r)
            for (int k = std::max(0, kc - buckets); k <= std::min(grid.cols - 1, kc + buckets);
                 ++k) {
                const cv::Point2d d
                    = grid.pos[static_cast<std::size_t>(grid.index(r, k))] - cv::Point2d(x, y);
                const double d2 = d.dot(d);
                if (d2 < bestD2) {
                    bestD2 = d2;
                    best = grid.index(r, k);
                }
            }
        return best;
    }

    // Labels the pixels of picture row y with their nearest seed, and adds each to its seed's sum.
    void labelRow(const NearestSeedLayout& layout, const std::vector<int>& bucketOfColumn, int y,
        const cv::Vec4f* pixels, int* labels, std::vector<cv::Vec4f>& sums, RowHeights& heights)
    {
        const SeedGrid& grid = layout.grid;
        const int band = layout.band(y);
        const int first = band + layout.windowFirst, last = band + layout.windowLast;
        heights.compute(grid, first, last, static_cast<float>(y) + 0.5f);
        // Keys drop five bits of the distance: settle only a hair inside the bound.
        const cv::v_float32x4 settled
            = cv::v_setall_f32(static_cast<float>(layout.fallbackDistance2 * (1.0 - 1e-5)));
        const cv::v_uint32x4 high = cv::v_setall_u32(~kPlaceMask);
        alignas(16) std::uint32_t keys[4];
        forEachGroup(grid, bucketOfColumn, first, last,
            [&](int x0, int n, SeedWindow& w, const cv::v_float32x4& xc) {
                const cv::v_float32x4 best = nearestKeys(grid, w, heights, xc);
                const int wide = cv::v_signmask(
                    cv::v_reinterpret_as_f32(cv::v_reinterpret_as_u32(best) & high) >= settled);
                cv::v_store(keys, cv::v_reinterpret_as_u32(best));
                for (int i = 0; i < n; ++i) {
                    const int id = (wide >> i) & 1 ? nearestSeedWide(grid, x0 + i + 0.5, y + 0.5,
                                       band + layout.first, band + layout.last, layout.wideBuckets)
                                                   : w.idOf(keys[i]);
                    labels[x0 + i] = id;
                    float* sum = sums[static_cast<std::size_t>(id)].val;
                    cv::v_store(sum, cv::v_load(sum) + cv::v_load(pixels[x0 + i].val));
                }
            });
    }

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

    void buildEnvelope(const NearestSeedLayout& layout, int y, int xBegin, int xEnd, RowEnvelope& e)
    {
        const SeedGrid& grid = layout.grid;
        const double yc = y + 0.5;
        const int band = layout.band(y);
        const int r0 = std::max(0, band + layout.first);
        const int r1 = std::min(grid.rows - 1, band + layout.last);
        const int k0 = std::max(0, grid.bucketOf(xBegin + 0.5) - layout.wideBuckets);
        const int k1 = std::min(grid.cols - 1, grid.bucketOf(xEnd - 0.5) + layout.wideBuckets);
        e.x.clear();
        e.f.clear();
        e.id.clear();
        for (int k = k0; k <= k1; ++k) {
            const std::size_t bucketStart = e.x.size();
            for (int r = r0; r <= r1; ++r) {
                const int id = grid.index(r, k);
                const cv::Point2d p = grid.pos[static_cast<std::size_t>(id)];
                const double dy = p.y - yc;
                if (dy * dy >= layout.farthest2)
                    continue;
                // Insertion among the bucket's few seeds, by x.
                std::size_t i = e.x.size();
                e.x.push_back(p.x);
                e.f.push_back(dy * dy + p.x * p.x);
                e.id.push_back(id);
                for (; i > bucketStart && e.x[i - 1] > p.x; --i) {
                    std::swap(e.x[i - 1], e.x[i]);
                    std::swap(e.f[i - 1], e.f[i]);
                    std::swap(e.id[i - 1], e.id[i]);
                }
            }
        }
        // Lower envelope of the parabolas (x − x_q)² + h_q (Felzenszwalb and Huttenlocher).
        const int count = static_cast<int>(e.x.size());
        e.v.resize(static_cast<std::size_t>(count) + 1);
        e.z.resize(static_cast<std::size_t>(count) + 2);
        int k = -1;
        for (int q = 0; q < count; ++q) {
            const double xq = e.x[static_cast<std::size_t>(q)],
                         fq = e.f[static_cast<std::size_t>(q)];
            double s = -kInfinity;
            bool hidden = false;
            while (k >= 0) {
                const int p = e.v[static_cast<std::size_t>(k)];
                const double xp = e.x[static_cast<std::size_t>(p)],
                             fp = e.f[static_cast<std::size_t>(p)];
                if (xq == xp) { // same x: the nearer one hides the other everywhere
                    if (fq < fp) {
                        --k;
                        continue;
                    }
                    hidden = true;
                    break;
                }
                s = (fq - fp) / (2.0 * (xq - xp));
                if (s <= e.z[static_cast<std::size_t>(k)]) {
                    --k;
                    continue;
                }
                break;
            }
            if (hidden)
                continue;
            if (k < 0)
                s = -kInfinity;
            ++k;
            e.v[static_cast<std::size_t>(k)] = q;
            e.z[static_cast<std::size_t>(k)] = s;
        }
        e.segments = k + 1;
        e.z[static_cast<std::size_t>(e.segments)] = kInfinity;
    }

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

    // -- The cells themselves

    // The bucket of each picture column's pixel centres.
    std::vector<int> bucketsOfColumns(const SeedGrid& grid, int width)
    {
        std::vector<int> buckets(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x)
            buckets[static_cast<std::size_t>(x)] = grid.bucketOf(x + 0.5);
        return buckets;
    }

    // Each pixel in the colour of its label's cell: Σcolour ÷ Σalpha, times the pixel's alpha.
    // Cell colours from their sums, as cellColour, four floats at a time.
    std::vector<cv::Vec4f> cellColours(const std::vector<cv::Vec4f>& sums)
    {
        std::vector<cv::Vec4f> colour(sums.size());
        const cv::v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.f);
        const cv::v_float32x4 opaque(0.f, 0.f, 0.f, 1.f);
        for (std::size_t i = 0; i < sums.size(); ++i) {
            const cv::v_float32x4 s = cv::v_load(sums[i].val);
            const cv::v_float32x4 alpha = cv::v_broadcast_element<3>(s);
            const cv::v_float32x4 some = alpha > zero;
            // Σcolour ÷ Σalpha with alpha 1; black (alpha 0) where nothing is opaque.
            const cv::v_float32x4 c = s / cv::v_select(some, alpha, one);
            cv::v_store(
                colour[i].val, cv::v_select(some, cv::v_select(opaque > zero, one, c), zero));
        }
        return colour;
    }

    // A row's stretch [x0, x1) of pixels that all belong to cell `id`.
    struct Run {
        int id, x0, x1;
    };
    using RowRuns = std::vector<std::vector<Run>>; // one list per picture row

    // Each run in the colour of its cell, times the pixel's alpha.
    FilterImage paintRuns(const FilterImage& image, const Plane& plane, const RowRuns& runs,
        const std::vector<cv::Vec4f>& sums)
    {
        const std::vector<cv::Vec4f> colour = cellColours(sums);
        cv::Mat out(image.pixels().size(), CV_32FC4);
        cv::parallel_for_(cv::Range(0, image.height()), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const cv::Vec4f* p = plane.row(y);
                cv::Vec4f* o = out.ptr<cv::Vec4f>(y);
                for (const Run& r : runs[static_cast<std::size_t>(y)]) {
                    const cv::v_float32x4 c
                        = cv::v_load(colour[static_cast<std::size_t>(r.id)].val);
                    for (int x = r.x0; x < r.x1; ++x)
                        cv::v_store(o[x].val, c * cv::v_setall_f32(p[x][3]));
                }
            }
        });
        return image.withPixels(std::move(out));
    }

    FilterImage paintLabels(
        const FilterImage& image, const cv::Mat& label, const std::vector<cv::Vec4f>& sums)
    {
        const std::vector<cv::Vec4f> colour = cellColours(sums);
        cv::Mat out(image.pixels().size(), CV_32FC4);
        cv::parallel_for_(cv::Range(0, image.height()), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const cv::Vec4f* p = image.pixels().ptr<cv::Vec4f>(y);
                const int* labels = label.ptr<int>(y);
                cv::Vec4f* o = out.ptr<cv::Vec4f>(y);
                // Colours carry alpha 1 (0 for a cell with nothing opaque), so one product
                // premultiplies the colour and passes the pixel's alpha through.
                for (int x = 0; x < image.width(); ++x)
                    cv::v_store(o[x].val,
                        cv::v_load(colour[static_cast<std::size_t>(labels[x])].val)
                            * cv::v_setall_f32(p[x][3]));
            }
        });
        return image.withPixels(std::move(out));
    }

    // Every pixel takes the colour of its nearest seed's cell: the mean over the whole cell,
    // the part outside the picture included.
    FilterImage renderNearestSeedCells(const FilterImage& image, const NearestSeedLayout& layout)
    {
        const Plane plane(image);
        const int width = image.width(), height = image.height();
        const int reach = layout.reach;
        std::vector<cv::Vec4f> sums(layout.grid.pos.size(), cv::Vec4f(0.f, 0.f, 0.f, 0.f));
        cv::Mat label(image.pixels().size(), CV_32S);
        const std::vector<Sum> edgeRows[2]
            = { plane.edgeRowPrefix(0), plane.edgeRowPrefix(height - 1) };
        const std::vector<int> bucketOfColumn = bucketsOfColumns(layout.grid, width);

        forEachStripeApart(layout, [&](int y0, int y1) {
            RowEnvelope e;
            RowHeights heights;
            const auto addRuns = [&](int y, int xBegin, int xEnd) {
                forEachRun(layout, y, xBegin, xEnd, e, [&](int id, int x0, int x1) {
                    const Sum s = plane.spanSum(y, x0, x1, edgeRows);
                    sums[static_cast<std::size_t>(id)]
                        += cv::Vec4f(static_cast<float>(s[0]), static_cast<float>(s[1]),
                            static_cast<float>(s[2]), static_cast<float>(s[3]));
                });
            };
            for (int y = y0; y < y1; ++y) {
                if (y < 0 || y >= height) {
                    if (plane.replicate) // transparent black adds nothing
                        addRuns(y, -reach, width + reach);
                    continue;
                }
                labelRow(layout, bucketOfColumn, y, plane.row(y), label.ptr<int>(y), sums, heights);
                if (plane.replicate) {
                    addRuns(y, -reach, 0);
                    addRuns(y, width, width + reach);
                }
            }
        });

        return paintLabels(image, label, sums);
    }

    // Σ of the pixels [x0, x1) of picture row y, all inside the picture, added to `sum`.
    inline void addSpan(const cv::Vec4f* row, int x0, int x1, cv::Vec4f& sum)
    {
        cv::v_float32x4 a = cv::v_load(sum.val), b = cv::v_setzero_f32();
        int x = x0;
        for (; x + 2 <= x1; x += 2) {
            a += cv::v_load(row[x].val);
            b += cv::v_load(row[x + 1].val);
        }
        if (x < x1)
            a += cv::v_load(row[x].val);
        cv::v_store(sum.val, a + b);
    }

    // The same cells as renderNearestSeedCells, found a run at a time: along each raster row the
    // lower envelope of the candidate seeds' distance parabolas gives the runs of pixels nearest
    // one seed. Costs per seed rather than per pixel: the faster way for wide cells.
    FilterImage renderNearestSeedRuns(const FilterImage& image, const NearestSeedLayout& layout)
    {
        const Plane plane(image);
        const int width = image.width(), height = image.height();
        const int reach = layout.reach;
        std::vector<cv::Vec4f> sums(layout.grid.pos.size(), cv::Vec4f(0.f, 0.f, 0.f, 0.f));
        const std::vector<Sum> edgeRows[2]
            = { plane.edgeRowPrefix(0), plane.edgeRowPrefix(height - 1) };

        // The runs of the picture's own rows, kept for the output.
        RowRuns runs(static_cast<std::size_t>(height));

        forEachStripeApart(layout, [&](int y0, int y1) {
            RowEnvelope e;
            for (int y = y0; y < y1; ++y) {
                const bool inside = y >= 0 && y < height;
                if (!inside && !plane.replicate)
                    continue; // transparent black adds nothing
                const cv::Vec4f* p = inside ? plane.row(y) : nullptr;
                forEachRun(layout, y, plane.replicate ? -reach : 0,
                    plane.replicate ? width + reach : width, e, [&](int id, int x0, int x1) {
                        cv::Vec4f& cell = sums[static_cast<std::size_t>(id)];
                        if (inside && std::max(x0, 0) < std::min(x1, width))
                            runs[static_cast<std::size_t>(y)].push_back(
                                { id, std::max(x0, 0), std::min(x1, width) });
                        if (inside && x0 >= 0 && x1 <= width) {
                            addSpan(p, x0, x1, cell);
                            return;
                        }
                        const Sum s = plane.spanSum(y, x0, x1, edgeRows);
                        cell += cv::Vec4f(static_cast<float>(s[0]), static_cast<float>(s[1]),
                            static_cast<float>(s[2]), static_cast<float>(s[3]));
                    });
            }
        });

        return paintRuns(image, plane, runs, sums);
    }

    // ------------------------------------------------------------------------------------------
    // CIHexagonalPixellate

    const double kSqrt3 = std::sqrt(3.0);

    // The hexagons along one raster row. The row lies between lattice rows j (below, "A") and
    // j + 1 ("B"); along it the hexagons of the two rows alternate: A cells centred on
    // a + s·q with half-width h, B cells between them with half-width s/2 − h. Raster pixel x
    // (centre x + ½) belongs to the cell whose run [left, right) holds its centre.
    struct HexRow {
        int j = 0; // lattice row A
        double a = 0; // centre of A cell q = 0
        double h = 0; // half-width of the A cells along the row, 0 … s/2
        int qShiftB = 0; // B cell between A cells q and q + 1 is B cell q + qShiftB
    };

    struct HexLattice {
        double side = 0, rowStep = 0;
        double ax = 0, ay = 0; // the node (0, 0), moved near the origin
        int height = 0;

        // The lattice rows are c.y + rowStep·j; odd rows shift by half a hexagon. Whole periods
        // of the centre are dropped (an odd number of rows moves the shift to the other rows).
        HexLattice(Vec2 centre, double scale, int pictureHeight)
            : side(scale)
            , rowStep(scale * kSqrt3 / 2.0)
            , height(pictureHeight)
        {
            const AxisAnchor rows = anchorAxis(centre.y, rowStep);
            ay = rows.offset;
            ax = anchorAxis(centre.x - ((rows.periods & 1U) ? side / 2.0 : 0.0), side).offset;
        }

        HexRow row(int y) const
        {
            // Filter-space height of the row's pixel centres, and the lattice rows around it.
            const double yc = height - y - 0.5;
            HexRow r;
            r.j = floorToInt((yc - ay) / rowStep);
            const double below = yc - (ay + rowStep * r.j), above = rowStep - below;
            // The A and B cells meet where a point is as far from an A node as from the B node
            // half a hexagon along: at s/4 + (above − below)·√3/2 from the A node.
            r.h = std::clamp(side / 4.0 + (above - below) * kSqrt3 / 2.0, 0.0, side / 2.0);
            const bool oddA = (r.j & 1) != 0;
            r.a = ax + (oddA ? side / 2.0 : 0.0);
            r.qShiftB = oddA ? 1 : 0;
            return r;
        }

        // Calls fn(q, j, x0, x1) for each run of pixels [x0, x1) of raster row y within
        // [xBegin, xEnd), in order, with the cell (q, j) it belongs to.
        template <class Fn> void forEachRun(int y, int xBegin, int xEnd, Fn&& fn) const
        {
            const HexRow r = row(y);
            const auto pixelAt
                = [](double edge) { return ceilToInt(edge - 0.5); }; // first pixel at or past
            int q = floorToInt((xBegin + 0.5 - r.a + r.h) / side) - 1;
            int x = xBegin;
            while (x < xEnd) {
                const double centre = r.a + side * q;
                const int aEnd = std::min(xEnd, pixelAt(centre + r.h));
                if (aEnd > x) {
                    fn(q, r.j, x, aEnd);
                    x = aEnd;
                }
                const int bEnd = std::min(xEnd, pixelAt(centre + side - r.h));
                if (bEnd > x) {
                    fn(q + r.qShiftB, r.j + 1, x, bEnd);
                    x = bEnd;
                }
                ++q;
            }
        }
    };

    // Core Image reference: hexagons of size inputScale (default 8), coloured with the average of
    // the pixels they replace. Our choice for the geometry: pointy-topped hexagons in horizontal
    // rows, width across flats = scale, one centred on inputCenter; the lattice nodes are
    // c + scale·(i + j/2, (√3/2)·j) and each hexagon is the set of points nearest its node.
    // Scale 1 or less is the identity. Each raster row crosses the hexagons in runs found in
    // closed form: the sums add the runs, the output fills them.
    std::optional<FilterImage> hexagonalPixellate(const FilterInputs& in)
    {
        const FilterImage& image = *in.image(kCIInputImageKey);
        const double side = usableSize(in.number(kCIInputScaleKey), image);
        if (side <= 1.0)
            return image;
        const Plane plane(image);
        const int width = image.width(), height = image.height();
        const HexLattice lattice(centreOf(in), side, height);
        // A hexagon reaches 1/√3 of the scale from its node: one touching the picture lies
        // within that of it.
        const int reach = ceilToInt(side / kSqrt3) + 1;

        // Cells (q, j) that can touch the picture, row-major.
        const int jLo = lattice.row(height + reach - 1).j, jHi = lattice.row(-reach).j + 1;
        const int qLo = floorToInt((-reach - side - lattice.ax) / side) - 1;
        const int qHi = ceilToInt((width + reach + side - lattice.ax) / side) + 1;
        const int columns = qHi - qLo + 1;
        const auto cellIndex = [&](int q, int j) {
            return static_cast<std::size_t>(j - jLo) * static_cast<std::size_t>(columns)
                + static_cast<std::size_t>(q - qLo);
        };
        std::vector<cv::Vec4f> sums(
            static_cast<std::size_t>(jHi - jLo + 1) * static_cast<std::size_t>(columns),
            cv::Vec4f::all(0));
        const std::vector<Sum> edgeRows[2]
            = { plane.edgeRowPrefix(0), plane.edgeRowPrefix(height - 1) };

        // Sums: each task owns a range of lattice rows and adds the runs of its cells, rows in
        // order, so the result does not depend on the threads.
        const int lattices = jHi - jLo + 1;
        const int tasks = std::min(lattices, 16);
        cv::parallel_for_(cv::Range(0, tasks), [&](const cv::Range& range) {
            for (int t = range.start; t < range.end; ++t) {
                const int ja = jLo + lattices * t / tasks, jb = jLo + lattices * (t + 1) / tasks;
                for (int y = -reach; y < height + reach; ++y) {
                    const int j = lattice.row(y).j;
                    if (j + 1 < ja || j >= jb)
                        continue;
                    const bool inside = y >= 0 && y < height;
                    const cv::Vec4f* p = inside ? plane.row(y) : nullptr;
                    lattice.forEachRun(
                        y, -reach, width + reach, [&](int q, int cj, int x0, int x1) {
                            if (cj < ja || cj >= jb)
                                return;
                            cv::Vec4f& cell = sums[cellIndex(q, cj)];
                            if (inside && x0 >= 0 && x1 <= width) {
                                cv::v_float32x4 acc = cv::v_load(cell.val);
                                for (int x = x0; x < x1; ++x)
                                    acc += cv::v_load(p[x].val);
                                cv::v_store(cell.val, acc);
                                return;
                            }
                            const Sum s = plane.spanSum(y, x0, x1, edgeRows);
                            cell += cv::Vec4f(static_cast<float>(s[0]), static_cast<float>(s[1]),
                                static_cast<float>(s[2]), static_cast<float>(s[3]));
                        });
                }
            }
        });

        // Cell colours (alpha 1, or 0 for a cell with nothing opaque), then the runs filled.
        cv::parallel_for_(cv::Range(0, static_cast<int>(sums.size())), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i)
                sums[static_cast<std::size_t>(i)]
                    = cellColour(toSum(sums[static_cast<std::size_t>(i)]));
        });
        cv::Mat out(image.pixels().size(), CV_32FC4);
        cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const cv::Vec4f* p = plane.row(y);
                cv::Vec4f* o = out.ptr<cv::Vec4f>(y);
                lattice.forEachRun(y, 0, width, [&](int q, int j, int x0, int x1) {
                    const cv::v_float32x4 colour = cv::v_load(sums[cellIndex(q, j)].val);
                    for (int x = x0; x < x1; ++x)
                        cv::v_store(o[x].val, colour * cv::v_setall_f32(p[x][3]));
                });
            }
        });
        return image.withPixels(std::move(out));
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
        std::uint32_t globalColumn(int i) const
        {
            return static_cast<std::uint32_t>(i) - ax.periods;
        }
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
            for (int r = 0; r < grid.rows; ++r) {
                const int j = rowLo + r;
                const std::uint32_t gj = globalRow(j);
                const std::uint32_t rowX = mix32(gj ^ saltX), rowY = mix32(gj ^ saltY);
                const double yBase = height - (ay.offset + pitch * j);
                for (int k = 0; k < grid.cols; ++k) {
                    const int i = colLo + k;
                    const std::uint32_t gi = globalColumn(i);
                    const double hx = unitFromHash(mix32(gi ^ rowX));
                    const double hy = unitFromHash(mix32(gi ^ rowY));
                    grid.pos[static_cast<std::size_t>(grid.index(r, k))]
                        = { ax.offset + pitch * (i + hx), yBase - pitch * hy };
                }
            }
            grid.finish();
        }
    };

    // Crystallize and pointillize are the identity below a radius of one pixel.
    constexpr double kMinSeedPitch = 1.0;
    // From this pitch on, crystals are found a run of pixels at a time (measured crossover).
    constexpr double kRunsFromPitch = 8.0;

    // ------------------------------------------------------------------------------------------
    // CICrystallize

    // Core Image reference: polygon-shaped blocks of size inputRadius (default 20) that aggregate
    // the source colours. Our choice: the Voronoi cells of the jittered seeds, pitch = radius,
    // each coloured with the mean over the whole cell.
    std::optional<FilterImage> crystallize(const FilterInputs& in)
    {
        const FilterImage& image = *in.image(kCIInputImageKey);
        const double pitch = usableSize(in.number(kCIInputRadiusKey), image);
        if (pitch < kMinSeedPitch)
            return image;
        const int width = image.width(), height = image.height();
        const JitteredSeeds seeds(centreOf(in), pitch, height);

        NearestSeedLayout layout;
        // A point is less than √2·pitch from the seed of its own cell, so a crystal lies within
        // √2·pitch of its seed, and one touching the picture within 2√2·pitch of it.
        layout.reach = ceilToInt(2.0 * std::sqrt(2.0) * pitch) + 2;
        const int reach = layout.reach;
        const int lowest = seeds.cellRow(height + reach - 1);
        for (int y = -reach; y < height + reach; ++y)
            layout.bandOfRow.push_back(seeds.cellRow(y) - lowest);
        // Grid row r is cell row lowest − 2 + r. The nearest seed lies in the 5 × 5 cells around
        // a pixel's own; the 3 × 3 settle it whenever they offer one closer than a pitch, since
        // the outer ring of cells is at least a pitch away.
        layout.first = 0;
        layout.last = 4;
        layout.wideBuckets = 2;
        layout.windowFirst = 1;
        layout.windowLast = 3;
        layout.fallbackDistance2 = pitch * pitch;
        // A point is nearer than √2·pitch to the seed of its own cell.
        layout.farthest2 = 2.0 * pitch * pitch * (1.0 + 1e-9);
        const int highest = lowest + layout.bandOfRow.front();
        seeds.fill(layout.grid, lowest - 2, highest + 2, seeds.cellColumn(-reach + 0.5) - 2,
            seeds.cellColumn(width + reach - 0.5) + 2);
        return pitch >= kRunsFromPitch ? renderNearestSeedRuns(image, layout)
                                       : renderNearestSeedCells(image, layout);
    }

    // ------------------------------------------------------------------------------------------
    // CIPointillize

    // Pixels of raster row y whose centres lie within the dot (radius² r2) of `seed`: [x0, x1].
    inline bool dotSpan(const cv::Point2d& seed, double r2, int y, int& x0, int& x1)
    {
        const double dy = y + 0.5 - seed.y;
        const double h2 = r2 - dy * dy;
        if (h2 < 0)
            return false;
        const double h = std::sqrt(h2);
        x0 = ceilToInt(seed.x - h - 0.5);
        x1 = floorToInt(seed.x + h - 0.5);
        return x0 <= x1;
    }

    // Core Image reference: single-colour circles of radius inputRadius (default 20) on a randomly
    // perturbed grid. Our choice: the jittered seeds of crystallize, pitch = radius, each with a
    // dot of that radius coloured with the mean over the whole dot. Dots overlap and are painted
    // in an order drawn from the hash; a pixel no dot covers takes its nearest seed's colour.
    std::optional<FilterImage> pointillize(const FilterInputs& in)
    {
        const FilterImage& image = *in.image(kCIInputImageKey);
        // Past the picture's longer side a dot covers it whole; capping there bounds the work.
        const double radius = std::min(usableSize(in.number(kCIInputRadiusKey), image),
            std::max(image.width(), image.height()) + 2.0);
        if (radius < kMinSeedPitch)
            return image;
        const Plane plane(image);
        const int width = image.width(), height = image.height();
        const double r2 = radius * radius;
        const JitteredSeeds seeds(centreOf(in), radius, height);

        // Dots reaching the picture come from the cells next to it; the nearest seed of a pixel
        // lies within two cells of its own. Grid row r is cell row rowLo + r.
        NearestSeedLayout layout;
        SeedGrid& grid = layout.grid;
        const int rowLo = seeds.cellRow(height - 1) - 2, rowHi = seeds.cellRow(0) + 2;
        const int colLo = seeds.cellColumn(0.5) - 2;
        seeds.fill(grid, rowLo, rowHi, colLo, seeds.cellColumn(width - 0.5) + 2);
        for (int y = 0; y < height; ++y)
            layout.bandOfRow.push_back(seeds.cellRow(y) - rowLo);
        // A dot reaching a row has its seed within one cell row of it.
        layout.first = layout.windowFirst = -1;
        layout.last = layout.windowLast = 1;

        // Painting priority keys: 18 bits of the hash as a float in [1, 2), room for the place.
        std::vector<std::uint32_t> priority(grid.pos.size());
        for (int r = 0; r < grid.rows; ++r)
            for (int k = 0; k < grid.cols; ++k) {
                const std::uint32_t h = cellHash(
                    seeds.globalColumn(colLo + k), seeds.globalRow(rowLo + r), kSaltPriority);
                priority[static_cast<std::size_t>(grid.index(r, k))]
                    = 0x3f800000U | ((h >> 14) << kPlaceBits);
            }

        std::vector<cv::Vec4f> sums(grid.pos.size(), cv::Vec4f(0.f, 0.f, 0.f, 0.f));
        cv::Mat label;
        // For wide dots, the runs of each row by dot (or nearest seed, in a gap).
        RowRuns runs;

        // One pass over the picture, a pixel at a time: each pixel adds itself to every dot
        // covering it, and takes the dot of highest priority among them, or else its nearest seed.
        const auto labelDotsByPixel = [&] {
            const std::vector<int> bucketOfColumn = bucketsOfColumns(grid, width);
            const cv::v_float32x4 radius2 = cv::v_setall_f32(static_cast<float>(r2));
            forEachStripeApart(layout, [&](int y0, int y1) {
                RowHeights heights;
                alignas(16) std::uint32_t keys[4];
                for (int y = y0; y < y1; ++y) {
                    const int band = layout.band(y);
                    heights.compute(grid, band - 1, band + 1, static_cast<float>(y) + 0.5f);
                    const cv::Vec4f* p = plane.row(y);
                    int* labels = label.ptr<int>(y);
                    forEachGroup(grid, bucketOfColumn, band - 1, band + 1,
                        [&](int x0, int n, SeedWindow& w, const cv::v_float32x4& xc) {
                            // The group's pixels; lanes past the row's end cover nothing.
                            cv::v_float32x4 px[4];
                            for (int i = 0; i < 4; ++i)
                                px[i] = cv::v_load(p[x0 + std::min(i, n - 1)].val);
                            const cv::v_uint32x4 lanes(
                                ~0U, n > 1 ? ~0U : 0U, n > 2 ? ~0U : 0U, n > 3 ? ~0U : 0U);
                            const cv::v_uint32x4 one = cv::v_setall_u32(1);
                            cv::v_uint32x4 place = cv::v_setzero_u32();
                            cv::v_float32x4 best = cv::v_setzero_f32();
                            int* ids = w.id.data();
                            for (int r = w.r0; r <= w.r1; ++r) {
                                const cv::v_float32x4* xs
                                    = &grid.xv[static_cast<std::size_t>(grid.index(r, 0))];
                                const cv::v_float32x4* hs
                                    = heights.rows[static_cast<std::size_t>(r - heights.r0)];
                                for (int k = w.k0; k <= w.k1; ++k, place += one) {
                                    const std::size_t id
                                        = static_cast<std::size_t>(grid.index(r, k));
                                    *ids++ = static_cast<int>(id);
                                    const cv::v_float32x4 d = xc - xs[k];
                                    const cv::v_uint32x4 inside
                                        = cv::v_reinterpret_as_u32(
                                              cv::v_muladd(d, d, hs[k]) <= radius2)
                                        & lanes;
                                    best = cv::v_max(best,
                                        cv::v_reinterpret_as_f32(
                                            (cv::v_setall_u32(priority[id]) | place) & inside));
                                    // Add the covered pixels to the dot's sum, one lane each.
                                    const cv::v_float32x4 m = cv::v_reinterpret_as_f32(inside);
                                    const cv::v_float32x4 added
                                        = (px[0] & cv::v_broadcast_element<0>(m))
                                        + (px[1] & cv::v_broadcast_element<1>(m))
                                        + (px[2] & cv::v_broadcast_element<2>(m))
                                        + (px[3] & cv::v_broadcast_element<3>(m));
                                    cv::v_store(sums[id].val, cv::v_load(sums[id].val) + added);
                                }
                            }
                            cv::v_store(keys, cv::v_reinterpret_as_u32(best));
                            for (int i = 0; i < n; ++i)
                                labels[x0 + i] = keys[i] != 0 ? w.idOf(keys[i])
                                                              : nearestSeedWide(grid, x0 + i + 0.5,
                                                                  y + 0.5, band - 2, band + 2, 2);
                        });
                }
            });
        };

        // The same a run at a time: each row's dot spans add their sums from the row's prefix
        // sums, and a sweep over the spans finds the runs of the highest dot.
        const auto labelDotsByRun = [&] {
            forEachStripeApart(layout, [&](int y0, int y1) {
                std::vector<cv::Vec4f> prefix(static_cast<std::size_t>(width) + 4);
                struct Span {
                    int x0, x1; // pixels [x0, x1]
                    std::uint32_t priority;
                    int id;
                };
                std::vector<Span> spans, active;
                for (int y = y0; y < y1; ++y) {
                    const cv::Vec4f* p = plane.row(y);
                    // Prefix sums, four pixels a step: each step waits for one addition only.
                    cv::v_float32x4 acc = cv::v_setzero_f32();
                    cv::v_store(prefix[0].val, acc);
                    int px = 0;
                    for (; px + 4 <= width; px += 4) {
                        const int x = px;
                        const cv::v_float32x4 a = cv::v_load(p[x].val),
                                              b = a + cv::v_load(p[x + 1].val);
                        const cv::v_float32x4 c = b + cv::v_load(p[x + 2].val),
                                              d = c + cv::v_load(p[x + 3].val);
                        cv::v_store(prefix[static_cast<std::size_t>(x) + 1].val, acc + a);
                        cv::v_store(prefix[static_cast<std::size_t>(x) + 2].val, acc + b);
                        cv::v_store(prefix[static_cast<std::size_t>(x) + 3].val, acc + c);
                        acc += d;
                        cv::v_store(prefix[static_cast<std::size_t>(x) + 4].val, acc);
                    }
                    for (; px < width; ++px) {
                        acc += cv::v_load(p[px].val);
                        cv::v_store(prefix[static_cast<std::size_t>(px) + 1].val, acc);
                    }
                    const int band = layout.band(y);
                    spans.clear();
                    for (int r = std::max(0, band - 1); r <= std::min(grid.rows - 1, band + 1); ++r)
                        for (int k = 0; k < grid.cols; ++k) {
                            const int id = grid.index(r, k);
                            int x0 = 0, x1 = 0;
                            if (!dotSpan(grid.pos[static_cast<std::size_t>(id)], r2, y, x0, x1))
                                continue;
                            x0 = std::max(x0, 0);
                            x1 = std::min(x1, width - 1);
                            if (x0 > x1)
                                continue;
                            float* sum = sums[static_cast<std::size_t>(id)].val;
                            cv::v_store(sum,
                                cv::v_load(sum)
                                    + cv::v_load(prefix[static_cast<std::size_t>(x1) + 1].val)
                                    - cv::v_load(prefix[static_cast<std::size_t>(x0)].val));
                            spans.push_back({ x0, x1, priority[static_cast<std::size_t>(id)], id });
                        }
                    std::sort(spans.begin(), spans.end(),
                        [](const Span& a, const Span& b) { return a.x0 < b.x0; });
                    // Higher priority wins; equal keys go to the later seed, as the pixel path
                    // does.
                    const auto above = [](const Span& a, const Span& b) {
                        return a.priority != b.priority ? a.priority > b.priority : a.id > b.id;
                    };
                    std::vector<Run>& row = runs[static_cast<std::size_t>(y)];
                    active.clear();
                    std::size_t next = 0;
                    for (int x = 0; x < width;) {
                        for (; next < spans.size() && spans[next].x0 <= x; ++next)
                            active.push_back(spans[next]);
                        active.erase(std::remove_if(active.begin(), active.end(),
                                         [&](const Span& a) { return a.x1 < x; }),
                            active.end());
                        const int nextStart = next < spans.size() ? spans[next].x0 : width;
                        if (active.empty()) { // a gap: each pixel takes its nearest seed's dot
                            for (; x < std::min(nextStart, width); ++x) {
                                const int id = nearestSeedWide(
                                    grid, x + 0.5, y + 0.5, band - 2, band + 2, 2);
                                if (!row.empty() && row.back().id == id && row.back().x1 == x)
                                    ++row.back().x1;
                                else
                                    row.push_back({ id, x, x + 1 });
                            }
                            continue;
                        }
                        const Span* top = &active.front();
                        for (const Span& a : active)
                            if (above(a, *top))
                                top = &a;
                        const int end = std::min({ top->x1 + 1, nextStart, width });
                        if (!row.empty() && row.back().id == top->id && row.back().x1 == x)
                            row.back().x1 = end;
                        else
                            row.push_back({ top->id, x, end });
                        x = end;
                    }
                }
            });
        };

        if (radius < kRunsFromPitch) {
            label.create(image.pixels().size(), CV_32S);
            labelDotsByPixel();
        } else {
            runs.resize(static_cast<std::size_t>(height));
            labelDotsByRun();
        }

        // Dots crossing the picture's edge also cover outside pixels, read through the edge mode.
        if (plane.replicate) {
            cv::parallel_for_(
                cv::Range(0, static_cast<int>(grid.pos.size())), [&](const cv::Range& ids) {
                    for (int id = ids.start; id < ids.end; ++id) {
                        const cv::Point2d seed = grid.pos[static_cast<std::size_t>(id)];
                        if (seed.x - radius >= 0 && seed.x + radius <= width && seed.y - radius >= 0
                            && seed.y + radius <= height)
                            continue;
                        Sum s = Sum::all(0);
                        for (int y = ceilToInt(seed.y - radius - 0.5);
                             y <= floorToInt(seed.y + radius - 0.5); ++y) {
                            int x0 = 0, x1 = 0;
                            if (!dotSpan(seed, r2, y, x0, x1))
                                continue;
                            if (y < 0 || y >= height) {
                                s += plane.spanSum(y, x0, x1 + 1, nullptr);
                                continue;
                            }
                            if (x0 < 0)
                                s += plane.spanSum(y, x0, std::min(x1 + 1, 0), nullptr);
                            if (x1 >= width)
                                s += plane.spanSum(y, std::max(x0, width), x1 + 1, nullptr);
                        }
                        sums[static_cast<std::size_t>(id)]
                            += cv::Vec4f(static_cast<float>(s[0]), static_cast<float>(s[1]),
                                static_cast<float>(s[2]), static_cast<float>(s[3]));
                    }
                });
        }
        if (radius < kRunsFromPitch)
            return paintLabels(image, label, sums);
        return paintRuns(image, plane, runs, sums);
    }

} // namespace

void registerMosaicFilters(FilterRegistry& registry)
{
    registry.add(effectDefinition("CIPixellate", &pixellate));
    registry.add(effectDefinition("CIHexagonalPixellate", &hexagonalPixellate));
    registry.add(effectDefinition("CICrystallize", &crystallize));
    registry.add(effectDefinition("CIPointillize", &pointillize));
}

} // namespace engine::filters
