#pragma once

#include "engine/Picture.h"
#include "engine/Result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace engine {

/// Pictures larger than this are refused before their pixels are decoded.
inline constexpr std::int64_t kMaxPicturePixels = 100'000'000;

/// Loads an image file as a picture of scale 1 whose orientation is the file's EXIF orientation
/// tag (up when there is none); the pixels are left as stored, not rotated.
///
/// Grayscale, 16-bit, CMYK and alpha images load (alpha is premultiplied). A missing, empty,
/// truncated or undecodable file, or one whose header claims more than 100 megapixels, gives a
/// one-line reason instead. Any thread.
Result<Picture> loadPicture(const std::filesystem::path& path);
/// The same for image bytes already in memory.
Result<Picture> decodePicture(std::span<const std::uint8_t> bytes);

/// Encodes a picture's bitmap as JPEG (opaque; quality 0…100) or PNG. Any thread.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const Picture& picture, int quality);
std::optional<std::vector<std::uint8_t>> encodePng(const Picture& picture);

/// Writes a picture by the extension of `path` (.jpg, .jpeg or .png). The file appears only once
/// it is complete: an existing file is replaced in one step, and a failure leaves it untouched.
/// Returns an empty text on success, else the reason.
std::string writePicture(const std::filesystem::path& path, const Picture& picture,
    int jpegQuality = 95);

/// Writes bytes to `path` through a temporary file in the same folder and a rename.
std::string writeFileAtomically(const std::filesystem::path& path,
    std::span<const std::uint8_t> bytes);

} // namespace engine
