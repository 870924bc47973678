#include "masking/ManualBlurCanvas.h"

#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "engine/ImageNormalization.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/CanvasDriving.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using engine::Picture;
using engine::SizeF;
using masking::ContainerGeometry;
using masking::ManualBlurCanvas;
using masking::PointF;
using masking::RectF;
using masking::Tool;

namespace {

using Session = test::CanvasSession;
using test::beginAndMove;
using test::drag;
using test::press;

Picture shrunk(const Picture& picture, cv::Size size)
{
    cv::Mat out;
    cv::resize(picture.pixels(), out, size, 0, 0, cv::INTER_AREA);
    return Picture(out);
}

// The colours turned over, alpha kept: a picture unlike both the photo and its blur.
Picture inverted(const Picture& picture)
{
    cv::Mat out = picture.pixels().clone();
    out.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) {
        p[0] = static_cast<uchar>(p[3] - p[0]);
        p[1] = static_cast<uchar>(p[3] - p[1]);
        p[2] = static_cast<uchar>(p[3] - p[2]);
    });
    return Picture(out);
}

// The picture stretched to `size` by the engine, independently of the canvas.
cv::Mat stretched(const Picture& picture, cv::Size size)
{
    auto out = engine::resized(picture, { double(size.width), double(size.height) }, 1.0);
    return out ? out->pixels() : cv::Mat();
}

int alphaAt(const Picture& picture, int x, int y)
{
    return picture.pixels().at<cv::Vec4b>(y, x)[3];
}

int countNotOpaque(const Picture& picture)
{
    std::vector<cv::Mat> channels;
    cv::split(picture.pixels(), channels);
    return cv::countNonZero(channels[3] < 255);
}

PointF topLayer(PointF canvasPoint)
{
    return { canvasPoint.x + masking::kTouchOffset, canvasPoint.y + masking::kTouchOffset };
}

std::vector<PointF> horizontalPath(double y, double x0, double spacing, int points)
{
    std::vector<PointF> path;
    for (int i = 0; i < points; ++i)
        path.push_back({ x0 + i * spacing, y });
    return path;
}

// The touch positions whose one painted segment runs straight from (c.x − s/2, c.y) to
// (c.x + s/2, c.y) in canvas pixels: the fourth move paints from the midpoint of the second and
// third (offset) positions to the midpoint of the third and fourth.
std::vector<PointF> pathForOneSegment(PointF c, double s)
{
    std::vector<PointF> path;
    for (int k = 0; k <= 4; ++k)
        path.push_back(topLayer({ c.x + (k - 3) * s, c.y }));
    return path;
}

void paintOneSegment(ManualBlurCanvas& canvas, PointF centre, double length)
{
    beginAndMove(canvas, pathForOneSegment(centre, length));
    canvas.strokeCancel();
}

// The default effect, or the first of the strip that the engine has: the canvas works with
// whichever the session renders.
std::string availableEffect()
{
    for (std::string_view name : engine::effectNames())
        if (engine::filters::FilterRegistry::builtIn().definition(name))
            return std::string(name);
    return std::string(engine::kDefaultEffectName);
}

// The fixture every behaviour test starts from: a real photo shrunk to 320×240 as the sharp
// picture, its inverse as the auto-blurred one, the session's render of the photo as
// `blurImage`, on a screen of 160×300 points: the canvas is 160×120 at (0, 90).
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session.manager.setImageWithImage(engine::GpuOptimizedImage(sharp));
        session.manager.setFilterWithFtlName(availableEffect());
        session.preferences.setFloat(8, platform::keys::kBlurIntensity);
        canvas = std::make_unique<ManualBlurCanvas>(
            session.manager, session.preferences, autoBlurred, sharp, SizeF { 160, 300 });
    }

    // The canvas-size pictures every bottom must match.
    cv::Mat blurAtCanvas() const { return stretched(canvas->blurImage(), kCanvas); }
    cv::Mat originalAtCanvas() const { return stretched(canvas->originalImage(), kCanvas); }
    cv::Mat autoAtCanvas() const { return stretched(canvas->auto_BlurredImage(), kCanvas); }

    static constexpr int kW = 160;
    static constexpr int kH = 120;
    const cv::Size kCanvas { kW, kH };
    Session session;
    Picture sharp = shrunk(test::photo1024x768(), { 320, 240 });
    Picture autoBlurred = inverted(sharp);
    std::unique_ptr<ManualBlurCanvas> canvas;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The display frame

struct FrameCase {
    std::string name;
    friend void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
    SizeF image;
    RectF rect;
    RectF expected;
};

class DisplayFrame : public ::testing::TestWithParam<FrameCase> { };

TEST_P(DisplayFrame, FitsTruncatesAndIgnoresTheOrigin)
{
    const FrameCase& c = GetParam();
    EXPECT_EQ(ManualBlurCanvas::frameForImage(c.image, c.rect), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, DisplayFrame,
    ::testing::Values(
        FrameCase { "Portrait3000x4000", { 3000, 4000 }, { 0, 0, 390, 844 }, { 0, 162, 390, 520 } },
        // 292.5 and 275.75 truncated, not rounded.
        FrameCase {
            "Landscape4000x3000", { 4000, 3000 }, { 0, 0, 390, 844 }, { 0, 275, 390, 292 } },
        FrameCase { "Tall1000x3000", { 1000, 3000 }, { 0, 0, 390, 844 }, { 54, 0, 281, 844 } },
        // The same aspect as the screen takes the full-width branch: y = 0, height from the width.
        FrameCase { "SameAspect", { 195, 422 }, { 0, 0, 390, 844 }, { 0, 0, 390, 844 } },
        // 66.67 and 16.67: rounding would give 67 and 17.
        FrameCase { "ThirdsTruncate", { 3, 2 }, { 0, 0, 100, 100 }, { 0, 16, 100, 66 } },
        // Single precision decides the truncation: in double these give y 226, height 623 and
        // width 213.
        FrameCase {
            "SquareInSinglePrecision", { 3024, 3024 }, { 0, 0, 390, 844 }, { 0, 227, 390, 390 } },
        FrameCase {
            "HeightInSinglePrecision", { 675, 1080 }, { 0, 0, 390, 844 }, { 0, 110, 390, 624 } },
        FrameCase {
            "WidthInSinglePrecision", { 720, 1920 }, { 0, 0, 320, 568 }, { 53, 0, 212, 568 } },
        FrameCase { "OriginIgnored", { 3000, 4000 }, { 10, 20, 390, 844 }, { 0, 162, 390, 520 } },
        FrameCase { "EmptyPicture", { 0, 0 }, { 0, 0, 390, 844 }, { 0, 0, 0, 0 } }),
    [](const auto& p) { return p.param.name; });

struct CreationCase {
    std::string name;
    friend void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }
    cv::Size bitmap;
    double scale;
    engine::Orientation orientation;
};

class CanvasCreation : public ::testing::TestWithParam<CreationCase> { };

