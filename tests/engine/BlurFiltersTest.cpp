// The six blurs against plain per-pixel references of what each computes, on a full-size test
// card of 1-pixel lines and hard edges and on a small real photo, in linear light; their kernels
// from an impulse; and the edge and geometry rules they share.
#include "engine/filters/FilterService.h"
#include "engine/filters/LinearLight.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace engine::filters;
using Inputs = test::FilterInputList;

// A 96 × 72 piece of the real photo in linear light, edges replicated as the session clamps them.
const cv::Mat& smallPhoto()
{
    static const cv::Mat linear = [] {
        cv::Mat small;
        cv::resize(test::photo1024x768().pixels(), small, { 96, 72 }, 0, 0, cv::INTER_AREA);
        return decodeToLinear(small);
    }();
    return linear;
}

cv::Mat render(std::string_view name, const cv::Mat& linear, const Inputs& inputs)
{
    const cv::Mat out = test::renderFilter(name, FilterImage(linear, EdgeMode::Replicate), inputs);
    EXPECT_EQ(out.size(), linear.size()) << name;
    return out;
}

// Differences in sRGB levels, as a user sees them.
double levelsApart(const cv::Mat& a, const cv::Mat& b)
{
    return test::maxDifference(encodeFromLinear(a), encodeFromLinear(b));
}

// ---- Plain references: one loop over each formula -------------------------------------------

cv::Vec4f clampedBilinear(const cv::Mat& m, double x, double y)
{
    x = std::clamp(x, 0.0, m.cols - 1.0);
    y = std::clamp(y, 0.0, m.rows - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
    const auto ax = static_cast<float>(x - x0), ay = static_cast<float>(y - y0);
    const cv::Vec4f top = m.at<cv::Vec4f>(y0, x0) * (1 - ax) + m.at<cv::Vec4f>(y0, x1) * ax;
    const cv::Vec4f bottom = m.at<cv::Vec4f>(y1, x0) * (1 - ax) + m.at<cv::Vec4f>(y1, x1) * ax;
    return top * (1 - ay) + bottom * ay;
}

// Any 2-D kernel over the replicated picture.
cv::Mat convolved(const cv::Mat& linear, const cv::Mat& kernel)
{
    cv::Mat out;
    cv::filter2D(
        linear, out, CV_32F, kernel / cv::sum(kernel)[0], { -1, -1 }, 0, cv::BORDER_REPLICATE);
    return out;
}

cv::Mat gaussianKernel(double sigma)
{
    const int reach = static_cast<int>(std::ceil(3 * sigma));
    const cv::Mat g = cv::getGaussianKernel(2 * reach + 1, sigma, CV_64F);
    return g * g.t();
}

// A radial kernel: each tap weighted by `weight(distance)`, taken at `points` × `points` spots of
// its pixel and averaged (1: at the tap's centre).
template <class Weight> cv::Mat radialKernel(double reach, int points, Weight weight)
{
    const int r = static_cast<int>(std::ceil(reach)) + 1;
    cv::Mat k(2 * r + 1, 2 * r + 1, CV_64F);
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            double sum = 0;
            for (int sy = 0; sy < points; ++sy)
                for (int sx = 0; sx < points; ++sx)
                    sum += weight(
                        std::hypot(dx - 0.5 + (sx + 0.5) / points, dy - 0.5 + (sy + 0.5) / points));
            k.at<double>(dy + r, dx + r) = sum / (points * points);
        }
    return k;
}

cv::Mat discReference(const cv::Mat& linear, double radius)
{
    return convolved(
        linear, radialKernel(radius, 8, [radius](double d) { return d <= radius ? 1.0 : 0.0; }));
}

