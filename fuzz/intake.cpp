// The photo intake: file bytes decoded, turned upright and normalised to the working size.

#include "FuzzCheck.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"

#include <algorithm>
#include <cstdint>
#include <span>

// Feeds the bytes through three steps, each taking the previous one's result, and aborts through
// FUZZ_CHECK as soon as a result breaks its promise.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto decoded = engine::decodePicture(std::span(data, size));
    // Refused bytes are an ordinary outcome, not a failure, but the refusal must carry a reason.
    if (!decoded) {
        FUZZ_CHECK(!decoded.error().empty());
        return 0;
    }
    const engine::Picture& picture = decoded.value();
    FUZZ_CHECK(!picture.empty() && picture.pixels().type() == CV_8UC4);
    FUZZ_CHECK(static_cast<std::int64_t>(picture.pixels().total()) <= engine::kMaxPicturePixels);

    const engine::Picture upright = engine::fixOrientation(picture);
    FUZZ_CHECK(upright.orientation() == engine::Orientation::up);
    const engine::Picture normalised = engine::GpuOptimizedImage(upright);
    const cv::Size side = normalised.pixelSize();
    FUZZ_CHECK(!normalised.empty() && normalised.scale() == 1.0);
    // Checking the longer side bounds both, whether the picture is wide or tall.
    FUZZ_CHECK(std::max(side.width, side.height) <= engine::kMaxWorkingSide);
    return 0;
}
