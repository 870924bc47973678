#pragma once

#include <opencv2/core.hpp>

/// Filters work in linear light. These convert between the pictures' 8-bit sRGB bytes and
/// float linear values 0…1, keeping premultiplied alpha premultiplied.
namespace engine::filters {

/// The linear value of an sRGB byte.
float srgbByteToLinear(int byte);
/// The sRGB byte of a linear value, clamped to 0…1 and rounded to nearest.
unsigned char linearToSrgbByte(float linear);

/// CV_8UC4 premultiplied sRGB BGRA → CV_32FC4 premultiplied linear BGRA.
cv::Mat decodeToLinear(const cv::Mat& bgra8);
/// CV_32FC4 premultiplied linear BGRA → CV_8UC4 premultiplied sRGB BGRA. Decoding then encoding
/// gives back every byte unchanged.
cv::Mat encodeFromLinear(const cv::Mat& linear);

} // namespace engine::filters
