#include "masking/StrokeReplay.h"

#include "engine/EditorManager.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "masking/ManualBlurCanvas.h"
#include "platform/Log.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/CanvasDriving.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using engine::Picture;
using engine::SizeF;
using masking::BrushStroke;
using masking::ManualBlurCanvas;
using masking::PointF;
using masking::Tool;

namespace {

using Session = test::CanvasSession;
using test::drag;
using test::press;

// The sharp photo through `mask` in front of `effect`, mixed in premultiplied bytes as the
// canvas mixes its layers: 255 the photo, 0 the effect.
cv::Mat throughMask(const cv::Mat& sharp, const cv::Mat& effect, const cv::Mat& mask)
{
    cv::Mat out(sharp.size(), CV_8UC4);
    for (int y = 0; y < sharp.rows; ++y)
        for (int x = 0; x < sharp.cols; ++x) {
            const double m = mask.at<uchar>(y, x) / 255.0;
            const cv::Vec4b s = sharp.at<cv::Vec4b>(y, x), e = effect.at<cv::Vec4b>(y, x);
            for (int c = 0; c < 4; ++c)
                out.at<cv::Vec4b>(y, x)[c] = cv::saturate_cast<uchar>(s[c] * m + e[c] * (1 - m));
        }
    return out;
}

// The real portrait photo with the mask of its person, as the automatic blur hands them on.
struct Portrait {
    Picture photo;
    cv::Mat mask; // CV_8U, 255 the person

    Portrait()
    {
        auto loaded = engine::loadPicture(test::fixturePath("segmentation/coco_000000000370.jpg"));
        auto labels = engine::loadPicture(test::fixturePath("segmentation/coco_000000000370.png"));
        if (!loaded || !labels)
            throw std::runtime_error("missing fixture segmentation/coco_000000000370");
        photo = engine::GpuOptimizedImage(engine::fixOrientation(loaded.value()));
        cv::extractChannel(labels.value().pixels(), mask, 1);
    }
};

// How much of the picture a mask gives to the effect, and where: the share of the effect over
// the whole area and its centre of mass in units of the picture's sides (pixel i covering i to
// i + 1).
struct Footprint {
    double share = 0;
    cv::Point2d centre;
};

Footprint footprintOf(const cv::Mat& effectWeight)
{
    const cv::Moments m = cv::moments(effectWeight);
    return { m.m00 / 255.0 / double(effectWeight.total()),
        { (m.m10 / m.m00 + 0.5) / effectWeight.cols, (m.m01 / m.m00 + 0.5) / effectWeight.rows } };
}

} // namespace

// At scale 1 the replay repeats the canvas: the photo through the replayed mask is the picture
// the canvas flattens, for overlapping Blur and Unblur strokes across the person's edges, a Reset
// and painting after it, brushes of several sizes and a zoom.
TEST(StrokeReplay, AtScaleOneTheMaskGivesTheCanvassPicture)
{
    const Portrait portrait;
    Session s;
    s.manager.setImageWithImage(portrait.photo);
    s.preferences.setFloat(12, platform::keys::kBlurIntensity);
    const cv::Mat effect = s.manager.blurImageWithImage(portrait.photo).pixels();
    ASSERT_GT(test::meanDifference(effect, portrait.photo.pixels()), 3)
        << "the effect must differ from the photo";
    const Picture autoBlurred(throughMask(portrait.photo.pixels(), effect, portrait.mask));
    // A 480×640 photo fills a 480-point-wide screen at one pixel per point.
    ManualBlurCanvas canvas(s.manager, s.preferences, autoBlurred, portrait.photo, { 480, 800 });
    ASSERT_EQ(canvas.canvasSize(), portrait.photo.pixelSize());

    drag(canvas, { 60, 100 }, { 420, 560 });
    drag(canvas, { 400, 80 }, { 80, 600 }); // crosses the first
    press(canvas, Tool::reset);
    press(canvas, Tool::blur);
    drag(canvas, { 240, 40 }, { 250, 620 }, 30); // through the person
    press(canvas, Tool::unblur);
    canvas.setUnblurBrushSize(60);
    drag(canvas, { 100, 300 }, { 380, 320 });
    canvas.setContainerGeometry({ 2.5, { 240, 400 }, { 0.5, 0.5 } });
    drag(canvas, { 200, 200 }, { 300, 500 }, 40);
    press(canvas, Tool::blur);
    canvas.setBlurBrushSize(20);
    drag(canvas, { 150, 450 }, { 350, 420 });
    const cv::Mat flattened = canvas.takeSnapshot().pixels();
    ASSERT_EQ(canvas.strokes().size(), 7u);

    const cv::Mat mask = masking::replayStrokes(portrait.mask, canvas.strokes(), 1, 1);
    ASSERT_EQ(mask.size(), portrait.mask.size());
    ASSERT_EQ(mask.type(), CV_8UC1);
    const cv::Mat replayed = throughMask(portrait.photo.pixels(), effect, mask);
    EXPECT_LE(test::maxDifference(replayed, flattened), 1);
    EXPECT_GT(test::meanDifference(flattened, autoBlurred.pixels()), 1) << "the strokes must show";
}

struct ScaleCase {
    std::string name;
    friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }
    Tool tool;
    double scale;
};

