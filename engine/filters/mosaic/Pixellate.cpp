// CIPixellate: the picture as squares, each in the mean colour of the pixels it covers.
#include "engine/filters/Renderers.h"
#include "engine/filters/mosaic/Cells.h"

#include <opencv2/core/utility.hpp>

#include <cmath>
#include <vector>

namespace engine::filters::mosaic {
namespace {

    // The square (side `side`, one square centred on `anchor`) holding coordinate u.
    inline int squareIndex(double u, double anchor, double side)
    {
        return floorToInt((u - anchor) / side + 0.5);
    }

    // The squares over the picture. Squares crossing an edge also cover pixels outside it, copies
    // of the edge pixels: those count as extra weight on the edge row or column.
    struct SquareLayout {
        std::vector<int> cellOfColumn; // the square of each picture column, from 0
        int columns = 0; // squares across
        std::vector<int> bandStart; // runs of picture rows in the same row of squares; then H
        std::vector<float> columnWeight; // each column's pixels, and the copies beyond it
        float topCopies = 0, bottomCopies = 0; // copies of the first and the last row
    };

    SquareLayout layOutSquares(const Plane& plane, Vec2 centre, double side)
    {
        const int width = plane.width, height = plane.height;
        const double ax = anchorAxis(centre.x, side).offset;
        const double ay = anchorAxis(centre.y, side).offset;
        // A pixel's centre (x + ½, y + ½) is the filter-space point (x + ½, H − y − ½).
        const auto column = [&](int x) { return squareIndex(x + 0.5, ax, side); };
        const auto row = [&](int y) { return squareIndex(height - y - 0.5, ay, side); };
        const int reach = ceilToInt(side) + 1;
        const auto outsideCopies = [&](const auto& cellOf, int edge, int step) {
            int copies = 0;
            for (int v = edge + step; std::abs(v - edge) <= reach && cellOf(v) == cellOf(edge);
                 v += step)
                ++copies;
            return plane.replicate ? copies : 0;
        };
        SquareLayout s;
        s.columnWeight.assign(static_cast<std::size_t>(width), 1.f);
        s.columnWeight.front() += static_cast<float>(outsideCopies(column, 0, -1));
        s.columnWeight.back() += static_cast<float>(outsideCopies(column, width - 1, +1));
        s.topCopies = static_cast<float>(outsideCopies(row, 0, -1));
        s.bottomCopies = static_cast<float>(outsideCopies(row, height - 1, +1));
        s.cellOfColumn.resize(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x)
            s.cellOfColumn[static_cast<std::size_t>(x)] = column(x) - column(0);
        s.columns = s.cellOfColumn.back() + 1;
        s.bandStart = { 0 };
        for (int y = 1; y < height; ++y)
            if (row(y) != row(y - 1))
                s.bandStart.push_back(y);
        s.bandStart.push_back(height);
        return s;
    }

    // The colours of one band's squares, from column sums of its rows (edge copies weighed in).
    void bandColours(const Plane& plane, const SquareLayout& s, int y0, int y1,
        std::vector<cv::Vec4f>& columnSum, std::vector<cv::Vec4f>& colour)
    {
        const int width = plane.width, height = plane.height;
        std::fill(columnSum.begin(), columnSum.end(), cv::Vec4f(0.f, 0.f, 0.f, 0.f));
        for (int y = y0; y < y1; ++y) {
            const float weight
                = 1.f + (y == 0 ? s.topCopies : 0.f) + (y == height - 1 ? s.bottomCopies : 0.f);
            const cv::Vec4f* p = plane.row(y);
            for (int x = 0; x < width; ++x)
                columnSum[static_cast<std::size_t>(x)] += weight * p[x];
        }
        for (int x = 0; x < width;) {
            const int cell = s.cellOfColumn[static_cast<std::size_t>(x)];
            Sum sum = Sum::all(0);
            for (; x < width && s.cellOfColumn[static_cast<std::size_t>(x)] == cell; ++x)
                sum += static_cast<double>(s.columnWeight[static_cast<std::size_t>(x)])
                    * toSum(columnSum[static_cast<std::size_t>(x)]);
            colour[static_cast<std::size_t>(cell)] = cellColour(sum);
        }
    }

    void paintBand(const Plane& plane, const SquareLayout& s, int y0, int y1,
        const CellBytes& colour, cv::Mat& out)
    {
        for (int y = y0; y < y1; ++y) {
            const cv::Vec4f* p = plane.row(y);
            auto* o = out.ptr<cv::Vec4b>(y);
            for (int x = 0; x < plane.width; ++x)
                o[x] = colour.on(
                    static_cast<std::size_t>(s.cellOfColumn[static_cast<std::size_t>(x)]), p[x][3]);
        }
    }

} // namespace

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
    const SquareLayout squares = layOutSquares(plane, centreOf(in), side);
    cv::Mat out(image.pixels().size(), CV_8UC4);
    const int bands = static_cast<int>(squares.bandStart.size()) - 1;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        std::vector<cv::Vec4f> columnSum(static_cast<std::size_t>(plane.width));
        std::vector<cv::Vec4f> colour(static_cast<std::size_t>(squares.columns));
        CellBytes bytes;
        for (int band = range.start; band < range.end; ++band) {
            const int y0 = squares.bandStart[static_cast<std::size_t>(band)];
            const int y1 = squares.bandStart[static_cast<std::size_t>(band) + 1];
            bandColours(plane, squares, y0, y1, columnSum, colour);
            bytes.setColours(colour);
            paintBand(plane, squares, y0, y1, bytes, out);
        }
    });
    return image.withBitmap(out);
}

} // namespace engine::filters::mosaic
