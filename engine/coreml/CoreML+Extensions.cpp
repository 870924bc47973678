/*
 * Turns a multi-array into an 8-bit bitmap in stages: shape and strides are resolved to a grid,
 * the elements are scaled into an interleaved byte buffer, and that buffer is copied into a
 * cv::Mat that owns its pixels. The overload without a range picks one by element type and calls
 * the typed template; buildImage then widens gray to BGRA. A refusal travels up the chain as an
 * empty optional, and the layout, type and range checks log their reason first.
 */
#include "engine/ImageFile.h"
#include "engine/coreml/CoreML+Extensions.h"
#include "platform/Log.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace engine::coreml {
namespace {

    // The byte every pixel starts from, so that a channel the array lacks reads as opaque.
    constexpr std::uint8_t kUnwritten = 255;

    void logFailure(const std::string& text)
    {
        platform::log(platform::LogTag::Engine, "mask extraction: " + text);
    }

    // Strides count elements, not bytes, because they are added to a typed pointer. channels and
    // bytesPerPixel differ for a three-channel array: 3 planes are read, but 4 bytes are laid out
    // per pixel.
    struct Layout {
        int width = 0;
        int height = 0;
        int channels = 0;
        int bytesPerPixel = 0;
        std::int64_t widthStride = 0;
        std::int64_t heightStride = 0;
        std::int64_t channelStride = 0;
    };

    std::optional<Layout> layoutOf(const MultiArray& array)
    {
        const auto& shape = array.shape();
        const auto& strides = array.strides();
        if (shape.size() < 2) {
            logFailure(
                "an array of " + std::to_string(shape.size()) + " dimensions is not an image");
            return std::nullopt;
        }
        Layout layout;
        std::int64_t width = 0, height = 0;
        if (shape.size() == 2) {
            height = shape[0];
            width = shape[1];
            layout.heightStride = strides[0];
            layout.widthStride = strides[1];
            layout.channels = 1;
            layout.bytesPerPixel = 1;
            layout.channelStride = 0;
        } else {
            height = shape[1];
            width = shape[2];
            layout.heightStride = strides[1];
            layout.widthStride = strides[2];
            const std::int64_t channels = shape[0];
            // Three channels also get four bytes per pixel; the fourth is not written later and
            // keeps its opaque fill.
            if (channels == 3 || channels == 4)
                layout.bytesPerPixel = 4;
            else if (channels == 1)
                layout.bytesPerPixel = 1;
            else {
                logFailure(std::to_string(channels) + " channels; 1, 3 or 4 make an image");
                return std::nullopt;
            }
            layout.channels = static_cast<int>(channels);
            layout.channelStride = strides[0];
        }
        // Each side is tested alone before the product, so the 64-bit multiplication cannot
        // overflow on huge sides, and the narrowing to int below loses nothing at the top end.
        if (width > kMaxPicturePixels || height > kMaxPicturePixels
            || width * height > kMaxPicturePixels) {
            logFailure("a grid of " + std::to_string(width) + " x " + std::to_string(height)
                + " is too large");
            return std::nullopt;
        }
        layout.width = static_cast<int>(width);
        layout.height = static_cast<int>(height);
        return layout;
    }

    // max - min becomes a divisor, so equal ends must be refused. A reversed range passes and
    // inverts the picture: with min 1 and max 0, an element of 0 gives (0 - 1) x 255 / -1 = 255.
    template <class T> bool isUsableRange(T min, T max)
    {
        if constexpr (std::is_floating_point_v<T>)
            if (!std::isfinite(min) || !std::isfinite(max))
                return false;
        return min != max;
    }

} // namespace

