// Dot screen and CMYK halftone: the screen's period and angle (measured by autocorrelation),
// tones and separation on flat colours, the fine-screen limit, and the session's use of them.
#include "engine/EditorManager.h"
#include "engine/filters/FilterService.h"
#include "engine/filters/LinearLight.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace engine::filters;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

using Inputs = test::FilterInputList;

const auto render = &test::renderFilter;

// A flat opaque colour in linear light (straight B, G, R), edges replicated.
FilterImage flat(cv::Size size, cv::Scalar bgr)
{
    return FilterImage(
        cv::Mat(size, CV_32FC4, cv::Scalar(bgr[0], bgr[1], bgr[2], 1.0)), EdgeMode::Replicate);
}

FilterImage clamped(const engine::Picture& picture)
{
    return FilterImage::fromBitmap(picture.pixels()).withEdgeMode(EdgeMode::Replicate);
}

cv::Mat channel(const cv::Mat& m, int c)
{
    cv::Mat out;
    cv::extractChannel(m, out, c);
    if (out.depth() != CV_32F)
        out.convertTo(out, CV_32F);
    return out;
}

// The shift (raster pixels, y down) with |shift| in [lo, hi] at which the picture matches itself
// best: the autocorrelation peak nearest the screen period.
cv::Point strongestRepeat(const cv::Mat& plane, double lo, double hi)
{
    const int r = static_cast<int>(std::ceil(hi));
    cv::Mat score;
    cv::matchTemplate(plane, plane(cv::Rect(r, r, plane.cols - 2 * r, plane.rows - 2 * r)), score,
        cv::TM_CCOEFF_NORMED);
    cv::Point best;
    float bestScore = -2;
    for (int y = 0; y < score.rows; ++y)
        for (int x = 0; x < score.cols; ++x) {
            const double length = std::hypot(x - r, y - r);
            if (length >= lo && length <= hi && score.at<float>(y, x) > bestScore) {
                bestScore = score.at<float>(y, x);
                best = { x - r, y - r };
            }
        }
    return best;
}

// How far `shift` lies from the nearest shortest lattice vector of a screen of period `width` at
// `angle` (counter-clockwise, y up): ±w(cos θ, −sin θ) and ±w(sin θ, cos θ) in raster pixels.
double offLattice(cv::Point shift, double width, double angle)
{
    const cv::Point2d a(width * std::cos(angle), -width * std::sin(angle));
    const cv::Point2d b(width * std::sin(angle), width * std::cos(angle));
    double nearest = 1e9;
    for (const cv::Point2d v : { a, -a, b, -b })
        nearest = std::min(nearest, cv::norm(cv::Point2d(shift) - v));
    return nearest;
}

// ---------------------------------------------------------------------------------------------
// Period and angle

struct ScreenCase {
    const char* name;
    const char* effect;
    double angle; // the input angle
    double width;
    cv::Scalar colour; // linear B, G, R
    double ucr;
    int channel; // the output channel that shows the screen
    double screenAngle; // the angle the screen must have
};

