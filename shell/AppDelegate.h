#pragma once

#include "ui/DeviceProfile.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <memory>

namespace platform {
class Preferences;
}
namespace platform_qt {
class PhotoLibrary;
class QtDispatcher;
class RatingPrompt;
class RemoteConfig;
class StoreReview;
class WebPageOpener;
} // namespace platform_qt
namespace screens {
class EditingFlow;
class ViewController;
} // namespace screens

namespace shell {

class DEMOMenuViewController;
class DEMONavigationController;
class DesktopScreenSaver;
class RemoteConfigCycle;
class SideMenuContainer;

/// The services the app is built on; all must outlive the app delegate.
struct AppServices {
    platform::Preferences& preferences;
    platform_qt::RemoteConfig& remoteConfig;
    platform_qt::RatingPrompt& ratingPrompt;
    platform_qt::StoreReview& storeReview;
    platform_qt::WebPageOpener& webPages;
    /// The photo library; the user's Pictures folder when none is given.
    platform_qt::PhotoLibrary* photoLibrary = nullptr;
};

/// Builds the app's frame at launch: one window whose content is the side-menu container
/// around the navigation stack (rooted at the home screen) and the side menu; configures the
/// rating prompt and starts the first remote-switch cycle. Everything it makes lives until the
/// delegate goes. Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    using LaunchOptions = QVariantMap;

    // The rating prompt as the app configures it.
    static constexpr double kDaysUntilPrompt = 1.0;
    static constexpr int kUsesUntilPrompt = 2;
    static constexpr int kSignificantEventsUntilPrompt = 2;
    static constexpr double kDaysBeforeReminding = 2.0;

    AppDelegate(AppServices services, ui::DeviceProfile device, QObject* parent = nullptr);
    ~AppDelegate() override;

    /// `application:didFinishLaunchingWithOptions:`: the launch sequence. Always true, also
    /// without a network: the remote fetch then fails quietly.
    bool application(const LaunchOptions& didFinishLaunchingWithOptions = {});

    /// Opens `filePath` in the auto-blur editor from whatever screen shows, as a photo dropped on
    /// the window does; one that cannot be opened gives the home screen's error alert.
    void openPhoto(const QString& filePath);

    QWidget* window() const { return window_; }
    screens::ViewController* firstView() const { return firstView_; }
    /// Makes the editing screens with the app's services.
    const screens::EditingFlow& editingFlow() const { return *editingFlow_; }
    /// The remote-switch cycle the home screen drives.
    RemoteConfigCycle* homeRemoteSwitch() const { return homeRemoteSwitch_; }
    DEMONavigationController* navigationController() const { return navigationController_; }
    /// (kept spelling) The spare remote-switch controller, never shown: it runs the launch cycle.
    RemoteConfigCycle* viewControllerc() const { return viewControllerc_; }
    SideMenuContainer* sideMenuContainer() const { return container_; }
    DEMOMenuViewController* menuViewController() const { return menu_; }

    /// The resizable window's first size on a screen whose available area is `available`: the
    /// tablet's frame scaled to 90 % of the available height, within the screen and no smaller
    /// than the smallest window.
    static QSize defaultWindowSize(QSize available);
    /// The profile the screens are laid out for now.
    const ui::DeviceProfile& device() const { return device_; }

    /// The settings dialog (Ctrl+,); it stays until closed.
    void showSettings();
    QDialog* settingsDialog() const { return settings_; }

    /// True once launch has finished and no remote cycle started by it is still running.
    bool isLaunchSettled() const { return settled_; }

signals:
    /// Emitted once, when isLaunchSettled() becomes true.
    void launchSettled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class HomeRemoteSwitch;
    void checkSettled();
    void addWindowShortcuts();
    void sizeWindow();
    void rememberWindowGeometry();

    AppServices services_;
    ui::DeviceProfile device_;
    QPointer<QWidget> window_;
    std::unique_ptr<platform_qt::QtDispatcher> dispatcher_;
    std::unique_ptr<platform_qt::PhotoLibrary> ownPhotoLibrary_;
    std::unique_ptr<DesktopScreenSaver> screenSaver_;
    std::unique_ptr<screens::EditingFlow> editingFlow_;
    std::unique_ptr<HomeRemoteSwitch> homeRemoteSwitchAdapter_;
    RemoteConfigCycle* homeRemoteSwitch_ = nullptr;
    screens::ViewController* firstView_ = nullptr;
    DEMONavigationController* navigationController_ = nullptr;
    RemoteConfigCycle* viewControllerc_ = nullptr;
    SideMenuContainer* container_ = nullptr;
    DEMOMenuViewController* menu_ = nullptr;
    QPointer<QDialog> settings_;
    bool launched_ = false;
    bool settled_ = false;
};

} // namespace shell