// The frame comes from the sharp picture as handed over (points, orientation applied); the
// result has the frame's pixel size whatever the photo's resolution.
TEST_P(CanvasCreation, EditsAtTheDisplayFramesPixelSize)
{
    const CreationCase& c = GetParam();
    Session s;
    const Picture sharp = test::noisePicture(c.bitmap.width, c.bitmap.height);
    const Picture handedOver(sharp.pixels(), c.scale, c.orientation);
    const Picture normalised = engine::GpuOptimizedImage(engine::fixOrientation(handedOver));
    const Picture autoBlurred = inverted(normalised);
    s.manager.setImageWithImage(normalised);
    ManualBlurCanvas canvas(s.manager, s.preferences, autoBlurred, handedOver, SizeF { 390, 844 });

    EXPECT_EQ(canvas.adjustedFrame(), (RectF { 0, 162, 390, 520 }));
    EXPECT_EQ(canvas.canvasSize(), cv::Size(390, 520));
    EXPECT_EQ(canvas.containerGeometry().centre, (PointF { 195, 422 }));
    EXPECT_EQ(canvas.originalImage().orientation(), engine::Orientation::up);
    EXPECT_EQ(canvas.originalImage().size(), (SizeF { 300, 400 }));

    // Done right away hands on the auto-blurred photo at display size.
    const Picture done = canvas.takeSnapshot();
    EXPECT_EQ(done.pixelSize(), cv::Size(390, 520));
    EXPECT_EQ(done.scale(), 1.0);
    EXPECT_EQ(test::maxDifference(done.pixels(), stretched(autoBlurred, { 390, 520 })), 0);
}

INSTANTIATE_TEST_SUITE_P(Photos, CanvasCreation,
    ::testing::Values(
        CreationCase { "Upright3000x4000Points", { 300, 400 }, 0.1, engine::Orientation::up },
        CreationCase { "RotatedTagGivesPortrait", { 400, 300 }, 1.0, engine::Orientation::right }),
    [](const auto& p) { return p.param.name; });

TEST_F(CanvasTest, StartsWithBlurAndTheAutoBlurredPhotoOnTop)
{
    EXPECT_EQ(canvas->adjustedFrame(), (RectF { 0, 90, 160, 120 }));
    EXPECT_EQ(canvas->currentTask(), "blur_Action");
    EXPECT_FALSE(canvas->unblurSelected());
    EXPECT_EQ(canvas->blurBrushSize(), 40.0f);
    EXPECT_EQ(canvas->unblurBrushSize(), 40.0f);
    EXPECT_TRUE(canvas->topPicture().isSameAs(canvas->auto_BlurredImage()));
    EXPECT_TRUE(canvas->bottomPicture().isSameAs(canvas->blurImage()));
    EXPECT_FALSE(canvas->brushTip());
    // The blur is the session's render of the photo, not the photo itself.
    ASSERT_TRUE(engine::filters::FilterRegistry::builtIn().definition(availableEffect()))
        << "the engine has no background effect to render";
    EXPECT_GT(
        test::meanDifference(canvas->blurImage().pixels(), canvas->originalImage().pixels()), 1.0);
    // The percentage label starts at the stored intensity: 8 of 50.
    EXPECT_EQ(canvas->sliderPercentage(), 16);
}

// A picture so narrow that its frame truncates to no width still gets a one-pixel-wide canvas.
TEST(CanvasDegenerateFrame, ANeedleOfAPictureStillGetsOnePixel)
{
    Session s;
    const Picture needle(test::noisePicture(1, 1000).pixels(), 0.1); // 10 × 10000 points
    s.manager.setImageWithImage(engine::GpuOptimizedImage(needle));
    ManualBlurCanvas canvas(s.manager, s.preferences, needle, needle, SizeF { 390, 844 });
    EXPECT_EQ(canvas.adjustedFrame(), (RectF { 194, 0, 0, 844 }));
    EXPECT_EQ(canvas.canvasSize(), cv::Size(1, 844));
    beginAndMove(canvas, horizontalPath(300, 0.5, 0.1, 6));
    canvas.strokeEnd({ 1, 300 }, { 1, 300 });
    EXPECT_GT(countNotOpaque(canvas.effectiveImage()), 0);
    EXPECT_EQ(canvas.takeSnapshot().pixelSize(), cv::Size(1, 844));
}

// ---------------------------------------------------------------------------------------------
// Strokes

enum class Finish { none, end, cancel };

struct ShortStrokeCase {
    std::string name;
    friend void PrintTo(const ShortStrokeCase& c, std::ostream* os) { *os << c.name; }
    int moves;
    Finish finish;
    bool paints;
};

class ShortStrokes : public CanvasTest, public ::testing::WithParamInterface<ShortStrokeCase> { };

TEST_P(ShortStrokes, TheFirstThreeMovesPaintNothing)
{
    const ShortStrokeCase& c = GetParam();
    const Picture before = canvas->topPicture();
    const auto path = horizontalPath(60, 30, 10, c.moves + 1);
    beginAndMove(*canvas, path);
    if (c.finish == Finish::end)
        canvas->strokeEnd(path.back(), path.back());
    else if (c.finish == Finish::cancel)
        canvas->strokeCancel();

    if (c.paints) {
        EXPECT_GT(countNotOpaque(canvas->topPicture()), 0);
        EXPECT_TRUE(canvas->topPicture().isSameAs(canvas->effectiveImage()));
    } else {
        EXPECT_TRUE(canvas->topPicture().isSameAs(before)) << "nothing may be drawn";
        EXPECT_TRUE(canvas->effectiveImage().isSameAs(before));
    }
}

INSTANTIATE_TEST_SUITE_P(Taps, ShortStrokes,
    ::testing::Values(ShortStrokeCase { "Tap", 0, Finish::end, false },
        ShortStrokeCase { "OneMoveThenLift", 1, Finish::end, false },
        ShortStrokeCase { "TwoMovesThenLift", 2, Finish::end, false },
        ShortStrokeCase { "ThreeMoves", 3, Finish::none, false },
        ShortStrokeCase { "ThreeMovesCancelled", 3, Finish::cancel, false },
        // Lifting performs one more move: the fourth, which paints the last segment.
        ShortStrokeCase { "ThreeMovesThenLift", 3, Finish::end, true },
        ShortStrokeCase { "FourthMove", 4, Finish::none, true }),
    [](const auto& p) { return p.param.name; });

// One painted segment against an independent picture of it: every pixel within the brush
// radius of the quadratic curve (sampled finely) from the midpoint of the second and third
// positions to the midpoint of the third and fourth, bent towards the third. Pixels well inside
// are fully erased, pixels well outside untouched, and the rim keeps (1 − coverage) of every
// premultiplied channel.
struct SegmentCase {
    std::string name;
    friend void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }
    std::vector<PointF> positions; // canvas positions of the begin and four moves
    float brushSize;
};

class OneSegment : public CanvasTest, public ::testing::WithParamInterface<SegmentCase> { };

