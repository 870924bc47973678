#include "engine/filters/FilterService.h"

#include "engine/EffectSpec.h"
#include "engine/filters/LinearLight.h"
#include "engine/filters/Renderers.h"
#include "platform/Log.h"

#include <opencv2/imgproc.hpp>

#include <malloc.h>
#include <sys/mman.h>

#include <cassert>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace engine::filters {
namespace {

    // A render allocates and frees several float buffers of 16 bytes per pixel (12 MB for a
    // 1024 × 768 picture) on every slider move. glibc maps blocks that big from the kernel and
    // unmaps them on free, so each render faulted its buffers in afresh, which cost several times
    // the filter itself. Keeping such blocks in the heap lets the next render reuse them.
    void keepRenderBuffersInTheHeap()
    {
        constexpr int kMmapThreshold = 32 << 20; // glibc's ceiling for this setting
        constexpr int kTrimThreshold = 256 << 20;
        mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
        mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    }

    // Blocks beyond that ceiling (a full-resolution photo's buffers: 49 MB of bytes, 195 MB of
    // floats for 12 megapixels) are still mapped afresh for every render, and a process that
    // renders once (a command-line run) touches every block for the first time; faulting them in
    // a 4 KB page at a time cost as much as the filters themselves (a third of a 1024×768 render's
    // time on the command line). This allocator asks the kernel for 2 MB pages over every block
    // that holds one before it is first touched; the rest is OpenCV's own.
    class HugePageAllocator : public cv::MatAllocator {
    public:
        explicit HugePageAllocator(cv::MatAllocator* standard)
            : standard_(standard)
        {
        }
        cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
            cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
        {
            cv::UMatData* u = standard_->allocate(dims, sizes, type, data, step, flags, usage);
            if (u && !data)
                adviseHugePages(u->data, u->size);
            return u;
        }
        bool allocate(
            cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
        {
            return standard_->allocate(u, flags, usage);
        }
        void deallocate(cv::UMatData* u) const override { standard_->deallocate(u); }

    private:
        static constexpr std::uintptr_t kHugePage = 2 << 20;

        static void adviseHugePages(void* data, std::size_t size)
        {
            const auto start = reinterpret_cast<std::uintptr_t>(data);
            const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
            const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
            // Only a hint: where the kernel has no huge pages, small ones serve. Blocks holding no
            // whole huge page are left alone.
            if (end > begin)
                madvise(static_cast<char*>(data) + (begin - start), end - begin, MADV_HUGEPAGE);
        }

        cv::MatAllocator* standard_;
    };

    void largeBuffersInHugePages()
    {
        static HugePageAllocator allocator(cv::Mat::getStdAllocator());
        cv::Mat::setDefaultAllocator(&allocator);
    }

} // namespace

struct FilterImage::Decoding {
    cv::Mat bitmap;
    std::once_flag once;
    cv::Mat linear;
};

FilterImage::FilterImage(cv::Mat linearBgra, EdgeMode edge)
    : pixels_(std::move(linearBgra))
    , size_(pixels_.size())
    , edge_(edge)
{
    CV_Assert(pixels_.empty() || pixels_.type() == CV_32FC4);
}

FilterImage FilterImage::fromBitmap(const cv::Mat& bgra8)
{
    CV_Assert(bgra8.empty() || bgra8.type() == CV_8UC4);
    FilterImage image;
    image.size_ = bgra8.size();
    if (!bgra8.empty()) {
        image.decoding_ = std::make_shared<Decoding>();
        image.decoding_->bitmap = bgra8;
    }
    return image;
}

const cv::Mat& FilterImage::pixels() const
{
    if (!decoding_)
        return pixels_;
    Decoding& d = *decoding_;
    std::call_once(d.once, [&d] { d.linear = decodeToLinear(d.bitmap); });
    return d.linear;
}

const cv::Mat& FilterImage::sourceBitmap() const
{
    static const cv::Mat kNone;
    return decoding_ ? decoding_->bitmap : kNone;
}

FilterImage FilterImage::fromMaskBitmap(const cv::Mat& mask8)
{
    cv::Mat gray;
    if (mask8.channels() == 4)
        cv::extractChannel(mask8, gray, 1); // weights come from green
    else if (mask8.channels() == 1)
        gray = mask8;
    else
        cv::cvtColor(mask8, gray, cv::COLOR_BGR2GRAY);
    cv::Mat weights;
    gray.convertTo(weights, CV_32F, 1.0 / 255.0);
    cv::Mat four;
    cv::merge(std::vector<cv::Mat> { weights, weights, weights, weights }, four);
    return FilterImage(std::move(four));
}

int FilterImage::borderMode() const
{
    return edge_ == EdgeMode::Replicate ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
}

std::optional<double> numberValue(const FilterValue& value)
{
    if (const auto* f = std::get_if<float>(&value))
        return *f;
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* i = std::get_if<int>(&value))
        return *i;
    return std::nullopt;
}

