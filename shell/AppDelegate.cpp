#include "shell/AppDelegate.h"

#include "platform/qt/RatingPrompt.h"
#include "platform/qt/ServiceSettings.h"
#include "shell/DEMOMenuViewController.h"
#include "shell/DEMONavigationController.h"
#include "shell/PlaceholderViewController.h"
#include "shell/RemoteConfigCycle.h"
#include "shell/SideMenuContainer.h"
#include "ui/Images.h"

#include <QIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace shell {

AppDelegate::AppDelegate(AppServices services, ui::DeviceProfile device, QObject* parent)
    : QObject(parent)
    , services_(services)
    , device_(device)
{
}

AppDelegate::~AppDelegate() { delete window_.data(); }

bool AppDelegate::application(const LaunchOptions&)
{
    if (launched_)
        return true;
    launched_ = true;
    ui::DeviceProfile::setCurrent(device_);

    // 1. The spare controller that runs the launch cycle of the remote switch.
    viewControllerc_ = new RemoteConfigCycle(services_.remoteConfig, services_.preferences, this);

    // 2. The remote configuration needs no one-time set-up of its own here: its address and
    //    timeout are read from the settings at every fetch.

    // 3. The rating prompt.
    platform_qt::RatingPrompt& prompt = services_.ratingPrompt;
    prompt.setAppId(platform_qt::settings::text(services_.preferences, platform_qt::settings::kAppStoreId));
    prompt.setDaysUntilPrompt(kDaysUntilPrompt);
    prompt.setUsesUntilPrompt(kUsesUntilPrompt);
    prompt.setSignificantEventsUntilPrompt(kSignificantEventsUntilPrompt);
    prompt.setTimeBeforeReminding(kDaysBeforeReminding);
    prompt.setDebug(false);

    // 4. The window, the size of the main screen.
    auto* window = new QWidget;
    window->setWindowTitle(QStringLiteral("Mistlens"));
    window->setWindowIcon(QIcon(ui::imageNamed(QStringLiteral("MyAppIcon.jpg"))));
    window->setFixedSize(device_.mainScreenSize);
    window_ = window;

    // 5.–7. The home screen, the menu and the navigation stack (it has no bar of its own).
    firstView_ = new PlaceholderViewController(services_.remoteConfig, services_.preferences, device_);
    menu_ = new DEMOMenuViewController(services_.storeReview, services_.webPages, services_.preferences);
    navigationController_ = new DEMONavigationController(firstView_);

    // 8. The side-menu container.
    container_ = new SideMenuContainer(navigationController_, menu_, device_.deviceClass);
    container_->blurRadius = 5;
    container_->blurTintColor = QColor::fromRgbF(0.7f, 0.7f, 0.7f, 0.8f);
    container_->backgroundFadeAmount = 0.3;

    // 9. The container is the window's content; the window shows.
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container_);
    window->show();
    window->activateWindow();

    // 10. The launch cycle of the remote switch.
    viewControllerc_->remoteConfigurationSetUp();

    for (RemoteConfigCycle* cycle : { viewControllerc_, firstView_->remoteSwitch() })
        connect(cycle, &RemoteConfigCycle::cycleFinished, this, &AppDelegate::checkSettled);
    QTimer::singleShot(0, this, &AppDelegate::checkSettled);
    return true;
}

void AppDelegate::checkSettled()
{
    if (settled_ || viewControllerc_->cyclesInFlight() > 0
        || firstView_->remoteSwitch()->cyclesInFlight() > 0)
        return;
    settled_ = true;
    emit launchSettled();
}

} // namespace shell
