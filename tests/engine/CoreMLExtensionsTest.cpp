// Mask extraction from hand-built multi-arrays: the scaling of each element type, the axes and
// strides, the byte layouts and the bitmaps.
#include "engine/ImageNormalization.h"
#include "engine/coreml/CoreML+Extensions.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using engine::coreml::ImageBytes;
using engine::coreml::MultiArray;

namespace {

using Extract = std::function<std::optional<ImageBytes>(const MultiArray&)>;

// Binds the element type and the range into one callable type, so cases of different element types
// fit in a single parameter table. T has to match the array's elements, or the extraction gives
// nothing.
template <class T> Extract range(T min, T max)
{
    return
        [min, max](const MultiArray& a) { return engine::coreml::getImageBytes<T>(a, min, max); };
}

// Keeps the expected failure lines of these tests out of the output.
struct QuietLog {
    // The sink drops each line it receives while a QuietLog lives, so a test declares one before
    // the calls that are expected to fail.
    platform::ScopedLogSink sink { [](platform::LogTag, std::string_view) {} };
};

struct BytesCase {
    std::string name;
    MultiArray array;
    Extract extract;
    std::vector<std::uint8_t> bytes;
    // The arrays list rows before columns, so the shape { 1, 3 } is expected as width 3 and height
    // 1.
    int width;
    int height;
    // Counts the channels of the array, not the bytes of a pixel: ThreeChannelsMakeRGBA expects 3
    // although its bytes hold four per pixel.
    int channels;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const BytesCase& c, std::ostream* os)
{
    *os << c.name;
}

class GetImageBytes : public ::testing::TestWithParam<BytesCase> { };

TEST_P(GetImageBytes, ScalesAndLaysOutEveryElement)
{
    const BytesCase& c = GetParam();
    const auto image = c.extract(c.array);
    // Stops here when nothing was extracted, since the lines below dereference the optional.
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->bytes, c.bytes);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->channels, c.channels);
}