template <CoreMLArrayType T>
std::optional<ImageBytes> getImageBytes(const MultiArray& array, T min, T max)
{
    using Traits = CoreMLArrayTraits<T>;
    using A = typename Traits::Arithmetic;

    const auto layout = layoutOf(array);
    if (!layout)
        return std::nullopt;
    // Elements of another type would be read as the wrong numbers.
    if (array.dataType() != Traits::mlArrayDataType) {
        logFailure("the array's element type is not the one asked for");
        return std::nullopt;
    }
    if (!isUsableRange(min, max)) {
        logFailure("the value range is empty");
        return std::nullopt;
    }

    const int bpp = layout->bytesPerPixel;
    ImageBytes out;
    out.width = layout->width;
    out.height = layout->height;
    out.channels = layout->channels;
    out.bytes.assign(static_cast<std::size_t>(out.width) * out.height * bpp, kUnwritten);

    const T* data = static_cast<const T*>(array.dataPointer());
    const A lo = A(min);
    // Both ends are widened before subtracting: the full int32 range, 4294967295, fits in 64 bits
    // but not in 32.
    const A range = A(max) - A(min);
    const A full = A(255);
    for (int c = 0; c < layout->channels; ++c)
        for (int y = 0; y < out.height; ++y) {
            const T* row = data + c * layout->channelStride + y * layout->heightStride;
            // Starts at channel c's byte of the row's first pixel; stepping by bpp then
            // interleaves the array's separate channel planes.
            std::uint8_t* dst
                = out.bytes.data() + static_cast<std::size_t>(y) * out.width * bpp + c;
            for (int x = 0; x < out.width; ++x) {
                // Multiplying before dividing matters for integers: 3 in a range of 0 to 10 gives
                // 765 / 10 = 76, while 3 / 10 first would give 0.
                A scaled = (A(row[x * layout->widthStride]) - lo) * full / range;
                // NaN fails both comparisons in reduce and would pass through unchanged, and
                // converting it to a byte is undefined behaviour.
                if constexpr (std::is_floating_point_v<A>)
                    if (std::isnan(scaled))
                        scaled = A(0);
                // The limit comes before the conversion, which expects 0 to 255: a label of 5 in
                // the range 0 to 1 scales to 1275 and is stored as 255.
                dst[static_cast<std::size_t>(x) * bpp]
                    = Traits::intConversion(reduce(scaled, A(0), full));
            }
        }
    return out;
}

template <CoreMLArrayType T> std::optional<cv::Mat> cgImage(const MultiArray& array, T min, T max)
{
    const auto image = getImageBytes(array, min, max);
    if (!image)
        return std::nullopt;
    if (image->channels == 1)
        return usingArrayGray(image->bytes, image->width, image->height);
    return usingArrayRGBA(image->bytes, image->width, image->height);
}

// The template bodies live in this source file, so other files can link only against the
// instantiations listed here. A further element type needs its own lines as well as its traits.
template std::optional<ImageBytes> getImageBytes<double>(const MultiArray&, double, double);
template std::optional<ImageBytes> getImageBytes<float>(const MultiArray&, float, float);
template std::optional<ImageBytes> getImageBytes<std::int32_t>(
    const MultiArray&, std::int32_t, std::int32_t);
template std::optional<cv::Mat> cgImage<double>(const MultiArray&, double, double);
template std::optional<cv::Mat> cgImage<float>(const MultiArray&, float, float);
template std::optional<cv::Mat> cgImage<std::int32_t>(
    const MultiArray&, std::int32_t, std::int32_t);

std::optional<cv::Mat> cgImage(const MultiArray& array)
{
    // The range by element type: a label map of 0 (background) and 1 or more (subject), or
    // a probability map, both 0…1.
    switch (array.dataType()) {
    case MultiArrayDataType::float32:
        return cgImage<float>(array, 0.0f, 1.0f);
    case MultiArrayDataType::int32:
        return cgImage<std::int32_t>(array, 0, 1);
    case MultiArrayDataType::float64:
        return cgImage<double>(array, 0.0, 1.0);
    }
    return std::nullopt;
}

std::optional<Picture> buildImage(const MultiArray& array, Orientation orientation)
{
    auto bitmap = cgImage(array);
    if (!bitmap)
        return std::nullopt;
    if (bitmap->channels() == 1) {
        cv::Mat bgra;
        cv::cvtColor(*bitmap, bgra, cv::COLOR_GRAY2BGRA);
        return Picture(std::move(bgra), 1.0, orientation);
    }
    return Picture(std::move(*bitmap), 1.0, orientation);
}

std::optional<cv::Mat> usingArrayGray(std::span<const std::uint8_t> bytes, int width, int height)
{
    // Signs are tested first, since a negative size cast to size_t would become a huge number.
    if (width <= 0 || height <= 0
        || bytes.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return std::nullopt;
    cv::Mat gray(height, width, CV_8UC1);
    // One copy is enough because a newly allocated cv::Mat has no padding between rows.
    std::memcpy(gray.data, bytes.data(), static_cast<std::size_t>(width) * height);
    return gray;
}

std::optional<cv::Mat> usingArrayRGBA(std::span<const std::uint8_t> bytes, int width, int height)
{
    if (width <= 0 || height <= 0
        || bytes.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return std::nullopt;
    cv::Mat bgra(height, width, CV_8UC4);
    const std::uint8_t* src = bytes.data();
    for (int y = 0; y < height; ++y) {
        cv::Vec4b* dst = bgra.ptr<cv::Vec4b>(y);
        for (int x = 0; x < width; ++x, src += 4) {
            const std::uint8_t a = src[3];
            // Reverses the colour order while limiting to alpha: RGBA (200, 50, 10, 100) becomes
            // BGRA (10, 50, 100, 100).
            dst[x] = cv::Vec4b(std::min(src[2], a), std::min(src[1], a), std::min(src[0], a), a);
        }
    }
    return bgra;
}

} // namespace engine::coreml
