/*
 * Checks how pictures get from files and bytes into premultiplied BGRA and back out again, and
 * what is reported when that fails. Bytes come from fixtures, from OpenCV's encoders or from PNG
 * chunks put together by hand. The decoded pixels are then compared with a reference, exactly
 * where nothing may be lost and by a mean difference where formats or scaling differ. Results
 * carry either a value or an error text, so the tests assert which one they hold before reading
 * it. Tests that write work in a temporary folder of their own and count its entries at the end,
 * which would show a leftover temporary file.
 */
#include "engine/ImageFile.h"

#include "support/Fixtures.h"
#include "support/ImageBytes.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using engine::Orientation;

namespace {

using test::Bytes;
using test::readBytes;
using test::writeBytes;

// A JPEG whose frame header claims `width` × `height`, over the fixture's real data.
Bytes jpegClaiming(std::uint16_t width, std::uint16_t height)
{
    return test::jpegClaiming(readBytes(test::fixturePath("formats/gray.jpg")), width, height);
}

} // namespace

// The file name also becomes the test's name, cut at its first dot, so two fixtures that differ
// only in extension would clash. The flag chooses the checks: opaque pictures are compared with
// the plain one, translucent ones are checked for premultiplication.
struct FormatCase {
    const char* file;
    bool translucent;
};

class RealFormats : public ::testing::TestWithParam<FormatCase> { };

