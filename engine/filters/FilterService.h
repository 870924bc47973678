#pragma once

#include "engine/filters/CoreImageKeys.h"

#include <opencv2/core.hpp>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

/// The engine's image-filter service: filters found by name, reset to their defaults, given
/// inputs by key, asked for an output image; and a context that renders a rectangle of an image
/// into a bitmap. It stands in for the platform filter framework the app was designed around and
/// keeps its names and keys.
namespace engine::filters {

/// A 2-D vector in filter space: origin bottom-left, y up, in pixels of the filtered image.
struct Vec2 {
    double x = 0;
    double y = 0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

/// How a filter image reads outside its pixels: transparent black, or the nearest edge pixel
/// without end (what "CIAffineClamp" makes).
enum class EdgeMode { Transparent, Replicate };

/// An image inside the filter service: premultiplied BGRA in linear light (CV_32FC4, values
/// 0…1) on the raster of its source bitmap (origin top-left, y down), with an edge mode.
/// Its extent is the pixel rectangle; with EdgeMode::Replicate the image is conceptually infinite.
///
/// An image made from a bitmap keeps the bitmap and decodes it only when its pixels are first
/// asked for (once, whichever thread asks), so a filter that gives its input back unchanged
/// costs no decoding, and drawing such an image is a copy of the bitmap.
class FilterImage {
public:
    FilterImage() = default;
    explicit FilterImage(cv::Mat linearBgra, EdgeMode edge = EdgeMode::Transparent);

    /// The filter image of an 8-bit premultiplied sRGB BGRA bitmap.
    static FilterImage fromBitmap(const cv::Mat& bgra8);
    /// The filter image of a mask: an 8-bit gray (or BGRA) bitmap whose bytes are weights, not
    /// colours; every channel holds byte ÷ 255, without decoding to linear light.
    static FilterImage fromMaskBitmap(const cv::Mat& mask8);

    bool empty() const { return size_.empty(); }
    const cv::Mat& pixels() const;
    /// The 8-bit bitmap the pixels decode from, when the image was made from one: encoding the
    /// pixels gives it back byte for byte. Empty otherwise.
    const cv::Mat& sourceBitmap() const;
    EdgeMode edgeMode() const { return edge_; }
    /// The OpenCV border mode that reads outside the pixels as this image does.
    int borderMode() const;
    cv::Rect extent() const { return { 0, 0, size_.width, size_.height }; }
    int width() const { return size_.width; }
    int height() const { return size_.height; }

    /// Same edge mode, other pixels (of the same raster).
    FilterImage withPixels(cv::Mat linearBgra) const
    {
        return FilterImage(std::move(linearBgra), edge_);
    }
    /// Same edge mode, the pixels an 8-bit premultiplied sRGB bitmap of the same raster decodes
    /// to: the output of a filter that encodes its pixels as it makes them (`SrgbEncoder`).
    /// Drawing it copies the bytes; its pixels are decoded only when asked for.
    FilterImage withBitmap(const cv::Mat& bgra8) const
    {
        return fromBitmap(bgra8).withEdgeMode(edge_);
    }
    FilterImage withEdgeMode(EdgeMode edge) const
    {
        FilterImage other = *this;
        other.edge_ = edge;
        return other;
    }

    /// A raster point (top-left origin) of a filter-space point, and back: y is flipped about
    /// the image height.
    cv::Point2d toRaster(Vec2 p) const { return { p.x, height() - p.y }; }
    Vec2 toFilterSpace(cv::Point2d p) const { return { p.x, height() - p.y }; }

private:
    struct Decoding; // the bitmap and, once decoded, its pixels