// A Gaussian smear along the raster direction (cos θ, −sin θ), σ = radius, cut at ±2.5σ, with
// samples at most a pixel apart.
cv::Vec4d motionAt(const cv::Mat& linear, int x, int y, double radius, double angle)
{
    const double ux = std::cos(angle), uy = -std::sin(angle), cut = 2.5 * radius;
    const int steps = static_cast<int>(std::ceil(cut));
    cv::Vec4d sum;
    double total = 0;
    for (int i = -steps; i <= steps; ++i) {
        const double t = cut * i / steps, w = std::exp(-0.5 * t * t / (radius * radius));
        sum += cv::Vec4d(clampedBilinear(linear, x + t * ux, y + t * uy)) * w;
        total += w;
    }
    return sum / total;
}

cv::Mat motionReference(const cv::Mat& linear, double radius, double angle)
{
    cv::Mat out(linear.size(), CV_32FC4);
    for (int y = 0; y < linear.rows; ++y)
        for (int x = 0; x < linear.cols; ++x)
            out.at<cv::Vec4f>(y, x) = cv::Vec4f(motionAt(linear, x, y, radius, angle));
    return out;
}

// Each pixel averages the picture along the segment towards the centre, amount/67 of the way.
cv::Mat zoomReference(const cv::Mat& linear, Vec2 centre, double amount)
{
    const double k = std::min(amount / 67, 1.0);
    const double cx = centre.x - 0.5, cy = linear.rows - centre.y - 0.5; // pixel-index space
    cv::Mat out(linear.size(), CV_32FC4);
    for (int y = 0; y < linear.rows; ++y)
        for (int x = 0; x < linear.cols; ++x) {
            const double dx = x - cx, dy = y - cy;
            const int n
                = std::max(1, static_cast<int>(std::ceil(std::abs(k) * std::hypot(dx, dy))));
            cv::Vec4d sum;
            for (int i = 0; i < n; ++i) {
                const double s = 1 - k * (i + 0.5) / n;
                sum += cv::Vec4d(clampedBilinear(linear, cx + dx * s, cy + dy * s));
            }
            out.at<cv::Vec4f>(y, x) = cv::Vec4f(sum / n);
        }
    return out;
}

// ---- Against the references -------------------------------------------------------------------

struct ReferenceCase {
    std::string label;
    std::string_view filter;
    Inputs inputs;
    std::function<cv::Mat(const cv::Mat&)> reference;
    // Fast methods that work on a reduced copy or resample the picture miss the formula by a few
    // levels at the sharpest edges and by well under a level on average; exact ones by rounding.
    bool approximate;

    friend void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.label; }
};

class AgainstReference : public testing::TestWithParam<ReferenceCase> { };

TEST_P(AgainstReference, AgreesWithThePlainFormula)
{
    const ReferenceCase& c = GetParam();
    const cv::Mat out = render(c.filter, smallPhoto(), c.inputs);
    const cv::Mat expected = encodeFromLinear(c.reference(smallPhoto())),
                  got = encodeFromLinear(out);
    EXPECT_LE(test::maxDifference(got, expected), c.approximate ? 10 : 1);
    EXPECT_LE(test::meanDifference(got, expected), c.approximate ? 0.6 : 0.1);
}

const Vec2 kInsideCentre { 40, 30 };

