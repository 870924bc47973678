#pragma once

#include "engine/PhotoMetadata.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <filesystem>
#include <string>

namespace test {

/// A real phone photo: an iPhone 4S JPEG with orientation tag 6, shrunk to 1360 × 1020 as stored
/// (1020 × 1360 upright), with its EXIF whole (maker note and thumbnail included) and an XMP
/// packet that repeats the orientation and the size.
inline std::filesystem::path phonePhoto()
{
    return fixturePath("metadata/iphone4s_orientation_6.jpg");
}

/// Checks that `m` is that photo's metadata written for an upright picture of `size`: the camera
/// and the date kept, orientation 1 and the new size in EXIF and XMP, no preview left.
inline void expectPhonePhotoMetadataFor(const engine::PhotoMetadata& m, cv::Size size)
{
    EXPECT_EQ(m.text("Exif.Image.Make"), "Apple");
    EXPECT_EQ(m.text("Exif.Image.Model"), "iPhone 4S");
    EXPECT_EQ(m.text("Exif.Photo.DateTimeOriginal"), "2012:08:26 15:53:03");
    EXPECT_EQ(m.text("Exif.Photo.FocalLengthIn35mmFilm"), "35");
    EXPECT_EQ(m.text("Exif.Image.Orientation"), "1");
    EXPECT_EQ(m.text("Xmp.tiff.Orientation"), "1");
    for (const char* group : { "Exif.Photo.Pixel", "Xmp.exif.Pixel" }) {
        EXPECT_EQ(m.text(std::string(group) + "XDimension"), std::to_string(size.width)) << group;
        EXPECT_EQ(m.text(std::string(group) + "YDimension"), std::to_string(size.height)) << group;
    }
    EXPECT_EQ(m.previewCount(), 0);
}

} // namespace test
