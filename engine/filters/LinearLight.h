#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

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

/// The encoding of encodeFromLinear a pixel at a time, for a filter whose last pass makes its
/// pixels one by one and writes their bytes at once (`FilterImage::withBitmap`): the same bytes,
/// without a picture of floats between.
class SrgbEncoder {
public:
    SrgbEncoder();

    cv::Vec4b operator()(const cv::Vec4f& linear) const
    {
        const cv::v_float32x4 unit
            = cv::v_min(cv::v_max(cv::v_load(linear.val), cv::v_setzero_f32()), one_);
        alignas(16) float clamped[4];
        alignas(16) int index[4];
        cv::v_store_aligned(clamped, unit);
        cv::v_store_aligned(index, cv::v_trunc(cv::v_sqrt(unit) * steps_ + half_));
        const int alpha = static_cast<int>(clamped[3] * 255.f + 0.5f);
        if (alpha == 255)
            return { table_[index[0]], table_[index[1]], table_[index[2]], 255 };
        return translucent(linear, clamped[3], alpha);
    }

    /// A row of n pixels: the same bytes as one at a time, four opaque pixels at once.
    void operator()(const cv::Vec4f* linear, cv::Vec4b* out, int n) const;

private:
    cv::Vec4b translucent(const cv::Vec4f& linear, float a, int alpha) const;

    const unsigned char* table_;
    cv::v_float32x4 one_, steps_, half_;
};

} // namespace engine::filters
