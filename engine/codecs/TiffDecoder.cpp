// TIFF through libtiff's RGBA reader, which handles every layout a photo comes in (strips or
// tiles, 1 to 16 bits, gray, RGB, palette, CMYK, YCbCr, with or without alpha) and gives 8-bit
// RGBA with premultiplied alpha.
#include "engine/ImageFile.h"
#include "engine/codecs/Decoders.h"

#include <opencv2/imgproc.hpp>

#include <tiffio.h>

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace engine::codecs {
namespace {

    // The bytes as the file libtiff reads, mapped: libtiff reads straight from them.
    struct MemoryFile {
        Bytes bytes;
        toff_t offset = 0;
    };

    tmsize_t readFile(thandle_t handle, void* out, tmsize_t size)
    {
        auto& f = *static_cast<MemoryFile*>(handle);
        const toff_t left = f.offset < f.bytes.size() ? f.bytes.size() - f.offset : 0;
        const auto n = std::min<toff_t>(left, static_cast<toff_t>(size));
        std::memcpy(out, f.bytes.data() + f.offset, n);
        f.offset += n;
        return static_cast<tmsize_t>(n);
    }

    tmsize_t writeNothing(thandle_t, void*, tmsize_t)
    {
        return 0;
    }

    toff_t seekFile(thandle_t handle, toff_t offset, int whence)
    {
        auto& f = *static_cast<MemoryFile*>(handle);
        if (whence == SEEK_CUR)
            offset += f.offset;
        else if (whence == SEEK_END)
            offset += f.bytes.size();
        return f.offset = offset;
    }

    int closeNothing(thandle_t)
    {
        return 0;
    }
    toff_t fileSize(thandle_t handle)
    {
        return static_cast<MemoryFile*>(handle)->bytes.size();
    }

    int mapFile(thandle_t handle, void** base, toff_t* size)
    {
        auto& f = *static_cast<MemoryFile*>(handle);
        *base = const_cast<std::uint8_t*>(f.bytes.data());
        *size = f.bytes.size();
        return 1;
    }

    void unmapNothing(thandle_t, void*, toff_t) { }

    // libtiff's first error becomes the reason; its warnings (unknown tags and the like) leave
    // the picture whole and are dropped. Returning 1 keeps them from libtiff's global handlers,
    // which print.
    int onError(TIFF*, void* message, const char*, const char* format, va_list arguments)
    {
        auto* text = static_cast<char*>(message);
        if (text[0] == '\0')
            std::vsnprintf(text, 200, format, arguments);
        return 1;
    }

    int onWarning(TIFF*, void*, const char*, const char*, va_list)
    {
        return 1;
    }

    using TiffHandle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

    TiffHandle open(MemoryFile& file, char* message)
    {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, message);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, nullptr);
        // No single buffer beyond a whole 16-bit RGBA picture of the largest size taken.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxPicturePixels * 8);
        TIFF* tiff = TIFFClientOpenExt("picture", "rm", &file, readFile, writeNothing, seekFile,
            closeNothing, fileSize, mapFile, unmapNothing, options);
        TIFFOpenOptionsFree(options);
        return { tiff, TIFFClose };
    }

    // The pixels as stored: no flip for the orientation tag, which the picture carries instead.
    Bitmap readRgba(TIFF* tiff, std::uint32_t width, std::uint32_t height, const char* message)
    {
        char refusal[1024] = {};
        TIFFRGBAImage image {};
        if (!TIFFRGBAImageBegin(&image, tiff, 1, refusal))
            return Bitmap::failure(std::string("unsupported TIFF picture (") + refusal + ")");
        image.req_orientation = image.orientation;
        cv::Mat rgba(static_cast<int>(height), static_cast<int>(width), CV_8UC4);
        static_assert(std::endian::native == std::endian::little,
            "libtiff packs each pixel as ABGR in a 32-bit word: R comes first in memory here");
        const int ok
            = TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t*>(rgba.data), width, height);
        TIFFRGBAImageEnd(&image);
        if (!ok)
            return Bitmap::failure(damaged("TIFF", message));
        // In place: each pixel's red and blue change places.
        cv::cvtColor(rgba, rgba, cv::COLOR_RGBA2BGRA);
        return rgba;
    }

} // namespace

Bitmap decodeTiff(Bytes bytes)
{
    MemoryFile file { bytes };
    char message[200] = {};
    const TiffHandle tiff = open(file, message);
    std::uint32_t width = 0, height = 0;
    if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width)
        || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return Bitmap::failure(damaged("TIFF", message));
    if (width == 0 || height == 0)
        return Bitmap::failure(damaged("TIFF", "no pixels"));
    if (auto refusal = sizeRefusal(width, height); !refusal.empty())
        return Bitmap::failure(std::move(refusal));
    return readRgba(tiff.get(), width, height, message);
}

} // namespace engine::codecs