INSTANTIATE_TEST_SUITE_P(Blurs, AgainstReference,
    testing::Values(
        ReferenceCase { "GaussianSmall", "CIGaussianBlur", { { kCIInputRadiusKey, 1.5 } },
            [](const cv::Mat& m) { return convolved(m, gaussianKernel(1.5)); }, false },
        ReferenceCase { "GaussianWide", "CIGaussianBlur", { { kCIInputRadiusKey, 12.0 } },
            [](const cv::Mat& m) { return convolved(m, gaussianKernel(12)); }, true },
        ReferenceCase { "Box5", "CIBoxBlur", { { kCIInputRadiusKey, 5.0 } },
            [](const cv::Mat& m) { return convolved(m, cv::Mat::ones(5, 5, CV_64F)); }, false },
        ReferenceCase { "Box40Is39Wide", "CIBoxBlur", { { kCIInputRadiusKey, 40.0 } },
            [](const cv::Mat& m) { return convolved(m, cv::Mat::ones(39, 39, CV_64F)); }, false },
        ReferenceCase { "DiscSmall", "CIDiscBlur", { { kCIInputRadiusKey, 2.5 } },
            [](const cv::Mat& m) { return discReference(m, 2.5); }, false },
        ReferenceCase { "DiscWide", "CIDiscBlur", { { kCIInputRadiusKey, 15.0 } },
            [](const cv::Mat& m) { return discReference(m, 15); }, true },
        // The session's bokeh values give a disc whose rim fades over three pixels.
        ReferenceCase { "BokehAsTheSessionSetsIt", "CIBokehBlur",
            { { kCIInputRadiusKey, 10.0 }, { kCIInputRingAmountKey, 100.0 },
                { kCIInputRingSizeKey, 100.0 }, { kCIInputSoftnessKey, 1.0 } },
            [](const cv::Mat& m) {
                return convolved(m, radialKernel(10, 4, [](double d) {
                    return std::clamp((10 - d) / 3, 0.0, 1.0);
                }));
            },
            true },
        ReferenceCase { "MotionSmall", "CIMotionBlur",
            { { kCIInputRadiusKey, 2.0 }, { kCIInputAngleKey, 1.5 } },
            [](const cv::Mat& m) { return motionReference(m, 2, 1.5); }, false },
        ReferenceCase { "MotionWideOblique", "CIMotionBlur",
            { { kCIInputRadiusKey, 9.0 }, { kCIInputAngleKey, 0.6 } },
            [](const cv::Mat& m) { return motionReference(m, 9, 0.6); }, true },
        ReferenceCase { "ZoomShort", "CIZoomBlur",
            { { kCIInputCenterKey, kInsideCentre }, { kCIInputAmountKey, 5.0 } },
            [](const cv::Mat& m) { return zoomReference(m, kInsideCentre, 5); }, false },
        ReferenceCase { "ZoomLong", "CIZoomBlur",
            { { kCIInputCenterKey, kInsideCentre }, { kCIInputAmountKey, 50.0 } },
            [](const cv::Mat& m) { return zoomReference(m, kInsideCentre, 50); }, true },
        ReferenceCase { "ZoomFromFarOutside", "CIZoomBlur",
            { { kCIInputCenterKey, Vec2 { 512, 384 } }, { kCIInputAmountKey, 25.0 } },
            [](const cv::Mat& m) {
                return zoomReference(m, { 512, 384 }, 25);
            },
            true }),
    [](const testing::TestParamInfo<ReferenceCase>& p) { return p.param.label; });

// ---- Against the references at full size ----------------------------------------------------
//
// The session renders 1024 × 768 pictures, and a fast path's faults show on sharp detail at full
// resolution: 1-pixel lines smeared sideways, hard edges moved. The test card has both, with a
// piece of the real photo; the plain references are worked out on windows of it (the whole card
// would take minutes), at the corners, around the centre, on edges, lines and the photo.

constexpr int kWindow = 32;

const std::vector<cv::Point> kWindowCorners = { { 0, 0 }, { 992, 736 }, { 496, 368 }, { 104, 414 },
    { 464, 564 }, { 200, 120 }, { 760, 180 }, { 700, 520 }, { 0, 600 } };

// Mid-grey ground, a white and a black block, the photo in the lower right, and through the
// middle of every window 1-pixel lines at six angles, the motion blur's direction and the ray to
// the centre among them, alternately white and black.
const cv::Mat& testCard()
{
    static const cv::Mat linear = [] {
        cv::Mat card(768, 1024, CV_8UC4, cv::Scalar(118, 118, 118, 255));
        test::photo1024x768()
            .pixels()(cv::Rect(640, 384, 384, 384))
            .copyTo(card(cv::Rect(640, 384, 384, 384)));
        card(cv::Rect(120, 430, 200, 150)).setTo(cv::Scalar(255, 255, 255, 255));
        card(cv::Rect(330, 430, 150, 150)).setTo(cv::Scalar(0, 0, 0, 255));
        card(cv::Rect(40, 250, 60, 120)).setTo(cv::Scalar(40, 60, 230, 255));
        int drawn = 0;
        for (const cv::Point& corner : kWindowCorners) {
            const cv::Point2d middle(corner.x + kWindow / 2, corner.y + kWindow / 2);
            const double toCentre = std::atan2(-(384 - middle.y), 512 - middle.x);
            for (double angle : { 0.0, 0.52, 1.5, std::numbers::pi / 2, 2.36, toCentre }) {
                const cv::Point2d u(std::cos(angle), -std::sin(angle)); // raster y points down
                const cv::Scalar colour
                    = drawn++ % 2 ? cv::Scalar(0, 0, 0, 255) : cv::Scalar(255, 255, 255, 255);
                cv::line(card, middle - 2000 * u, middle + 2000 * u, colour, 1, cv::LINE_AA);
            }
        }
        return decodeToLinear(card);
    }();
    return linear;
}

