// JPEG through libjpeg(-turbo) and PNG through libpng's simplified interface.
#include "engine/codecs/Encoders.h"

#include "engine/codecs/JpegErrors.h"

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE
#include <cstdlib>

namespace engine::codecs {
namespace {

    using Encoded = Result<std::vector<std::uint8_t>>;

    // A fatal libjpeg error jumps back to `compress` with its message; warnings are dropped.
    void dropMessage(j_common_ptr /*cinfo*/, int /*level*/) { }

    // The state libjpeg may jump across lives here, never in a local of `compress`'s frame.
    struct Compression {
        // jpeg_std_error fills in every handler, so the two replacements must follow it. All of
        // this precedes jpeg_create_compress, which may itself report an error through `err`.
        Compression()
        {
            cinfo.err = jpeg_std_error(&errors.base);
            errors.base.error_exit = giveUpOnJpeg;
            errors.base.emit_message = dropMessage;
        }
        // A copy would keep `cinfo.err` pointing into the first object, and both would free the
        // same buffer.
        Compression(const Compression&) = delete;
        Compression& operator=(const Compression&) = delete;
        ~Compression()
        {
            jpeg_destroy_compress(&cinfo);
            std::free(buffer); // NOLINT(cppcoreguidelines-no-malloc): libjpeg's own allocation
        }

        // Starts zeroed, so jpeg_destroy_compress finds nothing to release if the struct was never
        // created.
        jpeg_compress_struct cinfo {};
        JpegErrorManager errors {};
        unsigned char* buffer = nullptr;
        unsigned long size = 0; // NOLINT(google-runtime-int): libjpeg's type
    };

    bool compress(Compression& c, const cv::Mat& image, int quality)
    {
        // Returns 0 when set, and 1 when giveUpOnJpeg jumps back. It must come before the first
        // libjpeg call. The jump runs no destructors, so locals below it have to stay trivial, as
        // `gray` and `row` are.
        if (setjmp(c.errors.jump))
            return false;
        jpeg_create_compress(&c.cinfo);
        jpeg_mem_dest(&c.cinfo, &c.buffer, &c.size);
        c.cinfo.image_width = static_cast<JDIMENSION>(image.cols);
        c.cinfo.image_height = static_cast<JDIMENSION>(image.rows);
        const bool gray = image.channels() == 1;
        c.cinfo.input_components = gray ? 1 : 3;
        c.cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
        // The defaults depend on the input colour space, so that is set first; they also reset the
        // quality, so that is set after.
        jpeg_set_defaults(&c.cinfo);
        // TRUE holds the table entries to 255, as baseline JPEG requires: at quality 1 an entry of
        // 16 would otherwise scale to 800.
        jpeg_set_quality(&c.cinfo, quality, TRUE);
        jpeg_start_compress(&c.cinfo, TRUE);
        while (c.cinfo.next_scanline < c.cinfo.image_height) {
            // libjpeg's signature lacks const, but it only reads the row. Asking for each row by
            // number also allows for padding between rows.
            auto* row
                = const_cast<JSAMPLE*>(image.ptr<JSAMPLE>(static_cast<int>(c.cinfo.next_scanline)));
            jpeg_write_scanlines(&c.cinfo, &row, 1);
        }
        // Flushes the last bytes and stores the final address and length in `c.buffer` and
        // `c.size`, which are not to be read before.
        jpeg_finish_compress(&c.cinfo);
        return true;
    }

} // namespace

Result<std::vector<std::uint8_t>> encodeJpegBytes(const cv::Mat& image, int quality)
{
    if (image.empty() || (image.type() != CV_8UC1 && image.type() != CV_8UC3))
        return Encoded::failure("the JPEG encoder takes 8-bit gray or BGR");
    Compression c;
    if (!compress(c, image, std::clamp(quality, 1, 100)))
        return Encoded::failure(std::string("the JPEG encoder failed (") + c.errors.message + ")");
    // Copied, because `c` frees its buffer on return.
    return std::vector<std::uint8_t>(c.buffer, c.buffer + c.size);
}

Result<std::vector<std::uint8_t>> encodePngBytes(const cv::Mat& image)
{
    if (image.empty() || (image.type() != CV_8UC1 && image.type() != CV_8UC4))
        return Encoded::failure("the PNG encoder takes 8-bit gray or BGRA");
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.cols);
    png.height = static_cast<png_uint_32>(image.rows);
    png.format = image.channels() == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_BGRA;
    // libpng counts the stride in samples, which equals bytes here because samples are 8-bit.
    const auto stride = static_cast<png_int_32>(image.step[0]);
    // Written once into room for the largest PNG these pixels can make, then trimmed.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
    std::vector<std::uint8_t> out(size);
    // `size` goes in as the room available and comes back as the bytes written. Errors come back
    // as 0 with `png.message` set, so no setjmp is needed.
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.data, stride, nullptr))
        return Encoded::failure(std::string("the PNG encoder failed (") + png.message + ")");
    out.resize(size);
    return out;
}

} // namespace engine::codecs
