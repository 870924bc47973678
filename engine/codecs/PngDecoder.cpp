// PNG through libpng, laid out as OpenCV's own reader has always laid it out, then premultiplied.
#include "engine/codecs/Decoders.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace engine::codecs {
namespace {

    struct Decoding {
        explicit Decoding(Bytes data)
            : bytes(data)
        {
        }
        Decoding(const Decoding&) = delete;
        Decoding& operator=(const Decoding&) = delete;
        ~Decoding() { png_destroy_read_struct(&png, &info, nullptr); }

        Bytes bytes;
        std::size_t offset = 0;
        png_structp png = nullptr;
        png_infop info = nullptr;
        std::jmp_buf jump {};
        char message[200] = {};
        cv::Mat pixels;
        bool opaque = false; // `pixels` are final: 8-bit BGRA, alpha 255
        std::vector<png_bytep> rows;
    };

    [[noreturn]] void giveUp(Decoding& d, const char* why)
    {
        std::snprintf(d.message, sizeof d.message, "%s", why);
        std::longjmp(d.jump, 1);
    }

    // libpng's errors jump back to `guarded`, with the message kept for the reason.
    [[noreturn]] void onError(png_structp png, png_const_charp text)
    {
        giveUp(*static_cast<Decoding*>(png_get_error_ptr(png)), text);
    }

    // A warning leaves the picture whole (an unknown chunk, an odd colour profile): dropped.
    void onWarning(png_structp, png_const_charp) { }

    void readBytes(png_structp png, png_bytep out, png_size_t length)
    {
        auto& d = *static_cast<Decoding*>(png_get_io_ptr(png));
        if (length > d.bytes.size() - d.offset)
            png_error(png, "the file ends early");
        std::memcpy(out, d.bytes.data() + d.offset, length);
        d.offset += length;
    }

    // Runs one step; false when libpng gave up. The state lives in `d`, so nothing is lost when
    // libpng jumps back here.
    bool guarded(Decoding& d, void (*step)(Decoding&))
    {
        if (setjmp(d.jump))
            return false;
        step(d);
        return true;
    }

    void readHeader(Decoding& d)
    {
        d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, onError, onWarning);
        if (d.png)
            d.info = png_create_info_struct(d.png);
        if (!d.info)
            giveUp(d, "out of memory");
        png_set_read_fn(d.png, &d, readBytes);
        // A checksum that does not match is damage, in any chunk.
        png_set_crc_action(d.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        png_read_info(d.png, d.info);
    }

    // The channels OpenCV's reader gives, whose layout is kept: colour with alpha or a
    // transparent colour as BGRA, colour as BGR, gray with alpha as BGRA, gray as gray. 16-bit
    // samples stay 16-bit.
    int channelsOf(png_structp png, png_infop info)
    {
        switch (png_get_color_type(png, info)) {
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_PALETTE: {
            png_bytep alpha = nullptr;
            int count = 0;
            png_color_16p colour = nullptr;
            png_get_tRNS(png, info, &alpha, &count, &colour);
            return count > 0 ? 4 : 3;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
        }
    }

    void readPixels(Decoding& d)
    {
        png_structp png = d.png;
        const int colorType = png_get_color_type(png, d.info);
        const int depth = png_get_bit_depth(png, d.info);
        int channels = channelsOf(png, d.info);
        // Opaque 8-bit pictures come out as BGRA with alpha 255, with nothing left to convert.
        d.opaque = depth <= 8 && channels < 4;
        if constexpr (std::endian::native == std::endian::little)
            png_set_swap(png);
        if (channels == 4)
            png_set_tRNS_to_alpha(png);
        if (colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        const bool colour = (colorType & PNG_COLOR_MASK_COLOR) != 0;
        if (!colour && depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (colour)
            png_set_bgr(png);
        else if (channels > 1 || d.opaque)
            png_set_gray_to_rgb(png);
        if (d.opaque) {
            png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
            channels = 4;
        }
        png_set_interlace_handling(png);
        png_read_update_info(png, d.info);

        const int width = static_cast<int>(png_get_image_width(png, d.info));
        const int height = static_cast<int>(png_get_image_height(png, d.info));
        d.pixels.create(height, width, CV_MAKETYPE(depth == 16 ? CV_16U : CV_8U, channels));
        if (png_get_rowbytes(png, d.info) != d.pixels.step[0])
            giveUp(d, "unexpected row layout");
        d.rows.resize(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            d.rows[static_cast<std::size_t>(y)] = d.pixels.ptr(y);
        png_read_image(png, d.rows.data());
        // Reads on to the end chunk, checking the checksums of what follows the pixels.
        png_read_end(png, nullptr);
    }

} // namespace

Bitmap decodePng(Bytes bytes)
{
    Decoding d(bytes);
    if (!guarded(d, readHeader))
        return Bitmap::failure(damaged("PNG", d.message));
    if (auto refusal
        = sizeRefusal(png_get_image_width(d.png, d.info), png_get_image_height(d.png, d.info));
        !refusal.empty())
        return Bitmap::failure(std::move(refusal));
    if (!guarded(d, readPixels))
        return Bitmap::failure(damaged("PNG", d.message));
    if (d.opaque)
        return std::move(d.pixels);
    return toPremultipliedBgra(std::move(d.pixels));
}

} // namespace engine::codecs