cv::Vec4d clampedPixel(const cv::Mat& m, int x, int y)
{
    return m.at<cv::Vec4f>(std::clamp(y, 0, m.rows - 1), std::clamp(x, 0, m.cols - 1));
}

// The reference of one window: `at(x, y)` for each of its pixels.
template <class At> cv::Mat overWindow(cv::Rect window, At&& at)
{
    cv::Mat out(window.size(), CV_32FC4);
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x)
            out.at<cv::Vec4f>(y, x) = cv::Vec4f(at(window.x + x, window.y + y));
    return out;
}

// Σ w(dx, dy)·in(x + dx, y + dy) over a kernel of odd sides, normalised, edges replicated.
cv::Mat kernelOverWindow(const cv::Mat& linear, cv::Rect window, const cv::Mat& kernel)
{
    const double total = cv::sum(kernel)[0];
    const int rx = kernel.cols / 2, ry = kernel.rows / 2;
    return overWindow(window, [&](int x, int y) {
        cv::Vec4d sum;
        for (int dy = -ry; dy <= ry; ++dy)
            for (int dx = -rx; dx <= rx; ++dx)
                if (const double w = kernel.at<double>(dy + ry, dx + rx); w != 0)
                    sum += clampedPixel(linear, x + dx, y + dy) * w;
        return sum / total;
    });
}

// The Gaussian cut at ±⌈3σ⌉, one axis after the other.
cv::Mat gaussianOverWindow(const cv::Mat& linear, cv::Rect window, double sigma)
{
    const int reach = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> g;
    double total = 0;
    for (int k = -reach; k <= reach; ++k)
        total += g.emplace_back(std::exp(-0.5 * k * k / (sigma * sigma)));
    cv::Mat across(window.height + 2 * reach, window.width, CV_64FC4);
    for (int y = 0; y < across.rows; ++y)
        for (int x = 0; x < window.width; ++x) {
            cv::Vec4d sum;
            for (int k = -reach; k <= reach; ++k)
                sum += clampedPixel(linear, window.x + x + k, window.y + y - reach)
                    * g[static_cast<std::size_t>(k + reach)];
            across.at<cv::Vec4d>(y, x) = sum / total;
        }
    return overWindow(window, [&](int x, int y) {
        cv::Vec4d sum;
        for (int k = -reach; k <= reach; ++k)
            sum += across.at<cv::Vec4d>(y - window.y + k + reach, x - window.x)
                * g[static_cast<std::size_t>(k + reach)];
        return sum / total;
    });
}

// The disc's taps weigh the part of their pixel inside it (16 × 16 points per pixel).
cv::Mat discKernel(double radius)
{
    return radialKernel(radius, 16, [radius](double d) { return d <= radius ? 1.0 : 0.0; });
}

// The session's bokeh: each tap weighs clamp((R − ρ)/3, 0, 1) at its distance ρ (the ring covers
// the whole disc, so it only scales the weights).
cv::Mat bokehKernel(double radius)
{
    return radialKernel(
        radius, 1, [radius](double d) { return std::clamp((radius - d) / 3, 0.0, 1.0); });
}

