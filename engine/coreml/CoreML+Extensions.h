#pragma once

#include "engine/Picture.h"
#include "engine/coreml/MultiArray.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

/// Turning a model's multi-array into 8-bit pictures: each element is scaled from a value range
/// to 0…255 and laid out as gray or RGBA pixels. The session makes its mask this way from the
/// segmentation model's label map. Any thread.
namespace engine::coreml {

/// What an element type needs in order to be read from a multi-array. Defined for the three
/// element types a multi-array holds.
///
/// `Arithmetic` is the type the scaling step computes in: the element type itself for the two
/// floats; 64 bits for int32, so that no value and no range can overflow.
template <class T> struct CoreMLArrayTraits;

template <> struct CoreMLArrayTraits<double> {
    static constexpr MultiArrayDataType mlArrayDataType = MultiArrayDataType::float64;
    using Arithmetic = double;
    /// Truncation toward zero; for values from 0 to 255.
    static std::uint8_t intConversion(double value) { return static_cast<std::uint8_t>(value); }
};

template <> struct CoreMLArrayTraits<float> {
    static constexpr MultiArrayDataType mlArrayDataType = MultiArrayDataType::float32;
    using Arithmetic = float;
    /// Truncation toward zero; for values from 0 to 255.
    static std::uint8_t intConversion(float value) { return static_cast<std::uint8_t>(value); }
};

template <> struct CoreMLArrayTraits<std::int32_t> {
    static constexpr MultiArrayDataType mlArrayDataType = MultiArrayDataType::int32;
    using Arithmetic = std::int64_t;
    /// The value itself; for values from 0 to 255.
    static std::uint8_t intConversion(std::int64_t value)
    {
        return static_cast<std::uint8_t>(value);
    }
};

template <class T>
concept CoreMLArrayType
    = std::totally_ordered<T> && requires(typename CoreMLArrayTraits<T>::Arithmetic a, int n)
{
    {
        CoreMLArrayTraits<T>::mlArrayDataType
        } -> std::convertible_to<MultiArrayDataType>;
    {
        a + a
        } -> std::convertible_to<decltype(a)>;
    {
        a - a
        } -> std::convertible_to<decltype(a)>;
    {
        a* a
        } -> std::convertible_to<decltype(a)>;
    {
        a / a
        } -> std::convertible_to<decltype(a)>;
    T(n);
    {
        CoreMLArrayTraits<T>::intConversion(a)
        } -> std::same_as<std::uint8_t>;
};

/// `value` limited to min…max: min when below, max when above, else the value itself.
template <std::totally_ordered T> constexpr T reduce(const T& value, const T& min, const T& max)
{
    if (value < min)
        return min;
    if (value > max)
        return max;
    return value;
}

/// 8-bit pixels made from a multi-array. One byte per pixel for one channel, four (R, G, B, A)
/// for three or four channels; pixel (x, y) channel c is at (y × width + x) × bytesPerPixel + c,
/// rows top first.
struct ImageBytes {
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;
    int channels = 0; // 1, 3 or 4, as the array has them
};

/// The array's elements scaled from min…max to 0…255, truncated.
///
/// Axes: a 2-D array is rows × columns; with three or more dimensions, dimension 0 holds the
/// channels (1, 3 or 4), 1 the rows and 2 the columns, and further dimensions are read at index 0.
/// Each element v becomes (v − min) × 255 ÷ (max − min), limited to 0…255 and truncated toward
/// zero; a not-a-number element gives 0. Bytes of a channel the array lacks (alpha, with three
/// channels) are 255.
///
/// Nothing for fewer than two dimensions, another channel count, an element type other than T's,
/// a range with max equal to min (or not finite), or more than 100 megapixels.
template <CoreMLArrayType T>
[[nodiscard]] std::optional<ImageBytes> getImageBytes(const MultiArray& array, T min, T max);

/// The bitmap of `getImageBytes(min, max)`: for one channel an 8-bit gray bitmap (CV_8UC1);
/// otherwise 8-bit BGRA with the bytes taken as premultiplied RGBA (CV_8UC4, the pictures'
/// layout). The bitmap owns a copy of the bytes.
template <CoreMLArrayType T>
[[nodiscard]] std::optional<cv::Mat> cgImage(const MultiArray& array, T min, T max);

/// `cgImage(min, max)` with the range of the element type: 0…1 for the floats and for int32, so
/// a label map of 0 = background and 1 or more = subject gives 0 and 255.
[[nodiscard]] std::optional<cv::Mat> cgImage(const MultiArray& array);

/// The bitmap of `cgImage()` as a picture of scale 1 with the given orientation (gray bitmaps
/// become opaque gray BGRA). The bitmap stays in the array's own grid; the orientation tag says
/// how to turn it upright, as for the picture that was segmented.
[[nodiscard]] std::optional<Picture> buildImage(const MultiArray& array, Orientation orientation);

/// A gray bitmap (CV_8UC1) copied from width × height bytes. Nothing when the sizes are not
/// positive or there are fewer bytes.
[[nodiscard]] std::optional<cv::Mat> usingArrayGray(
    std::span<const std::uint8_t> bytes, int width, int height);

/// A bitmap from width × height × 4 bytes of premultiplied RGBA (alpha last), as 8-bit BGRA
/// (CV_8UC4). A colour byte above its pixel's alpha is lowered to the alpha, so the result is
/// valid premultiplied colour. Nothing when the sizes are not positive or there are fewer bytes.
[[nodiscard]] std::optional<cv::Mat> usingArrayRGBA(
    std::span<const std::uint8_t> bytes, int width, int height);

} // namespace engine::coreml
