#pragma once

#include "ui/DeviceProfile.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

namespace platform {
class Preferences;
}
namespace platform_qt {
class RatingPrompt;
class RemoteConfig;
class StoreReview;
class WebPageOpener;
} // namespace platform_qt

namespace shell {

class DEMOMenuViewController;
class DEMONavigationController;
class PlaceholderViewController;
class RemoteConfigCycle;
class SideMenuContainer;

/// The services the app is built on; all must outlive the app delegate.
struct AppServices {
    platform::Preferences& preferences;
    platform_qt::RemoteConfig& remoteConfig;
    platform_qt::RatingPrompt& ratingPrompt;
    platform_qt::StoreReview& storeReview;
    platform_qt::WebPageOpener& webPages;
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

    QWidget* window() const { return window_; }
    PlaceholderViewController* firstView() const { return firstView_; }
    DEMONavigationController* navigationController() const { return navigationController_; }
    /// The spare remote-switch controller, never shown: it runs the launch cycle.
    RemoteConfigCycle* viewControllerc() const { return viewControllerc_; }
    SideMenuContainer* sideMenuContainer() const { return container_; }
    DEMOMenuViewController* menuViewController() const { return menu_; }

    /// True once launch has finished and no remote cycle started by it is still running.
    bool isLaunchSettled() const { return settled_; }

signals:
    /// Emitted once, when isLaunchSettled() becomes true.
    void launchSettled();

private:
    void checkSettled();

    AppServices services_;
    ui::DeviceProfile device_;
    QPointer<QWidget> window_;
    PlaceholderViewController* firstView_ = nullptr;
    DEMONavigationController* navigationController_ = nullptr;
    RemoteConfigCycle* viewControllerc_ = nullptr;
    SideMenuContainer* container_ = nullptr;
    DEMOMenuViewController* menu_ = nullptr;
    bool launched_ = false;
    bool settled_ = false;
};

} // namespace shell