TEST_P(OneSegment, ErasesAlongTheSmoothedCurveWithAnAntialiasedRim)
{
    const SegmentCase& c = GetParam();
    canvas->setBlurBrushSize(c.brushSize);
    const cv::Mat before = canvas->takeSnapshot().pixels().clone();
    std::vector<PointF> path;
    for (const PointF& p : c.positions)
        path.push_back(topLayer(p));
    beginAndMove(*canvas, path);
    canvas->strokeCancel();
    const cv::Mat after = canvas->effectiveImage().pixels();
    ASSERT_EQ(after.size(), kCanvas);

    const PointF m2 = c.positions[2], m3 = c.positions[3], m4 = c.positions[4];
    const PointF from { (m2.x + m3.x) / 2, (m2.y + m3.y) / 2 };
    const PointF to { (m3.x + m4.x) / 2, (m3.y + m4.y) / 2 };
    std::vector<PointF> curve;
    for (int i = 0; i <= 2000; ++i) {
        const double t = i / 2000.0, u = 1 - t;
        curve.push_back({ u * u * from.x + 2 * u * t * m3.x + t * t * to.x,
            u * u * from.y + 2 * u * t * m3.y + t * t * to.y });
    }
    const double r = c.brushSize / 2.0;
    int rim = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double d = 1e9;
            for (const PointF& q : curve)
                d = std::min(d, std::hypot(x + 0.5 - q.x, y + 0.5 - q.y));
            const cv::Vec4b a = after.at<cv::Vec4b>(y, x);
            const cv::Vec4b b = before.at<cv::Vec4b>(y, x);
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            if (d < r - 1) {
                ASSERT_EQ(a, cv::Vec4b(0, 0, 0, 0));
            } else if (d > r + 1) {
                ASSERT_EQ(a, b);
            } else {
                const double kept = a[3] / 255.0;
                EXPECT_NEAR(1 - kept, std::clamp(r + 0.5 - d, 0.0, 1.0), 0.25);
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(a[ch], b[ch] * kept, 1.0) << "channel " << ch;
                if (a[3] > 0 && a[3] < 255)
                    ++rim;
            }
        }
    EXPECT_GT(rim, 40) << "the edge is anti-aliased";
}

INSTANTIATE_TEST_SUITE_P(Paths, OneSegment,
    ::testing::Values(
        // A straight segment from (70, 45) to (80, 45): a capsule of radius 20.
        SegmentCase {
            "Straight", { { 45, 45 }, { 55, 45 }, { 65, 45 }, { 75, 45 }, { 85, 45 } }, 40 },
        // A right-angle turn: from (60, 30) to (80, 50), bent towards the corner (80, 30).
        SegmentCase { "Bent", { { 0, 30 }, { 20, 30 }, { 40, 30 }, { 80, 30 }, { 80, 70 } }, 20 }),
    [](const auto& p) { return p.param.name; });

TEST_F(CanvasTest, AStrokeBeginningOutsideTheTopLayerPaintsNothing)
{
    const Picture before = canvas->topPicture();
    for (PointF start :
        { PointF { -1, 60 }, PointF { 160, 60 }, PointF { 80, -0.5 }, PointF { 80, 120 } }) {
        SCOPED_TRACE(std::to_string(start.x) + "," + std::to_string(start.y));
        // Then the finger moves well over the picture.
        std::vector<PointF> path { start };
        for (const PointF& p : horizontalPath(60, 30, 10, 8))
            path.push_back(p);
        beginAndMove(*canvas, path);
        EXPECT_FALSE(canvas->strokeEnd(path.back(), path.back()));
        EXPECT_TRUE(canvas->topPicture().isSameAs(before));
        EXPECT_FALSE(canvas->brushTip());
    }
    // A root-view position above the container (which starts at y = 90) is outside it too.
    const PointF above = canvas->locationInTopLayer({ 80, 80 });
    beginAndMove(*canvas, { above, { 50, 60 }, { 60, 60 }, { 70, 60 }, { 80, 60 }, { 90, 60 } });
    EXPECT_TRUE(canvas->topPicture().isSameAs(before));
}

TEST_F(CanvasTest, AStrokeBeginningOnTheTopLayerKeepsPaintingWhenTheFingerLeaves)
{
    // Begins inside near the right edge and runs far past it: the parts on the canvas are erased.
    const auto path = horizontalPath(60, 150, 12, 10);
    beginAndMove(*canvas, path);
    canvas->strokeEnd(path.back(), path.back());
    const Picture& top = canvas->topPicture();
    ASSERT_EQ(top.pixelSize(), kCanvas);
    EXPECT_EQ(alphaAt(top, kW - 1, 45), 0);
    EXPECT_EQ(alphaAt(top, kW - 1, 0), 255);
}

TEST_F(CanvasTest, TheCursorFollowsThePaintedPointAndHidesWhenTheFingerLifts)
{
    const auto path = horizontalPath(60, 30, 10, 6);
    auto cursor = canvas->strokeBegin(path[0], path[0]);
    ASSERT_TRUE(cursor);
    // Centred 15 left of and above the finger.
    EXPECT_EQ(*cursor, (RectF { 15 - 20, 45 - 20, 40, 40 }));
    // The first three moves leave it where the stroke began.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(canvas->strokeMove(path[i], path[i - 1]), cursor);
    cursor = canvas->strokeMove(path[4], path[3]);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->centre(), (PointF { path[4].x - 15, 45 }));
    EXPECT_FALSE(canvas->strokeEnd(path[5], path[4]));
    EXPECT_FALSE(canvas->brushTip());

    canvas->strokeBegin(path[0], path[0]);
    EXPECT_TRUE(canvas->brushTip());
    EXPECT_FALSE(canvas->strokeCancel());
}

// Pictures handed out stay as they were: each segment makes a new bitmap.
TEST_F(CanvasTest, PaintingNeverChangesAPictureAlreadyHandedOut)
{
    const Picture shown = canvas->takeSnapshot();
    const cv::Mat copy = shown.pixels().clone();
    paintOneSegment(*canvas, { 75, 45 }, 10);
    paintOneSegment(*canvas, { 40, 60 }, 10);
    EXPECT_EQ(test::maxDifference(shown.pixels(), copy), 0);
    EXPECT_GT(countNotOpaque(canvas->topPicture()), 0);
}

// ---------------------------------------------------------------------------------------------
// Brush width and cursor

struct WidthCase {
    std::string name;
    friend void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }
    Tool tool;
    float blurSize;
    float unblurSize;
    double zoom;
    float width; // canvas pixels
    double cursor; // canvas units
};

class BrushWidth : public CanvasTest, public ::testing::WithParamInterface<WidthCase> { };