cv::Vec4d zoomAt(const cv::Mat& linear, int x, int y, Vec2 centre, double amount)
{
    const double k = std::min(amount / 67, 1.0);
    const double cx = centre.x - 0.5, cy = linear.rows - centre.y - 0.5; // pixel-index space
    const double dx = x - cx, dy = y - cy;
    const int n = std::max(1, static_cast<int>(std::ceil(std::abs(k) * std::hypot(dx, dy))));
    cv::Vec4d sum;
    for (int i = 0; i < n; ++i) {
        const double s = 1 - k * (i + 0.5) / n;
        sum += cv::Vec4d(clampedBilinear(linear, cx + dx * s, cy + dy * s));
    }
    return sum / n;
}

struct FullSizeCase {
    std::string label;
    std::string_view filter;
    Inputs inputs;
    std::function<cv::Mat(const cv::Mat&, cv::Rect)> reference;
    // The largest and the mean difference allowed, in levels.
    double worst = 3, mean = 0.5;

    friend void PrintTo(const FullSizeCase& c, std::ostream* os) { *os << c.label; }
};

class AgainstReferenceAtFullSize : public testing::TestWithParam<FullSizeCase> { };

TEST_P(AgainstReferenceAtFullSize, StaysWithinAFewLevelsOfThePlainFormula)
{
    const FullSizeCase& c = GetParam();
    const cv::Mat out = render(c.filter, testCard(), c.inputs);
    for (const cv::Point& corner : kWindowCorners) {
        const cv::Rect window(corner, cv::Size(kWindow, kWindow));
        const cv::Mat expected = encodeFromLinear(c.reference(testCard(), window)),
                      got = encodeFromLinear(out(window));
        EXPECT_LE(test::maxDifference(got, expected), c.worst) << "window at " << corner;
        EXPECT_LE(test::meanDifference(got, expected), c.mean) << "window at " << corner;
    }
}

// The session's centre, the middle of the picture.
const Vec2 kSessionCentre { 512, 384 };

// The zoom's long streaks are read from integrals along rays up to a pixel apart, each taken by
// the trapezoid from one grid line it crosses to the next. Two things part them from the formula
// on this card: a pixel between two rays gets their mean, so an edge or a line nearly along a
// ray is read from beside it; and the trapezoid misses the bend the bilinear picture makes
// between two grid lines, which a line crossing the ray obliquely shows. Together up to 31
// levels. Rays four times as dense and Simpson's rule between the lines bring it to 11 / 5 / 2 /
// 3 at 2 / 5 / 25 / 50, for three times the zoom's time (measured, not kept). The formula itself
// moves by up to 9 levels from the same streak sampled eight times as densely.
constexpr double kZoomWorst = 31, kZoomMean = 1.5;
// Gaussians of σ 4 to 6 run on cells of 2 × 2 pixels, whose enlargement is up to 4 levels off in
// the picture's corner (0.9 on average there); the direct kernel there costs three times as much
// at the slider's first values.
constexpr double kSmallCellsWorst = 4, kSmallCellsMean = 0.9;