    cv::Mat pixels_;
    std::shared_ptr<Decoding> decoding_;
    cv::Size size_;
    EdgeMode edge_ = EdgeMode::Transparent;
};

/// A value a filter input can hold. `std::monostate` is "absent": setting it clears the input.
/// Numbers keep the type they were boxed with (a whole number is not a float).
using FilterValue = std::variant<std::monostate, float, double, int, Vec2, FilterImage>;

/// The number a value holds, whatever its boxed type; nothing for absent, a vector or an image.
[[nodiscard]] std::optional<double> numberValue(const FilterValue& value);

/// How an input's value depends on the size of the picture it is used with. When the same picture
/// is rendered at another size, a length (in pixels) grows with the picture and a position moves
/// with it; any other value (an angle, a fraction, a weight) stays as it is.
enum class InputUnit {
    none,
    length,
    /// A length the filter rounds down to an odd number of pixels (`oddSide`): it grows so that
    /// the rounded side, not the value, follows the picture.
    oddSide,
    position,
};

/// The odd side in pixels an `oddSide` input of value `r` stands for: 2⌊(r − 1)/2⌋ + 1, and 1
/// below r = 1.
int oddSide(double r);

struct InputSpec {
    std::string_view key;
    FilterValue defaultValue; // what setDefaults() restores; absent for images
    InputUnit unit = InputUnit::none;
    /// A number below the minimum or above the maximum reads as that end.
    double minimum = -std::numeric_limits<double>::infinity();
    double maximum = std::numeric_limits<double>::infinity();
    /// What the input does, in a few words, for listings.
    std::string_view meaning = {};
};

/// The inputs a renderer reads. Numbers that are absent, not finite or of the wrong kind read as
/// the input's default; numbers outside the input's range read as the nearer end.
class FilterInputs {
public:
    FilterInputs(const std::vector<InputSpec>& specs,
        const std::map<std::string, FilterValue, std::less<>>& values)
        : specs_(specs)
        , values_(values)
    {
    }
    /// Nothing when the image input is absent.
    const FilterImage* image(std::string_view key) const;
    double number(std::string_view key) const;
    /// Nothing when the vector is absent.
    std::optional<Vec2> vector(std::string_view key) const;

private:
    const FilterValue& raw(std::string_view key) const;
    const InputSpec* spec(std::string_view key) const;

    const std::vector<InputSpec>& specs_;
    const std::map<std::string, FilterValue, std::less<>>& values_;
};

/// A renderer: a pure function of its inputs. The output lies on the raster of the main input
/// image and has its size; nothing when it cannot render (a missing input image, say).
using RenderFn = std::optional<FilterImage> (*)(const FilterInputs& inputs);

struct FilterDefinition {
    std::string_view name;
    std::vector<InputSpec> inputs; // includes kCIInputImageKey
    RenderFn render = nullptr;
};

/// One configured filter. Copies are independent.
class Filter {
public:
    explicit Filter(const FilterDefinition& definition);

    std::string_view name() const { return definition_->name; }
    /// Every input back to its default; images absent.
    void setDefaults();
    /// Sets an input. A key the filter does not take is ignored and logged.
    void setValue(FilterValue value, std::string_view key);
    /// The value of an input (absent for an unknown key), or of kCIOutputImageKey.
    FilterValue valueForKey(std::string_view key) const;
    /// The keys this filter takes, in declaration order.
    std::vector<std::string_view> inputKeys() const;
    /// Fits the inputs to the same picture at another size, `scaleX` and `scaleY` times the one
    /// they were set for along each axis: positions are scaled along each axis, lengths by
    /// `lengthScale`. Numbers become real numbers; absent values stay absent.
    void scaleGeometry(double scaleX, double scaleY, double lengthScale);
    /// Renders; nothing when the filter has no output (no input image, or the renderer failed).
    [[nodiscard]] std::optional<FilterImage> outputImage() const;

private:
    const FilterDefinition* definition_;
    std::map<std::string, FilterValue, std::less<>> values_;
};

/// The filters known by name.
class FilterRegistry {
public:
    /// The built-in filters (registered once, from one list).
    static const FilterRegistry& builtIn();

    /// Registers a filter; a name registered twice is a programming error.
    void add(FilterDefinition definition);
    /// A filter of that name reset to its defaults; nothing for an unknown name.
    [[nodiscard]] std::optional<Filter> filterWithName(std::string_view name) const;
    /// `filterWithName` followed by setting each given input.
    [[nodiscard]] std::optional<Filter> filterWithName(std::string_view name,
        const std::vector<std::pair<std::string_view, FilterValue>>& inputParameters) const;
    const FilterDefinition* definition(std::string_view name) const;
    /// Every registered name, in registration order.
    std::vector<std::string_view> names() const;

private:
    std::vector<std::unique_ptr<FilterDefinition>> definitions_;
};

/// Renders filter images into 8-bit premultiplied sRGB BGRA bitmaps.
class Context {
public:
    /// A context with no options: filters work in linear light and the result is sRGB.
    Context() = default;
    /// The bitmap of `rect` (raster coordinates of the image): pixels outside the image's
    /// extent read through its edge mode. Nothing for an empty image or rectangle.
    [[nodiscard]] std::optional<cv::Mat> createCGImage(
        const FilterImage& image, cv::Rect rect) const;
};

} // namespace engine::filters
