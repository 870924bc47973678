#pragma once

#include "engine/Picture.h"
#include "engine/Result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

/// A photo's metadata as its file carries it: EXIF (camera, date, position…), IPTC, XMP, the
/// colour profile and the comment, read through Exiv2.
///
/// Copies share the same read-only data, so a copy may travel to another thread. Empty for a photo
/// that carries none, and for one whose metadata cannot be read.
class PhotoMetadata {
public:
    PhotoMetadata() = default;

    /// The metadata of an image file's bytes, or of a file; empty when there is none.
    [[nodiscard]] static PhotoMetadata read(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static PhotoMetadata read(const std::filesystem::path& file);

    bool empty() const;
    /// The value of one EXIF, IPTC or XMP entry as text (e.g. "Exif.Photo.DateTimeOriginal",
    /// "Xmp.tiff.Orientation"); nothing when the entry is absent or the key is not one.
    [[nodiscard]] std::optional<std::string> text(std::string_view key) const;
    /// How many preview pictures the photo embeds (the EXIF thumbnail, maker-note previews).
    int previewCount() const;

    /// `encoded`, the bytes of a JPEG or PNG file without metadata of its own, with this metadata
    /// added and fitted to the file's picture of `upright` pixels: see `encodeJpegWithMetadata`.
    /// The reason when Exiv2 cannot write it.
    Result<std::vector<std::uint8_t>> addedTo(
        const std::vector<std::uint8_t>& encoded, cv::Size upright) const;

private:
    struct Data;
    std::shared_ptr<const Data> data_;
};

/// The JPEG bytes of `picture` (quality 0…100; drawn over black where it is transparent), with
/// `metadata` carried over and fitted to the new picture: the orientation tag 1 (the pixels are
/// stored upright: `picture`'s own orientation is applied first), the pixel dimensions of the
/// upright picture, and no embedded preview, which would show the photo as it was before editing.
/// Without metadata the file carries none. Should Exiv2 fail to write the metadata, the picture
/// is encoded without it and one line is logged. The reason when the picture cannot be encoded.
/// Any thread.
Result<std::vector<std::uint8_t>> encodeJpegWithMetadata(
    const Picture& picture, int quality, const PhotoMetadata& metadata);
/// The same as a PNG (lossless, alpha kept).
Result<std::vector<std::uint8_t>> encodePngWithMetadata(
    const Picture& picture, const PhotoMetadata& metadata);

/// Writes `picture` with `metadata` by the extension of `path` (.jpg, .jpeg or .png) through
/// `writeFileAtomically`: an existing file is replaced only once the new one is complete.
Result<void> writePhoto(const std::filesystem::path& path, const Picture& picture, int jpegQuality,
    const PhotoMetadata& metadata);

} // namespace engine
