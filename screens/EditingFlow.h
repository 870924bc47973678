#pragma once

#include "engine/PhotoMetadata.h"
#include "engine/Picture.h"
#include "ui/DeviceProfile.h"

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace engine {
class EditorManager;
}
namespace platform {
class Dispatcher;
class NotificationCenter;
class Preferences;
} // namespace platform
namespace platform_qt {
class PhotoLibrary;
class RatingPrompt;
class StoreReview;
} // namespace platform_qt

namespace screens {

class AutoBlurViewController;
class ScreenSaverInhibitor;
class SecondViewController;
class ShareViewController;

/// Everything the editing screens work with; all must outlive the screens.
struct EditingServices {
    engine::EditorManager& session;
    platform::Preferences& preferences;
    platform::NotificationCenter& notifications;
    /// The main queue and the global queue of the background renders.
    platform::Dispatcher& dispatcher;
    platform_qt::PhotoLibrary& photoLibrary;
    platform_qt::RatingPrompt& ratingPrompt;
    platform_qt::StoreReview& storeReview;
    ScreenSaverInhibitor& screenSaver;
    /// Opens files and addresses (the desktop's handler when empty).
    std::function<void(const QUrl&)> openUrl = {};
};

/// Makes the screens of the editing flow, each wired to push the next: the auto-blur editor,
/// whose Done opens the manual editor, whose Done opens the share screen. Main thread only.
class EditingFlow {
public:
    EditingFlow(EditingServices services, ui::DeviceProfile device);

    /// `initWith_Image:`: the auto-blur editor for a photo as loaded (full size, with its
    /// orientation tag). The session keeps the photo and its metadata for the full-resolution save.
    AutoBlurViewController* autoBlurEditor(
        const engine::Picture& photo, const engine::PhotoMetadata& metadata = {}) const;
    /// `initWithImage:original:`.
    SecondViewController* manualEditor(
        const engine::Picture& shown, const engine::Picture& original) const;
    /// The share screen for the manual editor `from`'s finished picture: Save and Share write
    /// the session's photo at full resolution with `from`'s strokes (when the session has it),
    /// else the picture itself, each with the photo's metadata.
    ShareViewController* shareScreen(const engine::Picture& finalOutput, const QString& imgPath,
        const SecondViewController* from = nullptr) const;

    const EditingServices& services() const { return services_; }

private:
    EditingServices services_;
    ui::DeviceProfile device() const;

    ui::DeviceProfile device_;
};

} // namespace screens
