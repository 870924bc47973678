#pragma once

// libjpeg's error handling as the decoder and the encoder share it: a fatal error jumps back to
// the frame that called setjmp on `jump`, with libjpeg's own words in `message`.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE

namespace engine::codecs {

struct JpegErrorManager {
    jpeg_error_mgr base; // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void giveUpOnJpeg(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    cinfo->err->format_message(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

} // namespace engine::codecs
