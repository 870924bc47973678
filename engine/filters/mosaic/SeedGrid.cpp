/*
 * Finds the seed nearest each pixel of a raster row in two ways. For labels, groups of four pixels
 * are searched in a small window in single precision, using heights computed beforehand for the
 * same row; a pixel whose best distance is not clearly inside the layout's bound is searched again
 * in double precision over a wider window. For runs, the candidate seeds are gathered in order of
 * x and reduced to a lower envelope, whose segments say which seed owns which stretch of the row.
 * The caller owns the heights and envelope buffers, which are refilled for each row.
 */
#include "engine/filters/mosaic/SeedGrid.h"

namespace engine::filters::mosaic {
namespace {

    // Distance keys of the nearest window seed to four pixel centres xc of the heights' row.
    inline cv::v_float32x4 nearestKeys(
        const SeedGrid& grid, SeedWindow& w, const RowHeights& h, const cv::v_float32x4& xc)
    {
        // The place goes into the low bits of the distance, so a single float minimum carries both
        // the distance and its seed; distances equal after masking go to the earlier place.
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
                // Must advance in step with `id`: with three buckets in the window, the third
                // bucket of the second row has place 5 and its seed is in id[5].
                place += one;
                *id++ = base + k;
            }
        }
        return best;
    }

    // The seeds of grid rows near raster row y and of buckets over [xBegin, xEnd), sorted by x,
    // with their heights: seeds too far above or below the row to be anyone's nearest are left out.
    void gatherCandidates(
        const NearestSeedLayout& layout, int y, int xBegin, int xEnd, RowEnvelope& e)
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
        // Buckets are the outer loop because their x ranges are disjoint and ascending; only seeds
        // within one bucket then need sorting.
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
                // The parabola (x − p.x)² + dy² is x² − 2·p.x·x + f, and x² is common to all
                // seeds, so f and p.x suffice to compare two of them.
                e.f.push_back(dy * dy + p.x * p.x);
                e.id.push_back(id);
                for (; i > bucketStart && e.x[i - 1] > p.x; --i) {
                    std::swap(e.x[i - 1], e.x[i]);
                    std::swap(e.f[i - 1], e.f[i]);
                    std::swap(e.id[i - 1], e.id[i]);
                }
            }
        }
    }

    // Lower envelope of the parabolas (x − x_q)² + h_q (Felzenszwalb and Huttenlocher).
    void lowerEnvelope(RowEnvelope& e)
    {
        const int count = static_cast<int>(e.x.size());
        e.v.resize(static_cast<std::size_t>(count) + 1);
        e.z.resize(static_cast<std::size_t>(count) + 2);
        int k = -1;
        for (int q = 0; q < count; ++q) {
            const double xq = e.x[static_cast<std::size_t>(q)],
                         fq = e.f[static_cast<std::size_t>(q)];
            double s = -kInfinity;
            bool hidden = false;
            // v[0 … k] is a stack of the segments so far, left to right. A new parabola removes
            // those it beats over their whole segment before it is pushed.
            while (k >= 0) {
                const int p = e.v[static_cast<std::size_t>(k)];
                const double xp = e.x[static_cast<std::size_t>(p)],
                             fp = e.f[static_cast<std::size_t>(p)];
                if (xq == xp) { // same x: the nearer one hides the other everywhere
                    if (fq < fp) {
                        --k;
                        continue;
                    }
                    // On equal heights the earlier seed stays, which is the one of the smaller
                    // grid row.
                    hidden = true;
                    break;
                }
                // Where the two parabolas cross; q is lower to the right. Seeds at x = 2 and 6
                // with squared heights 0 and 4 have f = 4 and 40, so s = 36 / 8 = 4.5, where both
                // distances are 6.25.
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
        // Closes the last segment, so z[s + 1] can be read for every segment; z has room for it
        // even with no candidates.
        e.z[static_cast<std::size_t>(e.segments)] = kInfinity;
    }

} // namespace

int nearestSeedWide(const SeedGrid& grid, double x, double y, int r0, int r1, int buckets)
{
    const int kc = grid.bucketOf(x);
    // Stays −1 if clamping to the grid leaves no seed to look at.
    int best = -1;
    double bestD2 = kInfinity;
    for (int r = std::max(0, r0); r <= std::min(grid.rows - 1, r1); ++r)
        for (int k = std::max(0, kc - buckets); k <= std::min(grid.cols - 1, kc + buckets); ++k) {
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

void computeHeights(const NearestSeedLayout& layout, int y, RowHeights& heights)
{
    // These must be the same window rows that nearestSeedsOfRow searches, since nearestKeys finds
    // its heights by offset from the first row stored here.
    const int band = layout.band(y);
    heights.compute(layout.grid, band + layout.windowFirst, band + layout.windowLast,
        static_cast<float>(y) + 0.5f);
}

void nearestSeedsOfRow(const NearestSeedLayout& layout, const Columns& columns, int y,
    const RowHeights& heights, int* labels)
{
    const SeedGrid& grid = layout.grid;
    const int band = layout.band(y);
    // Keys drop five bits of the distance: settle only a hair inside the bound.
    const cv::v_float32x4 settled
        = cv::v_setall_f32(static_cast<float>(layout.fallbackDistance2 * (1.0 - 1e-5)));
    // Masking can lower a distance by up to 31 units in the last place, about 3.7e-6 of its value;
    // the 1e-5 margin on the bound covers that.
    const cv::v_uint32x4 high = cv::v_setall_u32(~kPlaceMask);
    alignas(16) std::uint32_t keys[4];
    forEachGroup(grid, columns, band + layout.windowFirst, band + layout.windowLast,
        [&](int x0, int n, SeedWindow& w, const cv::v_float32x4& xc) {
            const cv::v_float32x4 best = nearestKeys(grid, w, heights, xc);
            const int wide = cv::v_signmask(
                cv::v_reinterpret_as_f32(cv::v_reinterpret_as_u32(best) & high) >= settled);
            cv::v_store(keys, cv::v_reinterpret_as_u32(best));
            // The last group of a row may hold fewer than four pixels; its spare lanes are
            // computed but not stored.
            for (int i = 0; i < n; ++i)
                labels[x0 - columns.begin + i] = (wide >> i) & 1
                    ? nearestSeedWide(grid, x0 + i + 0.5, y + 0.5, band + layout.first,
                        band + layout.last, layout.wideBuckets)
                    : w.idOf(keys[i]);
        });
}

void buildEnvelope(const NearestSeedLayout& layout, int y, int xBegin, int xEnd, RowEnvelope& e)
{
    // Must come first: the envelope relies on the candidates being sorted by x.
    gatherCandidates(layout, y, xBegin, xEnd, e);
    lowerEnvelope(e);
}

Columns columnsOf(const SeedGrid& grid, int begin, int end)
{
    Columns c;
    c.begin = begin;
    // Worked out once for the columns, so that finding a group's window is a lookup and not a
    // division for each row.
    for (int x = begin; x < end; ++x)
        c.bucket.push_back(grid.bucketOf(x + 0.5));
    return c;
}

} // namespace engine::filters::mosaic