std::vector<FullSizeCase> sessionCases()
{
    std::vector<FullSizeCase> cases;
    for (int x : { 2, 5, 25, 50 }) {
        const std::string at = std::to_string(x);
        const double r = x;
        const int side = 2 * ((x - 1) / 2) + 1;
        const bool smallCells = x >= 4 && x < 6;
        cases.push_back({ "Gaussian" + at, "CIGaussianBlur", { { kCIInputRadiusKey, r } },
            [r](const cv::Mat& m, cv::Rect w) { return gaussianOverWindow(m, w, r); },
            smallCells ? kSmallCellsWorst : 3, smallCells ? kSmallCellsMean : 0.5 });
        cases.push_back({ "Box" + at, "CIBoxBlur", { { kCIInputRadiusKey, r } },
            [side](const cv::Mat& m, cv::Rect w) {
                return kernelOverWindow(m, w, cv::Mat::ones(side, side, CV_64F));
            } });
        cases.push_back({ "Disc" + at, "CIDiscBlur", { { kCIInputRadiusKey, r } },
            [r](const cv::Mat& m, cv::Rect w) { return kernelOverWindow(m, w, discKernel(r)); } });
        cases.push_back({ "Bokeh" + at, "CIBokehBlur",
            { { kCIInputRadiusKey, r }, { kCIInputRingAmountKey, 100.0 },
                { kCIInputRingSizeKey, 100.0 }, { kCIInputSoftnessKey, 1.0 } },
            [r](const cv::Mat& m, cv::Rect w) { return kernelOverWindow(m, w, bokehKernel(r)); } });
        cases.push_back({ "Motion" + at, "CIMotionBlur",
            { { kCIInputRadiusKey, r }, { kCIInputAngleKey, 1.5 } },
            [r](const cv::Mat& m, cv::Rect w) {
                return overWindow(w, [&](int px, int py) { return motionAt(m, px, py, r, 1.5); });
            } });
        cases.push_back({ "Zoom" + at, "CIZoomBlur",
            { { kCIInputCenterKey, kSessionCentre }, { kCIInputAmountKey, r } },
            [r](const cv::Mat& m, cv::Rect w) {
                return overWindow(
                    w, [&](int px, int py) { return zoomAt(m, px, py, kSessionCentre, r); });
            },
            kZoomWorst, kZoomMean });
    }
    // Beyond the session's values: an oblique motion, and a zoom towards a centre off the middle.
    // Along an oblique direction a wide smear reads each row twice where its own samples are a
    // pixel apart; the formula itself moves by 3 levels with one sample more.
    cases.push_back({ "MotionOblique12", "CIMotionBlur",
        { { kCIInputRadiusKey, 12.0 }, { kCIInputAngleKey, 0.6 } },
        [](const cv::Mat& m, cv::Rect w) {
            return overWindow(w, [&](int px, int py) { return motionAt(m, px, py, 12, 0.6); });
        },
        6, 0.7 });
    cases.push_back({ "ZoomOffCentre30", "CIZoomBlur",
        { { kCIInputCenterKey, Vec2 { 300, 600 } }, { kCIInputAmountKey, 30.0 } },
        [](const cv::Mat& m, cv::Rect w) {
            return overWindow(w, [&](int px, int py) {
                return zoomAt(m, px, py, { 300, 600 }, 30);
            });
        },
        kZoomWorst, kZoomMean });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Blurs, AgainstReferenceAtFullSize, testing::ValuesIn(sessionCases()),
    [](const testing::TestParamInfo<FullSizeCase>& p) { return p.param.label; });

// ---- Identity ----------------------------------------------------------------------------------

TEST(Blurs, ZeroAndTheSmallestValuesGiveThePictureBackExactly)
{
    const std::vector<std::pair<std::string_view, Inputs>> identities = {
        { "CIGaussianBlur", { { kCIInputRadiusKey, 0.0 } } },
        { "CIBoxBlur", { { kCIInputRadiusKey, 0.0 } } },
        { "CIBoxBlur", { { kCIInputRadiusKey, 2.0 } } },
        { "CIDiscBlur", { { kCIInputRadiusKey, 0.0 } } },
        { "CIBokehBlur",
            { { kCIInputRadiusKey, 0.0 }, { kCIInputRingAmountKey, 100.0 },
                { kCIInputRingSizeKey, 100.0 } } },
        { "CIMotionBlur", { { kCIInputRadiusKey, 0.0 }, { kCIInputAngleKey, 1.5 } } },
        { "CIZoomBlur", { { kCIInputAmountKey, 0.0 }, { kCIInputCenterKey, Vec2 { -500, 900 } } } },
    };
    for (const auto& [name, inputs] : identities)
        EXPECT_EQ(cv::norm(render(name, smallPhoto(), inputs), smallPhoto(), cv::NORM_INF), 0)
            << name;
}

// ---- Kernels from an impulse -------------------------------------------------------------------

cv::Mat impulse(int size)
{
    cv::Mat m(size, size, CV_32FC4, cv::Scalar::all(0));
    m.at<cv::Vec4f>(size / 2, size / 2) = { 1, 1, 1, 1 };
    return m;
}

