#include "engine/filters/FilterService.h"

#include "engine/EffectRendering.h"
#include "engine/filters/LinearLight.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace engine::filters;

namespace {

const FilterRegistry& registry()
{
    return FilterRegistry::builtIn();
}

FilterImage imageOf(const engine::Picture& p)
{
    return FilterImage::fromBitmap(p.pixels());
}

// Dereferences the bitmap unchecked and draws the image's own extent, so it suits images that are
// sure to render. Tests that want another rectangle call createCGImage themselves.
cv::Mat render(const FilterImage& image)
{
    return *Context().createCGImage(image, image.extent());
}

} // namespace

TEST(LinearLight, DecodingThenEncodingGivesBackEveryByte)
{
    for (int byte = 0; byte < 256; ++byte)
        ASSERT_EQ(linearToSrgbByte(srgbByteToLinear(byte)), byte) << byte;
    // And through the whole-bitmap path, translucent pixels included.
    cv::Mat m(16, 16, CV_8UC4);
    // Row i / 16 and column i % 16 give each byte value its own pixel: 37 lands in row 2, column
    // 5, with 37 in the first channel and 218 in the second.
    for (int i = 0; i < 256; ++i)
        m.at<cv::Vec4b>(i / 16, i % 16)
            = cv::Vec4b(static_cast<uchar>(i), static_cast<uchar>(255 - i), 128, 255);
    EXPECT_EQ(test::maxDifference(encodeFromLinear(decodeToLinear(m)), m), 0.0);
}

TEST(LinearLight, MatchesTheSrgbCurveAndClampsOutOfRangeValues)
{
    EXPECT_NEAR(srgbByteToLinear(188), 0.5, 0.003); // sRGB 188 is about half the light
    // 10 / 255 is about 0.039, still on the straight part of the curve, where decoding is a plain
    // division by 12.92.
    EXPECT_NEAR(srgbByteToLinear(10), 10 / 255.0 / 12.92, 1e-7); // the linear toe
    EXPECT_EQ(linearToSrgbByte(-1.f), 0);
    EXPECT_EQ(linearToSrgbByte(7.f), 255);
    // NaN compares false with both limits, so a plain clamp would let it through to the integer
    // conversion, whose result is then undefined.
    EXPECT_EQ(linearToSrgbByte(std::nanf("")), 0);
}

TEST(LinearLight, TranslucentPixelsStayPremultiplied)
{
    cv::Mat m(1, 3, CV_8UC4);
    // Alpha 0 is the edge case: there is nothing to divide by when the straight colour is
    // recovered.
    m.at<cv::Vec4b>(0, 0) = { 0, 0, 0, 0 };
    m.at<cv::Vec4b>(0, 1) = { 64, 32, 128, 128 };
    m.at<cv::Vec4b>(0, 2) = { 10, 20, 30, 40 };
    const cv::Mat linear = decodeToLinear(m);
    // Alpha is coverage, not light, so it is only divided by 255 and does not go through the
    // curve.
    EXPECT_FLOAT_EQ(linear.at<cv::Vec4f>(0, 1)[3], 128 / 255.f);
    // Straight 255 at half alpha is linear 1 premultiplied to 0.5.
    EXPECT_NEAR(linear.at<cv::Vec4f>(0, 1)[2], 128 / 255.f, 1e-6);
    // One step of rounding is allowed: 10 at alpha 40 stands for the straight value 63.75, which
    // no byte can hold.
    EXPECT_LE(test::maxDifference(encodeFromLinear(linear), m), 1.0);
}

