#include "shell/AppDelegate.h"

#include "engine/EditorManager.h"
#include "platform/NotificationCenter.h"
#include "platform/qt/DesktopPhotoLibrary.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/RatingPrompt.h"
#include "platform/qt/ServiceSettings.h"
#include "screens/EditingFlow.h"
#include "screens/Notifications.h"
#include "screens/RemoteSwitch.h"
#include "screens/ViewController.h"
#include "shell/DEMOMenuViewController.h"
#include "shell/DEMONavigationController.h"
#include "shell/DesktopScreenSaver.h"
#include "shell/RemoteConfigCycle.h"
#include "shell/SettingsDialog.h"
#include "shell/ShortcutHelp.h"
#include "shell/SideMenuContainer.h"
#include "ui/Images.h"
#include "ui/Palette.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace shell {

/// The home screen drives the shell's fetch-and-copy cycle through this.
class AppDelegate::HomeRemoteSwitch final : public screens::RemoteSwitch {
public:
    explicit HomeRemoteSwitch(RemoteConfigCycle& cycle)
        : cycle_(cycle)
    {
    }
    void remoteConfigurationSetUp() override { cycle_.remoteConfigurationSetUp(); }
    void fetchConfig() override { cycle_.fetchConfig(); }
    void setRateUsRemoteCount(long long count) override { cycle_.setRateUsRemoteCount(count); }
    void observeApplicationState() override { cycle_.observeApplicationState(); }

private:
    RemoteConfigCycle& cycle_;
};

AppDelegate::AppDelegate(AppServices services, ui::DeviceProfile device, QObject* parent)
    : QObject(parent)
    , services_(services)
    , device_(device)
{
}

AppDelegate::~AppDelegate()
{
    delete window_.data();
    // A photo may still be loading on the global queue, with this delegate's queues to return to.
    QThreadPool::globalInstance()->waitForDone();
}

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
    prompt.setAppId(
        platform_qt::settings::text(services_.preferences, platform_qt::settings::kAppStoreId));
    prompt.setDaysUntilPrompt(kDaysUntilPrompt);
    prompt.setUsesUntilPrompt(kUsesUntilPrompt);
    prompt.setSignificantEventsUntilPrompt(kSignificantEventsUntilPrompt);
    prompt.setTimeBeforeReminding(kDaysBeforeReminding);
    prompt.setDebug(false);

    // 4. The window: the main screen's fixed frame, or a resizable window sized to the screen.
    auto* window = new QWidget;
    window->setWindowTitle(QStringLiteral("Mistlens"));
    // The application icon the desktop entry names, drawn from its SVG at every size asked.
    window->setWindowIcon(QIcon(QStringLiteral(":/images/MyAppIcon.svg")));
    window_ = window;
    sizeWindow();

    // 5.–7. The home screen, the menu and the navigation stack (it has no bar of its own).
    dispatcher_ = std::make_unique<platform_qt::QtDispatcher>();
    platform_qt::PhotoLibrary* library = services_.photoLibrary;
    if (!library) {
        auto pictures = std::make_unique<platform_qt::DesktopPhotoLibrary>(
            platform_qt::DesktopPhotoLibrary::picturesFolder());
        pictures->setPickerMemory(&services_.preferences, ui::palette::dialogs());
        ownPhotoLibrary_ = std::move(pictures);
        library = ownPhotoLibrary_.get();
    }
    homeRemoteSwitch_ = new RemoteConfigCycle(services_.remoteConfig, services_.preferences, this);
    homeRemoteSwitchAdapter_ = std::make_unique<HomeRemoteSwitch>(*homeRemoteSwitch_);
    screenSaver_ = std::make_unique<DesktopScreenSaver>(QDBusConnection::sessionBus(),
        QCoreApplication::applicationName(), tr("Applying a blur to a photo"));
    editingFlow_ = std::make_unique<screens::EditingFlow>(
        screens::EditingServices { engine::EditorManager::sharedInstance(), services_.preferences,
            platform::NotificationCenter::defaultCenter(), *dispatcher_, *library,
            services_.ratingPrompt, services_.storeReview, *screenSaver_ },
        device_);
    firstView_ = new screens::ViewController(
        { services_.preferences, platform::NotificationCenter::defaultCenter(), *dispatcher_,
            *library, *homeRemoteSwitchAdapter_, editingFlow_.get() },
        device_);
    menu_ = new DEMOMenuViewController(
        services_.storeReview, services_.webPages, services_.preferences);
    navigationController_ = new DEMONavigationController(firstView_);
    connect(firstView_, &screens::ViewController::menuRequested, navigationController_,
        &DEMONavigationController::showMenu);

    // 8. The side-menu container.
    container_ = new SideMenuContainer(navigationController_, menu_, device_.deviceClass);
    container_->blurRadius = 5;
    container_->blurTintColor = QColor::fromRgbF(0.7f, 0.7f, 0.7f, 0.8f);
    container_->backgroundFadeAmount = 0.3;

    // 9. The container is the window's content; the window shows.
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container_);
    addWindowShortcuts();
    // A photo dropped on any screen opens in the editor.
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    window->show();
    window->activateWindow();

    // 10. The launch cycle of the remote switch.
    viewControllerc_->remoteConfigurationSetUp();

    for (RemoteConfigCycle* cycle : { viewControllerc_, homeRemoteSwitch_ })
        connect(cycle, &RemoteConfigCycle::cycleFinished, this, &AppDelegate::checkSettled);
    QTimer::singleShot(0, this, &AppDelegate::checkSettled);
    return true;
}