// The response's spread: its covariance about its centre of mass, from the first channel.
cv::Matx22d covariance(const cv::Mat& response)
{
    cv::Mat channel;
    cv::extractChannel(response, channel, 0);
    const cv::Moments m = cv::moments(channel);
    return { m.mu20 / m.m00, m.mu11 / m.m00, m.mu11 / m.m00, m.mu02 / m.m00 };
}

TEST(BlurKernels, GaussianSpreadsAsAGaussianCutAtThreeSigmas)
{
    for (double sigma : { 2.0, 8.0 }) {
        const cv::Matx22d c
            = covariance(render("CIGaussianBlur", impulse(81), { { kCIInputRadiusKey, sigma } }));
        EXPECT_NEAR(c(0, 0), 0.973 * sigma * sigma, 0.05 * sigma * sigma) << sigma;
        EXPECT_NEAR(c(1, 1), 0.973 * sigma * sigma, 0.05 * sigma * sigma) << sigma;
        EXPECT_NEAR(c(0, 1), 0, 0.01 * sigma * sigma) << sigma;
    }
}

TEST(BlurKernels, MotionSmearsAlongTheAngleMeasuredUpwards)
{
    const double radius = 6, angle = 1.5;
    const cv::Matx22d c = covariance(render("CIMotionBlur", impulse(81),
        { { kCIInputRadiusKey, radius }, { kCIInputAngleKey, angle } }));
    // The main axis of the spread, and the spread along it.
    const double theta = 0.5 * std::atan2(2 * c(0, 1), c(0, 0) - c(1, 1));
    const cv::Vec2d axis(std::cos(theta), std::sin(theta));
    const cv::Vec2d expected(std::cos(angle), -std::sin(angle)); // raster y points down
    EXPECT_GT(std::abs(axis.dot(expected)), 0.999);
    const double along = std::sqrt(axis.dot(c * axis));
    EXPECT_NEAR(along, 0.955 * radius, 0.05 * radius);
}

TEST(BlurKernels, BoxIsAFlatSquareOneNarrowerThanItsRadius)
{
    const cv::Mat box = render("CIBoxBlur", impulse(61), { { kCIInputRadiusKey, 40.0 } });
    cv::Mat channel;
    cv::extractChannel(box, channel, 0);
    EXPECT_EQ(cv::countNonZero(channel > 1e-7), 39 * 39);
    double lowest = 0, highest = 0;
    cv::minMaxLoc(channel(cv::Rect(11, 11, 39, 39)), &lowest, &highest);
    EXPECT_NEAR(lowest, highest, 1e-6);
}

// ---- Edges, means, geometry --------------------------------------------------------------------

const std::vector<std::pair<std::string_view, Inputs>> kWideBlurs = {
    { "CIGaussianBlur", { { kCIInputRadiusKey, 25.0 } } },
    { "CIBoxBlur", { { kCIInputRadiusKey, 25.0 } } },
    { "CIDiscBlur", { { kCIInputRadiusKey, 25.0 } } },
    { "CIBokehBlur",
        { { kCIInputRadiusKey, 25.0 }, { kCIInputRingAmountKey, 100.0 },
            { kCIInputRingSizeKey, 100.0 } } },
};

TEST(Blurs, EdgesAreReplicatedSoNothingDarkensAtTheBorder)
{
    // A picture that varies only across stays so: the top and bottom rows equal the middle ones.
    cv::Mat stripes(40, 90, CV_32FC4);
    for (int x = 0; x < stripes.cols; ++x)
        stripes.col(x).setTo(
            (x / 7) % 2 ? cv::Scalar(0.9, 0.9, 0.9, 1) : cv::Scalar(0.05, 0.05, 0.05, 1));
    for (const auto& [name, inputs] : kWideBlurs) {
        const cv::Mat out = render(name, stripes, inputs);
        const cv::Mat middle = out.row(out.rows / 2);
        EXPECT_LE(levelsApart(out.row(0), middle), 1) << name;
        EXPECT_LE(levelsApart(out.row(out.rows - 1), middle), 1) << name;
    }
}