// The painted band across the middle of a horizontal segment is as wide as the stroke: the
// coverage down one column adds up to the width.
TEST_P(BrushWidth, FollowsTheActiveBrushAndTheZoom)
{
    const WidthCase& c = GetParam();
    canvas->takeSnapshot();
    if (c.tool == Tool::unblur)
        canvas->selectUnblur();
    canvas->setBlurBrushSize(c.blurSize);
    canvas->setUnblurBrushSize(c.unblurSize);
    ContainerGeometry zoomed = canvas->containerGeometry();
    zoomed.zoom = c.zoom;
    canvas->setContainerGeometry(zoomed);

    EXPECT_FLOAT_EQ(canvas->setLineWidthForContext(), c.width);
    const PointF centre { 80, 60 };
    const auto path = pathForOneSegment(centre, 20);
    const auto cursor = canvas->strokeBegin(path[0], path[0]);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->width, c.cursor);
    EXPECT_EQ(cursor->height, c.cursor);
    for (std::size_t i = 1; i < path.size(); ++i)
        canvas->strokeMove(path[i], path[i - 1]);
    canvas->strokeCancel();

    const cv::Mat top = canvas->effectiveImage().pixels();
    double coverage = 0;
    for (int y = 0; y < kH; ++y)
        coverage += 1.0 - top.at<cv::Vec4b>(y, 80)[3] / 255.0;
    EXPECT_NEAR(coverage, c.width, 0.75);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BrushWidth,
    ::testing::Values(WidthCase { "Blur40Zoom1", Tool::blur, 40, 40, 1, 40, 40 },
        WidthCase { "Blur40Zoom2", Tool::blur, 40, 40, 2, 20, 40 },
        WidthCase { "Blur50WhileUnblurIs24", Tool::blur, 50, 24, 2, 25, 50 },
        WidthCase { "Unblur24Zoom1", Tool::unblur, 50, 24, 1, 24, 24 },
        WidthCase { "Unblur24Zoom2", Tool::unblur, 50, 24, 2, 12, 24 },
        WidthCase { "SlidersRangeClamps", Tool::blur, 90, 40, 1, 60, 60 }),
    [](const auto& p) { return p.param.name; });

TEST_F(CanvasTest, AZoomThatIsNotPositiveIsRefused)
{
    for (double zoom : { 0.0, -2.0, std::nan("") }) {
        ContainerGeometry g = canvas->containerGeometry();
        g.zoom = zoom;
        canvas->setContainerGeometry(g);
        EXPECT_EQ(canvas->containerGeometry().zoom, 1.0);
        EXPECT_EQ(canvas->setLineWidthForContext(), 40.0f);
    }
}

// ---------------------------------------------------------------------------------------------
// Touch positions

struct MappingCase {
    std::string name;
    friend void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }
    ContainerGeometry geometry;
    PointF root;
    PointF expected;
};

class TouchMapping : public CanvasTest, public ::testing::WithParamInterface<MappingCase> { };

TEST_P(TouchMapping, RootViewPositionsReachTheCanvasThroughZoomCentreAndAnchor)
{
    const MappingCase& c = GetParam();
    canvas->setContainerGeometry(c.geometry);
    const PointF q = canvas->locationInTopLayer(c.root);
    EXPECT_DOUBLE_EQ(q.x, c.expected.x);
    EXPECT_DOUBLE_EQ(q.y, c.expected.y);
}

// The container is 160×120 at (0, 90) of the root view.
INSTANTIATE_TEST_SUITE_P(Geometries, TouchMapping,
    ::testing::Values(
        MappingCase { "AtRestTopLeft", { 1, { 80, 150 }, { 0.5, 0.5 } }, { 0, 90 }, { 0, 0 } },
        MappingCase {
            "AtRestBottomRight", { 1, { 80, 150 }, { 0.5, 0.5 } }, { 160, 210 }, { 160, 120 } },
        // Zoomed ×2 about its centre: the root view's left edge shows canvas x 40.
        MappingCase {
            "Zoom2AboutTheCentre", { 2, { 80, 150 }, { 0.5, 0.5 } }, { 0, 150 }, { 40, 60 } },
        // Pinched at canvas point (40, 90): that point stays under the fingers at (40, 180).
        MappingCase {
            "Zoom2AboutTheFingers", { 2, { 40, 180 }, { 0.25, 0.75 } }, { 40, 180 }, { 40, 90 } },
        MappingCase { "Zoom2AboutTheFingersElsewhere", { 2, { 40, 180 }, { 0.25, 0.75 } },
            { 60, 160 }, { 50, 80 } },
        // Panned 30 points right at rest.
        MappingCase { "Panned", { 1, { 110, 150 }, { 0.5, 0.5 } }, { 30, 90 }, { 0, 0 } }),
    [](const auto& p) { return p.param.name; });

// At zoom 2 a stroke fed with root-view positions erases where the finger was, 20 pixels wide.
TEST_F(CanvasTest, AZoomedStrokeLandsUnderTheFingerAtHalfTheWidth)
{
    canvas->takeSnapshot();
    canvas->setContainerGeometry({ 2, { 80, 150 }, { 0.5, 0.5 } });
    // Root positions whose canvas images make one segment centred on canvas (80, 60).
    std::vector<PointF> rootPath;
    for (const PointF& q : pathForOneSegment({ 80, 60 }, 20))
        rootPath.push_back({ 80 + (q.x - 80) * 2, 150 + (q.y - 60) * 2 });
    std::vector<PointF> path;
    for (const PointF& p : rootPath)
        path.push_back(canvas->locationInTopLayer(p));
    beginAndMove(*canvas, path);
    canvas->strokeCancel();

    const Picture& top = canvas->effectiveImage();
    EXPECT_EQ(alphaAt(top, 80, 60), 0);
    double coverage = 0;
    for (int y = 0; y < kH; ++y)
        coverage += 1.0 - alphaAt(top, 80, y) / 255.0;
    EXPECT_NEAR(coverage, 20, 0.75);
}

// ---------------------------------------------------------------------------------------------
// Tools and flattening

TEST_F(CanvasTest, ErasedPixelsRevealTheBottomOfTheToolTheyWerePaintedWith)
{
    const cv::Mat blur = blurAtCanvas();
    const cv::Mat original = originalAtCanvas();
    const cv::Rect spot(70, 50, 10, 10); // inside the fully erased core of a segment at (75, 55)
    ASSERT_GT(test::meanDifference(blur(spot), original(spot)), 3)
        << "the fixture must tell them apart";
    const auto spotOf = [&](const Picture& p) { return p.pixels()(spot); };

    // Blur reveals the effect.
    canvas->takeSnapshot();
    EXPECT_TRUE(canvas->selectBlur().isSameAs(canvas->blurImage()));
    paintOneSegment(*canvas, { 75, 55 }, 10);
    EXPECT_TRUE(canvas->bottomPicture().isSameAs(canvas->blurImage()));
    EXPECT_EQ(test::maxDifference(spotOf(canvas->takeSnapshot()), blur(spot)), 0);

    // Unblur over the same place reveals the sharp photo.
    EXPECT_TRUE(canvas->selectUnblur().isSameAs(canvas->originalImage()));
    EXPECT_TRUE(canvas->unblurSelected());
    EXPECT_EQ(canvas->currentTask(), "eraser_Action");
    paintOneSegment(*canvas, { 75, 55 }, 10);
    EXPECT_EQ(test::maxDifference(spotOf(canvas->takeSnapshot()), original(spot)), 0);

    // Blur again brings the effect back.
    canvas->selectBlur();
    EXPECT_FALSE(canvas->unblurSelected());
    paintOneSegment(*canvas, { 75, 55 }, 10);
    const Picture flattened = canvas->takeSnapshot();
    EXPECT_EQ(test::maxDifference(spotOf(flattened), blur(spot)), 0);

    // A flatten keeps them: under Unblur the spot still holds the effect, and stays opaque.
    canvas->selectUnblur();
    const Picture again = canvas->takeSnapshot();
    EXPECT_EQ(test::maxDifference(again.pixels(), flattened.pixels()), 0);
    EXPECT_EQ(countNotOpaque(again), 0);
}