const InputSpec* FilterInputs::spec(std::string_view key) const
{
    for (const InputSpec& s : specs_)
        if (s.key == key)
            return &s;
    return nullptr;
}

const FilterValue& FilterInputs::raw(std::string_view key) const
{
    static const FilterValue kAbsent;
    const auto it = values_.find(key);
    return it == values_.end() ? kAbsent : it->second;
}

const FilterImage* FilterInputs::image(std::string_view key) const
{
    const auto* img = std::get_if<FilterImage>(&raw(key));
    return img && !img->empty() ? img : nullptr;
}

double FilterInputs::number(std::string_view key) const
{
    const InputSpec* s = spec(key);
    assert(s && "a renderer read an input its filter does not declare");
    if (const auto n = numberValue(raw(key)); n && std::isfinite(*n))
        return s ? std::clamp(*n, s->minimum, s->maximum) : *n;
    return s ? numberValue(s->defaultValue).value_or(0.0) : 0.0;
}

std::optional<Vec2> FilterInputs::vector(std::string_view key) const
{
    if (const auto* v = std::get_if<Vec2>(&raw(key));
        v && std::isfinite(v->x) && std::isfinite(v->y))
        return *v;
    return std::nullopt;
}

Filter::Filter(const FilterDefinition& definition)
    : definition_(&definition)
{
    setDefaults();
}

void Filter::setDefaults()
{
    values_.clear();
    for (const InputSpec& s : definition_->inputs)
        values_.emplace(std::string(s.key), s.defaultValue);
}

void Filter::setValue(FilterValue value, std::string_view key)
{
    const auto it = values_.find(key);
    if (it == values_.end()) {
        platform::log(platform::LogTag::Engine,
            std::string(definition_->name) + ": no input named " + std::string(key));
        return;
    }
    it->second = std::move(value);
}

FilterValue Filter::valueForKey(std::string_view key) const
{
    if (key == kCIOutputImageKey) {
        if (auto out = outputImage())
            return *out;
        return {};
    }
    const auto it = values_.find(key);
    return it == values_.end() ? FilterValue {} : it->second;
}

std::vector<std::string_view> Filter::inputKeys() const
{
    std::vector<std::string_view> keys;
    for (const InputSpec& s : definition_->inputs)
        keys.push_back(s.key);
    return keys;
}

int oddSide(double r)
{
    return r >= 1 ? 2 * static_cast<int>(std::floor((r - 1) / 2)) + 1 : 1;
}

void Filter::scaleGeometry(double scaleX, double scaleY, double lengthScale)
{
    for (const InputSpec& s : definition_->inputs) {
        FilterValue& value = values_.find(s.key)->second; // every declared key has a value
        const auto number = numberValue(value);
        if (s.unit == InputUnit::length && number) {
            value = *number * lengthScale;
        } else if (s.unit == InputUnit::oddSide && number) {
            // The odd side nearest to the scaled one; an odd r stands for itself.
            const double side = oddSide(*number) * lengthScale;
            value = std::max(1.0, 2 * std::round((side - 1) / 2) + 1);
        } else if (const auto* p = std::get_if<Vec2>(&value); p && s.unit == InputUnit::position) {
            // Filter space has its origin at the bottom left, so both axes simply stretch.
            value = Vec2 { p->x * scaleX, p->y * scaleY };
        }
    }
}

