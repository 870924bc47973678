#pragma once

#include "ui/DeviceProfile.h"

#include <QWidget>

class QAbstractButton;

namespace platform {
class Preferences;
}
namespace platform_qt {
class RemoteConfig;
}

namespace shell {

class RemoteConfigCycle;

/// The root screen of the navigation stack until the photo-intake home screen takes its place:
/// the app's icon and name under a top bar with the menu button. Like the home screen it runs
/// the remote switch: a cycle when it loads and on every return to the foreground.
class PlaceholderViewController final : public QWidget {
    Q_OBJECT
public:
    PlaceholderViewController(platform_qt::RemoteConfig& remoteConfig, platform::Preferences& store,
        const ui::DeviceProfile& device, QWidget* parent = nullptr);

    /// `viewDidLoad`: builds the screen and starts the remote switch.
    void viewDidLoad();
    /// `menu`: opens the side menu.
    void menu();

    QAbstractButton* menuButton() const { return menuButton_; }
    RemoteConfigCycle* remoteSwitch() const { return remoteSwitch_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::Preferences& store_;
    ui::DeviceProfile device_;
    RemoteConfigCycle* remoteSwitch_;
    QAbstractButton* menuButton_ = nullptr;
};

} // namespace shell
