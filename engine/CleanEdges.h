#pragma once

#include "engine/Result.h"
#include "engine/filters/FilterService.h"

#include <opencv2/core.hpp>

namespace platform {
class Preferences;
} // namespace platform

/// Clean subject edges: the background behind the sharp subject rendered from the background's
/// own pixels, so that the subject's colours do not spread into a glow around it, and a subject
/// mask whose edge follows the photo's edges.
namespace engine {

/// Whether composites keep the subject's edges clean: the preference kCleanEdges, on when it was
/// never written.
bool cleanEdgesEnabled(const platform::Preferences& preferences);

/// `bitmap` (8-bit premultiplied BGRA) rendered through `effect` as `renderEffectOnBitmap` renders
/// it, but from its background alone: `subject` (8-bit gray of the bitmap's size, 255 = subject)
/// weighs each pixel out, a pixel weighing (1 − value ÷ 255)² as background.
///
/// An effect that averages pixels (EffectSpec::averages) renders the picture multiplied by the
/// background's weight and divides by the weight rendered alike: each pixel becomes the mean of
/// the background pixels the effect reaches. Where it reaches almost none (deep inside a large
/// subject), and for every other effect, the subject is first filled in from the background
/// around it (`fillFromBackground`). Fails as `renderEffectOnBitmap` does. Any thread.
Result<cv::Mat> renderBackgroundOnBitmap(
    const cv::Mat& bitmap, const cv::Mat& subject, filters::Filter effect);

/// A pull-push fill: `weighted` (linear premultiplied BGRA, CV_32FC4) is a picture multiplied by
/// `weight` (CV_32FC1, 0…1). The result keeps the picture where its weight is 1 and fills the
/// rest from the weighted pixels around, from ever coarser levels of a pyramid as the weight
/// falls. All zero weights give the picture `weighted` as it is.
cv::Mat fillFromBackground(const cv::Mat& weighted, const cv::Mat& weight);

/// The segmentation model's mask (8-bit gray, its own grid) enlarged to `photo` (8-bit BGRA, the
/// bitmap that was segmented) with its edge snapped to the photo's edges (`guidedUpscale`).
/// 8-bit gray of the photo's size. Any thread.
cv::Mat maskAlongEdges(const cv::Mat& modelMask, const cv::Mat& photo);

} // namespace engine
