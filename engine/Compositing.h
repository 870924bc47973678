#pragma once

#include "engine/Picture.h"
#include "engine/Result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
class NotificationCenter;
} // namespace platform

namespace engine {

/// (kept spelling) "Get blurred image", with a double "I": observers match on this exact text.
inline constexpr std::string_view kGetBlurredImageNotification = "GetBlurredIimage";
// The user-information key of the composite: its value is a FinalImage, which yields the JPEG
// data as it always has, and the composite's pixels without the JPEG round trip.
inline constexpr std::string_view kFinalImageKey = "FinalImage";
// The composite is encoded at full quality (the platform's compression quality 1.0).
inline constexpr int kFinalImageJpegQuality = 100;

/// The composite a "GetBlurredIimage" carries. Its pixels are there at once; its JPEG bytes
/// (quality kFinalImageJpegQuality) are made the first time anyone asks for them, then kept:
/// a screen that shows the picture never pays for an encoding. Copies share the picture and the
/// bytes. Any thread.
class FinalImage {
public:
    explicit FinalImage(Picture composite);

    /// The composite: upright, scale 1.
    const Picture& picture() const;
    /// The composite as JPEG data, encoded on first use; empty when it cannot be encoded.
    const std::vector<std::uint8_t>& jpegBytes() const;
    /// Whether the bytes have been made (for tests and measurements).
    bool isEncoded() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

/// The sharp picture in front of its background through a mask: per pixel `foreground` where the
/// mask is white, `background` where it is black and a proportional mix for grey (in linear
/// light, the mask's green byte ÷ 255 as the weight).
///
/// The bytes are those the filter service's "CIBlendWithMask" renders, made directly from the
/// 8-bit bitmaps: a re-render with the kept mask costs no whole-picture float buffers.
///
/// The foreground is read with its orientation applied; background and mask are read as their
/// bitmaps are stored, and must be upright already. The result has the upright foreground's pixel
/// size, scale 1 and orientation up. A mask of another pixel size is stretched to it first; a
/// background of another size is laid at the top left, transparent where it does not reach.
/// A failure when a picture is empty. Any thread.
Result<Picture> compositeWithMask(
    const Picture& foreground, const Picture& mask, const Picture& background);

/// The same mix on upright bitmaps of one size, written into `background`: `weights` is 8-bit
/// gray (255 gives the foreground). Costs no copy of a whole picture. Throws cv::Exception when
/// the bitmaps do not match. Any thread.
void blendOntoBackground(const cv::Mat& foreground, const cv::Mat& weights, cv::Mat& background);

/// Makes the composite and posts "GetBlurredIimage" with no sender and {"FinalImage": the
/// composite as a FinalImage} through `notifications`; observers run before this returns, on
/// this thread. When the composite fails nothing is posted.
Result<void> blendWithMask(const Picture& foreground, const Picture& mask,
    const Picture& background, platform::NotificationCenter& notifications);

} // namespace engine
