#pragma once

#include "engine/Result.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

/// The image decoders behind `decodePicture`: bytes in, 8-bit BGRA with premultiplied alpha out,
/// or a one-line reason. Each reads the picture's size from its codec's own header and refuses
/// one above `kMaxPicturePixels` before it allocates a pixel; each turns its library's messages
/// into the reason and lets none reach standard error. Damaged data (a corrupt or missing
/// stretch of compressed data, a checksum that does not match) is refused, never decoded into a
/// partly grey picture. Any thread.
///
/// OpenCV's own readers are not used for photos: their size limit is fixed when the library
/// loads (2^30 pixels unless the environment said otherwise before), they take the file's
/// damage for grey pixels, and they print on their own.
namespace engine::codecs {

using Bitmap = Result<cv::Mat>;
using Bytes = std::span<const std::uint8_t>;

/// Chooses the decoder by the bytes' signature, whatever the file's name. GIF, BMP, HEIF and
/// the other formats that are recognised but not decoded here say so by name. `atLeast` (when
/// above 0) lets a JPEG be decoded at 1/2, 1/4 or 1/8 of its size, the largest reduction whose
/// longer side keeps at least that many pixels; the other formats decode every pixel.
Bitmap decodeBitmap(Bytes bytes, int atLeast = 0);

Bitmap decodeJpeg(Bytes bytes, int atLeast = 0);
Bitmap decodePng(Bytes bytes);
Bitmap decodeWebp(Bytes bytes);
Bitmap decodeTiff(Bytes bytes);

/// "image too large: …" when `width` × `height` is above the limit; empty when it fits.
std::string sizeRefusal(std::int64_t width, std::int64_t height);
/// "truncated or damaged FORMAT file", with the library's own words in brackets when it gave
/// some.
std::string damaged(std::string_view format, std::string_view detail = {});
/// Any bitmap as OpenCV's decoders lay it out (gray, BGR or BGRA; 8 or 16 bits; straight
/// alpha) turned into 8-bit premultiplied BGRA. The input is released as soon as it is used.
Bitmap toPremultipliedBgra(cv::Mat decoded);

} // namespace engine::codecs