class ScaledReplay : public ::testing::TestWithParam<ScaleCase> { };

// A stroke painted on a screen-size canvas lands on a mask of any size at the same place and
// covers the same share of it.
TEST_P(ScaledReplay, AStrokesFootprintKeepsItsShareAndPlace)
{
    const ScaleCase& c = GetParam();
    Session s;
    const Picture photo = engine::GpuOptimizedImage(test::photo1024x768());
    s.manager.setImageWithImage(photo);
    // The 1024×768 working picture on a 390×292 canvas.
    ManualBlurCanvas canvas(s.manager, s.preferences, photo, photo, { 390, 844 });
    if (c.tool == Tool::unblur)
        press(canvas, Tool::unblur);
    canvas.takeSnapshot();
    drag(canvas, { 40, 60 }, { 330, 230 }, 20);
    drag(canvas, { 300, 40 }, { 120, 260 }, 20);
    std::vector<cv::Mat> channels;
    cv::split(canvas.effectiveImage().pixels(), channels);
    const Footprint painted = footprintOf(255 - channels[3]);

    // Blur paints the effect on a mask of the photo everywhere, Unblur the photo on one of the
    // effect everywhere.
    const cv::Size working = canvas.originalImage().pixelSize();
    const cv::Size size(
        int(std::lround(working.width * c.scale)), int(std::lround(working.height * c.scale)));
    const uchar start = c.tool == Tool::blur ? 255 : 0;
    const cv::Mat mask = masking::replayStrokes(
        cv::Mat(size, CV_8UC1, cv::Scalar(start)), canvas.strokes(), c.scale, c.scale);
    const Footprint replayed = footprintOf(c.tool == Tool::blur ? 255 - mask : mask);

    ASSERT_GT(painted.share, 0.05);
    EXPECT_NEAR(replayed.share / painted.share, 1.0, 0.01);
    // Within a twentieth of a canvas pixel: a shift of half a pixel shows.
    EXPECT_NEAR(replayed.centre.x, painted.centre.x, 0.05 / canvas.canvasSize().width);
    EXPECT_NEAR(replayed.centre.y, painted.centre.y, 0.05 / canvas.canvasSize().height);
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledReplay,
    ::testing::Values(ScaleCase { "BlurAtFourTimesTheWorkingSize", Tool::blur, 4 },
        ScaleCase { "UnblurAtFourTimesTheWorkingSize", Tool::unblur, 4 },
        ScaleCase { "BlurAtTheWorkingSize", Tool::blur, 1 }),
    [](const auto& p) { return p.param.name; });

TEST(StrokeReplay, AResetStartsAgainFromTheAutomaticMask)
{
    const Portrait portrait;
    const BrushStroke blur { Tool::blur, 30, { { { 20, 20 }, { 200, 300 }, { 400, 600 } } } };
    const BrushStroke unblur { Tool::unblur, 50, { { { 400, 20 }, { 240, 320 }, { 20, 600 } } } };
    const BrushStroke reset { Tool::reset, 0, {} };

    const std::vector<BrushStroke> resetLast { blur, unblur, reset };
    EXPECT_EQ(
        test::maxDifference(masking::replayStrokes(portrait.mask, resetLast, 1, 1), portrait.mask),
        0);
    const std::vector<BrushStroke> afterReset { blur, reset, unblur };
    const std::vector<BrushStroke> unblurOnly { unblur };
    EXPECT_EQ(test::maxDifference(masking::replayStrokes(portrait.mask, afterReset, 1, 1),
                  masking::replayStrokes(portrait.mask, unblurOnly, 1, 1)),
        0);
    EXPECT_GT(
        test::maxDifference(masking::replayStrokes(portrait.mask, unblurOnly, 1, 1), portrait.mask),
        0);
}

struct RefusedCase {
    std::string name;
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
    int type;
    double scaleX;
    double scaleY;
};

class RefusedReplay : public ::testing::TestWithParam<RefusedCase> { };

// What cannot be replayed leaves the automatic mask as it is, with one log line.
TEST_P(RefusedReplay, GivesTheAutomaticMaskBack)
{
    const RefusedCase& c = GetParam();
    cv::Mat automatic(60, 80, c.type);
    cv::randu(automatic, 0, 256);
    const std::vector<BrushStroke> steps { { Tool::blur, 30,
        { { { 0, 0 }, { 40, 30 }, { 80, 60 } } } } };
    int lines = 0;
    const platform::ScopedLogSink sink([&](platform::LogTag, std::string_view) { ++lines; });
    const cv::Mat out = masking::replayStrokes(automatic, steps, c.scaleX, c.scaleY);
    EXPECT_EQ(test::maxDifference(out, automatic), 0);
    EXPECT_EQ(lines, 1);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusedReplay,
    ::testing::Values(RefusedCase { "ColourMask", CV_8UC3, 1, 1 },
        RefusedCase { "FloatMask", CV_32FC1, 1, 1 }, RefusedCase { "ZeroScale", CV_8UC1, 0, 1 },
        RefusedCase { "NegativeScale", CV_8UC1, 1, -2 },
        RefusedCase { "InfiniteScale", CV_8UC1, INFINITY, 1 }),
    [](const auto& p) { return p.param.name; });