TEST_F(CanvasTest, ChangingToolWithoutPaintingOnlyBringsTheTopPictureToCanvasSize)
{
    const Picture first = canvas->takeSnapshot();
    EXPECT_EQ(first.pixelSize(), kCanvas);
    EXPECT_EQ(test::maxDifference(first.pixels(), autoAtCanvas()), 0);
    EXPECT_TRUE(canvas->topPicture().isSameAs(first));
    canvas->selectUnblur();
    // A second flatten (Blur tapped twice, or a tool round trip) changes nothing.
    EXPECT_EQ(test::maxDifference(canvas->takeSnapshot().pixels(), first.pixels()), 0);
    canvas->selectBlur();
    EXPECT_EQ(test::maxDifference(canvas->takeSnapshot().pixels(), first.pixels()), 0);
}

TEST_F(CanvasTest, ResetThenDoneGivesTheAutoBlurredPhotoWhateverWasPainted)
{
    canvas->setBlurBrushSize(55);
    canvas->setUnblurBrushSize(25);
    paintOneSegment(*canvas, { 75, 55 }, 10);
    canvas->takeSnapshot();
    canvas->selectUnblur();
    paintOneSegment(*canvas, { 40, 40 }, 10);
    canvas->takeSnapshot();

    const Picture& shown = canvas->selectReset();
    EXPECT_TRUE(shown.isSameAs(canvas->auto_BlurredImage()));
    EXPECT_TRUE(canvas->topPicture().isSameAs(canvas->auto_BlurredImage()));
    EXPECT_TRUE(canvas->bottomPicture().isSameAs(canvas->auto_BlurredImage()));
    EXPECT_EQ(canvas->currentTask(), "reset_Action");
    EXPECT_EQ(canvas->blurBrushSize(), 40.0f);
    EXPECT_EQ(canvas->unblurBrushSize(), 40.0f);

    // Strokes are ignored while Reset is the tool.
    const auto path = horizontalPath(60, 30, 10, 8);
    EXPECT_FALSE(canvas->strokeBegin(path[0], path[0]));
    beginAndMove(*canvas, path);
    canvas->strokeEnd(path.back(), path.back());
    EXPECT_TRUE(canvas->topPicture().isSameAs(canvas->auto_BlurredImage()));

    const Picture done = canvas->takeSnapshot();
    EXPECT_EQ(done.pixelSize(), kCanvas);
    EXPECT_EQ(done.scale(), 1.0);
    EXPECT_EQ(test::maxDifference(done.pixels(), autoAtCanvas()), 0);

    // Choosing a tool starts painting again, from the auto-blurred photo.
    canvas->selectBlur();
    paintOneSegment(*canvas, { 75, 55 }, 10);
    EXPECT_GT(countNotOpaque(canvas->topPicture()), 0);
}

TEST_F(CanvasTest, MergeStretchesBothAndPutsTheUpperOneOver)
{
    // A half-transparent upper picture at another size, over an opaque bottom.
    const Picture bottom = test::solidPicture(40, 30, { 200, 100, 0 });
    const Picture upper(cv::Mat(240, 320, CV_8UC4, cv::Scalar(0, 0, 128, 128)));
    const Picture merged = canvas->mergeTwoImagesWithBottomImage(bottom, upper);
    ASSERT_EQ(merged.pixelSize(), kCanvas);
    EXPECT_EQ(merged.scale(), 1.0);
    // Source-over in premultiplied terms: upper + bottom × (1 − 128/255).
    const cv::Vec4b p = merged.pixels().at<cv::Vec4b>(60, 80);
    EXPECT_NEAR(p[0], 200 * 127 / 255.0, 1);
    EXPECT_NEAR(p[1], 100 * 127 / 255.0, 1);
    EXPECT_NEAR(p[2], 128, 1);
    EXPECT_EQ(p[3], 255);
}

// ---------------------------------------------------------------------------------------------
// Intensity

TEST_F(CanvasTest, AnIntensityChangeReachesOnlyTheAreasPaintedSinceTheLastFlatten)
{
    paintOneSegment(*canvas, { 40, 40 }, 10); // flattened below with intensity 8
    canvas->takeSnapshot();
    canvas->selectUnblur();
    canvas->selectBlur();
    paintOneSegment(*canvas, { 115, 75 }, 10); // still open when the intensity changes

    const Picture top = canvas->effectiveImage();
    const Picture oldBlur = canvas->blurImage();
    const Picture wouldHaveBeen = canvas->mergeTwoImagesWithBottomImage(oldBlur, top);

    canvas->updateBlurIntensityValue(30, 50);
    EXPECT_EQ(session.preferences.floatForKey(platform::keys::kBlurIntensity), 30.0f);
    EXPECT_EQ(canvas->sliderPercentage(), 60);
    EXPECT_FALSE(canvas->blurImage().isSameAs(oldBlur));
    EXPECT_TRUE(canvas->bottomPicture().isSameAs(canvas->blurImage()));
    ASSERT_GT(test::meanDifference(canvas->blurImage().pixels(), oldBlur.pixels()), 1);

    const cv::Mat after = canvas->takeSnapshot().pixels();
    const cv::Mat before = wouldHaveBeen.pixels();
    const cv::Mat newBlur = blurAtCanvas();
    int open = 0, changed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int alpha = alphaAt(top, x, y);
            const cv::Vec4b a = after.at<cv::Vec4b>(y, x);
            if (alpha == 255) {
                // Untouched, and flattened before: as they were.
                ASSERT_EQ(a, before.at<cv::Vec4b>(y, x)) << x << "," << y;
            } else if (alpha == 0) {
                ++open;
                ASSERT_EQ(a, newBlur.at<cv::Vec4b>(y, x)) << x << "," << y;
                changed += a != before.at<cv::Vec4b>(y, x);
            }
        }
    EXPECT_GT(open, 500);
    EXPECT_GT(changed, open / 2);
}

struct PercentCase {
    std::string name;
    friend void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.name; }
    float value;
    float maximum;
    int percentage;
};

class SliderPercentage : public CanvasTest, public ::testing::WithParamInterface<PercentCase> { };

TEST_P(SliderPercentage, IsTheTruncatedShareOfTheSlidersRange)
{
    const PercentCase& c = GetParam();
    canvas->updateBlurIntensityValue(c.value, c.maximum);
    EXPECT_EQ(canvas->sliderPercentage(), c.percentage);
}

INSTANTIATE_TEST_SUITE_P(Values, SliderPercentage,
    ::testing::Values(PercentCase { "LeftEnd", 0, 50, 0 }, PercentCase { "Quarter", 25, 50, 50 },
        PercentCase { "ThirtyThreePointThree", 33.3f, 50, 66 },
        PercentCase { "RightEnd", 50, 50, 100 },
        // A slider without a range would divide by zero.
        PercentCase { "NoRange", 10, 0, 0 }),
    [](const auto& p) { return p.param.name; });

