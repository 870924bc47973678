// Bad photos through mistlens-cli as a user meets them: each gives its exit status and one line
// on standard error, or the right picture; none takes more than 400 MB; nothing is half written
// and the input is left as it was.
#include "cli/CliRun.h"
#include "support/Fixtures.h"
#include "support/ImageBytes.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <functional>

namespace fs = std::filesystem;
using test::Bytes;

namespace {

// The unit matches peakKilobytes, which comes from ru_maxrss and is in kilobytes on Linux: 400 *
// 1024 = 409600.
constexpr long kMemoryLimitKilobytes = 400 * 1024;

Bytes fixture(const char* name)
{
    return test::readBytes(test::fixturePath(name));
}
// The intact JPEG that most damaged JPEG cases start from. Each call returns a fresh copy, so a
// case may change its bytes freely.
Bytes photo()
{
    return fixture("orientation/orientation_1.jpg");
}

// Takes the bytes by value and leaves the caller's alone. The minimum keeps resize from padding
// with zeros when count exceeds the size.
Bytes firstBytes(Bytes bytes, std::size_t count)
{
    bytes.resize(std::min(count, bytes.size()));
    return bytes;
}

// The extension, dot included, selects OpenCV's encoder, and params holds pairs of a setting and
// its value.
Bytes encoded(const char* extension, const cv::Mat& pixels, const std::vector<int>& params = {})
{
    Bytes bytes;
    cv::imencode(extension, pixels, bytes, params);
    return bytes;
}

// The fixed seed gives the same pixels for the same size on each call, so a case can build its
// input and its expected picture separately. The upper bound 256 is exclusive, giving values from
// 0 to 255.
cv::Mat noise(int width, int height)
{
    cv::Mat m(height, width, CV_8UC3);
    cv::RNG(61).fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// The conversion fills the new alpha channel with 255, which makes the expected picture opaque.
cv::Mat withAlpha(const cv::Mat& bgr)
{
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}

// What OpenCV's own reader makes of a file (its EXIF orientation ignored), as opaque BGRA.
cv::Mat readByOpenCv(const char* name, int flags = cv::IMREAD_UNCHANGED)
{
    cv::Mat m = cv::imread(test::fixturePath(name).string(), flags);
    // Dividing by 257 maps the 16-bit range exactly onto 8 bits: 65535 becomes 255 and 257 becomes
    // 1. Dividing by 256 would not map the ends this way.
    if (m.depth() == CV_16U)
        m.convertTo(m, CV_8U, 1.0 / 257.0);
    return withAlpha(m);
}

// Two bytes of the JPEG's entropy-coded data, a third of the way in, turned into a marker.
Bytes withMarkerInTheData(std::uint8_t marker)
{
    Bytes jpeg = photo();
    const std::size_t scan = test::jpegMarker(jpeg, 0xDA);
    // Measured from the scan marker to the end of the file, so the change falls in the compressed
    // pixels and leaves the headers readable.
    const std::size_t at = scan + (jpeg.size() - scan) / 3;
    // 0xFF followed by a non-zero byte is a marker to a JPEG reader. The cases use 0xD9, the end
    // of the image, and 0xD3, a restart marker.
    jpeg[at] = 0xFF;
    jpeg[at + 1] = marker;
    return jpeg;
}

// A small RGB PNG of noise, made here byte by byte.
Bytes smallPng()
{
    // The header says 4 by 2 pixels at 8 bits in colour type 2, which is RGB. Each row therefore
    // has 4 * 3 = 12 bytes.
    return test::pngFile({ test::pngHeader(4, 2, 8, 2),
        test::pngData({ { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 },
            { 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24 } }) });
}

// The header claims pixels that would take 30000 * 30000 * 3 = 2.7 billion bytes, while the data
// holds three. The expected message is about size, so the claim has to be judged before the
// missing data or the broken text.
Bytes pngClaimingThirtyThousandSquared()
{
    // A zTXt chunk whose compressed text is not zlib data: metadata no reader can use.
    return test::pngFile({ test::pngHeader(30000, 30000, 8, 2),
        test::pngChunk("zTXt", { 'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0, 0xDE, 0xAD, 0xBE, 0xEF }),
        test::pngData({ { 1, 2, 3 } }) });
}

// The EXIF block of orientation_6.jpg with the byte-order mark of its directory spoiled.
Bytes corruptExif()
{
    Bytes jpeg = fixture("orientation/orientation_6.jpg");
    const Bytes exif = { 'E', 'x', 'i', 'f', 0, 0 };
    const auto at = std::search(jpeg.begin(), jpeg.end(), exif.begin(), exif.end());
    // Skips the six identifier bytes and overwrites the eight-byte TIFF header that follows, which
    // holds the byte order, a fixed number and the directory's offset. No length changes, so the
    // rest of the JPEG still parses.
    std::fill_n(at + 6, 8, std::uint8_t { 0xEE });
    return jpeg;
}

// An APP1 segment that says EXIF and breaks off in its byte-order mark: metadata readers give up
// on the whole file.
const Bytes kTinyExifSegment = { 0xFF, 0xE1, 0x00, 0x0A, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I' };

// One photo and what must come of it. The bytes and the expected picture are functions, so they
// are built when the test body calls them and not when the list of cases is made.
struct IntakeCase {
    const char* name;
    const char* file; // the input's name
    std::function<Bytes()> bytes;
    int status;
    const char* reason; // in the one line on standard error, when it fails
    std::function<cv::Mat()> expected; // the picture written (straight BGRA), when it succeeds
};

// A failing case is named by its name, not its bytes.
void PrintTo(const IntakeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds a failing case with status 1. Its expected picture is an empty function, which the test
// must not call, and it returns before doing so.
IntakeCase refused(
    const char* name, const char* file, std::function<Bytes()> bytes, const char* reason)
{
    return { name, file, std::move(bytes), 1, reason, {} };
}

// Builds a succeeding case with status 0. Its reason stays empty because the test then requires
// stderr to be empty.
IntakeCase loads(const char* name, const char* file, std::function<Bytes()> bytes,
    std::function<cv::Mat()> expected)
{
    return { name, file, std::move(bytes), 0, "", std::move(expected) };
}

const char* const kDamagedJpeg = "truncated or damaged JPEG file";
const char* const kDamagedPng = "truncated or damaged PNG file";
const char* const kTooLarge = "image too large: 30000x30000 pixels";

std::vector<IntakeCase> intakeCases()
{
    // Orientation 6 is stored on its side, and the OpenCV reading ignores the EXIF code, so this
    // is the picture without any turning.
    const auto stored6 = [] { return readByOpenCv("orientation/orientation_6.jpg"); };
    // Returns a function rather than bytes, to fit the field it fills. The code is captured by
    // value because the inner function outlives this call.
    const auto orientation6 = [](std::uint16_t code) {
        return [code] {
            return test::jpegWithOrientationCode(fixture("orientation/orientation_6.jpg"), code);
        };
    };
    return {
        refused(
            "Empty", "photo.jpg", [] { return Bytes {}; }, "empty file"),
        refused(
            "JpegCutInItsHeader", "photo.jpg", [] { return firstBytes(photo(), 20); },
            kDamagedJpeg),
        refused(
            "JpegCutAfterItsHeader", "photo.jpg",
            [] { return firstBytes(photo(), test::jpegMarker(photo(), 0xDA) + 20); }, kDamagedJpeg),
        refused(
            "JpegCutHalfway", "photo.jpg", [] { return firstBytes(photo(), photo().size() / 2); },
            kDamagedJpeg),
        refused(
            "JpegWithoutItsEndMarker", "photo.jpg",
            [] { return firstBytes(photo(), photo().size() - 2); }, kDamagedJpeg),
        refused(
            "PngCutInItsHeader", "photo.png", [] { return firstBytes(smallPng(), 20); },
            kDamagedPng),
        refused(
            "PngCutInItsData", "photo.png", [] { return firstBytes(smallPng(), 50); }, kDamagedPng),
        refused(
            "PngWithoutItsEndChunk", "photo.png",
            [] { return firstBytes(smallPng(), smallPng().size() - 12); }, kDamagedPng),
        refused(
            "Text", "photo.jpg",
            [] {
                return Bytes { 'h', 'e', 'l', 'l', 'o', '\n' };
            },
            "not an image file"),
        refused(
            "Gif", "photo.gif",
            [] {
                // Little more than the signature and screen size is present, so the format has to
                // be named from the first bytes, without decoding.
                return Bytes { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';' };
            },
            "unsupported image format: GIF"),
        refused(
            "Bmp", "photo.bmp", [] { return encoded(".bmp", noise(4, 2)); },
            "unsupported image format: BMP"),
        refused(
            "ZeroByZeroPng", "photo.png",
            [] {
                // A picture without pixels is reported as damaged, not as an empty file or a size
                // problem.
                return test::pngFile({ test::pngHeader(0, 0, 8, 2), test::pngData({}) });
            },
            kDamagedPng),
        refused(
            "ZeroByZeroJpeg", "photo.jpg", [] { return test::jpegClaiming(photo(), 0, 0); },
            kDamagedJpeg),
        refused(
            "JpegClaimingThirtyThousandSquared", "photo.jpg",
            [] { return test::jpegClaiming(photo(), 30000, 30000); }, kTooLarge),
        refused(
            "JpegClaimingThirtyThousandSquaredWithCorruptExif", "photo.jpg",
            [] {
                // Joins two faults: an oversized claim and an EXIF block that breaks off early.
                // The size message must still be given, so unreadable metadata must not hide the
                // dimensions.
                return test::jpegWithSegment(
                    test::jpegClaiming(photo(), 30000, 30000), kTinyExifSegment);
            },
            kTooLarge),
        refused("PngClaimingThirtyThousandSquaredWithCorruptText", "photo.png",
            pngClaimingThirtyThousandSquared, kTooLarge),
        refused(
            "JpegWithAnEndMarkerInItsData", "photo.jpg", [] { return withMarkerInTheData(0xD9); },
            kDamagedJpeg),
        refused(
            "JpegWithARestartMarkerInItsData", "photo.jpg",
            [] { return withMarkerInTheData(0xD3); }, kDamagedJpeg),
        refused(
            "PngWithAWrongChecksum", "photo.png",
            [] {
                Bytes png = smallPng();
                // The closing chunk takes the last 12 bytes and the data chunk's checksum the 4
                // before it, so the last data byte is 17 from the end. Flipping one bit there
                // leaves the stored checksum wrong.
                png[png.size() - 12 - 5] ^= 0x01; // the last byte of the image data
                return png;
            },
            kDamagedPng),
        refused(
            "PngWithBrokenCompressedData", "photo.png",
            [] {
                // 0x78 0x9C is a valid zlib header, but the next byte selects a reserved block
                // type. Decompression itself has to fail.
                return test::pngFile({ test::pngHeader(4, 2, 8, 2),
                    test::pngChunk("IDAT", { 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00 }) });
            },
            kDamagedPng),
        refused(
            "TiffCutHalfway", "photo.tiff",
            [] {
                // Compression 1 stores the pixels uncompressed, so half of the file cannot hold
                // the whole picture.
                const Bytes tiff
                    = encoded(".tiff", noise(64, 48), { cv::IMWRITE_TIFF_COMPRESSION, 1 });
                return firstBytes(tiff, tiff.size() / 2);
            },
            "truncated or damaged TIFF file"),
        refused(
            "WebpCutHalfway", "photo.webp",
            [] {
                const Bytes webp = encoded(".webp", noise(64, 48));
                return firstBytes(webp, webp.size() / 2);
            },
            "truncated or damaged WebP file"),
        loads(
            "PngNamedJpg", "photo.jpg", [] { return encoded(".png", noise(8, 6)); },
            [] { return withAlpha(noise(8, 6)); }),
        loads("JpegNamedPng", "photo.png", photo,
            [] { return readByOpenCv("orientation/orientation_1.jpg"); }),
        loads(
            "OneByOne", "photo.png",
            [] {
                // The pixel is given as red, green, blue and expected as blue, green, red, alpha:
                // 10, 20, 30 becomes 30, 20, 10, 255.
                return test::pngFile(
                    { test::pngHeader(1, 1, 8, 2), test::pngData({ { 10, 20, 30 } }) });
            },
            [] { return cv::Mat(1, 1, CV_8UC4, cv::Scalar(30, 20, 10, 255)); }),
        loads(
            "HundredThousandByOne", "photo.png",
            [] {
                // The longer side is reduced to 1024, a factor of about 1/98. The height would
                // then round to zero, so the expected 1 by 1024 picture shows that a side is kept
                // at one pixel at least.
                return test::pngFile(
                    { test::pngHeader(100000, 1, 8, 0), test::pngData({ Bytes(100000, 77) }) });
            },
            [] { return cv::Mat(1, 1024, CV_8UC4, cv::Scalar(77, 77, 77, 255)); }),
        loads(
            "SixteenBitPng", "photo.png", [] { return fixture("formats/rgb16.png"); },
            [] { return readByOpenCv("formats/rgb16.png"); }),
        loads(
            "CmykJpeg", "photo.jpg", [] { return fixture("formats/cmyk.jpg"); },
            [] { return readByOpenCv("formats/cmyk.jpg"); }),
        loads(
            "PaletteWithTransparency", "photo.png",
            [] {
                // The palette holds red and blue, but the transparency chunk has one entry. Index
                // 0 gets alpha 128, and index 1, having none, is opaque by the PNG rules.
                return test::pngFile(
                    { test::pngHeader(2, 1, 8, 3), test::pngChunk("PLTE", { 255, 0, 0, 0, 0, 255 }),
                        test::pngChunk("tRNS", { 128 }), test::pngData({ { 0, 1 } }) });
            },
            [] {
                cv::Mat m(1, 2, CV_8UC4);
                m.at<cv::Vec4b>(0, 0) = { 0, 0, 255, 128 };
                m.at<cv::Vec4b>(0, 1) = { 255, 0, 0, 255 };
                return m;
            }),
        // Codes outside 1…8 mean the picture stands as stored: orientation 6 is stored on its side.
        loads("ExifOrientation0", "photo.jpg", orientation6(0), stored6),
        loads("ExifOrientation9", "photo.jpg", orientation6(9), stored6),
        loads("ExifOrientation65535", "photo.jpg", orientation6(65535), stored6),
        loads("CorruptExifBlock", "photo.jpg", corruptExif, stored6),
        loads(
            "Tiff", "photo.tiff", [] { return encoded(".tiff", noise(8, 6)); },
            [] { return withAlpha(noise(8, 6)); }),
        loads(
            "LosslessWebp", "photo.webp",
            [] {
                // OpenCV takes a WebP quality above 100 as lossless, which the exact pixel
                // comparison in the test needs.
                return encoded(".webp", noise(8, 6), { cv::IMWRITE_WEBP_QUALITY, 101 });
            },
            [] { return withAlpha(noise(8, 6)); }),
    };
}

// Every file in `folder`, by name.
std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the list comparable with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

class CliIntake : public ::testing::TestWithParam<IntakeCase> { };

TEST_P(CliIntake, GivesItsStatusAndOneLineOrTheRightPicture)
{
    const IntakeCase& c = GetParam();
    test::TempDir dir;
    // The output gets a folder of its own, so the listing leaves out the input and shows any
    // temporary file left behind.
    fs::create_directory(dir / "out");
    const fs::path input = dir / c.file;
    // Built once and kept, because the same bytes are compared with the input file after the run.
    const Bytes bytes = c.bytes();
    test::writeBytes(input, bytes);
    const fs::path output = dir / "out" / "result.png";

    const test::CliRun run = test::runCli({ "normalize", input.string(), "-o", output.string() });
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_LT(run.peakKilobytes, kMemoryLimitKilobytes);
    EXPECT_EQ(test::readBytes(input), bytes) << "the input changed";
    EXPECT_EQ(run.out, "");
    if (c.status != 0) {
        // The line must start with the full input path and a colon, so a user with several photos
        // can tell which one failed.
        EXPECT_EQ(run.err.rfind(input.string() + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Together with the count of one newline, this means that the single line is complete and
        // nothing follows it.
        EXPECT_EQ(run.err.back(), '\n');
        EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string> {}) << "something was written";
        return;
    }
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string> { "result.png" });
    // Reading unchanged keeps the alpha channel and bit depth, so both take part in the
    // comparison.
    const cv::Mat written = cv::imread(output.string(), cv::IMREAD_UNCHANGED);
    const cv::Mat expected = c.expected();
    // Size and type are asserted before the norm, because OpenCV throws on matrices that do not
    // match and the failure would be harder to read.
    ASSERT_EQ(written.size(), expected.size());
    ASSERT_EQ(written.type(), expected.type());
    // The infinity norm is the largest difference in any channel of any pixel, so zero means that
    // the pictures are identical.
    EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliIntake, ::testing::ValuesIn(intakeCases()),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
