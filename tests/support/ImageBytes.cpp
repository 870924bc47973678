/*
 * Builds PNG files chunk by chunk and patches JPEG files in memory, so tests can make images with
 * chosen headers. pngHeader and pngData wrap their content with pngChunk, and pngFile joins such
 * chunks between signature and end chunk. The JPEG functions take the bytes by value and return a
 * changed copy.
 */
#include "support/ImageBytes.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace test {
namespace {

    // Most significant byte first, as PNG requires: 300 becomes 00 00 01 2C.
    void append32(Bytes& out, std::uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(v >> shift));
    }

} // namespace

Bytes readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes pngChunk(std::string_view type, const Bytes& data)
{
    Bytes chunk;
    // The length counts the data alone, without the type or the checksum.
    append32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The checksum covers the type and the data.
    const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    append32(chunk, static_cast<std::uint32_t>(crc));
    return chunk;
}

Bytes pngHeader(
    std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType)
{
    Bytes data;
    append32(data, width);
    append32(data, height);
    data.insert(data.end(), { depth, colourType, 0, 0, 0 });
    return pngChunk("IHDR", data);
}

Bytes pngData(const std::vector<Bytes>& rows)
{
    Bytes raw;
    for (const Bytes& row : rows) {
        // Each PNG row starts with its filter type; 0 means that the bytes are stored unfiltered.
        raw.push_back(0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    // compressBound gives the worst-case size. compress then overwrites size with the real one,
    // and the buffer is cut to it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    EXPECT_EQ(compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    packed.resize(size);
    return pngChunk("IDAT", packed);
}

Bytes pngFile(const std::vector<Bytes>& chunks)
{
    Bytes file = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    for (const Bytes& chunk : chunks)
        file.insert(file.end(), chunk.begin(), chunk.end());
    // Added here, so callers pass only the chunks before it.
    const Bytes end = pngChunk("IEND", {});
    file.insert(file.end(), end.begin(), end.end());
    return file;
}

// Returns the offset of the first match, or the size of the data when there is none. It compares
// plain byte pairs and does not walk the segments.
std::size_t jpegMarker(const Bytes& jpeg, std::uint8_t code)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code)
            return i;
    return jpeg.size();
}

Bytes jpegClaiming(Bytes jpeg, std::uint16_t width, std::uint16_t height)
{
    const std::size_t frame = jpegMarker(jpeg, 0xC0);
    // Covers both a missing marker, where frame equals the size, and a header cut off before the
    // last width byte.
    if (frame + 8 >= jpeg.size()) {
        ADD_FAILURE() << "no baseline frame header";
        return jpeg;
    }
    // Marker, length and precision take five bytes, then height comes before width, high byte
    // first: a height of 300 is written as 01 2C.
    jpeg[frame + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[frame + 6] = static_cast<std::uint8_t>(height & 0xFF);
    jpeg[frame + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[frame + 8] = static_cast<std::uint8_t>(width & 0xFF);
    return jpeg;
}

Bytes jpegWithSegment(Bytes jpeg, const Bytes& segment)
{
    // Goes right after the two-byte start marker, so the input must hold at least those two bytes.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

Bytes jpegWithOrientationCode(Bytes jpeg, std::uint16_t code)
{
    // The orientation entry of an EXIF directory: tag 0x0112, type SHORT, count 1, then the
    // value, in the byte order the block declares.
    const Bytes little = { 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00 };
    const Bytes big = { 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01 };
    for (const bool isLittle : { true, false }) {
        const Bytes& entry = isLittle ? little : big;
        const auto at = std::search(jpeg.begin(), jpeg.end(), entry.begin(), entry.end());
        if (at == jpeg.end())
            continue;
        const auto value = at + static_cast<long>(entry.size());
        // Code 6 becomes 06 00 in a little-endian block and 00 06 in a big-endian one. The bytes
        // are overwritten in place, so no segment length changes.
        value[isLittle ? 0 : 1] = static_cast<std::uint8_t>(code & 0xFF);
        value[isLittle ? 1 : 0] = static_cast<std::uint8_t>(code >> 8);
        return jpeg;
    }
    ADD_FAILURE() << "no EXIF orientation tag";
    return jpeg;
}

} // namespace test
