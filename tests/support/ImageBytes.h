#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

/// Image files built or altered byte by byte: the small bad files of the intake tests.
namespace test {

using Bytes = std::vector<std::uint8_t>;

Bytes readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const Bytes& bytes);

/// A PNG chunk: its length, type, data and checksum.
Bytes pngChunk(std::string_view type, const Bytes& data);
/// The header chunk of a PNG: size, bit depth, colour type; no interlacing.
Bytes pngHeader(
    std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType);
/// The image data chunk for rows of raw samples, each row given its filter byte (none).
Bytes pngData(const std::vector<Bytes>& rows);
/// A PNG file: the signature, the chunks in order, then the end chunk.
Bytes pngFile(const std::vector<Bytes>& chunks);

/// Where the first JPEG marker `code` (the byte after 0xFF) is: the offset of its 0xFF byte,
/// or the size when there is none.
std::size_t jpegMarker(const Bytes& jpeg, std::uint8_t code);
/// The JPEG with its frame header claiming `width` × `height` over the same data.
Bytes jpegClaiming(Bytes jpeg, std::uint16_t width, std::uint16_t height);
/// The JPEG with `segment` (marker, length and payload) inserted right after its start marker.
Bytes jpegWithSegment(Bytes jpeg, const Bytes& segment);
/// The JPEG with the value of its EXIF orientation tag set to `code`, whatever it is.
Bytes jpegWithOrientationCode(Bytes jpeg, std::uint16_t code);

} // namespace test
