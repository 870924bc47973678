// The fast guided filter that enlarges the automatic mask: against a plain per-pixel guided filter,
// on flat masks, and on an edge that the small raster cannot place.
#include "engine/GuidedFilter.h"

#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// The guided filter of He et al. written out per pixel: window means with mirrored edges, the
// line p ≈ a·I + b of each window, and a and b averaged over the windows covering the pixel.
cv::Mat naiveGuidedFilter(const cv::Mat& mask, const cv::Mat& guide, int r, double eps)
{
    cv::Mat gray;
    cv::cvtColor(guide, gray, cv::COLOR_BGRA2GRAY);
    const int w = mask.cols, h = mask.rows;
    const auto mirror = [](int i, int n) { // cv::BORDER_REFLECT: fedcba|abcdef|fedcba
        while (i < 0 || i >= n)
            i = i < 0 ? -i - 1 : 2 * n - i - 1;
        return i;
    };
    const auto I = [&](int x, int y) { return gray.at<uchar>(mirror(y, h), mirror(x, w)) / 255.0; };
    const auto P = [&](int x, int y) { return mask.at<uchar>(mirror(y, h), mirror(x, w)) / 255.0; };
    const auto windowLine = [&](int cx, int cy) {
        double si = 0, sp = 0, sii = 0, sip = 0;
        const double n = (2 * r + 1) * (2 * r + 1);
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x) {
                si += I(x, y), sp += P(x, y), sii += I(x, y) * I(x, y), sip += I(x, y) * P(x, y);
            }
        const double mi = si / n, mp = sp / n;
        const double a = (sip / n - mi * mp) / (sii / n - mi * mi + eps);
        return std::pair { a, mp - a * mi };
    };
    cv::Mat a(h, w, CV_64F), b(h, w, CV_64F);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::tie(a.at<double>(y, x), b.at<double>(y, x)) = windowLine(x, y);
    cv::Mat out(h, w, CV_8U);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double ma = 0, mb = 0;
            for (int v = y - r; v <= y + r; ++v)
                for (int u = x - r; u <= x + r; ++u) {
                    ma += a.at<double>(mirror(v, h), mirror(u, w));
                    mb += b.at<double>(mirror(v, h), mirror(u, w));
                }
            const double n = (2 * r + 1) * (2 * r + 1);
            out.at<uchar>(y, x) = cv::saturate_cast<uchar>(255.0 * (ma / n * I(x, y) + mb / n));
        }
    return out;
}

cv::Mat greenOf(const engine::Picture& p)
{
    cv::Mat green;
    cv::extractChannel(p.pixels(), green, 1);
    return green;
}

} // namespace

TEST(GuidedFilter, AtTheMasksOwnSizeItIsThePlainGuidedFilter)
{
    const engine::Picture guide = test::noisePicture(23, 17, 7);
    const cv::Mat mask = greenOf(test::noisePicture(23, 17, 8));
    for (const auto& [radius, eps] :
        { std::pair { 1, 1e-3 }, std::pair { 3, 1e-2 }, std::pair { 4, 1e-4 } }) {
        SCOPED_TRACE(radius);
        const cv::Mat fast
            = engine::guidedUpscale(mask, guide.pixels(), guide.pixels(), radius, eps);
        EXPECT_LE(
            test::maxDifference(fast, naiveGuidedFilter(mask, guide.pixels(), radius, eps)), 1.0);
    }
}

TEST(GuidedFilter, FlatMasksStayExactlyFlat)
{
    const engine::Picture small = test::noisePicture(40, 30);
    const engine::Picture large = test::noisePicture(130, 97);
    for (const uchar value : { 0, 255 }) {
        const cv::Mat mask(30, 40, CV_8U, cv::Scalar(value));
        const cv::Mat out = engine::guidedUpscale(mask, small.pixels(), large.pixels(), 4, 1e-3);
        ASSERT_EQ(out.size(), cv::Size(130, 97));
        EXPECT_EQ(test::maxDifference(out, cv::Mat(97, 130, CV_8U, cv::Scalar(value))), 0.0)
            << int(value);
    }
}

TEST(GuidedFilter, TheEnlargedEdgeFollowsThePhotosEdgeWhereStretchingBlursIt)
{
    // A photo dark left of x = 203 and bright from there, and its mask: the bright side. At a
    // quarter of the size the edge falls inside a pixel, so the small mask holds a grey column.
    const engine::Picture photo = test::makePicture(400, 60,
        [](int x, int) { return x < 203 ? cv::Vec3b(40, 50, 60) : cv::Vec3b(200, 210, 220); });
    cv::Mat small;
    cv::resize(photo.pixels(), small, cv::Size(100, 15), 0, 0, cv::INTER_AREA);
    cv::Mat mask;
    cv::cvtColor(small, mask, cv::COLOR_BGRA2GRAY);
    cv::normalize(mask, mask, 0, 255, cv::NORM_MINMAX); // dark 0, bright 255, the edge grey

    const cv::Mat guided = engine::guidedUpscale(mask, small, photo.pixels(), 4, 1e-4);
    cv::Mat stretched;
    cv::resize(mask, stretched, photo.pixels().size(), 0, 0, cv::INTER_LINEAR);

    const auto between = [](const cv::Mat& m) { // pixels of the middle row neither 0 nor 255 (±8)
        int n = 0;
        for (int x = 0; x < m.cols; ++x)
            n += m.at<uchar>(30, x) > 8 && m.at<uchar>(30, x) < 247;
        return n;
    };
    EXPECT_GE(between(stretched), 4);
    EXPECT_LE(between(guided), 1);
    EXPECT_LE(guided.at<uchar>(30, 202), 8);
    EXPECT_GE(guided.at<uchar>(30, 203), 247);
}
