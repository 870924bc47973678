// JPEG through libjpeg(-turbo), straight into 8-bit BGRA.
#include "engine/codecs/Decoders.h"
#include "engine/codecs/JpegErrors.h"

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE
#include <vector>

namespace engine::codecs {
namespace {

    // Warnings that leave every pixel as encoded: an unknown JFIF revision or Adobe transform
    // code, and stray bytes just before the end marker, once the frame is complete.
    bool isHarmless(const jpeg_error_mgr& warning)
    {
        switch (warning.msg_code) {
        case JWRN_JFIF_MAJOR:
        case JWRN_ADOBE_XFORM:
            return true;
        case JWRN_EXTRANEOUS_DATA:
            return warning.msg_parm.i[1] == JPEG_EOI;
        default:
            return false;
        }
    }

    // A fatal error, and a warning that the data is damaged, jump back to `guarded`, the message
    // kept for the reason. Level -1 is a warning; the others are trace messages, which are
    // dropped.
    void onMessage(j_common_ptr cinfo, int level)
    {
        if (level < 0 && !isHarmless(*cinfo->err))
            giveUpOnJpeg(cinfo);
    }

    struct Decoding {
        Decoding(Bytes data, int reduceTo)
            : bytes(data)
            , atLeast(reduceTo)
        {
            cinfo.err = jpeg_std_error(&errors.base);
            errors.base.error_exit = giveUpOnJpeg;
            errors.base.emit_message = onMessage;
        }
        Decoding(const Decoding&) = delete;
        Decoding& operator=(const Decoding&) = delete;
        ~Decoding() { jpeg_destroy_decompress(&cinfo); }

        Bytes bytes;
        int atLeast; // the longer side a reduced decoding must keep; 0 decodes every pixel
        jpeg_decompress_struct cinfo {};
        JpegErrorManager errors {};
        cv::Mat pixels; // CV_8UC4
        std::vector<JSAMPLE> cmykRow;
    };

    // Runs one step of the decoding; false when libjpeg gave up on the way. The state lives in
    // `d`, never in a local of this frame, so nothing is lost when libjpeg jumps back here.
    bool guarded(Decoding& d, void (*step)(Decoding&))
    {
        if (setjmp(d.errors.jump))
            return false;
        step(d);
        return true;
    }

    // Adobe's CMYK, stored inverted, as OpenCV has always turned it into BGR.
    void cmykToBgra(const JSAMPLE* cmyk, std::uint8_t* bgra, JDIMENSION width)
    {
        for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgra += 4) {
            const int k = cmyk[3];
            bgra[0] = static_cast<std::uint8_t>(k - ((255 - cmyk[2]) * k >> 8));
            bgra[1] = static_cast<std::uint8_t>(k - ((255 - cmyk[1]) * k >> 8));
            bgra[2] = static_cast<std::uint8_t>(k - ((255 - cmyk[0]) * k >> 8));
            bgra[3] = 255;
        }
    }

    void readHeader(Decoding& d)
    {
        jpeg_CreateDecompress(&d.cinfo, JPEG_LIB_VERSION, sizeof(d.cinfo));
        jpeg_mem_src(&d.cinfo, d.bytes.data(), static_cast<unsigned long>(d.bytes.size()));
        jpeg_read_header(&d.cinfo, TRUE);
    }

    void start(Decoding& d)
    {
        jpeg_decompress_struct& c = d.cinfo;
        // Four components are CMYK (or YCCK); everything else comes out as BGRA, alpha 255.
        const bool cmyk = c.num_components == 4;
        c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
        // libjpeg's DCT scaling: the largest reduction that keeps the longer side wanted costs
        // a fraction of a full decoding and of its memory.
        const unsigned longer = std::max(c.image_width, c.image_height);
        for (const unsigned denominator : { 8U, 4U, 2U })
            if (d.atLeast > 0
                && (longer + denominator - 1) / denominator >= static_cast<unsigned>(d.atLeast)) {
                c.scale_num = 1;
                c.scale_denom = denominator;
                break;
            }
        jpeg_start_decompress(&c);
        d.pixels.create(
            static_cast<int>(c.output_height), static_cast<int>(c.output_width), CV_8UC4);
        if (cmyk)
            d.cmykRow.resize(std::size_t { c.output_width } * 4);
    }

    void readRows(Decoding& d)
    {
        jpeg_decompress_struct& c = d.cinfo;
        while (c.output_scanline < c.output_height) {
            std::uint8_t* out = d.pixels.ptr(static_cast<int>(c.output_scanline));
            JSAMPROW row = d.cmykRow.empty() ? out : d.cmykRow.data();
            jpeg_read_scanlines(&c, &row, 1);
            if (!d.cmykRow.empty())
                cmykToBgra(d.cmykRow.data(), out, c.output_width);
        }
        // Reads on to the end marker: data that stops early is found here too.
        jpeg_finish_decompress(&c);
    }

} // namespace

Bitmap decodeJpeg(Bytes bytes, int atLeast)
{
    Decoding d(bytes, atLeast);
    if (!guarded(d, readHeader))
        return Bitmap::failure(damaged("JPEG", d.errors.message));
    if (auto refusal = sizeRefusal(d.cinfo.image_width, d.cinfo.image_height); !refusal.empty())
        return Bitmap::failure(std::move(refusal));
    if (!guarded(d, start) || !guarded(d, readRows))
        return Bitmap::failure(damaged("JPEG", d.errors.message));
    return std::move(d.pixels);
}

} // namespace engine::codecs
