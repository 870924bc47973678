// CIBoxBlur: the mean over a square, by exact running sums.
#include "engine/filters/Renderers.h"
#include "engine/filters/blur/BlurSupport.h"

namespace engine::filters::blur {
namespace {

    // One output row of the mean over the (2h + 1)² square from the column sums of its rows: the
    // sums read through the edges, then a running sum along the row.
    void boxRow(const std::vector<float>& columns, bool replicate, int h, float* out,
        std::vector<float>& line)
    {
        const int width = static_cast<int>(columns.size()) / kCh, n = 2 * h + 1;
        const double norm = 1.0 / (static_cast<double>(n) * n);
        const cv::Mat sumsRow(1, width, CV_32FC4, const_cast<float*>(columns.data()));
        Source(sumsRow, replicate).span(0, -h, width + 2 * h, line.data());
        double run[kCh] = { 0, 0, 0, 0 };
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < kCh; ++c)
                run[c] += line[static_cast<std::size_t>(i * kCh + c)];
        for (int x = 0;; ++x) {
            for (int c = 0; c < kCh; ++c)
                out[x * kCh + c] = static_cast<float>(run[c] * norm);
            if (x + 1 == width)
                break;
            for (int c = 0; c < kCh; ++c)
                run[c] += static_cast<double>(line[static_cast<std::size_t>((x + n) * kCh + c)])
                    - line[static_cast<std::size_t>(x * kCh + c)];
        }
    }

    // The mean over the (2h + 1)² square: running column sums down a band of rows, then running
    // sums along each row, in one pass.
    cv::Mat boxMean(const Source& src, int h)
    {
        const int width = src.width();
        cv::Mat out(src.height(), width, CV_32FC4);
        const auto band = [&](int y0, int y1) {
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
                boxRow(columns, src.replicates(), h, out.ptr<float>(y), line);
            }
        };
        inBands(src.height(), band, 2 * std::max(1, cv::getNumThreads()));
        return out;
    }

} // namespace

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

} // namespace engine::filters::blur