void PrintTo(const ScreenCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScreenGeometry : public ::testing::TestWithParam<ScreenCase> { };

TEST_P(ScreenGeometry, HasThePeriodAndAngleItWasGiven)
{
    const ScreenCase& c = GetParam();
    Inputs inputs { { kCIInputAngleKey, c.angle }, { kCIInputWidthKey, c.width },
        { kCIInputCenterKey, Vec2 { 61.3, 17.8 } } };
    if (std::string_view(c.effect) == "CICMYKHalftone")
        inputs.emplace_back(kCIInputUCRKey, c.ucr);
    const cv::Mat out = render(c.effect, flat({ 200, 160 }, c.colour), inputs);
    const cv::Point shift
        = strongestRepeat(channel(out, c.channel), 0.75 * c.width, 1.25 * c.width);
    EXPECT_LT(offLattice(shift, c.width, c.screenAngle), 1.0) << "repeats at " << shift;
}

// Grey 0.3 for the dot screen; for the halftone one ink at a time: (1 − 0.4) in one channel is
// C, M or Y of 0.4 alone, and a grey with full under colour removal is black alone. The integer
// lattice (16, −12) of the first case also checks the y-flip: the mirrored screen repeats at
// (16, 12).
INSTANTIATE_TEST_SUITE_P(Screens, ScreenGeometry,
    ::testing::Values(ScreenCase { "dot_3_4_triangle", "CIDotScreen", std::atan2(3.0, 4.0), 20,
                          cv::Scalar::all(0.7), 0, 1, std::atan2(3.0, 4.0) },
        ScreenCase { "dot_app_angle", "CIDotScreen", 1.5, 25, cv::Scalar::all(0.7), 0, 1, 1.5 },
        ScreenCase {
            "dot_negative_angle", "CIDotScreen", -0.3, 11.5, cv::Scalar::all(0.6), 0, 1, -0.3 },
        ScreenCase {
            "cyan_75", "CICMYKHalftone", 0.2, 16, { 1, 1, 0.6 }, 0.5, 2, 0.2 + 75 * kDegree },
        ScreenCase {
            "magenta_15", "CICMYKHalftone", 0.2, 16, { 1, 0.6, 1 }, 0.5, 1, 0.2 + 15 * kDegree },
        ScreenCase { "yellow_0", "CICMYKHalftone", 0.2, 16, { 0.6, 1, 1 }, 0.5, 0, 0.2 },
        ScreenCase { "black_45", "CICMYKHalftone", 0.2, 16, cv::Scalar::all(0.6), 1.0, 1,
            0.2 + 45 * kDegree }),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Screens, DotsAreCentredOnTheCentreInFilterSpace)
{
    // Light grey: small dots (radius 0.18 of the period). The dot centre nearest the middle of the
    // picture is c + w·Rot(θ)·k for whole k; its pixel is black and the cell's corner white.
    const double angle = 0.4, width = 20;
    const cv::Size size(200, 160);
    for (const Vec2 c : { Vec2 { 61.3, 17.8 }, Vec2 { 130.2, 90.1 }, Vec2 { -3000.3, 5000.6 } }) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        const cv::Mat out
            = channel(render("CIDotScreen", flat(size, cv::Scalar::all(0.9)),
                          { { kCIInputAngleKey, angle }, { kCIInputWidthKey, width },
                              { kCIInputCenterKey, c }, { kCIInputSharpnessKey, 1.0 } }),
                1);
        const auto rotate = [&](double u, double v, double turn) {
            return cv::Point2d(
                u * std::cos(turn) - v * std::sin(turn), u * std::sin(turn) + v * std::cos(turn));
        };
        const cv::Point2d k = rotate(100 - c.x, 80 - c.y, -angle) / width;
        const cv::Point2d node
            = cv::Point2d(c.x, c.y) + width * rotate(std::round(k.x), std::round(k.y), angle);
        const cv::Point2d corner = node + width * rotate(0.5, 0.5, angle);
        // Filter space (y up) to raster pixels.
        const auto pixel = [&](cv::Point2d p) {
            return out.at<float>(static_cast<int>(size.height - p.y), static_cast<int>(p.x));
        };
        EXPECT_EQ(pixel(node), 0.f);
        EXPECT_EQ(pixel(corner), 1.f);
    }
}

TEST(Screens, MovingTheCentreByWholePeriodsChangesNothing)
{
    const FilterImage image = clamped(test::noisePicture(97, 61));
    const double angle = 1.5, width = 9;
    const auto at = [&](Vec2 c) {
        return encodeFromLinear(render("CIDotScreen", image,
            { { kCIInputAngleKey, angle }, { kCIInputWidthKey, width },
                { kCIInputCenterKey, c } }));
    };
    const Vec2 c { 30.2, 40.7 };
    const cv::Mat base = at(c);
    // One period along the screen, and a million across it: a centre far outside.
    const Vec2 along { c.x + width * std::cos(angle), c.y + width * std::sin(angle) };
    const Vec2 far { c.x - 1e6 * width * std::sin(angle), c.y + 1e6 * width * std::cos(angle) };
    EXPECT_LE(test::maxDifference(at(along), base), 1.0);
    EXPECT_LE(test::maxDifference(at(far), base), 1.0);
    EXPECT_GT(test::maxDifference(at({ c.x + width / 2, c.y }), base), 50.0)
        << "half a period moves the dots";
}

// ---------------------------------------------------------------------------------------------
// Tones

struct ToneCase {
    double grey; // linear
    double width;
};

class DotScreenTone : public ::testing::TestWithParam<ToneCase> { };

