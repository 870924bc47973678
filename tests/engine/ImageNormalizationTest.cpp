/*
 * Checks that pictures come out upright, at scale 1 and within 1024 pixels on the longer side, and
 * that explicit resizing gives the requested size. One table pairs each orientation with its
 * numeric code and the expected pixel layout, and the Orientations tests run over every row of it.
 * Tiny numbered bitmaps make a wrong turn or mirror show up as exact numbers, while photos and
 * large flat pictures cover resampling and size limits. A second table drives the size cap, and
 * the plain tests at the end cover identity, truncation, refused input and resizing of a turned
 * source.
 */
#include "engine/ImageNormalization.h"

#include "engine/ImageFile.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using engine::Orientation;
using engine::Picture;

namespace {

// A 3×2 bitmap whose pixels are numbered 1…6 row by row (the number in every colour channel).
Picture numbered(Orientation orientation, double scale = 1.0)
{
    // cv::Mat takes rows before columns, so 2, 3 is three pixels wide and two high. Index 4, for
    // instance, lands in row 1, column 1 and holds 5.
    cv::Mat m(2, 3, CV_8UC4);
    for (int i = 0; i < 6; ++i)
        m.at<cv::Vec4b>(i / 3, i % 3) = cv::Vec4b(
            static_cast<uchar>(i + 1), static_cast<uchar>(i + 1), static_cast<uchar>(i + 1), 255);
    return Picture(m, scale, orientation);
}

// Channel 0 is enough because numbered() writes the same value to all three colour channels. The
// nesting follows the bitmap's rows, so comparing the result also checks width and height.
std::vector<std::vector<int>> numbersOf(const cv::Mat& m)
{
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < m.rows; ++y) {
        rows.emplace_back();
        for (int x = 0; x < m.cols; ++x)
            rows.back().push_back(m.at<cv::Vec4b>(y, x)[0]);
    }
    return rows;
}

struct OrientationCase {
    Orientation orientation;
    int code;
    // The numbered bitmap as it must look upright (what a viewer shows for that EXIF tag).
    std::vector<std::vector<int>> upright;
};

// Codes 5 to 8 swap the sides, so their layouts have three rows of two. For code 6 the stored left
// column 1, 4, read from the bottom, becomes the top row 4, 1.
const std::vector<OrientationCase> kOrientationCases = {
    { Orientation::up, 1, { { 1, 2, 3 }, { 4, 5, 6 } } },
    { Orientation::upMirrored, 2, { { 3, 2, 1 }, { 6, 5, 4 } } },
    { Orientation::down, 3, { { 6, 5, 4 }, { 3, 2, 1 } } },
    { Orientation::downMirrored, 4, { { 4, 5, 6 }, { 1, 2, 3 } } },
    { Orientation::leftMirrored, 5, { { 1, 4 }, { 2, 5 }, { 3, 6 } } },
    { Orientation::right, 6, { { 4, 1 }, { 5, 2 }, { 6, 3 } } },
    { Orientation::rightMirrored, 7, { { 6, 3 }, { 5, 2 }, { 4, 1 } } },
    { Orientation::left, 8, { { 3, 6 }, { 2, 5 }, { 1, 4 } } },
};

class Orientations : public ::testing::TestWithParam<OrientationCase> { };

} // namespace

TEST_P(Orientations, CodeTable)
{
    EXPECT_EQ(engine::orientationCode(GetParam().orientation), GetParam().code);
    EXPECT_EQ(engine::orientationFromCode(GetParam().code), GetParam().orientation);
}

TEST_P(Orientations, FixOrientationTurnsTheNumberedPictureUpright)
{
    const Picture fixed = engine::fixOrientation(numbered(GetParam().orientation));
    EXPECT_EQ(numbersOf(fixed.pixels()), GetParam().upright);
    EXPECT_EQ(fixed.orientation(), Orientation::up);
    EXPECT_EQ(fixed.scale(), 1.0);
}