// Under Unblur the container keeps the sharp photo when the intensity changes: erased pixels
// there reveal the photo, and the flatten merges onto the photo.
TEST_F(CanvasTest, AnIntensityChangeUnderUnblurKeepsTheSharpPhotoBeneath)
{
    canvas->takeSnapshot();
    canvas->selectUnblur();
    canvas->updateBlurIntensityValue(20);
    EXPECT_TRUE(canvas->bottomPicture().isSameAs(canvas->originalImage()));
    paintOneSegment(*canvas, { 75, 55 }, 10);
    const cv::Rect spot(70, 50, 10, 10);
    const cv::Mat flattened = canvas->takeSnapshot().pixels();
    EXPECT_EQ(test::maxDifference(flattened(spot), originalAtCanvas()(spot)), 0);
}

// ---------------------------------------------------------------------------------------------
// The record of strokes

namespace {

// The segments the smoothing rule paints for a touch along `path` that ends with a lift at its
// last position: from the fourth move on, a curve from the midpoint of the two previous offset
// positions to the midpoint of the previous and current ones, bent towards the previous one. The
// lift is one more move whose previous position is its own.
std::vector<masking::StrokeSegment> smoothedSegments(const std::vector<PointF>& path)
{
    std::vector<PointF> q;
    for (const PointF& p : path)
        q.push_back({ p.x - masking::kTouchOffset, p.y - masking::kTouchOffset });
    q.push_back(q.back());
    const auto mid = [](PointF a, PointF b) { return PointF { (a.x + b.x) / 2, (a.y + b.y) / 2 }; };
    std::vector<masking::StrokeSegment> segments;
    for (std::size_t k = 4; k < q.size(); ++k)
        segments.push_back({ mid(q[k - 1], q[k - 2]), q[k - 1], mid(q[k - 1], q[k]) });
    return segments;
}

std::vector<masking::StrokeSegment> scaled(
    std::vector<masking::StrokeSegment> segments, double sx, double sy)
{
    for (auto& s : segments)
        for (PointF* p : { &s.from, &s.control, &s.to })
            *p = { p->x * sx, p->y * sy };
    return segments;
}

void expectSegmentsNear(const std::vector<masking::StrokeSegment>& actual,
    const std::vector<masking::StrokeSegment>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        for (auto [a, e] : { std::pair { actual[i].from, expected[i].from },
                 std::pair { actual[i].control, expected[i].control },
                 std::pair { actual[i].to, expected[i].to } }) {
            EXPECT_NEAR(a.x, e.x, 1e-9) << "segment " << i;
            EXPECT_NEAR(a.y, e.y, 1e-9) << "segment " << i;
        }
}

// What the screen shows: the top picture over the container's picture, at canvas size.
cv::Mat shown(const ManualBlurCanvas& canvas)
{
    return canvas.mergeTwoImagesWithBottomImage(canvas.bottomPicture(), canvas.topPicture())
        .pixels();
}

} // namespace

// The fixture's working picture is 320×240 on a 160×120 canvas: the record holds twice the
// canvas's coordinates and widths.
TEST_F(CanvasTest, TheRecordHoldsEachPaintedSegmentInWorkingPixels)
{
    canvas->takeSnapshot();
    const std::vector<PointF> zigzag { { 30, 60 }, { 40, 50 }, { 50, 62 }, { 60, 48 }, { 70, 66 },
        { 80, 50 }, { 90, 70 } };
    beginAndMove(*canvas, zigzag);
    ASSERT_EQ(canvas->strokes().size(), 1u) << "the stroke under way is in the record";
    EXPECT_EQ(canvas->strokes().back().segments.size(), 3u);
    canvas->strokeEnd(zigzag.back(), zigzag.back());
    ASSERT_EQ(canvas->strokes().size(), 1u);
    EXPECT_EQ(canvas->strokes()[0].tool, Tool::blur);
    EXPECT_DOUBLE_EQ(canvas->strokes()[0].width, 80);
    expectSegmentsNear(canvas->strokes()[0].segments, scaled(smoothedSegments(zigzag), 2, 2));

    // Unblur at its own brush size, zoomed: 24 screen points are 12 canvas pixels, 24 working.
    press(*canvas, Tool::unblur);
    canvas->setUnblurBrushSize(24);
    canvas->setContainerGeometry({ 2, { 80, 150 }, { 0.5, 0.5 } });
    const std::vector<PointF> line = horizontalPath(40, 20, 9, 8);
    beginAndMove(*canvas, line);
    canvas->strokeEnd(line.back(), line.back());
    // A tap paints nothing and records nothing.
    canvas->strokeBegin({ 50, 50 }, { 50, 50 });
    canvas->strokeEnd({ 50, 50 }, { 50, 50 });
    ASSERT_EQ(canvas->strokes().size(), 2u);
    EXPECT_EQ(canvas->strokes()[1].tool, Tool::unblur);
    EXPECT_DOUBLE_EQ(canvas->strokes()[1].width, 24);
    expectSegmentsNear(canvas->strokes()[1].segments, scaled(smoothedSegments(line), 2, 2));

    // A Reset is an entry of its own; choosing a tool is not.
    press(*canvas, Tool::reset);
    press(*canvas, Tool::blur);
    ASSERT_EQ(canvas->strokes().size(), 3u);
    EXPECT_EQ(canvas->strokes()[2], (masking::BrushStroke { Tool::reset, 0, {} }));
}

// Each axis maps on its own: a tall photo's frame truncates differently across and down.
TEST(CanvasRecord, EachAxisMapsToTheWorkingPictureOnItsOwn)
{
    Session s;
    const Picture tall = test::noisePicture(1000, 3000);
    s.manager.setImageWithImage(engine::GpuOptimizedImage(tall));
    // A small screen: the frame's 33.3 points across truncate to 33, its 100 down stay.
    ManualBlurCanvas canvas(s.manager, s.preferences, tall, tall, SizeF { 100, 100 });
    ASSERT_EQ(canvas.canvasSize(), cv::Size(33, 100));
    const cv::Size working = canvas.originalImage().pixelSize();
    const double sx = double(working.width) / canvas.canvasSize().width;
    const double sy = double(working.height) / canvas.canvasSize().height;
    ASSERT_GT(std::abs(sx - sy), 0.05) << "the two sides must map differently";

    std::vector<PointF> path;
    for (int i = 0; i < 9; ++i)
        path.push_back({ 20.0 + (i % 2) * 6, 20.0 + i * 8 });
    beginAndMove(canvas, path);
    canvas.strokeEnd(path.back(), path.back());
    ASSERT_EQ(canvas.strokes().size(), 1u);
    expectSegmentsNear(canvas.strokes()[0].segments, scaled(smoothedSegments(path), sx, sy));
    EXPECT_NEAR(canvas.strokes()[0].width, 40 * std::sqrt(sx * sy), 1e-9);
}

// ---------------------------------------------------------------------------------------------
// Undo and redo