QSize AppDelegate::defaultWindowSize(QSize available)
{
    // The tablet's frame scaled to 90 % of the available height, narrowed to the screen's width.
    const QSize tablet = ui::DeviceProfile::named(u"tablet")->mainScreenSize;
    const QSize size
        = tablet.scaled(available.width(), qRound(0.9 * available.height()), Qt::KeepAspectRatio);
    return size.expandedTo(ui::DeviceProfile::kMinimumWindowSize);
}

void AppDelegate::sizeWindow()
{
    if (!device_.resizable) {
        window_->setFixedSize(device_.mainScreenSize);
        return;
    }
    window_->setMinimumSize(ui::DeviceProfile::kMinimumWindowSize);
    const QByteArray saved = QByteArray::fromBase64(
        platform_qt::settings::text(services_.preferences, platform_qt::settings::kWindowGeometry)
            .toLatin1());
    if (saved.isEmpty() || !window_->restoreGeometry(saved)) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        window_->resize(defaultWindowSize(
            screen ? screen->availableGeometry().size() : device_.mainScreenSize));
    }
    // The screens are built for the window's size; from then on they follow it.
    device_ = ui::DeviceProfile::forWindowSize(window_->size());
    ui::DeviceProfile::setCurrent(device_);
}

void AppDelegate::rememberWindowGeometry()
{
    if (device_.resizable && window_)
        services_.preferences.setObject(window_->saveGeometry().toBase64().toStdString(),
            platform_qt::settings::kWindowGeometry);
}

void AppDelegate::addWindowShortcuts()
{
    const auto add = [this](const QKeySequence& keys, auto action) {
        auto* shortcut = new QShortcut(keys, window_);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_Comma), &AppDelegate::showSettings);
    add(QKeySequence(Qt::Key_F1), [this] { ShortcutHelp::toggle(window_); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { window_->close(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
        // From the home screen, as a tap on Start; elsewhere it would leave work behind.
        if (navigationController_->topViewController() == firstView_ && !container_->isMenuShown())
            firstView_->startAction();
    });
}

void AppDelegate::openPhoto(const QString& filePath)
{
    if (container_->isMenuShown())
        container_->hideMenuViewController();
    if (ShortcutHelp* help = ShortcutHelp::shownOver(window_))
        help->close();
    firstView_->dismissPresented();
    if (navigationController_->topViewController() != firstView_) {
        // Home, as the screens' own Back and Home do it: the home screen takes photos again.
        platform::NotificationCenter::defaultCenter().post(screens::kRefreshAdViewNotification);
        navigationController_->popToRootViewControllerAnimated(false);
    }
    firstView_->openImageFile(filePath);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Resize) {
        // Before the screens see their new size: the class the tab bars read follows it.
        device_ = device_.resizedTo(window_->size());
        ui::DeviceProfile::setCurrent(device_);
        if (container_)
            container_->setDeviceClass(device_.deviceClass);
        return false;
    }
    if (event->type() == QEvent::Close) {
        rememberWindowGeometry();
        return false;
    }
    const auto droppedFile = [](const QMimeData* data) {
        const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
        return urls.size() == 1 && urls.first().isLocalFile() ? urls.first().toLocalFile()
                                                              : QString();
    };
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!droppedFile(drag->mimeData()).isEmpty())
            drag->acceptProposedAction();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString file = droppedFile(drop->mimeData());
        if (file.isEmpty())
            return false;
        drop->acceptProposedAction();
        openPhoto(file);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::showSettings()
{
    if (!settings_) {
        settings_ = new SettingsDialog(services_.preferences, window_);
        settings_->setAttribute(Qt::WA_DeleteOnClose);
        settings_->setWindowModality(Qt::WindowModal);
    }
    settings_->open();
}

void AppDelegate::checkSettled()
{
    if (settled_ || viewControllerc_->cyclesInFlight() > 0
        || homeRemoteSwitch_->cyclesInFlight() > 0)
        return;
    settled_ = true;
    emit launchSettled();
}

} // namespace shell