TEST_P(DotScreenTone, KeepsTheMeanBrightnessOfAFlatGrey)
{
    const auto [grey, width] = GetParam();
    // At least 16 periods a side, so that cells cut by the edges hardly weigh.
    const int side = std::max(256, static_cast<int>(16 * width));
    const cv::Mat out = render("CIDotScreen", flat({ side, side }, cv::Scalar::all(grey)),
        { { kCIInputAngleKey, 1.5 }, { kCIInputWidthKey, width },
            { kCIInputCenterKey, Vec2 { 128, 128 } } });
    EXPECT_NEAR(cv::mean(out)[1], grey, 0.01 * grey + 0.002);
    // Monochrome.
    EXPECT_EQ(test::maxDifference(channel(out, 0), channel(out, 1)), 0.0);
    EXPECT_EQ(test::maxDifference(channel(out, 2), channel(out, 1)), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Screens, DotScreenTone,
    ::testing::Values(ToneCase { 0.05, 2 }, ToneCase { 0.2, 2 }, ToneCase { 0.5, 5 },
        ToneCase { 0.8, 5 }, ToneCase { 0.95, 13.7 }, ToneCase { 0.1, 25 }, ToneCase { 0.5, 25 },
        ToneCase { 0.3, 50 }, ToneCase { 0.9, 50 }));

// Separation on flat colours with the app's GCR 1 and UCR 0.5: expected output (linear B, G, R)
// = paper under the inks, (1 − C')(1 − K) and likewise.
struct InkCase {
    const char* name;
    cv::Scalar colour; // linear B, G, R
    cv::Scalar printed;
};

void PrintTo(const InkCase& c, std::ostream* os)
{
    *os << c.name;
}

class Separation : public ::testing::TestWithParam<InkCase> { };

TEST_P(Separation, PrintsTheInksOfTheColour)
{
    const InkCase& c = GetParam();
    for (double width : { 0.0, 1.5, 10.0, 30.0 }) { // the fine-screen limit, then real screens
        SCOPED_TRACE(width);
        const cv::Mat out = render(
            "CICMYKHalftone", flat({ 240, 240 }, c.colour), { { kCIInputWidthKey, width } });
        const cv::Scalar mean = cv::mean(out);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(mean[k], c.printed[k], width < 2 ? 1e-6 : 0.015) << "channel " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, Separation,
    ::testing::Values(InkCase { "white", cv::Scalar::all(1), cv::Scalar::all(1) },
        InkCase { "black", cv::Scalar::all(0), cv::Scalar::all(0) },
        InkCase { "cyan", { 1, 1, 0 }, { 1, 1, 0 } },
        InkCase { "mid_grey", cv::Scalar::all(0.5), cv::Scalar::all(0.375) }, // K = 0.5, C' = 0.25
        InkCase {
            "orange", { 0.2, 0.5, 1 }, { 0.2, 0.5, 1 } }), // M, Y only: no black, nothing removed
    [](const auto& param) { return std::string(param.param.name); });

TEST(Screens, TheOutputHasTheInputsSize)
{
    for (const char* effect : { "CIDotScreen", "CICMYKHalftone" })
        for (const cv::Size size : { cv::Size(1, 1), cv::Size(2, 3), cv::Size(97, 61) })
            for (double width : { 0.0, 2.0, 25.0 }) {
                const cv::Mat out
                    = render(effect, clamped(test::noisePicture(size.width, size.height)),
                        { { kCIInputWidthKey, width }, { kCIInputCenterKey, Vec2 { 512, 384 } } });
                EXPECT_EQ(out.size(), size) << effect << " " << width;
            }
}

TEST(Screens, WhiteStaysWhiteAndBlackStaysBlackExactly)
{
    for (const char* effect : { "CIDotScreen", "CICMYKHalftone" })
        for (double width : { 0.0, 2.0, 6.0, 50.0 }) {
            SCOPED_TRACE(std::string(effect) + " " + std::to_string(width));
            const cv::Mat white = encodeFromLinear(render(
                effect, flat({ 64, 48 }, cv::Scalar::all(1)), { { kCIInputWidthKey, width } }));
            const cv::Mat black = encodeFromLinear(render(
                effect, flat({ 64, 48 }, cv::Scalar::all(0)), { { kCIInputWidthKey, width } }));
            EXPECT_EQ(
                cv::norm(white, cv::Mat(white.size(), CV_8UC4, cv::Scalar::all(255)), cv::NORM_INF),
                0.0);
            EXPECT_EQ(cv::norm(black, cv::Mat(black.size(), CV_8UC4, cv::Scalar(0, 0, 0, 255)),
                          cv::NORM_INF),
                0.0);
        }
}

TEST(Screens, AWidthBelowTwoIsTheLuminanceImage)
{
    const FilterImage image = clamped(test::noisePicture(97, 61));
    for (double width : { -2.0, 0.0, 1.0, 1.999 }) {
        const cv::Mat out = render("CIDotScreen", image, { { kCIInputWidthKey, width } });
        cv::Mat luminance;
        cv::transform(
            image.pixels(), luminance, cv::Matx<float, 1, 4>(0.0722f, 0.7152f, 0.2126f, 0.f));
        EXPECT_LT(test::maxDifference(channel(out, 1), luminance), 1e-6) << width;
    }
}

TEST(Screens, TheSameCallTwiceGivesTheSamePixels)
{
    const FilterImage image = clamped(test::noisePicture(97, 61));
    for (const char* effect : { "CIDotScreen", "CICMYKHalftone" })
        for (double width : { 2.0, 7.3, 40.0 }) {
            const Inputs inputs { { kCIInputWidthKey, width },
                { kCIInputCenterKey, Vec2 { -500.5, 1e5 } } };
            EXPECT_EQ(
                test::maxDifference(render(effect, image, inputs), render(effect, image, inputs)),
                0.0);
        }
}

// ---------------------------------------------------------------------------------------------
// Through the session

struct Session {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager manager { { preferences, notifications, dispatcher } };

    Session(const engine::Picture& picture, float intensity)
    {
        manager.setImageWithImage(picture);
        preferences.setFloat(intensity, platform::keys::kBlurIntensity);
    }
    cv::Mat render(std::string_view effect)
    {
        manager.setFilterWithFtlName(std::string(effect));
        return manager.blurImageWithImage(*manager.inputImage()).pixels();
    }
};

TEST(ScreenSession, AtIntensityZeroTheDotScreenIsTheGreyLuminanceImage)
{
    const engine::Picture noise = test::noisePicture(97, 61);
    Session s(noise, 0);
    const cv::Mat out = s.render("CIDotScreen");
    for (int y = 0; y < out.rows; y += 7)
        for (int x = 0; x < out.cols; x += 5) {
            const cv::Vec4b p = noise.pixels().at<cv::Vec4b>(y, x), o = out.at<cv::Vec4b>(y, x);
            const double luminance = 0.0722 * srgbByteToLinear(p[0])
                + 0.7152 * srgbByteToLinear(p[1]) + 0.2126 * srgbByteToLinear(p[2]);
            const int expected = linearToSrgbByte(static_cast<float>(luminance));
            EXPECT_NEAR(o[1], expected, 1);
            EXPECT_EQ(o[0], o[1]);
            EXPECT_EQ(o[2], o[1]);
        }
}

TEST(ScreenSession, AtIntensityZeroTheHalftoneIsTheInkComposite)
{
    const engine::Picture noise = test::noisePicture(97, 61);
    Session s(noise, 0);
    const cv::Mat out = s.render("CICMYKHalftone");
    for (int y = 0; y < out.rows; y += 7)
        for (int x = 0; x < out.cols; x += 5) {
            const cv::Vec4b p = noise.pixels().at<cv::Vec4b>(y, x), o = out.at<cv::Vec4b>(y, x);
            cv::Vec3d ink;
            for (int c = 0; c < 3; ++c)
                ink[c] = 1 - srgbByteToLinear(p[c]);
            const double black = std::min({ ink[0], ink[1], ink[2] }); // GCR 1
            for (int c = 0; c < 3; ++c) {
                const double printed
                    = (1 - std::max(0.0, ink[c] - 0.5 * black)) * (1 - black); // UCR 0.5
                EXPECT_NEAR(o[c], linearToSrgbByte(static_cast<float>(printed)), 1);
            }
        }
}

// An effect-strip sample at thumbnail size shows a screen of the intensity's period, laid out from
// the session picture's centre (the dot screen, at the session's angle 1.5) or from (150, 150)
// (the halftone: yellow at 0°, black at 45°).
TEST(ScreenSession, AStripSampleShowsTheScreen)
{
    constexpr float kIntensity = 10;
    Session s(test::photo1024x768(), kIntensity);
    cv::Mat thumb;
    cv::resize(test::photo1024x768().pixels(), thumb, { 160, 120 }, 0, 0, cv::INTER_AREA);
    const engine::Picture sample(thumb);

    const cv::Mat dots = s.manager.blurSampleWithImage(sample, "CIDotScreen").pixels();
    ASSERT_EQ(dots.size(), thumb.size());
    EXPECT_EQ(cv::norm(channel(dots, 0), channel(dots, 1), cv::NORM_INF), 0.0) << "not grey";
    const cv::Point dotShift
        = strongestRepeat(channel(dots, 1), 0.75 * kIntensity, 1.25 * kIntensity);
    EXPECT_LT(offLattice(dotShift, kIntensity, 1.5), 1.0) << dotShift;

    const cv::Mat inks = s.manager.blurSampleWithImage(sample, "CICMYKHalftone").pixels();
    ASSERT_EQ(inks.size(), thumb.size());
    const cv::Point inkShift
        = strongestRepeat(channel(inks, 0), 0.75 * kIntensity, 1.25 * kIntensity);
    EXPECT_LT(std::min(offLattice(inkShift, kIntensity, 0),
                  offLattice(inkShift, kIntensity, 45 * kDegree)),
        1.0)
        << inkShift;
}

} // namespace
