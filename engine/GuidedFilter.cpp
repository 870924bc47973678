#include "engine/GuidedFilter.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace engine {
namespace {

    // One output sample of a linear stretch: the two source samples and the weight of the second.
    struct Tap {
        int first;
        int second;
        float weight;
    };

    // The taps of stretching `from` samples to `to` as cv::resize does with INTER_LINEAR: sample
    // centres aligned, the ends held.
    std::vector<Tap> stretchTaps(int from, int to)
    {
        std::vector<Tap> taps(static_cast<std::size_t>(to));
        const double ratio = static_cast<double>(from) / to;
        for (int i = 0; i < to; ++i) {
            const double at = std::clamp((i + 0.5) * ratio - 0.5, 0.0, from - 1.0);
            const int first = static_cast<int>(at);
            taps[static_cast<std::size_t>(i)]
                = { first, std::min(first + 1, from - 1), static_cast<float>(at - first) };
        }
        return taps;
    }

    cv::Mat gray(const cv::Mat& bgra)
    {
        cv::Mat out;
        cv::cvtColor(bgra, out, cv::COLOR_BGRA2GRAY);
        return out;
    }

} // namespace

cv::Mat guidedUpscale(
    const cv::Mat& mask, const cv::Mat& smallGuide, const cv::Mat& guide, int radius, double eps)
{
    CV_Assert(mask.type() == CV_8UC1 && smallGuide.type() == CV_8UC4 && guide.type() == CV_8UC4
        && smallGuide.size() == mask.size() && radius >= 0 && eps > 0);
    const cv::Size window(2 * radius + 1, 2 * radius + 1);
    const auto mean = [&](const cv::Mat& m) {
        cv::Mat out;
        cv::boxFilter(m, out, CV_32F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
        return out;
    };

    // The coefficients on the small raster: per window, the least-squares line p ≈ a·I + b of
    // the mask p against the luminance I, kept from fitting noise by eps; then averaged over the
    // windows covering each pixel.
    cv::Mat I, p;
    gray(smallGuide).convertTo(I, CV_32F, 1.0 / 255.0);
    mask.convertTo(p, CV_32F, 1.0 / 255.0);
    const cv::Mat meanI = mean(I), meanP = mean(p);
    const cv::Mat varI = mean(I.mul(I)) - meanI.mul(meanI);
    const cv::Mat covIp = mean(I.mul(p)) - meanI.mul(meanP);
    const cv::Mat slope = covIp / (varI + eps);
    const cv::Mat slopes = mean(slope), offsets = mean(meanP - slope.mul(meanI));

    // On the photo's raster, a band of rows at a time: the coefficients stretched linearly and
    // applied to the photo's own luminance. No whole-photo buffer but the result.
    const std::vector<Tap> columns = stretchTaps(mask.cols, guide.cols);
    const std::vector<Tap> rows = stretchTaps(mask.rows, guide.rows);
    // One row of coefficients stretched across the photo's width.
    const auto widen = [&](const cv::Mat& coefficients, int row, std::vector<float>& wide) {
        const float* c = coefficients.ptr<float>(row);
        for (std::size_t x = 0; x < columns.size(); ++x)
            wide[x] = c[columns[x].first]
                + columns[x].weight * (c[columns[x].second] - c[columns[x].first]);
    };
    cv::Mat out(guide.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, guide.rows), [&](const cv::Range& band) {
        const cv::Mat luminance = gray(guide.rowRange(band.start, band.end));
        std::vector<float> a0(columns.size()), a1(a0.size()), b0(a0.size()), b1(a0.size());
        int widened = -1; // the small row a0 and b0 hold
        for (int y = band.start; y < band.end; ++y) {
            const Tap& ty = rows[static_cast<std::size_t>(y)];
            if (ty.first != widened) {
                widen(slopes, ty.first, a0), widen(slopes, ty.second, a1);
                widen(offsets, ty.first, b0), widen(offsets, ty.second, b1);
                widened = ty.first;
            }
            const float w = ty.weight;
            const uchar* g = luminance.ptr<uchar>(y - band.start);
            uchar* q = out.ptr<uchar>(y);
            for (std::size_t x = 0; x < a0.size(); ++x) {
                const float a = a0[x] + w * (a1[x] - a0[x]);
                const float b = b0[x] + w * (b1[x] - b0[x]);
                q[x] = cv::saturate_cast<uchar>(a * g[x] + 255.f * b);
            }
        }
    });
    return out;
}

} // namespace engine
