// WebP through libwebp, straight into BGRA.
#include "engine/codecs/Decoders.h"

#include <webp/decode.h>

namespace engine::codecs {

// Reads the header first, so animated or oversized pictures are refused before memory for their
// pixels is allocated.
Bitmap decodeWebp(Bytes bytes)
{
    WebPBitstreamFeatures features {};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return Bitmap::failure(damaged("WebP"));
    if (features.has_animation)
        return Bitmap::failure("unsupported image format: animated WebP");
    if (auto refusal = sizeRefusal(features.width, features.height); !refusal.empty())
        return Bitmap::failure(std::move(refusal));

    // Opaque pictures come out with alpha 255, with nothing left to convert.
    cv::Mat decoded(features.height, features.width, CV_8UC4);
    // step[0] is the row length in bytes: 100 x 50 pixels give 400 x 50 = 20000, the bound libwebp
    // checks before it writes.
    const std::size_t size = decoded.step[0] * static_cast<std::size_t>(decoded.rows);
    if (!WebPDecodeBGRAInto(
            bytes.data(), bytes.size(), decoded.data, size, static_cast<int>(decoded.step[0])))
        return Bitmap::failure(damaged("WebP"));
    if (!features.has_alpha)
        return decoded;
    // libwebp's BGRA output has straight alpha, so colours still need multiplying here.
    return toPremultipliedBgra(std::move(decoded));
}

} // namespace engine::codecs