namespace {

// Everything the screen re-reads after an undo or a redo.
struct CanvasState {
    cv::Mat shown;
    Tool tool;
    bool unblurSelected;
    std::vector<masking::BrushStroke> strokes;
};

CanvasState stateOf(const ManualBlurCanvas& canvas)
{
    return { shown(canvas).clone(), canvas.tool(), canvas.unblurSelected(), canvas.strokes() };
}

void expectState(const ManualBlurCanvas& canvas, const CanvasState& expected)
{
    EXPECT_EQ(test::maxDifference(shown(canvas), expected.shown), 0) << "pixels";
    EXPECT_EQ(canvas.tool(), expected.tool);
    EXPECT_EQ(canvas.unblurSelected(), expected.unblurSelected);
    EXPECT_EQ(canvas.strokes(), expected.strokes);
    EXPECT_FALSE(canvas.brushTip());
}

} // namespace

// A session on the real photo at 320×240, the canvas at the same size: overlapping Blur strokes
// left open and flattened, Unblur over them at another brush size and zoom, a Reset and painting
// after it. Undone step by step, every earlier state comes back byte for byte; redone, every
// later one.
TEST_F(CanvasTest, UndoAndRedoBringBackEveryStateExactly)
{
    canvas = std::make_unique<ManualBlurCanvas>(
        session.manager, session.preferences, autoBlurred, sharp, SizeF { 320, 600 });
    ManualBlurCanvas& c = *canvas;
    const std::vector<std::function<void()>> steps {
        [&] {
            drag(c, { 40, 40 }, { 260, 200 });
        },
        [&] {
            drag(c, { 60, 210 }, { 280, 50 });
        }, // crosses the first, both still open
        [&] {
            press(c, Tool::blur); // flattens: no step of its own
            drag(c, { 100, 120 }, { 300, 130 });
        },
        [&] { press(c, Tool::unblur); },
        [&] {
            c.setUnblurBrushSize(25);
            drag(c, { 150, 30 }, { 170, 230 });
        },
        [&] {
            c.setContainerGeometry({ 2, { 160, 300 }, { 0.5, 0.5 } });
            drag(c, { 80, 100 }, { 240, 140 }, 20);
        },
        [&] { press(c, Tool::reset); },
        [&] { press(c, Tool::blur); },
        [&] {
            drag(c, { 200, 40 }, { 200, 220 });
        },
        [&] { press(c, Tool::unblur); },
        [&] {
            drag(c, { 30, 150 }, { 290, 150 });
        },
    };
    std::vector<CanvasState> states { stateOf(c) };
    EXPECT_FALSE(c.canUndo());
    for (const auto& step : steps) {
        step();
        states.push_back(stateOf(c));
        const CanvasState& before = states[states.size() - 2];
        ASSERT_TRUE(test::maxDifference(states.back().shown, before.shown) > 0
            || states.back().tool != before.tool)
            << "every step must change something";
    }

    for (std::size_t i = steps.size(); i-- > 0;) {
        SCOPED_TRACE("undone to state " + std::to_string(i));
        ASSERT_TRUE(c.undo());
        expectState(c, states[i]);
    }
    EXPECT_FALSE(c.canUndo());
    EXPECT_FALSE(c.undo());
    for (std::size_t i = 1; i < states.size(); ++i) {
        SCOPED_TRACE("redone to state " + std::to_string(i));
        ASSERT_TRUE(c.redo());
        expectState(c, states[i]);
    }
    EXPECT_FALSE(c.canRedo());
    EXPECT_FALSE(c.redo());
}

// A flatten makes open pixels part of the picture; a later intensity change must not reach
// them through an undo.
TEST_F(CanvasTest, UndoAfterAFlattenAndAnIntensityChangeBringsBackWhatWasShown)
{
    canvas->takeSnapshot();
    drag(*canvas, { 20, 20 }, { 140, 100 });
    const cv::Mat beforeSecond = shown(*canvas).clone();
    drag(*canvas, { 20, 100 }, { 140, 20 });
    press(*canvas, Tool::blur); // Blur pressed again: a flatten, no step
    canvas->updateBlurIntensityValue(30);
    ASSERT_GT(test::meanDifference(blurAtCanvas(), stretched(canvas->originalImage(), kCanvas)), 3);

    ASSERT_TRUE(canvas->undo());
    EXPECT_EQ(test::maxDifference(shown(*canvas), beforeSecond), 0);
}

// Without a flatten, painted areas stay open: after an undo they show the intensity of now,
// as if the undone stroke had never been painted.
TEST_F(CanvasTest, AreasLeftOpenStayOpenToTheIntensityAfterAnUndo)
{
    canvas->takeSnapshot();
    drag(*canvas, { 20, 20 }, { 140, 100 });
    const Picture afterFirst = canvas->effectiveImage();
    drag(*canvas, { 20, 100 }, { 140, 20 });
    canvas->updateBlurIntensityValue(30);

    ASSERT_TRUE(canvas->undo());
    EXPECT_EQ(test::maxDifference(canvas->effectiveImage().pixels(), afterFirst.pixels()), 0);
    const Picture expected = canvas->mergeTwoImagesWithBottomImage(canvas->blurImage(), afterFirst);
    EXPECT_EQ(test::maxDifference(shown(*canvas), expected.pixels()), 0);
}

TEST_F(CanvasTest, ANewStepDropsTheStepsUndone)
{
    canvas->takeSnapshot();
    drag(*canvas, { 20, 30 }, { 140, 30 });
    const masking::BrushStroke first = canvas->strokes().at(0);
    drag(*canvas, { 20, 90 }, { 140, 90 });
    ASSERT_TRUE(canvas->undo());
    EXPECT_TRUE(canvas->canRedo());
    drag(*canvas, { 80, 10 }, { 80, 110 });
    EXPECT_FALSE(canvas->canRedo());
    EXPECT_FALSE(canvas->redo());
    ASSERT_EQ(canvas->strokes().size(), 2u);
    EXPECT_EQ(canvas->strokes()[0], first);
    // The vertical one: canvas x 80 − 15, twice that in the working picture.
    EXPECT_EQ(canvas->strokes()[1].segments.front().from.x, 130);

    // A tool change is a step too.
    ASSERT_TRUE(canvas->undo());
    press(*canvas, Tool::unblur);
    EXPECT_FALSE(canvas->canRedo());
}

TEST_F(CanvasTest, ChoosingTheToolInUseIsNoStep)
{
    press(*canvas, Tool::blur);
    EXPECT_FALSE(canvas->canUndo());
    press(*canvas, Tool::reset);
    press(*canvas, Tool::reset);
    ASSERT_TRUE(canvas->undo());
    EXPECT_EQ(canvas->tool(), Tool::blur);
    EXPECT_FALSE(canvas->canUndo());
    EXPECT_TRUE(canvas->strokes().empty());
}

