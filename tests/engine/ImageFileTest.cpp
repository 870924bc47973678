#include "engine/ImageFile.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <fstream>

namespace fs = std::filesystem;
using engine::Orientation;

namespace {

std::vector<std::uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
        static_cast<std::streamsize>(bytes.size()));
}

// A JPEG whose frame header claims `width` × `height`, over the fixture's real data.
std::vector<std::uint8_t> jpegClaiming(int width, int height)
{
    auto bytes = readBytes(test::fixturePath("formats/gray.jpg"));
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height & 0xFF);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width & 0xFF);
            return bytes;
        }
    ADD_FAILURE() << "no baseline frame header in the fixture";
    return bytes;
}

} // namespace

struct FormatCase {
    const char* file;
    bool translucent;
};

class RealFormats : public ::testing::TestWithParam<FormatCase> { };

// Grayscale, 16-bit, CMYK and alpha pictures are real photos: they load as premultiplied BGRA
// that looks like the plain 8-bit colour version.
TEST_P(RealFormats, LoadAsPremultipliedBgraLookingLikeThePlainPicture)
{
    const auto loaded = engine::loadPicture(test::fixturePath(std::string("formats/") + GetParam().file));
    ASSERT_TRUE(loaded) << loaded.error();
    const cv::Mat& px = loaded->pixels();
    EXPECT_EQ(px.type(), CV_8UC4);
    EXPECT_EQ(px.size(), cv::Size(64, 48));
    EXPECT_EQ(loaded->orientation(), Orientation::up);

    const auto plain = engine::loadPicture(test::fixturePath("formats/plain.png"));
    ASSERT_TRUE(plain);
    cv::Mat gray, plainGray;
    cv::cvtColor(px, gray, cv::COLOR_BGRA2GRAY);
    cv::cvtColor(plain->pixels(), plainGray, cv::COLOR_BGRA2GRAY);
    if (!GetParam().translucent) {
        EXPECT_LT(cv::norm(gray, plainGray, cv::NORM_L1) / gray.total(), 12.0);
        return;
    }
    // Premultiplied: no colour channel exceeds alpha, and transparent pixels are black.
    for (int y = 0; y < px.rows; ++y)
        for (int x = 0; x < px.cols; ++x) {
            const cv::Vec4b p = px.at<cv::Vec4b>(y, x);
            ASSERT_LE(std::max({p[0], p[1], p[2]}), p[3]) << x << "," << y;
        }
    EXPECT_EQ(px.at<cv::Vec4b>(0, 40), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(px.at<cv::Vec4b>(20, 50)[3], 255);
    EXPECT_EQ(px.at<cv::Vec4b>(20, 10)[3], 128);
}

INSTANTIATE_TEST_SUITE_P(ImageFile, RealFormats,
    ::testing::Values(FormatCase {"gray.jpg", false}, FormatCase {"cmyk.jpg", false},
        FormatCase {"gray16.png", false}, FormatCase {"rgb16.png", false},
        FormatCase {"alpha.png", true}),
    [](const auto& p) {
        std::string name = p.param.file;
        name.erase(name.find('.'));
        return name;
    });

TEST(ImageFile, ReadsTheExifOrientationAndLeavesThePixelsAsStored)
{
    for (int code = 1; code <= 8; ++code) {
        SCOPED_TRACE(code);
        const auto loaded = engine::loadPicture(
            test::fixturePath("orientation/orientation_" + std::to_string(code) + ".jpg"));
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(engine::orientationCode(loaded->orientation()), code);
        // Codes 5 to 8 are stored on their side: 120 wide, 180 high.
        const cv::Size stored = code >= 5 ? cv::Size(120, 180) : cv::Size(180, 120);
        EXPECT_EQ(loaded->pixelSize(), stored);
        EXPECT_EQ(loaded->size(), (engine::SizeF {180, 120}));
    }
}

TEST(ImageFile, BadInputGivesAOneLineReasonNeverAPicture)
{
    test::TempDir dir;
    const auto photo = readBytes(test::fixturePath("photo_1024x768.jpg"));
    writeBytes(dir / "empty.jpg", {});
    writeBytes(dir / "truncated.jpg", {photo.begin(), photo.begin() + static_cast<long>(photo.size() / 2)});
    writeBytes(dir / "header-only.jpg", {photo.begin(), photo.begin() + 600});
    const std::string text = "this is a text file, not a photo\n";
    writeBytes(dir / "text.jpg", {text.begin(), text.end()});
    writeBytes(dir / "huge.jpg", jpegClaiming(12000, 9000)); // 108 megapixels
    fs::create_directory(dir / "folder.jpg");

    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir / "missing.jpg", "no such file"},
        {dir / "empty.jpg", "empty"},
        {dir / "truncated.jpg", "truncated"},
        {dir / "header-only.jpg", "truncated"},
        {dir / "text.jpg", "not an image"},
        {dir / "huge.jpg", "100 megapixels"},
        {test::fixturePath("formats/huge_header.png"), "100 megapixels"},
        {dir / "folder.jpg", "not a regular file"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path.filename().string());
        const auto loaded = engine::loadPicture(path);
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().find(reason), std::string::npos) << loaded.error();
        EXPECT_EQ(loaded.error().find('\n'), std::string::npos);
    }
}

TEST(ImageFile, WritesPngLosslesslyAndReplacesAnExistingFileOnlyWhenComplete)
{
    test::TempDir dir;
    const engine::Picture picture = test::noisePicture(31, 17);
    const fs::path out = dir / "out.png";
    writeBytes(out, {'o', 'l', 'd'});

    ASSERT_EQ(engine::writePicture(out, picture), "");
    const auto back = engine::loadPicture(out);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(test::maxDifference(back->pixels(), picture.pixels()), 0.0);

    // An unsupported type fails and leaves the existing file as it was.
    EXPECT_NE(engine::writePicture(dir / "out.gif", picture), "");
    EXPECT_FALSE(fs::exists(dir / "out.gif"));
    // So does a folder that does not exist, leaving no temporary file behind.
    EXPECT_NE(engine::writePicture(dir / "nowhere" / "out.png", picture), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ImageFile, JpegRoundTripStaysClose)
{
    const engine::Picture photo = test::photo1024x768();
    const auto bytes = engine::encodeJpeg(photo, 100);
    ASSERT_TRUE(bytes);
    const auto back = engine::decodePicture(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_LT(test::meanDifference(back->pixels(), photo.pixels()), 1.5);
}
