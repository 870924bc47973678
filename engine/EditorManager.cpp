#include "engine/EditorManager.h"

#include "engine/EffectCatalog.h"
#include "engine/ImageNormalization.h"
#include "engine/detail/Boundary.h"
#include "platform/Dispatcher.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <array>
#include <memory>

namespace engine {
namespace {

    constexpr std::array<std::string_view, 4> kBackgroundActionRawValues = {"none", "remove", "blur", "custom"};

    std::optional<EditorServices>& sharedServices()
    {
        static std::optional<EditorServices> services;
        return services;
    }

    // The sharpness the dot screen is given: a real number.
    constexpr double kDotScreenSharpness = 0.7;
    // The softness the bokeh blur is given: the whole number 1.
    constexpr int kBokehSoftness = 1;

} // namespace

std::string_view rawValue(BackgroundActionType action)
{
    return kBackgroundActionRawValues.at(static_cast<std::size_t>(action));
}

std::optional<BackgroundActionType> backgroundActionFromRawValue(std::string_view text)
{
    for (std::size_t i = 0; i < kBackgroundActionRawValues.size(); ++i)
        if (kBackgroundActionRawValues[i] == text)
            return static_cast<BackgroundActionType>(i);
    return std::nullopt;
}

EditorManager::EditorManager(EditorServices services)
    : services_(services)
    , filterName_(kDefaultEffectName)
{
}

void EditorManager::setSharedServices(EditorServices services) { sharedServices().emplace(services); }

EditorManager& EditorManager::sharedInstance()
{
    static EditorManager* const session = [] {
        if (!sharedServices()) {
            // Nobody chose services: a plain headless set that lives as long as the process.
            static platform::InMemoryPreferences preferences;
            static platform::RunLoopDispatcher dispatcher;
            sharedServices().emplace(EditorServices {preferences, platform::NotificationCenter::defaultCenter(), dispatcher});
        }
        return new EditorManager(*sharedServices()); // never destroyed
    }();
    return *session;
}

void EditorManager::setImageWithImage(const Picture& image)
{
    inputImage_ = image;
    const SizeF points = image.size();
    inputCenter_ = filters::Vec2 {points.width * 0.5, points.height * 0.5};
}

void EditorManager::setFilterWithFtlName(std::string name) { filterName_ = std::move(name); }

std::optional<filters::Filter> EditorManager::getFilterWithFltName(std::string_view fltName) const
{
    auto filter = filters::FilterRegistry::builtIn().filterWithName(fltName);
    if (!filter) {
        platform::log(platform::LogTag::Engine, "no filter named " + std::string(fltName));
        return std::nullopt;
    }
    filter->setDefaults();
    const float intensity = services_.preferences.floatForKey(platform::keys::kBlurIntensity);

    const EffectRule* rule = effectRule(fltName);
    if (!rule)
        return filter; // not one of the twelve: its defaults only
    for (const Assignment& a : rule->assignments) {
        filters::FilterValue value;
        switch (a.source) {
        case ValueSource::Intensity:
            value = intensity;
            break;
        case ValueSource::Centre:
            if (inputCenter_)
                value = *inputCenter_; // absent stays absent and clears the centre
            break;
        case ValueSource::Angle:
            value = angle_;
            break;
        case ValueSource::RingAmount:
            value = ringAmount_;
            break;
        case ValueSource::RingSize:
            value = ringSize_;
            break;
        case ValueSource::WholeOne:
            value = kBokehSoftness;
            break;
        case ValueSource::Sharpness:
            value = kDotScreenSharpness;
            break;
        }
        filter->setValue(std::move(value), a.key);
    }
    return filter;
}

std::optional<Picture> EditorManager::renderEffect(const Picture& source, std::string_view name,
    double intermediateScale, Orientation orientation, SizeF finalSize, double finalScale) const
{
    return detail::guarded(
        "renderEffect",
        [&]() -> std::optional<Picture> {
            if (source.empty())
                return std::nullopt;
            const filters::Context context;
            const auto image = filters::FilterImage::fromBitmap(source.pixels());
            const cv::Rect sourceExtent = image.extent();

            // Extend the edges without end, so the effect sees no empty border.
            auto clamp = filters::FilterRegistry::builtIn().filterWithName("CIAffineClamp");
            if (!clamp)
                return std::nullopt;
            clamp->setDefaults();
            clamp->setValue(image, filters::kCIInputImageKey);
            const auto clamped = clamp->outputImage();
            if (!clamped)
                return std::nullopt;

            auto effect = getFilterWithFltName(name);
            if (!effect)
                return std::nullopt;
            effect->setValue(*clamped, filters::kCIInputImageKey);
            const auto output = effect->outputImage();
            if (!output)
                return std::nullopt;

            // Rendering the source rectangle crops the effect back to it: no dark border.
            auto bitmap = context.createCGImage(*output, sourceExtent);
            if (!bitmap)
                return std::nullopt;
            const Picture intermediate(std::move(*bitmap), intermediateScale, orientation);
            return resized(intermediate, finalSize, finalScale);
        },
        [] { return std::optional<Picture> {}; });
}

Picture EditorManager::blurImageWithImage(const Picture& image) const
{
    ENGINE_EXPECT_OR_RETURN(inputImage_.has_value(), image);
    const Picture& session = *inputImage_;
    auto rendered = renderEffect(session, filterName_, image.scale(), session.orientation(),
        session.size(), session.scale());
    return rendered ? std::move(*rendered) : image;
}

Picture EditorManager::blurSampleWithImage(const Picture& image, std::string_view flt_Name) const
{
    auto rendered = renderEffect(image, flt_Name, image.scale(), image.orientation(), image.size(),
        image.scale());
    return rendered ? std::move(*rendered) : image;
}

} // namespace engine