TEST(LinearLight, APictureEncodesAsItsPixelsDoOneByOne)
{
    // Groups of four opaque pixels take a faster path; any pixel that is not opaque sends its
    // group the slow way. Alphas just either side of the opaque byte, values out of range and
    // NaN, in every lane, and a row whose length leaves a remainder.
    const float nan = std::nanf("");
    const std::vector<cv::Vec4f> kinds = { { 0.2f, 0.5f, 0.9f, 1.f }, { 0.f, 1.f, 0.0001f, 1.f },
        { 0.3f, 0.3f, 0.3f, 0.999f }, { 0.3f, 0.3f, 0.3f, 0.997f }, { -1.f, 7.f, nan, 1.f },
        { 0.2f, 0.2f, 0.2f, nan }, { 0.1f, 0.4f, 0.05f, 0.5f } };
    cv::Mat linear(
        3, 4 * static_cast<int>(kinds.size()) + 3, CV_32FC4, cv::Scalar(0.25, 0.5, 0.75, 1.0));
    for (int y = 0; y < linear.rows; ++y)
        for (std::size_t k = 0; k < kinds.size(); ++k)
            linear.at<cv::Vec4f>(y, static_cast<int>(4 * k) + (y + static_cast<int>(k)) % 4)
                = kinds[k];
    const cv::Mat bytes = encodeFromLinear(linear);
    const SrgbEncoder encode;
    for (int y = 0; y < linear.rows; ++y)
        for (int x = 0; x < linear.cols; ++x)
            ASSERT_EQ(bytes.at<cv::Vec4b>(y, x), encode(linear.at<cv::Vec4f>(y, x)))
                << "at " << x << ", " << y;
}

TEST(FilterService, UnknownNamesGiveNoFilter)
{
    EXPECT_FALSE(registry().filterWithName("CINoSuchFilter"));
    EXPECT_FALSE(registry().filterWithName(""));
}

TEST(FilterService, AFilterWithoutItsInputImageHasNoOutput)
{
    auto clamp = registry().filterWithName("CIAffineClamp");
    ASSERT_TRUE(clamp);
    // A missing input is not an error: the output is simply absent, and reading it by key below
    // gives the absent value too.
    EXPECT_FALSE(clamp->outputImage());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(clamp->valueForKey(kCIOutputImageKey)));
}

TEST(FilterService, SetDefaultsClearsWhatWasSetAndUnknownKeysAreIgnored)
{
    // Its input image has no default, so clearing it shows up as an absent value.
    auto blend = registry().filterWithName("CIBlendWithMask");
    ASSERT_TRUE(blend);
    blend->setValue(imageOf(test::solidPicture(2, 2, { 1, 2, 3 })), kCIInputImageKey);
    // Setting an unknown key neither throws nor stores anything, and the image set before it stays
    // in place.
    blend->setValue(3.0f, "inputNoSuchKey");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(blend->valueForKey("inputNoSuchKey")));
    EXPECT_TRUE(std::holds_alternative<FilterImage>(blend->valueForKey(kCIInputImageKey)));
    blend->setDefaults();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(blend->valueForKey(kCIInputImageKey)));
}