TEST_P(Orientations, GpuOptimizedImageTurnsTheNumberedPictureUprightToo)
{
    // The picture goes in still tagged, so this call must do the turning itself. At 3×2 it is far
    // below the cap, so the numbers must survive exactly.
    const Picture optimized = engine::GpuOptimizedImage(numbered(GetParam().orientation));
    EXPECT_EQ(numbersOf(optimized.pixels()), GetParam().upright);
    EXPECT_EQ(optimized.orientation(), Orientation::up);
}

TEST_P(Orientations, RealPhotoTaggedWithThisCodeReadsUprightAfterNormalisation)
{
    const auto reference = engine::loadPicture(test::fixturePath("orientation/orientation_1.jpg"));
    const auto tagged = engine::loadPicture(
        test::fixturePath("orientation/orientation_" + std::to_string(GetParam().code) + ".jpg"));
    // Fatal, because the lines below use both loaded pictures.
    ASSERT_TRUE(reference && tagged);
    const Picture normalized = engine::GpuOptimizedImage(engine::fixOrientation(tagged.value()));
    ASSERT_EQ(normalized.pixelSize(), reference->pixelSize());
    // Measured on these photos: the right transform differs by a few levels of JPEG noise, any
    // wrong one by more than 40.
    EXPECT_LT(test::meanDifference(normalized.pixels(), reference->pixels()), 15.0);
}

TEST_P(Orientations, WorkingPictureDrawsWhatTurningThenCappingDraws)
{
    // A photo above the cap, as the camera stored it: the working picture is resampled before
    // it is turned, and must show what turning every pixel and then resampling shows.
    cv::Mat stored;
    // 1500×1125 exceeds the cap and keeps the 4:3 shape: 1125 · 1024 / 1500 is exactly 768, so
    // rounding of the size cannot separate the two paths.
    cv::resize(
        test::photo1024x768().pixels(), stored, cv::Size(1500, 1125), 0, 0, cv::INTER_LINEAR);
    const Picture tagged(stored, 1.0, GetParam().orientation);
    // fixOrientation turns every pixel (at scale 1 it draws at the same size).
    const Picture turnedFirst = engine::GpuOptimizedImage(engine::fixOrientation(tagged));

    const Picture working = engine::workingPicture(tagged);
    EXPECT_EQ(working.orientation(), Orientation::up);
    // The sizes must agree before cv::norm, which cannot compare matrices of different sizes.
    ASSERT_EQ(working.pixelSize(), turnedFirst.pixelSize());
    // NORM_INF is the largest difference in any single channel, so one stray pixel fails. One
    // level is allowed because the two orders of work may round differently.
    EXPECT_LE(cv::norm(working.pixels(), turnedFirst.pixels(), cv::NORM_INF), 1.0);
    EXPECT_EQ(numbersOf(engine::workingPicture(numbered(GetParam().orientation)).pixels()),
        GetParam().upright);
}

INSTANTIATE_TEST_SUITE_P(Normalization, Orientations, ::testing::ValuesIn(kOrientationCases),
    [](const auto& p) { return "code" + std::to_string(p.param.code); });

TEST(Normalization, AnUprightPictureIsReturnedAsTheSameObject)
{
    // The scale of 2 matters: an upright picture keeps it, whereas a turned one is redrawn at
    // scale 1, as the next test shows.
    const Picture picture = numbered(Orientation::up, 2.0);
    EXPECT_TRUE(engine::fixOrientation(picture).isSameAs(picture));
}

TEST(Normalization, FixOrientationDrawsAtTheSizeInPointsTruncated)
{
    // 7×5 pixels at scale 2 are 3.5×2.5 points; turned left they are 2.5×3.5: a 2×3 bitmap.
    const Picture picture(cv::Mat(5, 7, CV_8UC4, cv::Scalar(9, 9, 9, 255)), 2.0, Orientation::left);
    const Picture fixed = engine::fixOrientation(picture);
    EXPECT_EQ(fixed.pixelSize(), cv::Size(2, 3));
    EXPECT_EQ(fixed.scale(), 1.0);
}

