// The composite of the sharp picture over its background through a mask, and its notification.
#include "engine/Compositing.h"

#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "engine/filters/FilterService.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <any>
#include <cmath>

using engine::Picture;

namespace {

// A piece of a real photo: JPEG keeps it within a level or two, unlike noise.
Picture foreground()
{
    // A cv::Mat crop is only a view into the photo's rows and keeps the photo's stride; clone()
    // copies the 64 × 48 pixels into a matrix of their own.
    return Picture(test::photo1024x768().pixels()(cv::Rect(400, 300, 64, 48)).clone());
}
Picture background()
{
    // The same 64 × 48 as foreground() and the usual mask, so the tests that use the three
    // together involve no stretching.
    return test::solidPicture(64, 48, { 40, 90, 200 });
}

// Grey with full alpha. The weight of the foreground that the tests expect from it is grey / 255,
// so 255 is the foreground alone and 0 the background alone.
Picture maskOf(cv::Size size, std::uint8_t grey)
{
    return Picture(cv::Mat(size, CV_8UC4, cv::Scalar(grey, grey, grey, 255)));
}

// sRGB ↔ linear light, written out independently of the engine's tables.
double toLinear(double byte)
{
    // The curve is a straight line near black and a power above it. Byte 10 is 0.0392 and takes
    // the line, giving 0.00304; byte 11 is 0.0431 and takes the power.
    const double v = byte / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double toByte(double linear)
{
    const double v
        = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return std::round(255.0 * std::clamp(v, 0.0, 1.0));
}

TEST(CompositeWithMask, WhiteGivesTheForegroundAndBlackTheBackground)
{
    const auto white
        = engine::compositeWithMask(foreground(), maskOf({ 64, 48 }, 255), background());
    const auto black = engine::compositeWithMask(foreground(), maskOf({ 64, 48 }, 0), background());
    ASSERT_TRUE(white && black);
    // The difference must be exactly 0: with a weight of 1 or 0 the trip to linear light and back
    // may not move a byte by even one level.
    EXPECT_EQ(test::maxDifference(white->pixels(), foreground().pixels()), 0);
    EXPECT_EQ(test::maxDifference(black->pixels(), background().pixels()), 0);
    EXPECT_EQ(white->scale(), 1.0);
    EXPECT_EQ(white->orientation(), engine::Orientation::up);
}

TEST(CompositeWithMask, GreyMixesInLinearLight)
{
    // A mid grey tells linear mixing from mixing bytes. White over black at 128 / 255 would give
    // byte 128 when the bytes are mixed, but 188 when the light is.
    const auto mixed
        = engine::compositeWithMask(foreground(), maskOf({ 64, 48 }, 128), background());
    ASSERT_TRUE(mixed);
    const double w = 128.0 / 255.0;
    // Two opposite corners and a point inside, so an offset or a swapped axis in the reading of
    // either picture would show.
    for (const cv::Point p : { cv::Point(0, 0), cv::Point(17, 30), cv::Point(63, 47) }) {
        const cv::Vec4b f = foreground().pixels().at<cv::Vec4b>(p),
                        b = background().pixels().at<cv::Vec4b>(p);
        const cv::Vec4b got = mixed->pixels().at<cv::Vec4b>(p);
        for (int c = 0; c < 3; ++c) {
            const double expected = toByte(toLinear(b[c]) + w * (toLinear(f[c]) - toLinear(b[c])));
            // One level of tolerance leaves room for the engine's tables to round differently from
            // the doubles used here.
            EXPECT_NEAR(got[c], expected, 1.0) << "pixel " << p << " channel " << c;
        }
    }
}

// A photo piece 256 wide whose rows 6 to 8 are translucent (premultiplied), as pictures with
// transparency are.
cv::Mat partlyTranslucent(const cv::Mat& opaque)
{
    // The crop passed in may be a view into the photo; the clone keeps the changes out of it.
    cv::Mat out = opaque.clone();
    for (int y = 6; y < 9; ++y)
        for (int x = 0; x < out.cols; ++x) {
            cv::Vec4b& p = out.at<cv::Vec4b>(y, x);
            // The alpha runs from 40 to 239, never clear and never opaque, and changes from pixel
            // to pixel: at x = 0, y = 6 it is 40 + 186 = 226.
            const int alpha = 40 + (x * 7 + y * 31) % 200;
            // Premultiplies the colour; adding 127 before the division by 255 rounds to the
            // nearest. Byte 200 at alpha 226 gives 45327 / 255 = 177. A colour byte of 255 gives
            // the alpha itself, so colour never exceeds alpha.
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>((p[c] * alpha + 127) / 255);
            p[3] = static_cast<std::uint8_t>(alpha);
        }
    return out;
}

// Takes the filter's output as the reference and demands the same bytes from compositeWithMask(),
// for each mask value and for opaque and translucent pixels on either side.
TEST(CompositeWithMask, GivesTheBytesOfTheBlendFilter)
{
    const cv::Mat photo = test::photo1024x768().pixels();
    const Picture front(partlyTranslucent(photo(cv::Rect(300, 200, 256, 12))));
    // Every weight once per row: column x has mask byte x.
    cv::Mat ramp(12, 256, CV_8UC4);
    // Scalar::all sets the alpha as well as the colours, so column x holds x in all four channels.
    for (int x = 0; x < 256; ++x)
        ramp.col(x).setTo(cv::Scalar::all(x));
    // Backgrounds of the picture's size and narrower, which the filter reads as transparent
    // beyond its edge; translucent rows where the foreground is opaque.
    for (const int backWidth : { 256, 200 }) {
        SCOPED_TRACE("background width " + std::to_string(backWidth));
        cv::Mat back = photo(cv::Rect(600, 500, backWidth, 12)).clone();
        // This crop starts three rows higher than the background's, so its translucent rows 6 to 8
        // are the same photo rows as the background's rows 3 to 5. The test thus has translucent
        // over opaque in rows 6 to 8, opaque over translucent in rows 3 to 5, and opaque over
        // opaque elsewhere.
        partlyTranslucent(photo(cv::Rect(600, 497, backWidth, 12)))
            .rowRange(6, 9)
            .copyTo(back.rowRange(3, 6));

        auto filter = engine::filters::FilterRegistry::builtIn().filterWithName("CIBlendWithMask",
            { { engine::filters::kCIInputImageKey,
                  engine::filters::FilterImage::fromBitmap(front.pixels()) },
                { engine::filters::kCIInputBackgroundImageKey,
                    engine::filters::FilterImage::fromBitmap(back) },
                { engine::filters::kCIInputMaskImageKey,
                    engine::filters::FilterImage::fromMaskBitmap(ramp) } });
        ASSERT_TRUE(filter);
        const auto output = filter->outputImage();
        ASSERT_TRUE(output);
        // Drawing the output over its own extent gives the whole result; a size different from the
        // composite's would spoil the comparison below.
        const auto expected = engine::filters::Context().createCGImage(*output, output->extent());
        ASSERT_TRUE(expected);

        const auto got = engine::compositeWithMask(front, Picture(ramp), Picture(back));
        ASSERT_TRUE(got);
        EXPECT_EQ(test::maxDifference(got->pixels(), *expected), 0);
    }
}

TEST(CompositeWithMask, ReadsTheForegroundUpright)
{
    // Stored 48 × 64, seen 64 × 48: the composite is the picture as seen.
    const Picture stored = test::makePicture(
        48, 64,
        [](int x, int y) {
            // Both ramps fit a byte (47 · 5 = 235, 63 · 4 = 252) and give each position its own
            // colour, so a wrong turn or a mirrored picture can't pass for the right one.
            return cv::Vec3b(static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 4), 9);
        },
        1.0, engine::Orientation::right);
    // The mask and the background have the upright size, 64 × 48, not the stored one. White shows
    // the foreground alone, so the composite must equal its upright pixels.
    const auto composite = engine::compositeWithMask(stored, maskOf({ 64, 48 }, 255), background());
    ASSERT_TRUE(composite);
    const cv::Mat upright = engine::uprightPixels(stored.pixels(), stored.orientation());
    EXPECT_EQ(test::maxDifference(composite->pixels(), upright), 0);
}

TEST(CompositeWithMask, StretchesAMaskOfAnotherPixelSize)
{
    // A mask of the picture's size in points for a picture of scale 2: half the pixels.
    const Picture big(test::noisePicture(128, 96).pixels(), 2.0);
    // The backdrop matches the foreground's 128 × 96 pixels, so the mask is the one input that has
    // to be stretched.
    const Picture backdrop = test::solidPicture(128, 96, { 40, 90, 200 });
    cv::Mat half(48, 64, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    // The left half of the mask is white. Doubled in width, its edge between columns 31 and 32
    // falls at column 64 of the composite.
    half.colRange(0, 32).setTo(cv::Scalar::all(255));
    const auto composite = engine::compositeWithMask(big, Picture(half), backdrop);
    ASSERT_TRUE(composite);
    ASSERT_EQ(composite->pixelSize(), cv::Size(128, 96));
    // Columns 60 to 67 are left out of both comparisons, because stretching may soften the mask
    // around column 64. Outside that band the pixels must be exactly those of one picture or the
    // other.
    EXPECT_EQ(
        test::maxDifference(composite->pixels().colRange(0, 60), big.pixels().colRange(0, 60)), 0);
    EXPECT_EQ(test::maxDifference(
                  composite->pixels().colRange(68, 128), backdrop.pixels().colRange(68, 128)),
        0);
}

TEST(BlendWithMask, PostsEachCompositeInOrderWithItsJpeg)
{
    platform::NotificationCenter center;
    std::vector<Picture> received, decodedJpegs;
    const platform::ScopedObserver observer(
        center, "GetBlurredIimage", [&](const platform::Notification& n) {
            // A failed ASSERT in this block leaves the block, not the test; the counts checked
            // after the two calls then stop the test before it indexes a missing element.
            ASSERT_EQ(n.userInfo.size(), 1u);
            // The cast to a const reference avoids copying the picture and its JPEG, and throws if
            // the notification carries a type other than FinalImage.
            const auto& final
                = std::any_cast<const engine::FinalImage&>(n.userInfo.at("FinalImage"));
            received.push_back(final.picture());
            const std::vector<std::uint8_t>& jpeg = final.jpegBytes();
            ASSERT_GT(jpeg.size(), 2u);
            EXPECT_EQ(jpeg[0], 0xFF); // a JPEG start-of-image marker
            EXPECT_EQ(jpeg[1], 0xD8);
            auto decoded = engine::decodePicture(jpeg);
            ASSERT_TRUE(decoded) << decoded.error();
            decodedJpegs.push_back(decoded.value());
        });

    // Black first and white second make the order visible: the first post must be the background,
    // the second the foreground. The counts are checked straight after the calls, so the observer
    // has to run before blendWithMask() returns.
    EXPECT_TRUE(engine::blendWithMask(foreground(), maskOf({ 64, 48 }, 0), background(), center));
    EXPECT_TRUE(engine::blendWithMask(foreground(), maskOf({ 64, 48 }, 255), background(), center));
    ASSERT_EQ(received.size(), 2u);
    ASSERT_EQ(decodedJpegs.size(), 2u);
    // The pixels are the composite itself; the JPEG at quality 100 within a few levels of it.
    EXPECT_EQ(test::maxDifference(received[0].pixels(), background().pixels()), 0);
    EXPECT_EQ(test::maxDifference(received[1].pixels(), foreground().pixels()), 0);
    EXPECT_LT(test::meanDifference(decodedJpegs[0].pixels(), background().pixels()), 1.0);
    EXPECT_LT(test::meanDifference(decodedJpegs[1].pixels(), foreground().pixels()), 1.5);
}

TEST(BlendWithMask, PostsNothingWithoutAComposite)
{
    platform::NotificationCenter center;
    int posts = 0;
    const platform::ScopedObserver observer(
        center, "GetBlurredIimage", [&](const platform::Notification&) { ++posts; });
    // An empty Picture as background, then as foreground: both calls must return false, and the
    // observer must not be called for either.
    EXPECT_FALSE(engine::blendWithMask(foreground(), maskOf({ 64, 48 }, 255), Picture(), center));
    EXPECT_FALSE(engine::blendWithMask(Picture(), maskOf({ 64, 48 }, 255), background(), center));
    EXPECT_EQ(posts, 0);
}

} // namespace