// Grayscale, 16-bit, CMYK and alpha pictures are real photos: they load as premultiplied BGRA
// that looks like the plain 8-bit colour version.
TEST_P(RealFormats, LoadAsPremultipliedBgraLookingLikeThePlainPicture)
{
    const auto loaded
        = engine::loadPicture(test::fixturePath(std::string("formats/") + GetParam().file));
    ASSERT_TRUE(loaded) << loaded.error();
    const cv::Mat& px = loaded->pixels();
    EXPECT_EQ(px.type(), CV_8UC4);
    EXPECT_EQ(px.size(), cv::Size(64, 48));
    EXPECT_EQ(loaded->orientation(), Orientation::up);

    const auto plain = engine::loadPicture(test::fixturePath("formats/plain.png"));
    ASSERT_TRUE(plain);
    cv::Mat gray, plainGray;
    // Some of the fixtures hold no colour, so both pictures are reduced to gray before they are
    // compared.
    cv::cvtColor(px, gray, cv::COLOR_BGRA2GRAY);
    cv::cvtColor(plain->pixels(), plainGray, cv::COLOR_BGRA2GRAY);
    if (!GetParam().translucent) {
        // The L1 norm is the sum of the absolute differences; divided by the 64 × 48 = 3072 pixels
        // it gives the average error, here under 12 gray levels.
        EXPECT_LT(cv::norm(gray, plainGray, cv::NORM_L1) / gray.total(), 12.0);
        return;
    }
    // Premultiplied: no colour channel exceeds alpha, and transparent pixels are black.
    for (int y = 0; y < px.rows; ++y)
        for (int x = 0; x < px.cols; ++x) {
            const cv::Vec4b p = px.at<cv::Vec4b>(y, x);
            // An assertion rather than an expectation: the first bad pixel ends the test instead
            // of reporting thousands of them.
            ASSERT_LE(std::max({ p[0], p[1], p[2] }), p[3]) << x << "," << y;
        }
    // The row comes first in these calls, so this is x = 40, y = 0. The three samples cover a
    // fully transparent, an opaque and a half transparent part of the fixture.
    EXPECT_EQ(px.at<cv::Vec4b>(0, 40), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(px.at<cv::Vec4b>(20, 50)[3], 255);
    EXPECT_EQ(px.at<cv::Vec4b>(20, 10)[3], 128);
}

INSTANTIATE_TEST_SUITE_P(ImageFile, RealFormats,
    ::testing::Values(FormatCase { "gray.jpg", false }, FormatCase { "cmyk.jpg", false },
        FormatCase { "gray16.png", false }, FormatCase { "rgb16.png", false },
        FormatCase { "alpha.png", true }),
    [](const auto& p) {
        std::string name = p.param.file;
        // GoogleTest accepts only letters, digits and underscores in these names, so everything
        // from the dot on goes: "gray16.png" becomes "gray16".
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
        // The logical size has the orientation applied, so it is 180 × 120 for all eight codes,
        // although codes 5 to 8 store 120 × 180 pixels.
        EXPECT_EQ(loaded->size(), (engine::SizeF { 180, 120 }));
    }
}

TEST(ImageFile, BadInputGivesAOneLineReasonNeverAPicture)
{
    test::TempDir dir;
    const auto photo = readBytes(test::fixturePath("photo_1024x768.jpg"));
    writeBytes(dir / "empty.jpg", {});
    writeBytes(dir / "truncated.jpg",
        { photo.begin(), photo.begin() + static_cast<long>(photo.size() / 2) });
    writeBytes(dir / "header-only.jpg", { photo.begin(), photo.begin() + 600 });
    const std::string text = "this is a text file, not a photo\n";
    writeBytes(dir / "text.jpg", { text.begin(), text.end() });
    writeBytes(dir / "huge.jpg", jpegClaiming(12000, 9000)); // 108 megapixels
    // A folder with a photo's extension does exist, so it must be told apart from the missing
    // file.
    fs::create_directory(dir / "folder.jpg");

    // Each reason is only a fragment that the message must contain, which leaves the rest of the
    // wording free to change.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        { dir / "missing.jpg", "no such file" },
        { dir / "empty.jpg", "empty" },
        { dir / "truncated.jpg", "truncated" },
        { dir / "header-only.jpg", "truncated" },
        { dir / "text.jpg", "not an image" },
        { dir / "huge.jpg", "100 megapixels" },
        { test::fixturePath("formats/huge_header.png"), "100 megapixels" },
        { dir / "folder.jpg", "not a regular file" },
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path.filename().string());
        const auto loaded = engine::loadPicture(path);
        // The lines below read the error, which only a failed load has. A load that succeeds here
        // ends the whole test, so the cases after it do not run.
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
    // These three bytes are no picture, so the load further down can succeed only if the write
    // really replaced them.
    writeBytes(out, { 'o', 'l', 'd' });

    ASSERT_TRUE(engine::writePicture(out, picture));
    const auto back = engine::loadPicture(out);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(test::maxDifference(back->pixels(), picture.pixels()), 0.0);

    // An unsupported type fails and leaves the existing file as it was.
    EXPECT_FALSE(engine::writePicture(dir / "out.gif", picture));
    EXPECT_FALSE(fs::exists(dir / "out.gif"));
    // So does a folder that does not exist, leaving no temporary file behind.
    EXPECT_FALSE(engine::writePicture(dir / "nowhere" / "out.png", picture));
    // The one entry is out.png; a partly written file left by either failed call would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ImageFile, JpegRoundTripStaysClose)
{
    const engine::Picture photo = test::photo1024x768();
    const auto bytes = engine::encodeJpeg(photo, 100);
    ASSERT_TRUE(bytes) << bytes.error();
    const auto back = engine::decodePicture(bytes.value());
    ASSERT_TRUE(back) << back.error();
    // JPEG loses a little even at quality 100, so the average error is bounded instead of held to
    // zero.
    EXPECT_LT(test::meanDifference(back->pixels(), photo.pixels()), 1.5);
}

// A JPEG decoded for a capped size: the largest of libjpeg's reductions that keeps the longer
// side wanted, looking like the whole picture scaled down; other formats decode every pixel.
TEST(ImageFile, AJpegForACappedSizeDecodesAtTheLargestReductionThatKeepsIt)
{
    const engine::Picture photo = test::photo1024x768();
    const auto jpeg = engine::encodeJpeg(photo, 95);
    const auto png = engine::encodePng(photo);
    ASSERT_TRUE(jpeg && png);
    const auto full = engine::decodePicture(jpeg.value());
    ASSERT_TRUE(full);
    // The sizes follow from halving the longer side, 1024, up to three times while it stays at or
    // above the wanted length. For 300, a half gives 512 and is kept, while a quarter would give
    // 256 and fall short, so the result is 512 × 384.
    const struct {
        int atLeast;
        cv::Size size;
    } cases[] = {
        { 0, { 1024, 768 } }, // every pixel
        { 1024, { 1024, 768 } }, // no reduction keeps 1024
        { 1000, { 1024, 768 } }, { 512, { 512, 384 } }, // a half
        { 300, { 512, 384 } }, // a quarter would be 256
        { 256, { 256, 192 } }, { 128, { 128, 96 } }, // an eighth
        { 1, { 128, 96 } }, // never more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.atLeast);
        const auto decoded = engine::decodePicture(jpeg.value(), c.atLeast);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->pixelSize(), c.size);
        cv::Mat scaled;
        // The reference is the same JPEG decoded in full, not the original photo, so the loss from
        // encoding is in both pictures and only the reduction is measured.
        cv::resize(full->pixels(), scaled, c.size, 0, 0, cv::INTER_AREA);
        EXPECT_LT(test::meanDifference(decoded->pixels(), scaled), 2.0);
    }
    const auto fromPng = engine::decodePicture(png.value(), 128);
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(fromPng->pixelSize(), cv::Size(1024, 768));
}