TEST(FilterService, ScalingTheGeometryGrowsLengthsMovesPositionsAndKeepsTheRest)
{
    // The same picture at 2 × 3 its size with lengths 2.5 times as long: positions move with the
    // picture, angles, fractions and weights stay as they are.
    const double k = 2.5;
    struct Case {
        std::string_view effect;
        std::string_view key;
        std::optional<FilterValue> set; // nothing: the default
        // Numbers are compared by value only, so the double 100.0 stands for the int 100 as well;
        // the stored type is not checked here.
        FilterValue expected;
    };
    // Centres are multiplied per axis, 512 × 2 = 1024 and 384 × 3 = 1152, and lengths by k. The
    // box blur has to end on an odd side, so its scaled side goes to the nearest odd number: 12.5
    // lies between 11 and 13 and becomes 13, while 97.5 lies between 97 and 99 and becomes 97.
    const Case cases[] = {
        { "CIGaussianBlur", kCIInputRadiusKey, 5.f, 5 * k },
        { "CIBoxBlur", kCIInputRadiusKey, 5.f, 13.0 }, // the odd side 5 becomes the odd side 13
        { "CIBoxBlur", kCIInputRadiusKey, 40.f, 97.0 }, // side 39 → 97.5 → 97
        { "CIBoxBlur", kCIInputRadiusKey, 2.f, 3.0 }, // side 1 → 2.5 → 3
        { "CIDiscBlur", kCIInputRadiusKey, 5.f, 5 * k },
        { "CIMotionBlur", kCIInputRadiusKey, 5.f, 5 * k },
        { "CIMotionBlur", kCIInputAngleKey, 1.5, 1.5 },
        { "CIZoomBlur", kCIInputCenterKey, Vec2 { 512, 384 }, Vec2 { 1024, 1152 } },
        { "CIZoomBlur", kCIInputAmountKey, 50.f, 50.0 }, // a fraction of the distance to the centre
        { "CIBokehBlur", kCIInputRadiusKey, 50.f, 50 * k },
        { "CIBokehBlur", kCIInputRingAmountKey, 100, 100.0 },
        { "CIBokehBlur", kCIInputRingSizeKey, 100, 100.0 }, // a fraction of the radius
        { "CIBokehBlur", kCIInputSoftnessKey, 1, k }, // the rim's width in pixels
        { "CIPixellate", kCIInputScaleKey, 5.f, 5 * k },
        { "CIPixellate", kCIInputCenterKey, Vec2 { 512, 384 }, Vec2 { 1024, 1152 } },
        { "CIHexagonalPixellate", kCIInputScaleKey, 5.f, 5 * k },
        { "CICrystallize", kCIInputRadiusKey, 5.f, 5 * k },
        { "CIPointillize", kCIInputCenterKey, Vec2 { -10, 20 }, Vec2 { -20, 60 } },
        { "CIDotScreen", kCIInputWidthKey, 5.f, 5 * k },
        { "CIDotScreen", kCIInputSharpnessKey, 0.7, 0.7 },
        { "CICMYKHalftone", kCIInputCenterKey, std::nullopt, Vec2 { 300, 450 } }, // the default too
        { "CICMYKHalftone", kCIInputGCRKey, std::nullopt, 1.0 },
        { "CIZoomBlur", kCIInputCenterKey, FilterValue {}, FilterValue {} }, // absent stays absent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " " + std::string(c.key));
        auto filter = registry().filterWithName(c.effect);
        ASSERT_TRUE(filter);
        // std::nullopt leaves the default in place, so the default itself gets scaled. An empty
        // FilterValue is different: it is set, and makes the input absent.
        if (c.set)
            filter->setValue(*c.set, c.key);
        filter->scaleGeometry(2, 3, k);
        const FilterValue value = filter->valueForKey(c.key);
        // The expected value picks the comparison: exact for vectors, near for numbers, otherwise
        // absent. A missing number turns into -1, which no row expects, so it fails the check.
        if (const auto* v = std::get_if<Vec2>(&c.expected))
            EXPECT_EQ(std::get<Vec2>(value), *v);
        else if (const auto n = numberValue(c.expected))
            EXPECT_NEAR(numberValue(value).value_or(-1), *n, 1e-9);
        else
            EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
    }
}