// NaN has no place in a range and is expected to become 0; the infinities are limited to the ends
// like other values outside.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// With the range −1…1 this scales to (2147483647 + 1) · 255 / 2, far beyond 32 bits. The expected
// byte is 255, and 0 for kIntMin.
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// The expected bytes follow (value − min) · 255 / (max − min), limited to 0…255 and truncated.
// Label 15 in the range 0…1 scales to 3825 and is limited to 255. The names become part of the
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(MaskExtraction, GetImageBytes,
    ::testing::Values(
        // The label map of a segmenter: 0 is background, any other label subject.
        BytesCase { "Int32Labels", MultiArray({ 2, 2 }, std::vector<std::int32_t> { 0, 15, 1, 0 }),
            range<std::int32_t>(0, 1), { 0, 255, 255, 0 }, 2, 2, 1 },
        // 127.5 truncates to 127; values outside the range are limited to it.
        BytesCase { "Float32HalfAndOutside",
            MultiArray({ 1, 3 }, std::vector<float> { 0.5f, 1.7f, -0.2f }), range<float>(0, 1),
            { 127, 255, 0 }, 3, 1, 1 },
        BytesCase { "Float64HalfAndOutside",
            MultiArray({ 3, 1 }, std::vector<double> { 0.5, 1.7, -0.2 }), range<double>(0, 1),
            { 127, 255, 0 }, 1, 3, 1 },
        BytesCase { "Int32NegativeLabels",
            MultiArray({ 1, 3 }, std::vector<std::int32_t> { -3, 0, 1 }), range<std::int32_t>(0, 1),
            { 0, 0, 255 }, 3, 1, 1 },
        // Integer division truncates: 10·255/20 = 127.5 → 127, 7·255/20 = 89.25 → 89.
        BytesCase { "Int32WideRange",
            MultiArray({ 2, 2 }, std::vector<std::int32_t> { 0, 10, 20, 7 }),
            range<std::int32_t>(0, 20), { 0, 127, 255, 89 }, 2, 2, 1 },
        // Values whose scaling overflows 32 bits are limited, not wrapped.
        BytesCase { "Int32Extremes",
            MultiArray({ 1, 2 }, std::vector<std::int32_t> { kIntMax, kIntMin }),
            range<std::int32_t>(-1, 1), { 255, 0 }, 2, 1, 1 },
        BytesCase { "Float32NotFinite",
            MultiArray({ 1, 3 }, std::vector<float> { kNaN, kInf, -kInf }), range<float>(0, 1),
            { 0, 255, 0 }, 3, 1, 1 },
        // A reversed range inverts: (0.25 − 1)·255/(0 − 1) = 191.25.
        BytesCase { "ReversedRange", MultiArray({ 1, 3 }, std::vector<float> { 0.0f, 1.0f, 0.25f }),
            range<float>(1, 0), { 255, 0, 191 }, 3, 1, 1 },
        // Channel-first RGB: channel c of pixel p at 4p + c; alpha stays 255.
        BytesCase { "ThreeChannelsMakeRGBA",
            MultiArray(
                { 3, 2, 2 }, std::vector<std::int32_t> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }),
            range<std::int32_t>(0, 255),
            { 1, 5, 9, 255, 2, 6, 10, 255, 3, 7, 11, 255, 4, 8, 12, 255 }, 2, 2, 3 },
        BytesCase { "FourChannelsFillAlpha",
            MultiArray({ 4, 1, 2 }, std::vector<std::int32_t> { 1, 2, 3, 4, 5, 6, 7, 8 }),
            range<std::int32_t>(0, 255), { 1, 3, 5, 7, 2, 4, 6, 8 }, 2, 1, 4 },
        BytesCase { "OneChannelOfThreeDimensions",
            MultiArray({ 1, 2, 3 }, std::vector<std::int32_t> { 0, 1, 0, 1, 1, 0 }),
            range<std::int32_t>(0, 1), { 0, 255, 0, 255, 255, 0 }, 3, 2, 1 },
        // Dimensions past the third are read at index 0: element (0, y, x, 0) = 6y + 3x.
        BytesCase { "FurtherDimensionsAtZero",
            MultiArray(
                { 1, 2, 2, 3 }, std::vector<std::int32_t> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }),
            range<std::int32_t>(0, 255), { 0, 3, 6, 9 }, 2, 2, 1 },
        // Column-major strides: element (y, x) is at y + 2x.
        BytesCase { "ReadsThroughStrides",
            MultiArray({ 2, 3 }, { 1, 2 }, std::vector<std::int32_t> { 0, 1, 2, 3, 4, 5 }),
            range<std::int32_t>(0, 255), { 0, 2, 4, 1, 3, 5 }, 3, 2, 1 }),
    [](const auto& tested) { return tested.param.name; });

