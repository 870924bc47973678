// CIHexagonalPixellate: the picture as hexagons, each in the mean colour of the pixels it covers.
#include "engine/filters/Renderers.h"
#include "engine/filters/mosaic/Cells.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <utility>
#include <vector>

namespace engine::filters::mosaic {
namespace {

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

    // The hexagons (q, j) that can touch the picture, row-major, and their sums, then colours.
    struct HexCells {
        int reach = 0; // a hexagon touching the picture lies within this many pixels of it
        int jLo = 0, jHi = 0, qLo = 0, columns = 0;
        std::vector<cv::Vec4f> values;

        HexCells(const HexLattice& lattice, int width, int height)
        {
            const double side = lattice.side;
            // A hexagon reaches 1/√3 of the scale from its node.
            reach = ceilToInt(side / kSqrt3) + 1;
            jLo = lattice.row(height + reach - 1).j;
            jHi = lattice.row(-reach).j + 1;
            qLo = floorToInt((-reach - side - lattice.ax) / side) - 1;
            const int qHi = ceilToInt((width + reach + side - lattice.ax) / side) + 1;
            columns = qHi - qLo + 1;
            values.assign(
                static_cast<std::size_t>(jHi - jLo + 1) * static_cast<std::size_t>(columns),
                cv::Vec4f::all(0));
        }
        std::size_t indexOf(int q, int j) const
        {
            return static_cast<std::size_t>(j - jLo) * static_cast<std::size_t>(columns)
                + static_cast<std::size_t>(q - qLo);
        }
        cv::Vec4f& at(int q, int j) { return values[indexOf(q, j)]; }
    };

    // Adds the runs of raster row y that belong to lattice rows [ja, jb) to their cells' sums.
    void addRowRuns(const Plane& plane, const HexLattice& lattice, HexCells& cells, int y, int ja,
        int jb, const std::vector<Sum> (&edgeRows)[2])
    {
        const int width = plane.width;
        const bool inside = y >= 0 && y < plane.height;
        const cv::Vec4f* p = inside ? plane.row(y) : nullptr;
        lattice.forEachRun(
            y, -cells.reach, width + cells.reach, [&](int q, int cj, int x0, int x1) {
                if (cj < ja || cj >= jb)
                    return;
                cv::Vec4f& cell = cells.at(q, cj);
                if (inside && x0 >= 0 && x1 <= width) {
                    cv::v_float32x4 acc = cv::v_load(cell.val);
                    for (int x = x0; x < x1; ++x)
                        acc += cv::v_load(p[x].val);
                    cv::v_store(cell.val, acc);
                    return;
                }
                cell += toFloats(plane.spanSum(y, x0, x1, edgeRows));
            });
    }

    // Each task owns a range of lattice rows and adds the runs of its cells, rows in order, so the
    // result does not depend on the threads.
    void sumHexagons(const Plane& plane, const HexLattice& lattice, HexCells& cells)
    {
        const std::vector<Sum> edgeRows[2]
            = { plane.edgeRowPrefix(0), plane.edgeRowPrefix(plane.height - 1) };
        const int lattices = cells.jHi - cells.jLo + 1;
        const int tasks = std::min(lattices, 16);
        cv::parallel_for_(cv::Range(0, tasks), [&](const cv::Range& range) {
            for (int t = range.start; t < range.end; ++t) {
                const int ja = cells.jLo + lattices * t / tasks;
                const int jb = cells.jLo + lattices * (t + 1) / tasks;
                for (int y = -cells.reach; y < plane.height + cells.reach; ++y) {
                    const int j = lattice.row(y).j;
                    if (j + 1 >= ja && j < jb)
                        addRowRuns(plane, lattice, cells, y, ja, jb, edgeRows);
                }
            }
        });
    }

    // Cell colours (alpha 1, or 0 for a cell with nothing opaque), then the runs filled.
    cv::Mat paintHexagons(const Plane& plane, const HexLattice& lattice, HexCells& cells)
    {
        cv::parallel_for_(
            cv::Range(0, static_cast<int>(cells.values.size())), [&](const cv::Range& range) {
                for (int i = range.start; i < range.end; ++i) {
                    cv::Vec4f& v = cells.values[static_cast<std::size_t>(i)];
                    v = cellColour(toSum(v));
                }
            });
        CellBytes bytes;
        bytes.setColours(std::move(cells.values)); // read through bytes from here on
        cv::Mat out(plane.pixels.size(), CV_8UC4);
        cv::parallel_for_(cv::Range(0, plane.height), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const cv::Vec4f* p = plane.row(y);
                auto* o = out.ptr<cv::Vec4b>(y);
                lattice.forEachRun(y, 0, plane.width, [&](int q, int j, int x0, int x1) {
                    const std::size_t cell = cells.indexOf(q, j);
                    for (int x = x0; x < x1; ++x)
                        o[x] = bytes.on(cell, p[x][3]);
                });
            }
        });
        return out;
    }

} // namespace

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
    HexCells cells(lattice, width, height);
    sumHexagons(plane, lattice, cells);
    return image.withBitmap(paintHexagons(plane, lattice, cells));
}

} // namespace engine::filters::mosaic
