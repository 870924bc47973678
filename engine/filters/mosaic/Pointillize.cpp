// CIPointillize: the picture as round dots on jittered seeds, each dot in the mean colour of the
// pixels it covers. The dots are laid out once (a DotScene), then drawn: each pixel adds itself to
// the dots covering it and shows the one painted last, either a pixel at a time (small dots) or a
// run of pixels at a time (wide ones).
#include "engine/filters/Renderers.h"
#include "engine/filters/mosaic/SeedGrid.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace engine::filters::mosaic {
namespace {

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

    // The dots of one render, laid out before any pixel is read: their seeds, radius and painting
    // order.
    struct DotScene {
        double radius = 0;
        double r2 = 0;
        int width = 0;
        int height = 0;
        NearestSeedLayout layout;
        // Painting priority keys: 18 bits of the hash as a float in [1, 2), room for the place.
        std::vector<std::uint32_t> priority;
    };

    DotScene layOutDots(const FilterImage& image, Vec2 centre, double radius)
    {
        DotScene scene;
        scene.radius = radius;
        scene.r2 = radius * radius;
        scene.width = image.width();
        scene.height = image.height();
        const JitteredSeeds seeds(centre, radius, scene.height);
        // Dots reaching the picture come from the cells next to it; the nearest seed of a pixel
        // lies within two cells of its own. Grid row r is cell row rowLo + r.
        NearestSeedLayout& layout = scene.layout;
        SeedGrid& grid = layout.grid;
        const int rowLo = seeds.cellRow(scene.height - 1) - 2, rowHi = seeds.cellRow(0) + 2;
        const int colLo = seeds.cellColumn(0.5) - 2;
        seeds.fill(grid, rowLo, rowHi, colLo, seeds.cellColumn(scene.width - 0.5) + 2);
        for (int y = 0; y < scene.height; ++y)
            layout.bandOfRow.push_back(seeds.cellRow(y) - rowLo);
        // A dot reaching a row has its seed within one cell row of it.
        layout.first = layout.windowFirst = -1;
        layout.last = layout.windowLast = 1;
        scene.priority.resize(grid.pos.size());
        cv::parallel_for_(
            cv::Range(0, grid.rows),
            [&](const cv::Range& rows) {
                for (int r = rows.start; r < rows.end; ++r)
                    for (int k = 0; k < grid.cols; ++k) {
                        const std::uint32_t h = cellHash(seeds.globalColumn(colLo + k),
                            seeds.globalRow(rowLo + r), kSaltPriority);
                        scene.priority[static_cast<std::size_t>(grid.index(r, k))]
                            = 0x3f800000U | ((h >> 14) << kPlaceBits);
                    }
            },
            grid.tasks());
        return scene;
    }