struct RefusedCase {
    std::string name;
    MultiArray array;
    Extract extract;
    // False by default, so cases whose shape is fine but whose element type or range is refused
    // leave it out.
    bool notAnImageShape = false; // then no bitmap or picture can be made of it either
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class GetImageBytesRefuses : public ::testing::TestWithParam<RefusedCase> { };

TEST_P(GetImageBytesRefuses, GivesNothing)
{
    // Must live through both calls below, as each may log its failure.
    const QuietLog quiet;
    const RefusedCase& c = GetParam();
    EXPECT_FALSE(c.extract(c.array).has_value());
    // buildImage() takes no range from the caller, so a case refused for its range or for the type
    // it was read as says nothing about it; only a bad shape has to fail here too.
    if (c.notAnImageShape) {
        EXPECT_FALSE(engine::coreml::buildImage(c.array, engine::Orientation::up).has_value());
    }
}

// The number of elements fits each shape, so the MultiArray constructor accepts them and the
// refusal comes from the extraction. The shapes refused have fewer than two dimensions, or three
// with a channel count of 2 or 5, against the 1, 3 and 4 accepted above.
INSTANTIATE_TEST_SUITE_P(MaskExtraction, GetImageBytesRefuses,
    ::testing::Values(RefusedCase { "OneDimension", MultiArray({ 4 }, std::vector<float>(4, 1)),
                          range<float>(0, 1), true },
        RefusedCase {
            "NoDimension", MultiArray({}, std::vector<float> { 1 }), range<float>(0, 1), true },
        RefusedCase { "TwoChannels", MultiArray({ 2, 4, 4 }, std::vector<float>(32, 1)),
            range<float>(0, 1), true },
        RefusedCase { "FiveChannels", MultiArray({ 5, 2, 2 }, std::vector<float>(20, 1)),
            range<float>(0, 1), true },
        // Float elements read as integers would be other numbers altogether.
        RefusedCase { "OtherElementType", MultiArray({ 2, 2 }, std::vector<float>(4, 1)),
            range<std::int32_t>(0, 1) },
        RefusedCase { "EmptyRange", MultiArray({ 2, 2 }, std::vector<std::int32_t>(4, 1)),
            range<std::int32_t>(3, 3) },
        RefusedCase { "RangeNotFinite", MultiArray({ 2, 2 }, std::vector<float>(4, 1)),
            range<float>(0, kInf) }),
    [](const auto& tested) { return tested.param.name; });

TEST(MultiArray, RefusesShapesThatReachPastTheData)
{
    // The shape { 2, 2 } needs four elements. Without strides the count must match exactly, so
    // five are refused just as three are.
    EXPECT_THROW(MultiArray({ 2, 2 }, std::vector<float>(3)), std::invalid_argument);
    EXPECT_THROW(MultiArray({ 2, 2 }, std::vector<float>(5)), std::invalid_argument);
    // With strides 3 and 2 the last element lies at 1 · 3 + 2 · 2 = 7, past the six elements
    // given.
    EXPECT_THROW(MultiArray({ 2, 3 }, { 3, 2 }, std::vector<float>(6)), std::invalid_argument);
    // A dimension of 0 is refused even though the empty data agrees with it.
    EXPECT_THROW(MultiArray({ 0, 3 }, std::vector<float> {}), std::invalid_argument);
    // Here the last element lies at 1 · 1 + 2 · 2 = 5, the last index of the six.
    EXPECT_NO_THROW(MultiArray({ 2, 3 }, { 1, 2 }, std::vector<float>(6)));
}

TEST(CgImage, ChoosesTheRangeByElementType)
{
    // Labels 0…1 for int32, probabilities 0…1 for the floats.
    const auto labels
        = engine::coreml::cgImage(MultiArray({ 1, 3 }, std::vector<std::int32_t> { 0, 1, 20 }));
    // No range is passed; 0…1 is expected for both float types. 0.25 · 255 = 63.75 truncates to 63
    // and 0.999 · 255 = 254.745 to 254, so only a full 1 reaches 255.
    const auto floats
        = engine::coreml::cgImage(MultiArray({ 1, 3 }, std::vector<float> { 0.25f, 0.999f, 1 }));
    const auto doubles
        = engine::coreml::cgImage(MultiArray({ 1, 3 }, std::vector<double> { 0.25, 0.999, 1 }));
    ASSERT_TRUE(labels && floats && doubles);
    // Copies the elements through the matrix iterators, which skip any padding at the end of a
    // row. The element type must be a single byte.
    const auto row = [](const cv::Mat& m) {
        return std::vector<std::uint8_t>(m.begin<std::uint8_t>(), m.end<std::uint8_t>());
    };
    EXPECT_EQ(row(*labels), (std::vector<std::uint8_t> { 0, 255, 255 }));
    EXPECT_EQ(row(*floats), (std::vector<std::uint8_t> { 63, 254, 255 }));
    EXPECT_EQ(row(*doubles), (std::vector<std::uint8_t> { 63, 254, 255 }));
}

TEST(CgImage, MakesGrayOrPremultipliedBgraBitmaps)
{
    // The range 0…255 leaves the values as they are, so each byte can be traced back to its
    // element.
    const auto gray = engine::coreml::cgImage<std::int32_t>(
        MultiArray({ 2, 3 }, std::vector<std::int32_t> { 0, 1, 2, 3, 4, 5 }), 0, 255);
    ASSERT_TRUE(gray.has_value());
    EXPECT_EQ(gray->type(), CV_8UC1);
    // cv::Size takes the width first, so the shape { 2, 3 } becomes Size(3, 2), while at() takes
    // the row first.
    EXPECT_EQ(gray->size(), cv::Size(3, 2));
    EXPECT_EQ(gray->at<std::uint8_t>(1, 2), 5);

    // Pixel 0 opaque (R 10, G 20, B 30); pixel 1 with alpha 40 and colour bytes above it.
    const auto rgba = engine::coreml::cgImage<std::int32_t>(
        MultiArray({ 4, 1, 2 }, std::vector<std::int32_t> { 10, 200, 20, 30, 30, 35, 255, 40 }), 0,
        255);
    ASSERT_TRUE(rgba.has_value());
    EXPECT_EQ(rgba->type(), CV_8UC4);
    EXPECT_EQ(rgba->at<cv::Vec4b>(0, 0), cv::Vec4b(30, 20, 10, 255)); // B, G, R, A
    // The array holds R 200, G 30, B 35 for this pixel. The red is limited to the alpha of 40, not
    // multiplied by it, which would give 31; green and blue lie below 40 and stay.
    EXPECT_EQ(rgba->at<cv::Vec4b>(0, 1), cv::Vec4b(35, 30, 40, 40)); // colour never above alpha
}

TEST(UsingArray, CopiesEnoughBytesAndRefusesTooFew)
{
    // Eight bytes are exactly enough for 4 × 2 gray pixels and for 2 × 1 RGBA pixels.
    std::vector<std::uint8_t> bytes { 1, 2, 3, 4, 5, 6, 7, 8 };
    const auto gray = engine::coreml::usingArrayGray(bytes, 4, 2);
    const auto rgba = engine::coreml::usingArrayRGBA(bytes, 2, 1);
    ASSERT_TRUE(gray && rgba);
    bytes.assign(bytes.size(), 0); // the bitmaps own their copies
    EXPECT_EQ(gray->at<std::uint8_t>(1, 3), 8);
    // Pixel 1 is the bytes 5, 6, 7, 8 in the order R, G, B, A; the bitmap stores B, G, R, A, so
    // red and blue change places.
    EXPECT_EQ(rgba->at<cv::Vec4b>(0, 1), cv::Vec4b(7, 6, 5, 8));

    // Needs 9 bytes where 8 are given; the RGBA call below needs 2 · 2 · 4 = 16.
    EXPECT_FALSE(engine::coreml::usingArrayGray(bytes, 3, 3));
    EXPECT_FALSE(engine::coreml::usingArrayRGBA(bytes, 2, 2));
    // A width of 0 would need no bytes at all, yet it is refused.
    EXPECT_FALSE(engine::coreml::usingArrayGray(bytes, 0, 2));
}

TEST(BuildImage, KeepsTheGridAndTagsTheOrientation)
{
    // A 3 × 2 grid whose top-left element is subject.
    const MultiArray grid({ 2, 3 }, std::vector<std::int32_t> { 1, 0, 0, 0, 0, 0 });
    const auto picture = engine::coreml::buildImage(grid, engine::Orientation::right);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->pixelSize(), cv::Size(3, 2));
    // The pixels stay 3 × 2 as stored; the size is the picture as seen, where the quarter turn
    // swaps width and height.
    EXPECT_EQ(picture->size(), (engine::SizeF { 2, 3 }));
    EXPECT_EQ(picture->scale(), 1.0);
    EXPECT_EQ(picture->pixels().at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 255));
    EXPECT_EQ(picture->pixels().at<cv::Vec4b>(1, 2), cv::Vec4b(0, 0, 0, 255));
    // Drawn upright (a quarter turn clockwise), the subject lands at the top right.
    const cv::Mat upright = engine::uprightPixels(picture->pixels(), picture->orientation());
    // The upright bitmap is 2 wide and 3 high, so row 0, column 1 is its top right corner. One
    // channel is enough to look at because the mask is gray.
    EXPECT_EQ(upright.at<cv::Vec4b>(0, 1)[1], 255);
    EXPECT_EQ(upright.at<cv::Vec4b>(0, 0)[1], 0);
}

} // namespace