TEST(AffineClamp, ExtendsTheEdgesWithoutEnd)
{
    auto clamp = registry().filterWithName("CIAffineClamp");
    const engine::Picture picture = test::noisePicture(5, 4);
    clamp->setValue(imageOf(picture), kCIInputImageKey);
    const auto clamped = clamp->outputImage();
    ASSERT_TRUE(clamped);
    // The endless edge is a mode of the image, not extra pixels, so the rectangle to draw has to
    // be given below.
    EXPECT_EQ(clamped->edgeMode(), EdgeMode::Replicate);

    // A rectangle reaching outside reads the nearest edge pixel there.
    const auto bitmap = Context().createCGImage(*clamped, cv::Rect(-3, -2, 11, 8));
    ASSERT_TRUE(bitmap);
    // The rectangle starts at x -3, y -2, so bitmap (row, column) shows picture (row - 2, column -
    // 3), held to rows 0 to 3 and columns 0 to 4. Here (0, 0) becomes (0, 0); below, (7, 10) means
    // (5, 7) and is held to (3, 4), and (3, 5) is (1, 2), inside the picture.
    EXPECT_EQ(bitmap->at<cv::Vec4b>(0, 0), picture.pixels().at<cv::Vec4b>(0, 0));
    EXPECT_EQ(bitmap->at<cv::Vec4b>(7, 10), picture.pixels().at<cv::Vec4b>(3, 4));
    EXPECT_EQ(bitmap->at<cv::Vec4b>(3, 5), picture.pixels().at<cv::Vec4b>(1, 2));

    // Without the clamp the outside is transparent black.
    const auto unclamped = Context().createCGImage(imageOf(picture), cv::Rect(-1, 0, 2, 1));
    // The rectangle starts at x -1, so its first column lies just outside the picture.
    EXPECT_EQ(unclamped->at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
}

TEST(EffectRendering, AnEffectThatChangesNothingStillGivesBytesOfItsOwn)
{
    // Bytes an effect wrote are handed on as they are; the picture's own are not.
    const engine::Picture picture = test::noisePicture(40, 30);
    for (double scale : { 1.0, 4.0 }) { // a square of one pixel changes nothing
        SCOPED_TRACE(scale);
        const auto out = engine::renderEffectOnBitmap(picture.pixels(),
            *registry().filterWithName("CIPixellate", { { kCIInputScaleKey, scale } }));
        ASSERT_TRUE(out);
        // Different data pointers mean that writing to the result cannot change the picture.
        EXPECT_NE(out.value().data, picture.pixels().data);
        // Works in both directions: scale 1 must leave the pixels equal, and scale 4 must change
        // the noise, which shows that the effect really ran.
        EXPECT_EQ(test::maxDifference(out.value(), picture.pixels()) == 0, scale == 1.0);
    }
}

TEST(BlendWithMask, WhiteGivesTheForegroundBlackTheBackgroundGreyALinearMix)
{
    const engine::Picture foreground = test::noisePicture(8, 6, 1);
    const engine::Picture background = test::noisePicture(8, 6, 2);
    const auto blendWith = [&](uchar maskValue) {
        // cv::Mat takes rows first, so 6 × 8 matches the pictures, which are 8 wide and 6 high.
        // The mask has a single channel.
        const cv::Mat mask(6, 8, CV_8U, cv::Scalar(maskValue));
        auto blend = registry().filterWithName("CIBlendWithMask",
            { { kCIInputImageKey, imageOf(foreground) },
                { kCIInputBackgroundImageKey, imageOf(background) },
                { kCIInputMaskImageKey, FilterImage::fromMaskBitmap(mask) } });
        return render(*blend->outputImage());
    };
    // Exact, because decoding and encoding an opaque byte gives the same byte back.
    EXPECT_EQ(test::maxDifference(blendWith(255), foreground.pixels()), 0.0);
    EXPECT_EQ(test::maxDifference(blendWith(0), background.pixels()), 0.0);

    // Mask 128 mixes in linear light with weight 128/255; the mask itself is not decoded.
    const cv::Mat mixed = blendWith(128);
    const float w = 128 / 255.f;
    // Colour channels only, since alpha does not follow the sRGB curve.
    for (int c = 0; c < 3; ++c) {
        const float f = srgbByteToLinear(foreground.pixels().at<cv::Vec4b>(2, 3)[c]);
        const float b = srgbByteToLinear(background.pixels().at<cv::Vec4b>(2, 3)[c]);
        // Compared without tolerance, so the formula keeps the form b + w * (f - b); a rearranged
        // one could round to a neighbouring byte.
        EXPECT_EQ(mixed.at<cv::Vec4b>(2, 3)[c], linearToSrgbByte(b + w * (f - b))) << c;
    }
}

TEST(BlendWithMask, WithoutAMaskOrBackgroundThereIsNoOutput)
{
    auto blend = registry().filterWithName("CIBlendWithMask");
    blend->setValue(imageOf(test::solidPicture(2, 2, { 1, 2, 3 })), kCIInputImageKey);
    // The foreground alone is not passed through as a result.
    EXPECT_FALSE(blend->outputImage());
}
