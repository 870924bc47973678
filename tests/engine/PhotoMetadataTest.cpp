// A photo's metadata read through Exiv2 and written into an edited picture: kept, fitted to the new
// picture (orientation 1, its pixel size), without the preview of the original.
#include "engine/PhotoMetadata.h"

#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "support/Fixtures.h"
#include "support/PhonePhoto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using engine::PhotoMetadata;
using engine::Picture;

namespace {

// Reads metadata out of freshly encoded bytes. A failed encode is reported here without stopping
// the test, and empty metadata is returned, so the caller's own checks still run and value() is
// not called on a failed result.
PhotoMetadata readBack(const engine::Result<std::vector<std::uint8_t>>& bytes)
{
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? PhotoMetadata::read(std::span<const std::uint8_t>(bytes.value()))
                 : PhotoMetadata();
}

} // namespace

TEST(PhotoMetadata, ReadsTheCameraTheDateTheOrientationAndTheThumbnailOfAPhonePhoto)
{
    const PhotoMetadata m = PhotoMetadata::read(test::phonePhoto());
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.text("Exif.Image.Make"), "Apple");
    EXPECT_EQ(m.text("Exif.Image.Model"), "iPhone 4S");
    EXPECT_EQ(m.text("Exif.Photo.DateTimeOriginal"), "2012:08:26 15:53:03");
    EXPECT_EQ(m.text("Exif.Image.Orientation"), "6");
    EXPECT_EQ(m.text("Xmp.tiff.Orientation"), "6");
    EXPECT_EQ(m.previewCount(), 1);
    // An absent tag comes back as no value, which tests false, rather than as an empty string.
    EXPECT_FALSE(m.text("Exif.GPSInfo.GPSLatitude"));
    // Text that does not parse as a key must give the same answer as an absent tag and must not
    // throw out of text().
    EXPECT_FALSE(m.text("not a key"));
}

// Three different inputs end in the same empty result: a valid picture with nothing attached, five
// bytes of no format, and a path with no file behind it. Callers can therefore read first and
// check empty() afterwards.
TEST(PhotoMetadata, APhotoWithoutMetadataAndBytesThatAreNoImageHaveNone)
{
    const auto png = engine::encodePng(test::solidPicture(4, 3, { 1, 2, 3 }));
    ASSERT_TRUE(png) << png.error();
    EXPECT_TRUE(PhotoMetadata::read(std::span<const std::uint8_t>(png.value())).empty());
    const std::vector<std::uint8_t> junk { 1, 2, 3, 4, 5 };
    EXPECT_TRUE(PhotoMetadata::read(std::span<const std::uint8_t>(junk)).empty());
    EXPECT_TRUE(PhotoMetadata::read(test::fixturePath("no such file.jpg")).empty());
}

TEST(PhotoMetadata, AnEditedPictureKeepsTheMetadataFittedToItsUprightPixels)
{
    const PhotoMetadata original = PhotoMetadata::read(test::phonePhoto());
    // Stored 30 × 20 with the tag "rotate 90° clockwise to view": 20 × 30 upright.
    const Picture stored = test::makePicture(
        30, 20, [](int x, int y) { return cv::Vec3b(uchar(8 * x), uchar(12 * y), 100); });
    // The matrix is still 30 wide here and only the tag asks for the turn, so the encoder has to
    // rotate the pixels itself.
    const Picture edited(stored.pixels(), 1.0, engine::Orientation::right);

    const auto jpeg = engine::encodeJpegWithMetadata(edited, 90, original);
    test::expectPhonePhotoMetadataFor(readBack(jpeg), { 20, 30 });

    const auto decoded = engine::decodePicture(jpeg.value());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixelSize(), cv::Size(20, 30));
    // The turn is now in the pixels. A tag left at "right" would make a viewer rotate them a
    // second time.
    EXPECT_EQ(decoded->orientation(), engine::Orientation::up);
    const cv::Mat upright = engine::uprightPixels(edited.pixels(), edited.orientation());
    // JPEG is lossy, hence a mean bound instead of equality. The ramps reach 8 × 29 = 232 and 12 ×
    // 19 = 228, so no byte wraps and the smooth picture compresses closely, while a wrong turn
    // would swap or reverse them.
    EXPECT_LT(test::meanDifference(decoded->pixels(), upright), 3.0);

    // A PNG carries the same.
    test::expectPhonePhotoMetadataFor(
        readBack(engine::encodePngWithMetadata(edited, original)), { 20, 30 });
}

TEST(PhotoMetadata, WithoutMetadataTheFileCarriesNone)
{
    const Picture picture = test::noisePicture(8, 6);
    const auto jpeg = engine::encodeJpegWithMetadata(picture, 95, PhotoMetadata());
    EXPECT_TRUE(readBack(jpeg).empty());
    // Empty metadata must not add even an empty block: the bytes equal those of the plain encoder
    // at the same quality.
    EXPECT_EQ(jpeg.value(), engine::encodeJpeg(picture, 95).value());
}

TEST(PhotoMetadata, WritePhotoWritesByTheExtensionAndRefusesOthers)
{
    const test::TempDir dir;
    const PhotoMetadata original = PhotoMetadata::read(test::phonePhoto());
    const Picture picture = test::noisePicture(8, 6);
    // The upper-case name checks that the extension is matched without regard to case.
    for (const char* name : { "out.jpg", "out.JPEG", "out.png" }) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(engine::writePhoto(dir / name, picture, 95, original));
        const PhotoMetadata m = PhotoMetadata::read(dir / name);
        EXPECT_EQ(m.text("Exif.Image.Model"), "iPhone 4S");
        const auto loaded = engine::loadPicture(dir / name);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->pixelSize(), cv::Size(8, 6));
    }
    // A refusal must also come before anything is created, so no empty out.gif may stay behind.
    EXPECT_FALSE(engine::writePhoto(dir / "out.gif", picture, 95, original));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.gif"));
}
