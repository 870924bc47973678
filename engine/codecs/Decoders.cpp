/*
 * Picks a decoder by comparing the first bytes of the data with a table of signatures, and holds
 * the helpers that the decoders share. The first matching row of the table decides: its function
 * decodes the data, or a null one turns into a refusal that names the format. The helpers word the
 * refusals for size and damage, and bring decoded pixels to the one layout the engine uses.
 */
#include "engine/codecs/Decoders.h"

#include "engine/ImageFile.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>

namespace engine::codecs {
namespace {

    bool startsWith(Bytes bytes, std::string_view signature, std::size_t at = 0)
    {
        // The length test comes first, so short data is a mismatch and std::equal never reads past
        // the end. The cast matters where char is signed: there '\xFF' is -1 and would not equal
        // the byte 255.
        return bytes.size() >= at + signature.size()
            && std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<long>(at),
                [](char s, std::uint8_t b) { return static_cast<std::uint8_t>(s) == b; });
    }

    bool isJpeg(Bytes b)
    {
        return startsWith(b, "\xFF\xD8\xFF");
    }
    bool isPng(Bytes b)
    {
        return startsWith(b, "\x89PNG\r\n\x1A\n");
    }
    bool isWebp(Bytes b)
    {
        // Bytes 4 to 7 hold the length of the RIFF data, which varies, so they are skipped.
        return startsWith(b, "RIFF") && startsWith(b, "WEBP", 8);
    }
    bool isTiff(Bytes b)
    {
        // Classic and big TIFF, in either byte order.
        using namespace std::string_view_literals;
        // The sv suffix keeps the zero bytes. Without it the view would end at the first zero, and
        // "MM\0*" would match anything that starts with "MM".
        return startsWith(b, "II*\0"sv) || startsWith(b, "MM\0*"sv) || startsWith(b, "II+\0"sv)
            || startsWith(b, "MM\0+"sv);
    }
    bool isGif(Bytes b)
    {
        return startsWith(b, "GIF87a") || startsWith(b, "GIF89a");
    }
    bool isBmp(Bytes b)
    {
        // "BM", then a bitmap information header of one of its known sizes.
        constexpr std::array<std::uint8_t, 7> kHeaderSizes = { 12, 40, 52, 56, 64, 108, 124 };
        // The header's size is a little-endian 32-bit number at bytes 14 to 17: 40 is stored as
        // 40, 0, 0, 0. All the known sizes fit the first byte, so the other three must be zero.
        // The length test has to precede the indexing.
        return startsWith(b, "BM") && b.size() > 18 && b[15] == 0 && b[16] == 0 && b[17] == 0
            && std::find(kHeaderSizes.begin(), kHeaderSizes.end(), b[14]) != kHeaderSizes.end();
    }
    bool isHeif(Bytes b)
    {
        // The container starts with a four-byte box size, so "ftyp" is at 4 and the brand at 8.
        // Three letters suffice for a family: "hei" takes in both heic and heix.
        return startsWith(b, "ftyp", 4)
            && (startsWith(b, "hei", 8) || startsWith(b, "hev", 8) || startsWith(b, "mif1", 8)
                || startsWith(b, "msf1", 8));
    }
    bool isAvif(Bytes b)
    {
        return startsWith(b, "ftypavi", 4);
    }
    bool isJpeg2000(Bytes b)
    {
        using namespace std::string_view_literals;
        // The first signature is the JP2 container's, the second that of a bare codestream.
        return startsWith(b, "\0\0\0\x0CjP  \r\n\x87\n"sv) || startsWith(b, "\xFF\x4F\xFF\x51");
    }

    struct Format {
        std::string_view name;
        bool (*matches)(Bytes);
        Bitmap (*decode)(Bytes, int atLeast); // null: recognised, but not decoded here
    };

    // AVIF before HEIF: both are HEIF containers, told apart by their brand.
    constexpr std::array<Format, 9> kFormats = { {
        { "JPEG", isJpeg, decodeJpeg },
        { "PNG", isPng, [](Bytes b, int) { return decodePng(b); } },
        { "WebP", isWebp, [](Bytes b, int) { return decodeWebp(b); } },
        { "TIFF", isTiff, [](Bytes b, int) { return decodeTiff(b); } },
        { "GIF", isGif, nullptr },
        { "BMP", isBmp, nullptr },
        { "AVIF", isAvif, nullptr },
        { "HEIF", isHeif, nullptr },
        { "JPEG 2000", isJpeg2000, nullptr },
    } };

} // namespace

Bitmap decodeBitmap(Bytes bytes, int atLeast)
{
    const auto format = std::find_if(
        kFormats.begin(), kFormats.end(), [bytes](const Format& f) { return f.matches(bytes); });
    if (format == kFormats.end())
        return Bitmap::failure("not an image file, or a format not supported");
    // Must come before the call below, which would otherwise go through a null pointer.
    if (!format->decode)
        return Bitmap::failure("unsupported image format: " + std::string(format->name));
    return format->decode(bytes, atLeast);
}

std::string sizeRefusal(std::int64_t width, std::int64_t height)
{
    if (width * height <= kMaxPicturePixels)
        return {};
    return "image too large: " + std::to_string(width) + "x" + std::to_string(height)
        + " pixels is more than 100 megapixels";
}

std::string damaged(std::string_view format, std::string_view detail)
{
    std::string reason = "truncated or damaged " + std::string(format) + " file";
    if (!detail.empty())
        reason += " (" + std::string(detail) + ")";
    return reason;
}

Bitmap toPremultipliedBgra(cv::Mat decoded)
{
    if (decoded.depth() == CV_16U) {
        cv::Mat eight;
        // 257 maps the ends exactly: 65535 / 257 = 255, and 0 stays 0. Values between are rounded,
        // so 1000 becomes 4. This goes before the colour conversion because OpenCV premultiplies
        // 8-bit pixels only.
        decoded.convertTo(eight, CV_8U, 1.0 / 257.0);
        decoded = std::move(eight);
    }
    if (decoded.depth() != CV_8U)
        return Bitmap::failure("unsupported pixel format");
    cv::Mat bgra;
    switch (decoded.channels()) {
    case 1:
        // Gray and BGR get alpha 255, for which straight and premultiplied colour are the same.
        cv::cvtColor(decoded, bgra, cv::COLOR_GRAY2BGRA);
        break;
    case 3:
        cv::cvtColor(decoded, bgra, cv::COLOR_BGR2BGRA);
        break;
    case 4:
        // Premultiplying scales the first three channels by the fourth; their order does not
        // matter.
        cv::cvtColor(decoded, bgra, cv::COLOR_RGBA2mRGBA);
        // A colour value of 200 with alpha 128 becomes 100.
        break;
    default:
        return Bitmap::failure("unsupported pixel format");
    }
    return bgra;
}

} // namespace engine::codecs
