#pragma once

#include "engine/Picture.h"
#include "engine/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace engine {

/// Pictures larger than this are refused before their pixels are decoded.
inline constexpr std::int64_t kMaxPicturePixels = 100'000'000;

/// Loads an image file as a picture of scale 1 whose orientation is the file's EXIF orientation
/// tag (up when there is none); the pixels are left as stored, not rotated.
///
/// JPEG, PNG, WebP and TIFF load, grayscale, 16-bit, CMYK and alpha ones too (alpha is
/// premultiplied). A missing, empty, truncated or damaged file, one of another format, or one
/// whose header claims more than 100 megapixels (refused before any pixel is decoded) gives a
/// one-line reason instead. Metadata that cannot be read leaves the orientation up. Any thread.
///
/// `atLeast` (when above 0) is the longer side the caller needs: a JPEG may then be decoded at
/// 1/2, 1/4 or 1/8 of its size (libjpeg's DCT scaling), the largest reduction that keeps it.
Result<Picture> loadPicture(const std::filesystem::path& path, int atLeast = 0);
/// The same for image bytes already in memory.
Result<Picture> decodePicture(std::span<const std::uint8_t> bytes, int atLeast = 0);

/// Encodes a picture's bitmap as JPEG (opaque; quality 0…100) or PNG; an empty picture, or one
/// the encoder refuses, gives a reason instead. Any thread.
Result<std::vector<std::uint8_t>> encodeJpeg(const Picture& picture, int quality);
Result<std::vector<std::uint8_t>> encodePng(const Picture& picture);

/// The types a picture is written in.
enum class PictureType { jpeg, png };
/// The type for the extension of `path`: .jpg, .jpeg or .png, in any case; nothing for another.
[[nodiscard]] std::optional<PictureType> pictureTypeFor(const std::filesystem::path& path);

/// Whether a write may take the place of a file already at its path.
enum class Replace { allowed, never };

/// Writes a picture by the extension of `path` (.jpg, .jpeg or .png). The file appears only once
/// it is complete: an existing file is replaced in one step (or, with `Replace::never`, kept and
/// the write refused), and a failure leaves it untouched. A failure's reason does not repeat the
/// path.
Result<void> writePicture(const std::filesystem::path& path, const Picture& picture,
    Replace replace = Replace::allowed, int jpegQuality = 95);

/// Writes bytes to `path` the same way: through a temporary file with a short name of its own in
/// the same folder, then a rename.
Result<void> writeFileAtomically(const std::filesystem::path& path,
    std::span<const std::uint8_t> bytes, Replace replace = Replace::allowed);

} // namespace engine
