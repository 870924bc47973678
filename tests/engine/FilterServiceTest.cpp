#include "engine/filters/FilterService.h"
#include "engine/filters/LinearLight.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

using namespace engine::filters;

namespace {

const FilterRegistry& registry() { return FilterRegistry::builtIn(); }

FilterImage imageOf(const engine::Picture& p) { return FilterImage::fromBitmap(p.pixels()); }

cv::Mat render(const FilterImage& image) { return *Context().createCGImage(image, image.extent()); }

} // namespace

TEST(LinearLight, DecodingThenEncodingGivesBackEveryByte)
{
    for (int byte = 0; byte < 256; ++byte)
        ASSERT_EQ(linearToSrgbByte(srgbByteToLinear(byte)), byte) << byte;
    // And through the whole-bitmap path, translucent pixels included.
    cv::Mat m(16, 16, CV_8UC4);
    for (int i = 0; i < 256; ++i)
        m.at<cv::Vec4b>(i / 16, i % 16) = cv::Vec4b(static_cast<uchar>(i), static_cast<uchar>(255 - i), 128, 255);
    EXPECT_EQ(test::maxDifference(encodeFromLinear(decodeToLinear(m)), m), 0.0);
}

TEST(LinearLight, MatchesTheSrgbCurveAndClampsOutOfRangeValues)
{
    EXPECT_NEAR(srgbByteToLinear(188), 0.5, 0.003); // sRGB 188 is about half the light
    EXPECT_NEAR(srgbByteToLinear(10), 10 / 255.0 / 12.92, 1e-7); // the linear toe
    EXPECT_EQ(linearToSrgbByte(-1.f), 0);
    EXPECT_EQ(linearToSrgbByte(7.f), 255);
    EXPECT_EQ(linearToSrgbByte(std::nanf("")), 0);
}

TEST(LinearLight, TranslucentPixelsStayPremultiplied)
{
    cv::Mat m(1, 3, CV_8UC4);
    m.at<cv::Vec4b>(0, 0) = {0, 0, 0, 0};
    m.at<cv::Vec4b>(0, 1) = {64, 32, 128, 128};
    m.at<cv::Vec4b>(0, 2) = {10, 20, 30, 40};
    const cv::Mat linear = decodeToLinear(m);
    EXPECT_FLOAT_EQ(linear.at<cv::Vec4f>(0, 1)[3], 128 / 255.f);
    // Straight 255 at half alpha is linear 1 premultiplied to 0.5.
    EXPECT_NEAR(linear.at<cv::Vec4f>(0, 1)[2], 128 / 255.f, 1e-6);
    EXPECT_LE(test::maxDifference(encodeFromLinear(linear), m), 1.0);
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
    EXPECT_FALSE(clamp->outputImage());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(clamp->valueForKey(kCIOutputImageKey)));
}

TEST(FilterService, SetDefaultsClearsWhatWasSetAndUnknownKeysAreIgnored)
{
    auto blend = registry().filterWithName("CIBlendWithMask");
    ASSERT_TRUE(blend);
    blend->setValue(imageOf(test::solidPicture(2, 2, {1, 2, 3})), kCIInputImageKey);
    blend->setValue(3.0f, "inputNoSuchKey");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(blend->valueForKey("inputNoSuchKey")));
    EXPECT_TRUE(std::holds_alternative<FilterImage>(blend->valueForKey(kCIInputImageKey)));
    blend->setDefaults();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(blend->valueForKey(kCIInputImageKey)));
}

TEST(AffineClamp, ExtendsTheEdgesWithoutEnd)
{
    auto clamp = registry().filterWithName("CIAffineClamp");
    const engine::Picture picture = test::noisePicture(5, 4);
    clamp->setValue(imageOf(picture), kCIInputImageKey);
    const auto clamped = clamp->outputImage();
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->edgeMode(), EdgeMode::Replicate);

    // A rectangle reaching outside reads the nearest edge pixel there.
    const auto bitmap = Context().createCGImage(*clamped, cv::Rect(-3, -2, 11, 8));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->at<cv::Vec4b>(0, 0), picture.pixels().at<cv::Vec4b>(0, 0));
    EXPECT_EQ(bitmap->at<cv::Vec4b>(7, 10), picture.pixels().at<cv::Vec4b>(3, 4));
    EXPECT_EQ(bitmap->at<cv::Vec4b>(3, 5), picture.pixels().at<cv::Vec4b>(1, 2));

    // Without the clamp the outside is transparent black.
    const auto unclamped = Context().createCGImage(imageOf(picture), cv::Rect(-1, 0, 2, 1));
    EXPECT_EQ(unclamped->at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
}

TEST(BlendWithMask, WhiteGivesTheForegroundBlackTheBackgroundGreyALinearMix)
{
    const engine::Picture foreground = test::noisePicture(8, 6, 1);
    const engine::Picture background = test::noisePicture(8, 6, 2);
    const auto blendWith = [&](uchar maskValue) {
        const cv::Mat mask(6, 8, CV_8U, cv::Scalar(maskValue));
        auto blend = registry().filterWithName("CIBlendWithMask",
            {{kCIInputImageKey, imageOf(foreground)}, {kCIInputBackgroundImageKey, imageOf(background)},
                {kCIInputMaskImageKey, FilterImage::fromMaskBitmap(mask)}});
        return render(*blend->outputImage());
    };
    EXPECT_EQ(test::maxDifference(blendWith(255), foreground.pixels()), 0.0);
    EXPECT_EQ(test::maxDifference(blendWith(0), background.pixels()), 0.0);

    // Mask 128 mixes in linear light with weight 128/255; the mask itself is not decoded.
    const cv::Mat mixed = blendWith(128);
    const float w = 128 / 255.f;
    for (int c = 0; c < 3; ++c) {
        const float f = srgbByteToLinear(foreground.pixels().at<cv::Vec4b>(2, 3)[c]);
        const float b = srgbByteToLinear(background.pixels().at<cv::Vec4b>(2, 3)[c]);
        EXPECT_EQ(mixed.at<cv::Vec4b>(2, 3)[c], linearToSrgbByte(b + w * (f - b))) << c;
    }
}

TEST(BlendWithMask, WithoutAMaskOrBackgroundThereIsNoOutput)
{
    auto blend = registry().filterWithName("CIBlendWithMask");
    blend->setValue(imageOf(test::solidPicture(2, 2, {1, 2, 3})), kCIInputImageKey);
    EXPECT_FALSE(blend->outputImage());
}