    // prefix[x] = Σ of the row's pixels before x. Four pixels a step: each step waits for one
    // addition only.
    void rowPrefixSums(const cv::Vec4f* p, int width, std::vector<cv::Vec4f>& prefix)
    {
        cv::v_float32x4 acc = cv::v_setzero_f32();
        cv::v_store(prefix[0].val, acc);
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            const cv::v_float32x4 a = cv::v_load(p[x].val), b = a + cv::v_load(p[x + 1].val);
            const cv::v_float32x4 c = b + cv::v_load(p[x + 2].val),
                                  d = c + cv::v_load(p[x + 3].val);
            cv::v_store(prefix[static_cast<std::size_t>(x) + 1].val, acc + a);
            cv::v_store(prefix[static_cast<std::size_t>(x) + 2].val, acc + b);
            cv::v_store(prefix[static_cast<std::size_t>(x) + 3].val, acc + c);
            acc += d;
            cv::v_store(prefix[static_cast<std::size_t>(x) + 4].val, acc);
        }
        for (; x < width; ++x) {
            acc += cv::v_load(p[x].val);
            cv::v_store(prefix[static_cast<std::size_t>(x) + 1].val, acc);
        }
    }

    // -- Small dots, four pixels at a time

    // The pixels of one picture row that the dots of grid rows r0 … r1 cover, by the test of
    // dotSpan in single precision: dot (r, k) covers the pixels after `before` and before
    // `after` (none as 0 and 0).
    struct RowSpans {
        int r0 = 0, r1 = -1, cols = 0;
        std::vector<int> before, after; // (r − r0)·cols + k

        void compute(const DotScene& scene, int first, int last, int y)
        {
            const SeedGrid& grid = scene.layout.grid;
            r0 = std::max(0, first);
            r1 = std::min(grid.rows - 1, last);
            cols = grid.cols;
            const std::size_t n = static_cast<std::size_t>(std::max(0, r1 - r0 + 1))
                * static_cast<std::size_t>(cols);
            before.resize(n);
            after.resize(n);
            const float yc = static_cast<float>(y) + 0.5f, r2 = static_cast<float>(scene.r2);
            const cv::v_float32x4 half = cv::v_setall_f32(0.5f), zero = cv::v_setzero_f32();
            const cv::v_int32x4 none = cv::v_setzero_s32(), one = cv::v_setall_s32(1);
            for (int r = r0; r <= r1; ++r) {
                const std::size_t at = static_cast<std::size_t>(grid.index(r, 0));
                int* b = &before[this->at(r, 0)];
                int* e = &after[this->at(r, 0)];
                int k = 0;
                for (; k + 4 <= cols; k += 4) {
                    const cv::v_float32x4 x
                        = cv::v_load(&grid.xf[at + static_cast<std::size_t>(k)]);
                    const cv::v_float32x4 dy
                        = cv::v_load(&grid.yf[at + static_cast<std::size_t>(k)])
                        - cv::v_setall_f32(yc);
                    const cv::v_float32x4 h2 = cv::v_setall_f32(r2) - dy * dy;
                    const cv::v_float32x4 w = cv::v_sqrt(cv::v_max(h2, zero));
                    const cv::v_int32x4 crosses = cv::v_reinterpret_as_s32(h2 >= zero);
                    cv::v_store(b + k, cv::v_select(crosses, cv::v_ceil(x - w - half) - one, none));
                    cv::v_store(
                        e + k, cv::v_select(crosses, cv::v_floor(x + w - half) + one, none));
                }
                for (; k < cols; ++k) {
                    const float dy = grid.yf[at + static_cast<std::size_t>(k)] - yc;
                    const float h2 = r2 - dy * dy;
                    const float x = grid.xf[at + static_cast<std::size_t>(k)],
                                w = std::sqrt(std::max(h2, 0.f));
                    b[k] = h2 >= 0 ? ceilToInt(x - w - 0.5f) - 1 : 0;
                    e[k] = h2 >= 0 ? floorToInt(x + w - 0.5f) + 1 : 0;
                }
            }
        }
        std::size_t at(int r, int k) const
        {
            return static_cast<std::size_t>(r - r0) * static_cast<std::size_t>(cols)
                + static_cast<std::size_t>(k);
        }
    };

    // Each dot of the spans gains the pixels of the row it covers, from the row's prefix sums.
    void addSpans(const SeedGrid& grid, const RowSpans& spans, int width,
        const std::vector<cv::Vec4f>& prefix, std::vector<cv::Vec4f>& sums)
    {
        for (int r = spans.r0; r <= spans.r1; ++r)
            for (int k = 0; k < spans.cols; ++k) {
                const std::size_t i = spans.at(r, k);
                const int a = std::clamp(spans.before[i] + 1, 0, width);
                const int b = std::clamp(spans.after[i], a, width);
                float* sum = sums[static_cast<std::size_t>(grid.index(r, k))].val;
                cv::v_store(sum,
                    cv::v_load(sum) + cv::v_load(prefix[static_cast<std::size_t>(b)].val)
                        - cv::v_load(prefix[static_cast<std::size_t>(a)].val));
            }
    }

    // The keys of the highest dot covering each of four pixels x0 … x0 + 3 (the first n of them
    // real) among the dots of window w, which learns them by place; 0 where none does.
    cv::v_uint32x4 topDots(
        const DotScene& scene, const RowSpans& spans, SeedWindow& w, int x0, int n)
    {
        const SeedGrid& grid = scene.layout.grid;
        const cv::v_int32x4 xs(x0, x0 + 1, x0 + 2, x0 + 3);
        const cv::v_uint32x4 lanes(~0U, n > 1 ? ~0U : 0U, n > 2 ? ~0U : 0U, n > 3 ? ~0U : 0U);
        const cv::v_uint32x4 one = cv::v_setall_u32(1);
        cv::v_uint32x4 place = cv::v_setzero_u32();
        // Keys are positive floats (0 where not covered): their maximum is the highest key.
        cv::v_float32x4 best = cv::v_setzero_f32();
        int* ids = w.id.data();
        for (int r = w.r0; r <= w.r1; ++r) {
            const int* before = &spans.before[spans.at(r, 0)];
            const int* after = &spans.after[spans.at(r, 0)];
            for (int k = w.k0; k <= w.k1; ++k, place += one) {
                const std::size_t id = static_cast<std::size_t>(grid.index(r, k));
                *ids++ = static_cast<int>(id);
                const cv::v_uint32x4 inside
                    = cv::v_reinterpret_as_u32(
                          (xs > cv::v_setall_s32(before[k])) & (cv::v_setall_s32(after[k]) > xs))
                    & lanes;
                best = cv::v_max(best,
                    cv::v_reinterpret_as_f32(
                        (cv::v_setall_u32(scene.priority[id]) | place) & inside));
            }
        }
        return cv::v_reinterpret_as_u32(best);
    }

    // Each pixel takes the dot of highest priority among those covering it, or else its nearest
    // seed's; `label` holds the dot of each pixel, and each dot's sum gains the pixels it covers.
    void labelDotsByPixel(
        const DotScene& scene, const Plane& plane, cv::Mat& label, std::vector<cv::Vec4f>& sums)
    {
        const SeedGrid& grid = scene.layout.grid;
        const Columns columns = columnsOf(grid, 0, scene.width);
        forEachStripeApart(scene.layout, [&](int y0, int y1) {
            RowSpans spans;
            std::vector<cv::Vec4f> prefix(static_cast<std::size_t>(scene.width) + 1);
            alignas(16) std::uint32_t keys[4];
            for (int y = y0; y < y1; ++y) {
                const int band = scene.layout.band(y);
                spans.compute(scene, band - 1, band + 1, y);
                rowPrefixSums(plane.row(y), scene.width, prefix);
                addSpans(grid, spans, scene.width, prefix, sums);
                int* labels = label.ptr<int>(y);
                forEachGroup(grid, columns, band - 1, band + 1,
                    [&](int x0, int n, SeedWindow& w, const cv::v_float32x4&) {
                        cv::v_store(keys, topDots(scene, spans, w, x0, n));
                        for (int i = 0; i < n; ++i)
                            labels[x0 + i] = keys[i] != 0 ? w.idOf(keys[i])
                                                          : nearestSeedWide(grid, x0 + i + 0.5,
                                                              y + 0.5, band - 2, band + 2, 2);
                    });
            }
        });
    }

    // -- Wide dots, a run at a time

    // The pixels [x0, x1] of a row a dot covers.
    struct Span {
        int x0, x1;
        std::uint32_t priority;
        int id;
    };

    // The spans of the dots crossing picture row y, by their first pixel; each dot's sum gains its
    // span, from the row's prefix sums.
    void dotSpansOfRow(const DotScene& scene, int y, const std::vector<cv::Vec4f>& prefix,
        std::vector<cv::Vec4f>& sums, std::vector<Span>& spans)
    {
        const SeedGrid& grid = scene.layout.grid;
        const int band = scene.layout.band(y);
        spans.clear();
        for (int r = std::max(0, band - 1); r <= std::min(grid.rows - 1, band + 1); ++r)
            for (int k = 0; k < grid.cols; ++k) {
                const int id = grid.index(r, k);
                int x0 = 0, x1 = 0;
                if (!dotSpan(grid.pos[static_cast<std::size_t>(id)], scene.r2, y, x0, x1))
                    continue;
                x0 = std::max(x0, 0);
                x1 = std::min(x1, scene.width - 1);
                if (x0 > x1)
                    continue;
                float* sum = sums[static_cast<std::size_t>(id)].val;
                cv::v_store(sum,
                    cv::v_load(sum) + cv::v_load(prefix[static_cast<std::size_t>(x1) + 1].val)
                        - cv::v_load(prefix[static_cast<std::size_t>(x0)].val));
                spans.push_back({ x0, x1, scene.priority[static_cast<std::size_t>(id)], id });
            }
        std::sort(
            spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.x0 < b.x0; });
    }

    // Appends pixels [x0, x1) of dot `id` to a row's runs, joining the run before when it is the
    // same dot's.
    void appendRun(std::vector<Run>& row, int id, int x0, int x1)
    {
        if (!row.empty() && row.back().id == id && row.back().x1 == x0)
            row.back().x1 = x1;
        else
            row.push_back({ id, x0, x1 });
    }

    // The runs of picture row y from its dot spans, sorted by first pixel: a sweep keeps the spans
    // over each pixel and shows the highest; a gap takes each pixel's nearest seed's dot.
    void topRuns(const DotScene& scene, int y, const std::vector<Span>& spans,
        std::vector<Span>& active, std::vector<Run>& row)
    {
        // Higher priority wins; equal keys go to the later seed, as the pixel path does.
        const auto above = [](const Span& a, const Span& b) {
            return a.priority != b.priority ? a.priority > b.priority : a.id > b.id;
        };
        const int width = scene.width, band = scene.layout.band(y);
        active.clear();
        std::size_t next = 0;
        for (int x = 0; x < width;) {
            for (; next < spans.size() && spans[next].x0 <= x; ++next)
                active.push_back(spans[next]);
            active.erase(std::remove_if(
                             active.begin(), active.end(), [&](const Span& a) { return a.x1 < x; }),
                active.end());
            const int nextStart = next < spans.size() ? spans[next].x0 : width;
            if (active.empty()) {
                for (; x < std::min(nextStart, width); ++x)
                    appendRun(row,
                        nearestSeedWide(scene.layout.grid, x + 0.5, y + 0.5, band - 2, band + 2, 2),
                        x, x + 1);
                continue;
            }
            const Span* top = &active.front();
            for (const Span& a : active)
                if (above(a, *top))
                    top = &a;
            const int end = std::min({ top->x1 + 1, nextStart, width });
            appendRun(row, top->id, x, end);
            x = end;
        }
    }

    // The same as labelDotsByPixel a run at a time: `runs` holds each row's runs by dot.
    void labelDotsByRun(
        const DotScene& scene, const Plane& plane, RowRuns& runs, std::vector<cv::Vec4f>& sums)
    {
        forEachStripeApart(scene.layout, [&](int y0, int y1) {
            std::vector<cv::Vec4f> prefix(static_cast<std::size_t>(scene.width) + 4);
            std::vector<Span> spans, active;
            for (int y = y0; y < y1; ++y) {
                rowPrefixSums(plane.row(y), scene.width, prefix);
                dotSpansOfRow(scene, y, prefix, sums, spans);
                topRuns(scene, y, spans, active, runs[static_cast<std::size_t>(y)]);
            }
        });
    }

    // Dots crossing the picture's edge also cover outside pixels, read through the edge mode.
    void addOutsideCoverage(const DotScene& scene, const Plane& plane, std::vector<cv::Vec4f>& sums)
    {
        if (!plane.replicate)
            return;
        const SeedGrid& grid = scene.layout.grid;
        const int width = scene.width, height = scene.height;
        const double radius = scene.radius;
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
                        if (!dotSpan(seed, scene.r2, y, x0, x1))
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
                    sums[static_cast<std::size_t>(id)] += toFloats(s);
                }
            });
    }

} // namespace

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
    const DotScene scene = layOutDots(image, centreOf(in), radius);
    std::vector<cv::Vec4f> sums(scene.layout.grid.pos.size(), cv::Vec4f(0.f, 0.f, 0.f, 0.f));
    if (radius < kRunsFromPitch) {
        cv::Mat label(image.pixels().size(), CV_32S);
        labelDotsByPixel(scene, plane, label, sums);
        addOutsideCoverage(scene, plane, sums);
        return paintLabels(image, label, sums);
    }
    RowRuns runs(static_cast<std::size_t>(scene.height));
    labelDotsByRun(scene, plane, runs, sums);
    addOutsideCoverage(scene, plane, sums);
    return paintRuns(image, plane, runs, sums);
}

} // namespace engine::filters::mosaic
