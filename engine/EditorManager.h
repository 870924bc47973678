#pragma once

#include "engine/Picture.h"
#include "engine/filters/FilterService.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Dispatcher;
class NotificationCenter;
class Preferences;
} // namespace platform

namespace engine {

/// The session's background action; its raw values are texts.
enum class BackgroundActionType { none, remove, blur, custom };

std::string_view rawValue(BackgroundActionType action);
/// Accepts exactly the four raw values.
std::optional<BackgroundActionType> backgroundActionFromRawValue(std::string_view text);

/// The services a session works with.
struct EditorServices {
    platform::Preferences& preferences;
    platform::NotificationCenter& notifications;
    platform::Dispatcher& dispatcher;
};

/// The one editing session: the picture being edited, the current background effect and the
/// segmentation mask, and every image operation the screens need.
///
/// Main thread only: every field is read and written there. Operations never throw; one that
/// cannot complete returns its documented fallback or does nothing, and logs one line.
class EditorManager {
public:
    explicit EditorManager(EditorServices services);
    EditorManager(const EditorManager&) = delete;
    EditorManager& operator=(const EditorManager&) = delete;

    /// The process-wide session, created on first use with the services given to
    /// `setSharedServices` (in-memory preferences, the default notification centre and a run-loop
    /// dispatcher when none were given).
    static EditorManager& sharedInstance();
    /// Chooses the services of the shared session; call once, before the first `sharedInstance`.
    static void setSharedServices(EditorServices services);

    // The session's state.
    BackgroundActionType backgroundAction() const { return backgroundAction_; }
    const std::string& filterName() const { return filterName_; }
    const filters::FilterValue& angle() const { return angle_; }
    const filters::FilterValue& ringAmount() const { return ringAmount_; }
    const filters::FilterValue& ringSize() const { return ringSize_; }
    const std::optional<filters::Vec2>& inputCenter() const { return inputCenter_; }
    const std::optional<Picture>& inputImage() const { return inputImage_; }
    const std::optional<Picture>& maskImage() const { return maskImage_; }

    /// Makes `image` (already normalised) the session picture; the centre becomes the middle of
    /// its size in points.
    void setImageWithImage(const Picture& image);
    /// Sets the current effect. Any text is accepted; it matters when a filter is built.
    void setFilterWithFtlName(std::string name);

    /// The named effect reset to its defaults and given the session's values: the intensity read
    /// from the preferences now, the centre, the angle and the ring values. A name the filter
    /// service does not know gives nothing.
    std::optional<filters::Filter> getFilterWithFltName(std::string_view fltName) const;

    /// The whole session picture rendered with the current effect, at the session picture's size
    /// and scale; `image` only supplies the intermediate scale and the fallback, returned
    /// unchanged when the render fails.
    Picture blurImageWithImage(const Picture& image) const;
    /// `image` rendered with the named effect (an effect-strip sample), at its own size and scale;
    /// `image` itself when the render fails. Centre-taking effects use the session's centre.
    Picture blurSampleWithImage(const Picture& image, std::string_view flt_Name) const;

    /// The render pipeline: `source` through the clamp and effect `name`, cropped back to the
    /// source rectangle, tagged with scale `intermediateScale` and `orientation`, then redrawn to
    /// `finalSize` points at `finalScale`. Nothing when the effect or the render yields nothing.
    std::optional<Picture> renderEffect(const Picture& source, std::string_view name,
        double intermediateScale, Orientation orientation, SizeF finalSize,
        double finalScale) const;

private:
    EditorServices services_;
    BackgroundActionType backgroundAction_ = BackgroundActionType::none;
    std::string filterName_;
    const filters::FilterValue angle_ = 1.5; // radians, a real number
    const filters::FilterValue ringAmount_ = 100; // a whole number, not 1.0
    const filters::FilterValue ringSize_ = 100; // a whole number
    std::optional<filters::Vec2> inputCenter_;
    std::optional<Picture> inputImage_;
    std::optional<Picture> maskImage_;
};

} // namespace engine