TEST(Blurs, KeepTheMeanOfAPatternInsideAFrame)
{
    // Noise in the middle of a flat frame wider than any reach: the blur only moves light around.
    cv::Mat framed(160, 160, CV_32FC4, cv::Scalar(0.3, 0.3, 0.3, 1));
    cv::Mat noise(40, 40, CV_32FC4);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 1);
    noise.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) { p[3] = 1; });
    noise.copyTo(framed(cv::Rect(60, 60, 40, 40)));
    const double mean = cv::mean(framed)[0];
    auto cases = kWideBlurs;
    cases.push_back({ "CIMotionBlur", { { kCIInputRadiusKey, 10.0 }, { kCIInputAngleKey, 1.5 } } });
    for (const auto& [name, inputs] : cases)
        EXPECT_NEAR(cv::mean(render(name, framed, inputs))[0], mean, 0.002 * mean) << name;
}

TEST(Blurs, ZoomKeepsItsCentrePixelAndTheCentreIsMeasuredFromTheBottom)
{
    // Centre on the middle of raster pixel (20, 10), far from the middle row: that pixel stays
    // as it was, its mirror image across the middle row is smeared.
    const cv::Mat& photo = smallPhoto();
    const Vec2 centre { 20.5, photo.rows - 10.5 };
    const cv::Mat out = render(
        "CIZoomBlur", photo, { { kCIInputCenterKey, centre }, { kCIInputAmountKey, 50.0 } });
    EXPECT_EQ(out.at<cv::Vec4f>(10, 20), photo.at<cv::Vec4f>(10, 20));
    EXPECT_GT(
        cv::norm(out.at<cv::Vec4f>(photo.rows - 11, 20) - photo.at<cv::Vec4f>(photo.rows - 11, 20)),
        1e-3);
}

TEST(Blurs, ZoomAndMotionMixOnlyAlongTheirLines)
{
    // Colour that depends only on the angle around the centre is constant along every ray.
    const cv::Point2d c(48, 36);
    cv::Mat fan(72, 96, CV_32FC4);
    fan.forEach<cv::Vec4f>([&](cv::Vec4f& p, const int* pos) {
        const double a = std::atan2(pos[0] - c.y, pos[1] - c.x);
        const auto v = static_cast<float>(0.5 + 0.4 * std::sin(3 * a));
        p = { v, v, v, 1 };
    });
    const cv::Mat zoomed = render("CIZoomBlur", fan,
        { { kCIInputCenterKey, Vec2 { c.x + 0.5, 72 - c.y - 0.5 } }, { kCIInputAmountKey, 30.0 } });
    // Away from the centre, where the fan's pixels are nearly constant along the rays.
    cv::Mat ring(fan.size(), CV_8U, cv::Scalar(0));
    cv::circle(ring, c, 30, cv::Scalar(255), 8);
    cv::Mat diff, red;
    cv::absdiff(encodeFromLinear(zoomed), encodeFromLinear(fan), diff);
    cv::extractChannel(diff, red, 2);
    double worst = 0;
    cv::minMaxLoc(red, nullptr, &worst, nullptr, nullptr, ring);
    EXPECT_LE(worst, 3);

    // Stripes along the motion direction are left alone.
    const double angle = 0.4;
    cv::Mat bands(72, 96, CV_32FC4);
    bands.forEach<cv::Vec4f>([&](cv::Vec4f& p, const int* pos) {
        // Distance across the direction (cos θ, −sin θ) in raster space.
        const double across = pos[1] * std::sin(angle) + pos[0] * std::cos(angle);
        const auto v = static_cast<float>(0.5 + 0.4 * std::sin(across / 4));
        p = { v, v, v, 1 };
    });
    const cv::Mat smeared = render(
        "CIMotionBlur", bands, { { kCIInputRadiusKey, 8.0 }, { kCIInputAngleKey, angle } });
    EXPECT_LE(levelsApart(smeared(cv::Rect(24, 24, 48, 24)), bands(cv::Rect(24, 24, 48, 24))), 2);
}

} // namespace