std::optional<FilterImage> Filter::outputImage() const
{
    const FilterInputs inputs(definition_->inputs, values_);
    if (!inputs.image(kCIInputImageKey))
        return std::nullopt;
    try {
        return definition_->render(inputs);
    } catch (const std::exception& e) {
        platform::log(platform::LogTag::Engine, std::string(definition_->name) + ": " + e.what());
        return std::nullopt;
    }
}

void FilterRegistry::add(FilterDefinition definition)
{
    assert(!this->definition(definition.name) && "filter registered twice");
    definitions_.push_back(std::make_unique<FilterDefinition>(std::move(definition)));
}

const FilterDefinition* FilterRegistry::definition(std::string_view name) const
{
    for (const auto& d : definitions_)
        if (d->name == name)
            return d.get();
    return nullptr;
}

std::optional<Filter> FilterRegistry::filterWithName(std::string_view name) const
{
    if (const FilterDefinition* d = definition(name))
        return Filter(*d);
    return std::nullopt;
}

std::optional<Filter> FilterRegistry::filterWithName(std::string_view name,
    const std::vector<std::pair<std::string_view, FilterValue>>& inputParameters) const
{
    auto filter = filterWithName(name);
    if (filter)
        for (const auto& [key, value] : inputParameters)
            filter->setValue(value, key);
    return filter;
}

std::vector<std::string_view> FilterRegistry::names() const
{
    std::vector<std::string_view> out;
    for (const auto& d : definitions_)
        out.push_back(d->name);
    return out;
}

const FilterRegistry& FilterRegistry::builtIn()
{
    // The one list of built-in filters; a new filter is added here and nowhere else.
    static const FilterRegistry registry = [] {
        keepRenderBuffersInTheHeap();
        largeBuffersInHugePages();
        FilterRegistry r;
        r.add({ "CIAffineClamp", { { kCIInputImageKey, {} } }, &utility::affineClamp });
        r.add({ "CIBlendWithMask",
            { { kCIInputImageKey, {} }, { kCIInputBackgroundImageKey, {} },
                { kCIInputMaskImageKey, {} } },
            &utility::blendWithMask });
        r.add(effectDefinition("CIGaussianBlur", &blur::gaussianBlur));
        r.add(effectDefinition("CIBoxBlur", &blur::boxBlur));
        r.add(effectDefinition("CIDiscBlur", &blur::discBlur));
        r.add(effectDefinition("CIMotionBlur", &blur::motionBlur));
        r.add(effectDefinition("CIZoomBlur", &blur::zoomBlur));
        r.add(effectDefinition("CIBokehBlur", &blur::bokehBlur));
        r.add(effectDefinition("CIPixellate", &mosaic::pixellate));
        r.add(effectDefinition("CIHexagonalPixellate", &mosaic::hexagonalPixellate));
        r.add(effectDefinition("CICrystallize", &mosaic::crystallize));
        r.add(effectDefinition("CIPointillize", &mosaic::pointillize));
        r.add(effectDefinition("CIDotScreen", &screen::dotScreen));
        r.add(effectDefinition("CICMYKHalftone", &screen::cmykHalftone));
        return r;
    }();
    return registry;
}

std::optional<cv::Mat> Context::createCGImage(const FilterImage& image, cv::Rect rect) const
{
    if (image.empty() || rect.width <= 0 || rect.height <= 0)
        return std::nullopt;
    try {
        const cv::Rect inside = rect & image.extent();
        if (inside == rect && !image.sourceBitmap().empty())
            return image.sourceBitmap()(rect).clone(); // what encoding the pixels would give
        cv::Mat region;
        if (inside == rect) {
            region = image.pixels()(rect);
        } else {
            // Read what lies outside the extent through the image's edge mode.
            const int top = std::max(0, -rect.y), left = std::max(0, -rect.x);
            const int bottom = std::max(0, rect.br().y - image.height());
            const int right = std::max(0, rect.br().x - image.width());
            cv::Mat padded;
            cv::copyMakeBorder(image.pixels(), padded, top, bottom, left, right, image.borderMode(),
                cv::Scalar::all(0));
            region = padded(rect + cv::Point(left, top));
        }
        return encodeFromLinear(region);
    } catch (const std::exception& e) {
        platform::log(platform::LogTag::Engine, std::string("createCGImage: ") + e.what());
        return std::nullopt;
    }
}

} // namespace engine::filters
