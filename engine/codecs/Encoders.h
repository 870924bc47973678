#pragma once

#include "engine/Result.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

/// The image encoders behind `encodeJpeg` and `encodePng`, each through its format's own library
/// (libjpeg and libpng, which the decoders use too). Any thread; a failure is a one-line reason
/// and nothing reaches standard error.
namespace engine::codecs {

/// 8-bit gray (CV_8UC1) or BGR (CV_8UC3) as a baseline JPEG of `quality` (clamped to 1…100),
/// with libjpeg's standard tables and 2 × 2 chroma subsampling.
Result<std::vector<std::uint8_t>> encodeJpegBytes(const cv::Mat& image, int quality);

/// 8-bit gray (CV_8UC1) or BGRA with straight alpha (CV_8UC4) as a PNG.
Result<std::vector<std::uint8_t>> encodePngBytes(const cv::Mat& image);

} // namespace engine::codecs