struct SizeCase {
    cv::Size bitmap;
    Orientation orientation;
    cv::Size expected;
};

class WorkingSize : public ::testing::TestWithParam<SizeCase> { };

TEST_P(WorkingSize, GpuOptimizedImageCapsTheLongerSideAt1024)
{
    const SizeCase c = GetParam();
    const Picture picture(
        cv::Mat(c.bitmap, CV_8UC4, cv::Scalar(10, 20, 30, 255)), 1.0, c.orientation);
    const Picture out = engine::GpuOptimizedImage(picture);
    EXPECT_EQ(out.pixelSize(), c.expected);
    EXPECT_EQ(out.scale(), 1.0);
    EXPECT_EQ(out.pixels().at<cv::Vec4b>(out.pixels().rows / 2, out.pixels().cols / 2),
        cv::Vec4b(10, 20, 30, 255));
}

// The first two cases are already within the cap and must not be enlarged. In the last, 3 · 1024 /
// 1025 is about 2.997 and must still give 3, where truncation would give 2.
INSTANTIATE_TEST_SUITE_P(Normalization, WorkingSize,
    ::testing::Values(SizeCase { { 1024, 700 }, Orientation::up, { 1024, 700 } },
        SizeCase { { 1000, 1000 }, Orientation::up, { 1000, 1000 } },
        SizeCase { { 4032, 3024 }, Orientation::up, { 1024, 768 } },
        SizeCase { { 3024, 4032 }, Orientation::up, { 768, 1024 } },
        SizeCase { { 2048, 2048 }, Orientation::up, { 1024, 1024 } },
        // Bounds come from the stored bitmap, then swap for the side orientations.
        SizeCase { { 4032, 3024 }, Orientation::right, { 768, 1024 } },
        SizeCase { { 4032, 3024 }, Orientation::leftMirrored, { 768, 1024 } },
        SizeCase { { 1025, 3 }, Orientation::up, { 1024, 3 } }),
    [](const auto& p) {
        // GoogleTest needs unique names, and 4032×3024 occurs with three orientations, so the size
        // alone would not do.
        return std::to_string(p.param.bitmap.width) + "x" + std::to_string(p.param.bitmap.height)
            + "_o" + std::to_string(static_cast<int>(p.param.orientation));
    });

TEST(Normalization, ResizedHasTheGivenSizeAndScale)
{
    const Picture source = test::noisePicture(64, 48);
    // The requested size is in points, and the bitmap measures points times scale: 500×400 gives
    // 1000×800 pixels at scale 2. The 4:3 source is stretched to 5:4, so its proportions are not
    // kept.
    const auto one = engine::resized(source, { 500, 400 }, 1.0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->pixelSize(), cv::Size(500, 400));
    const auto two = engine::resized(source, { 500, 400 }, 2.0);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->pixelSize(), cv::Size(1000, 800));
    EXPECT_EQ(two->size(), (engine::SizeF { 500, 400 }));
    EXPECT_EQ(two->scale(), 2.0);
    EXPECT_EQ(two->orientation(), Orientation::up);

    // No picture, an empty size or no scale give a reason instead.
    for (const auto& refused : { engine::resized(source, { 0, 400 }, 1.0),
             engine::resized(source, { 500, 400 }, std::nan("")),
             engine::resized(Picture(), { 500, 400 }, 1.0) }) {
        EXPECT_FALSE(refused);
        EXPECT_FALSE(refused.error().empty());
    }
}

TEST(Normalization, ResizedHonoursTheSourceOrientation)
{
    // The size describes the upright picture, two wide and three high. It matches the turned
    // bitmap pixel for pixel, so the numbers can be compared exactly.
    const auto out = engine::resized(numbered(Orientation::right), { 2, 3 }, 1.0);
    ASSERT_TRUE(out);
    EXPECT_EQ(
        numbersOf(out->pixels()), (std::vector<std::vector<int>> { { 4, 1 }, { 5, 2 }, { 6, 3 } }));
}