namespace {

// What OpenCV's own readers make of the bytes, premultiplied: the decoders are held to it.
cv::Mat openCvReference(const Bytes& bytes)
{
    cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    // 65535 / 257 is exactly 255, so the full 16-bit range lands on the full 8-bit range; 32896,
    // for example, becomes 128.
    if (decoded.depth() == CV_16U)
        decoded.convertTo(decoded, CV_8U, 1.0 / 257.0);
    // One and three channels gain an opaque alpha. Four channels are multiplied by their alpha;
    // the code names RGBA, but each colour is scaled by alpha alone, so it serves BGRA just as
    // well.
    const int code = decoded.channels() == 1 ? cv::COLOR_GRAY2BGRA
        : decoded.channels() == 3            ? cv::COLOR_BGR2BGRA
                                             : cv::COLOR_RGBA2mRGBA;
    cv::Mat bgra;
    cv::cvtColor(decoded, bgra, code);
    return bgra;
}

Bytes encoded(const char* extension, const cv::Mat& pixels, const std::vector<int>& params = {})
{
    Bytes bytes;
    // An expectation, because GoogleTest's fatal assertions need a function that returns void.
    EXPECT_TRUE(cv::imencode(extension, pixels, bytes, params)) << extension;
    return bytes;
}

cv::Mat noise(int width, int height, int type)
{
    cv::Mat m(height, width, type);
    cv::RNG rng(61);
    // The fixed seed gives the same pixels on every run. The upper bound is exclusive, hence 256
    // and 65536. Only CV_16UC4 gets the wide range; any other 16-bit type would be filled with
    // values up to 255.
    rng.fill(m, cv::RNG::UNIFORM, 0, type == CV_16UC4 ? 65536 : 256);
    return m;
}

// A 3 × 2 palette picture whose first two colours are partly transparent.
Bytes paletteWithTransparency()
{
    // The transparency chunk has two entries for three colours; the PNG standard makes a colour
    // without an entry opaque.
    return test::pngFile(
        { test::pngHeader(3, 2, 8, 3), test::pngChunk("PLTE", { 255, 0, 0, 0, 255, 0, 0, 0, 255 }),
            test::pngChunk("tRNS", { 128, 0 }), test::pngData({ { 0, 1, 2 }, { 2, 1, 0 } }) });
}

// A 5 × 2 gray picture of 2-bit samples.
Bytes twoBitGray()
{
    // Five samples of two bits need 10 bits, so each row takes two bytes and the last six bits are
    // padding.
    return test::pngFile(
        { test::pngHeader(5, 2, 2, 0), test::pngData({ { 0x1B, 0xC0 }, { 0xE4, 0x40 } }) });
}

// The bytes are held as a function, so files are read and encoded while the test runs, and a
// failure in there is reported against its own case.
struct SameAsOpenCvCase {
    const char* name;
    std::function<Bytes()> bytes;
};

class SameAsOpenCv : public ::testing::TestWithParam<SameAsOpenCvCase> { };

// Good files decode to the very bytes they always did, when OpenCV's readers decoded them.
TEST_P(SameAsOpenCv, GoodFilesDecodeToTheSameBytesAsOpenCvsReaders)
{
    const Bytes bytes = GetParam().bytes();
    const auto decoded = engine::decodePicture(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    const cv::Mat reference = openCvReference(bytes);
    ASSERT_EQ(decoded->pixelSize(), reference.size());
    EXPECT_EQ(test::maxDifference(decoded->pixels(), reference), 0.0);
}

Bytes fixture(const char* name)
{
    return readBytes(test::fixturePath(name));
}

INSTANTIATE_TEST_SUITE_P(ImageFile, SameAsOpenCv,
    ::testing::Values(
        SameAsOpenCvCase { "JpegPhoto", [] { return fixture("photo_1024x768.jpg"); } },
        SameAsOpenCvCase { "JpegGray", [] { return fixture("formats/gray.jpg"); } },
        SameAsOpenCvCase { "JpegCmyk", [] { return fixture("formats/cmyk.jpg"); } },
        SameAsOpenCvCase { "JpegProgressive",
            [] {
                // Neither 33 nor 17 is a multiple of 8, so the last column and row of JPEG blocks
                // are only partly filled.
                return encoded(".jpg", noise(33, 17, CV_8UC3), { cv::IMWRITE_JPEG_PROGRESSIVE, 1 });
            } },
        SameAsOpenCvCase { "PngPlain", [] { return fixture("formats/plain.png"); } },
        SameAsOpenCvCase { "PngAlpha", [] { return fixture("formats/alpha.png"); } },
        SameAsOpenCvCase { "PngGray16", [] { return fixture("formats/gray16.png"); } },
        SameAsOpenCvCase { "PngRgb16", [] { return fixture("formats/rgb16.png"); } },
        SameAsOpenCvCase { "PngRgba16", [] { return encoded(".png", noise(7, 5, CV_16UC4)); } },
        SameAsOpenCvCase { "PngPaletteWithTransparency", paletteWithTransparency },
        SameAsOpenCvCase { "PngTwoBitGray", twoBitGray },
        SameAsOpenCvCase { "WebpLossy", [] { return encoded(".webp", noise(20, 12, CV_8UC3)); } },
        SameAsOpenCvCase { "WebpLosslessAlpha",
            [] {
                // OpenCV takes a WebP quality above 100 as a request for lossless compression.
                return encoded(".webp", noise(20, 12, CV_8UC4), { cv::IMWRITE_WEBP_QUALITY, 101 });
            } },
        SameAsOpenCvCase { "TiffOpaque", [] { return encoded(".tiff", noise(9, 4, CV_8UC3)); } }),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace

TEST(ImageFile, WritesUnderLongNamesWithoutReplacingUnlessAllowed)
{
    test::TempDir dir;
    const engine::Picture picture = test::noisePicture(4, 3);
    // A name near the file system's limit: the temporary file must not make it longer.
    const fs::path longName = dir / (std::string(240, 'n') + ".png");
    // The name has 244 characters. Where the limit is the usual 255, a temporary name made by
    // appending 12 or more characters to it would be refused.
    ASSERT_TRUE(engine::writePicture(longName, picture, engine::Replace::never));

    writeBytes(dir / "kept.png", { 'o', 'l', 'd' });
    EXPECT_EQ(engine::writePicture(dir / "kept.png", picture, engine::Replace::never).error(),
        "a file of that name already exists");
    EXPECT_EQ(readBytes(dir / "kept.png"), (Bytes { 'o', 'l', 'd' }));
    EXPECT_TRUE(engine::writePicture(dir / "kept.png", picture, engine::Replace::allowed));
    // The old three bytes could not be loaded, so this shows that the replacement took place.
    EXPECT_TRUE(engine::loadPicture(dir / "kept.png"));

    // A missing folder is told without a temporary file's name.
    const auto missing = engine::writePicture(dir / "nowhere" / "out.png", picture);
    EXPECT_FALSE(missing);
    // The whole text is compared, so a temporary file's name anywhere in it would fail the test.
    EXPECT_EQ(missing.error(), "cannot create the file: No such file or directory");
    // The long name and kept.png; neither the refused write nor the failed one may add a third
    // entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Warnings that leave every pixel as encoded do not refuse a photo: stray bytes before the end
// marker (some cameras write them) and an unknown JFIF revision.
TEST(ImageFile, WarningsThatLeaveEveryPixelKeepThePicture)
{
    const Bytes photo = readBytes(test::fixturePath("orientation/orientation_1.jpg"));
    const auto original = engine::decodePicture(photo);
    ASSERT_TRUE(original) << original.error();

    Bytes strayBytes = photo;
    // The end marker is the last two bytes of the file, so this puts the stray bytes just in front
    // of it.
    strayBytes.insert(strayBytes.end() - 2, { 0x12, 0x34, 0x56 });
    Bytes laterJfif = photo;
    // Counted from the start of the marker, the revision follows 2 bytes of marker, 2 of length
    // and the 5 of "JFIF" with its closing zero: 2 + 2 + 5 = 9.
    laterJfif[test::jpegMarker(laterJfif, 0xE0) + 9] = 2; // the major revision
    for (const Bytes& bytes : { strayBytes, laterJfif }) {
        const auto decoded = engine::decodePicture(bytes);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(test::maxDifference(decoded->pixels(), original->pixels()), 0.0);
    }
}

// A damaged file's reason carries the library's own words, in one line.
TEST(ImageFile, DamageIsToldWithTheLibrarysOwnWords)
{
    const Bytes photo = readBytes(test::fixturePath("orientation/orientation_1.jpg"));
    const Bytes png = twoBitGray();
    Bytes badChecksum = png;
    // The closing chunk of a PNG takes 12 bytes: length, type and checksum of 4 each, with no
    // data. The byte just before it is the last of the previous chunk's checksum, and flipping one
    // bit is sure to make it wrong.
    badChecksum[badChecksum.size() - 12 - 1] ^= 0x01; // the image data's checksum
    // Cutting 20 bytes off the PNG removes the 12 of the closing chunk, the 4 of the image data's
    // checksum and the last 4 bytes of the data itself.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        { Bytes(photo.begin(), photo.begin() + static_cast<long>(photo.size() / 2)),
            "truncated or damaged JPEG file (Premature end of JPEG file)" },
        { Bytes(png.begin(), png.end() - 20),
            "truncated or damaged PNG file (the file ends early)" },
        { badChecksum, "truncated or damaged PNG file (IDAT: CRC error)" },
    };
    for (const auto& [bytes, reason] : cases) {
        const auto decoded = engine::decodePicture(bytes);
        ASSERT_FALSE(decoded);
        // The reason is compared in full, so a change in the library's wording shows up here as
        // well.
        EXPECT_EQ(decoded.error(), reason);
    }
}
