// CICrystallize: the picture as the cells of jittered seeds, each pixel in the mean colour of
// the cell of its nearest seed.
#include "engine/filters/Renderers.h"
#include "engine/filters/mosaic/SeedGrid.h"

#include <cmath>
#include <vector>

namespace engine::filters::mosaic {
namespace {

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
        // Pixels outside the picture repeat its edge: a row's are its edge pixels.
        const Columns inside = columnsOf(layout.grid, 0, width),
                      left = columnsOf(layout.grid, -reach, 0),
                      right = columnsOf(layout.grid, width, width + reach);

        forEachStripeApart(layout, [&](int y0, int y1) {
            RowEnvelope e;
            RowHeights heights;
            std::vector<int> outside(static_cast<std::size_t>(reach));
            const auto addEdge = [&](const Columns& side, int y, const cv::Vec4f& edge) {
                nearestSeedsOfRow(layout, side, y, heights, outside.data());
                for (int id : outside)
                    sums[static_cast<std::size_t>(id)] += edge;
            };
            for (int y = y0; y < y1; ++y) {
                if (y < 0 || y >= height) {
                    if (plane.replicate) // transparent black adds nothing
                        forEachRun(
                            layout, y, -reach, width + reach, e, [&](int id, int x0, int x1) {
                                sums[static_cast<std::size_t>(id)]
                                    += toFloats(plane.spanSum(y, x0, x1, edgeRows));
                            });
                    continue;
                }
                computeHeights(layout, y, heights);
                int* labels = label.ptr<int>(y);
                nearestSeedsOfRow(layout, inside, y, heights, labels);
                const cv::Vec4f* p = plane.row(y);
                for (int x = 0; x < width; ++x) {
                    float* sum = sums[static_cast<std::size_t>(labels[x])].val;
                    cv::v_store(sum, cv::v_load(sum) + cv::v_load(p[x].val));
                }
                if (plane.replicate) {
                    addEdge(left, y, p[0]);
                    addEdge(right, y, p[width - 1]);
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
                        cell += toFloats(s);
                    });
            }
        });

        return paintRuns(image, plane, runs, sums);
    }

} // namespace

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

} // namespace engine::filters::mosaic