// An undo while the finger is down takes back what the touch painted and ends the touch.
TEST_F(CanvasTest, UndoDuringATouchTakesBackItsPaintingAndEndsIt)
{
    canvas->takeSnapshot();
    const cv::Mat before = shown(*canvas).clone();
    const auto path = horizontalPath(60, 20, 10, 12);
    beginAndMove(*canvas, std::vector<PointF>(path.begin(), path.begin() + 8));
    ASSERT_TRUE(canvas->brushTip());
    EXPECT_TRUE(canvas->canUndo());
    EXPECT_FALSE(canvas->canRedo());

    ASSERT_TRUE(canvas->undo());
    EXPECT_EQ(test::maxDifference(shown(*canvas), before), 0);
    EXPECT_FALSE(canvas->brushTip());
    EXPECT_TRUE(canvas->strokes().empty());
    for (std::size_t i = 8; i < path.size(); ++i)
        canvas->strokeMove(path[i], path[i - 1]);
    EXPECT_EQ(test::maxDifference(shown(*canvas), before), 0) << "the touch has ended";
    EXPECT_TRUE(canvas->redo());
    EXPECT_GT(countNotOpaque(canvas->topPicture()), 0);
}

// The history keeps the last steps only, and of each stroke only the rectangle it changed; the
// strokes it can no longer undo stay in force.
TEST_F(CanvasTest, TheHistoryIsBoundedInStepsAndInMemory)
{
    canvas->takeSnapshot();
    canvas->setBlurBrushSize(20);
    const std::size_t painted = masking::kUndoStepLimit + 6;
    for (std::size_t i = 0; i < painted; ++i)
        paintOneSegment(*canvas, { 15.0 + double(i % 14) * 10, 15.0 + double(i / 14) * 18 }, 4);
    ASSERT_EQ(canvas->strokes().size(), painted);
    const std::size_t canvasBytes = std::size_t(kW) * kH * 4;
    EXPECT_LT(canvas->historyBytes(), masking::kUndoStepLimit * canvasBytes / 8)
        << "a small stroke keeps a small rectangle";

    std::size_t undone = 0;
    while (canvas->undo())
        ++undone;
    EXPECT_EQ(undone, masking::kUndoStepLimit);
    EXPECT_EQ(canvas->strokes().size(), painted - masking::kUndoStepLimit);
}

// ---------------------------------------------------------------------------------------------
// The intensity while the slider moves

// The canvas (160×120) shown at half its size: the preview fits 80×60 pixels, `blurImage` keeps
// the old intensity, and the rest brings exactly the render a plain intensity change makes.
TEST_F(CanvasTest, APreviewStandsInBeneathTheStrokesUntilTheSliderRests)
{
    paintOneSegment(*canvas, { 80, 60 }, 30);
    const Picture oldBlur = canvas->blurImage();
    ASSERT_TRUE(canvas->previewBlurIntensityValue(30, { 80, 60 }, 50));
    EXPECT_TRUE(canvas->isBlurIntensityPending());
    EXPECT_EQ(session.preferences.floatForKey(platform::keys::kBlurIntensity), 30.0f);
    EXPECT_EQ(canvas->sliderPercentage(), 60);
    EXPECT_TRUE(canvas->blurImage().isSameAs(oldBlur));
    EXPECT_EQ(canvas->bottomPicture().pixelSize(), cv::Size(80, 60));

    ASSERT_TRUE(canvas->settleBlurIntensity());
    EXPECT_FALSE(canvas->isBlurIntensityPending());
    EXPECT_FALSE(canvas->settleBlurIntensity());
    EXPECT_TRUE(canvas->bottomPicture().isSameAs(canvas->blurImage()));
    const Picture expected = session.manager.blurImageWithImage(canvas->originalImage());
    EXPECT_EQ(test::maxDifference(canvas->blurImage().pixels(), expected.pixels()), 0);
    // The preview is that render as the container shows it.
    const auto preview = session.manager.renderEffectPreview({ 80, 60 });
    ASSERT_TRUE(preview);
    EXPECT_LE(test::meanDifference(preview->pixels(), shrunk(expected, { 80, 60 }).pixels()), 2);
}

// Shown at the working size or more, or with another tool than Blur, a preview saves nothing:
// the intensity is rendered in full at once.
TEST_F(CanvasTest, NoPreviewWhereItSavesNothing)
{
    const Picture oldBlur = canvas->blurImage();
    EXPECT_FALSE(canvas->previewBlurIntensityValue(30, { 320, 240 }));
    EXPECT_FALSE(canvas->isBlurIntensityPending());
    EXPECT_FALSE(canvas->blurImage().isSameAs(oldBlur));
    press(*canvas, Tool::unblur);
    EXPECT_FALSE(canvas->previewBlurIntensityValue(10, { 80, 60 }));
    EXPECT_TRUE(canvas->bottomPicture().isSameAs(canvas->originalImage()));
}

struct SettleCase {
    std::string name;
    friend void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(ManualBlurCanvas&)> action;
};

class SettlesFirst : public CanvasTest, public ::testing::WithParamInterface<SettleCase> { };

// Each operation that paints, flattens, changes tool, undoes or redoes while a preview stands in
// leaves exactly what it leaves after a plain intensity change: it never acts on the preview.
TEST_P(SettlesFirst, AsIfTheIntensityHadBeenRenderedInFull)
{
    const auto prepare = [&](ManualBlurCanvas& c) {
        drag(c, { 20, 30 }, { 140, 90 }); // open to the intensity
        press(c, Tool::blur);
        drag(c, { 20, 90 }, { 140, 30 });
    };
    const auto reference = std::make_unique<ManualBlurCanvas>(
        session.manager, session.preferences, autoBlurred, sharp, SizeF { 160, 300 });
    prepare(*canvas);
    prepare(*reference);
    ASSERT_TRUE(canvas->previewBlurIntensityValue(30, { 80, 60 }));
    reference->updateBlurIntensityValue(30);
    GetParam().action(*canvas);
    GetParam().action(*reference);

    EXPECT_FALSE(canvas->isBlurIntensityPending());
    EXPECT_EQ(
        test::maxDifference(canvas->blurImage().pixels(), reference->blurImage().pixels()), 0);
    EXPECT_EQ(test::maxDifference(shown(*canvas), shown(*reference)), 0);
    EXPECT_EQ(test::maxDifference(
                  canvas->effectiveImage().pixels(), reference->effectiveImage().pixels()),
        0);
}

INSTANTIATE_TEST_SUITE_P(Operations, SettlesFirst,
    ::testing::Values(SettleCase { "Stroke",
                          [](ManualBlurCanvas& c) {
                              drag(c, { 30, 60 }, { 130, 60 });
                          } },
        SettleCase { "Flatten", [](ManualBlurCanvas& c) { c.takeSnapshot(); } },
        SettleCase { "Unblur", [](ManualBlurCanvas& c) { press(c, Tool::unblur); } },
        SettleCase { "Reset", [](ManualBlurCanvas& c) { press(c, Tool::reset); } },
        SettleCase { "UndoThenFlatten",
            [](ManualBlurCanvas& c) {
                c.undo();
                c.takeSnapshot();
            } },
        SettleCase { "UndoRedoThenFlatten",
            [](ManualBlurCanvas& c) {
                c.undo();
                c.redo();
                c.takeSnapshot();
            } }),
    [](const auto& p) { return p.param.name; });
