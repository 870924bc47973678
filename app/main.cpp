// The desktop program:
// `mistlens [--device other|phone568|tablet] [--screenshot FILE [--menu]]
//           [--auto-blur PHOTO | --manual-blur PHOTO | --share PHOTO] [PHOTO]`.

#include "engine/EditorManager.h"
#include "engine/ImageFile.h"
#include "engine/PhotoMetadata.h"
#include "platform/NotificationCenter.h"
#include "platform/qt/HttpRemoteConfig.h"
#include "platform/qt/QSettingsPreferences.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/RatingPrompt.h"
#include "platform/qt/ServiceSettings.h"
#include "platform/qt/StoreReview.h"
#include "platform/qt/WebPages.h"
#include "screens/AutoBlurViewController.h"
#include "screens/EditingFlow.h"
#include "screens/SecondViewController.h"
#include "screens/ViewController.h"
#include "shell/AppDelegate.h"
#include "shell/DEMONavigationController.h"
#include "shell/ShortcutHelp.h"
#include "shell/SideMenuContainer.h"
#include "ui/DeviceProfile.h"
#include "ui/Fonts.h"
#include "ui/Slider.h"
#include "ui/Translations.h"
#include "ui/ViewTag.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

namespace {

// A screenshot needs no display: without one, draw off screen.
void chooseOffscreenForScreenshotWithoutDisplay(int argc, char** argv)
{
    bool screenshot = false;
    // The twelve characters compared are just "--screenshot", so "--screenshot=out.png" matches as
    // well as the option followed by a separate file name. The raw arguments are scanned because
    // the parser runs only after QApplication exists.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--screenshot", 12) == 0)
            screenshot = true;
    // A platform already chosen in the environment wins, and either kind of display, X11 or
    // Wayland, keeps the run on screen.
    if (screenshot && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Opens the first of `photos`, if any, as if picked. One that cannot be opened is also said on
// standard error, and a screenshot run then ends with status 1 and no picture. The flag returned
// holds until the photo has loaded or failed.
std::shared_ptr<bool> openPhotoGiven(
    const QStringList& photos, screens::ViewController* home, bool screenshotRun)
{
    // Shared, because the two lambdas below outlive this call and the caller polls the same flag.
    // It starts true only when a photo was given, so a run without one has nothing to wait for.
    auto pending = std::make_shared<bool>(!photos.isEmpty());
    if (photos.isEmpty())
        return pending;
    // Both connections are made before openImageFile(), so an answer that comes during that call
    // is not missed.
    QObject::connect(
        home, &screens::ViewController::imageLoaded, home, [pending] { *pending = false; });
    QObject::connect(home, &screens::ViewController::imageLoadFailed, home,
        [pending, screenshotRun](const QString& reason) {
            *pending = false;
            std::fprintf(stderr, "mistlens: %s\n", qPrintable(reason));
            // An ordinary run stays open after a failed photo; only the screenshot run turns the
            // failure into its exit status.
            if (screenshotRun)
                QApplication::exit(1);
        });
    home->openImageFile(photos.first());
    return pending;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication is constructed, since Qt picks its platform plugin in that
    // constructor.
    chooseOffscreenForScreenshotWithoutDisplay(argc, argv);
    QApplication app(argc, argv);
    // Qt derives the default location of QSettings from the application and organization names, so
    // changing either one moves that location.
    QApplication::setApplicationName(QStringLiteral("Mistlens"));
    QApplication::setOrganizationName(QStringLiteral("Mistlens"));
    QApplication::setApplicationVersion(QStringLiteral(MISTLENS_VERSION));
    // Ties the windows to the installed desktop entry (its icon and name in the desktop's menus).
    QGuiApplication::setDesktopFileName(QStringLiteral(MISTLENS_APP_ID));
    // Installed before the options are built: translate() returns its text at the moment of the
    // call, so descriptions made earlier would stay untranslated.
    ui::installTranslations();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Blurs the background of a photo."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The profile names are put in by arg() after translation, so translators see a constant text
    // with %1 whatever profiles exist.
    const QCommandLineOption deviceOption(QStringLiteral("device"),
        QCoreApplication::translate(
            "main", "The main screen to show: %1 (default: the setting, else other).")
            .arg(ui::DeviceProfile::names().join(QStringLiteral(", "))),
        QStringLiteral("profile"));
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
        QCoreApplication::translate("main",
            "Write a PNG of the window to FILE once start-up has settled and the home "
            "screen shows Start, then exit."),
        QStringLiteral("FILE"));
    const QCommandLineOption autoBlurOption(QStringLiteral("auto-blur"),
        QCoreApplication::translate("main",
            "Open the auto-blur editor with PHOTO and run AutoBlur; with --screenshot, "
            "the screenshot waits for the result."),
        QStringLiteral("PHOTO"));
    const QCommandLineOption manualBlurOption(QStringLiteral("manual-blur"),
        QCoreApplication::translate(
            "main", "As --auto-blur, then Done: the manual editor with the result."),
        QStringLiteral("PHOTO"));
    const QCommandLineOption shareOption(QStringLiteral("share"),
        QCoreApplication::translate("main", "As --manual-blur, then Done again: the share screen."),
        QStringLiteral("PHOTO"));
    // No value name is given, which makes this a plain switch; the options with a value name take
    // an argument.
    const QCommandLineOption menuOption(QStringLiteral("menu"),
        QCoreApplication::translate(
            "main", "With --screenshot: the home screen with the side menu open."));
    const QCommandLineOption windowSizeOption(QStringLiteral("window-size"),
        QCoreApplication::translate("main",
            "The resizable window's size in points, WIDTHxHEIGHT (default: as last left, else 90 % "
            "of the screen's height)."),
        QStringLiteral("size"));
    parser.addOption(deviceOption);
    parser.addOption(windowSizeOption);
    const QCommandLineOption keysOption(QStringLiteral("keys"),
        QCoreApplication::translate(
            "main", "With --screenshot: the keyboard help (F1) over the screen."));
    parser.addOption(menuOption);
    parser.addOption(keysOption);
    parser.addOption(screenshotOption);
    parser.addOption(autoBlurOption);
    parser.addOption(manualBlurOption);
    parser.addOption(shareOption);
    parser.addPositionalArgument(QStringLiteral("photo"),
        QCoreApplication::translate("main", "A photo to open at once, as if picked."),
        QStringLiteral("[photo]"));
    // Prints the help or version text and ends the process for those two options, and ends it with
    // an error for an unknown one. An option therefore has to be added above to be accepted.
    parser.process(app);

    // Locals are destroyed in reverse order, so the preferences, declared before the services and
    // the delegate built on them, outlive them all.
    platform_qt::QSettingsPreferences preferences;
    // The command line overrides the stored profile for this run; nothing is written back here.
    const QString deviceName = parser.isSet(deviceOption)
        ? parser.value(deviceOption)
        : platform_qt::settings::text(preferences, platform_qt::settings::kDeviceProfile);
    // The stored name passes through the same check as the typed one, so an unknown name in the
    // settings also ends the program with status 2.
    const auto device = ui::DeviceProfile::named(deviceName);
    if (!device) {
        std::fprintf(stderr, "mistlens: unknown device \"%s\"; use one of: %s\n",
            qPrintable(deviceName),
            qPrintable(ui::DeviceProfile::names().join(QStringLiteral(", "))));
        return 2;
    }
    ui::installFontStandIns();

    // The editing session works on the app's preferences and returns on the Qt event loop.
    platform_qt::QtDispatcher sessionQueues;
    engine::EditorManager::setSharedServices(
        { preferences, platform::NotificationCenter::defaultCenter(), sessionQueues });

    platform_qt::DesktopWebPageOpener webPages;
    platform_qt::HttpRemoteConfig remoteConfig(preferences);
    // Still null while the presenter is built, as the delegate makes the window later. The lambda
    // captures the variable by reference and so returns the real window once it has been assigned
    // below.
    QWidget* window = nullptr;
    platform_qt::MessageBoxRatingPresenter presenter([&window] { return window; });
    platform_qt::RatingPrompt ratingPrompt(preferences, presenter, webPages,
        platform_qt::settings::address(preferences, platform_qt::settings::kAppPageUrl),
        QApplication::applicationVersion());
    // The address is asked of the rating prompt when the lambda is called, not fixed at
    // construction.
    platform_qt::PromptStoreReview storeReview(
        webPages, [&ratingPrompt] { return ratingPrompt.appPageAddress(); });

    shell::AppDelegate delegate(
        { preferences, remoteConfig, ratingPrompt, storeReview, webPages }, *device);
    delegate.application();
    window = delegate.window();
    // "1200x800" splits into two parts and gives 1200 by 800. "1200" alone gives one part and so
    // an invalid QSize of -1 by -1, and a part that is not a number becomes 0; both then meet the
    // minimum check. A device that is not resizable is refused whatever the size.
    if (parser.isSet(windowSizeOption)) {
        const QStringList parts = parser.value(windowSizeOption).split(QLatin1Char('x'));
        const QSize size = parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
        if (!delegate.device().resizable
            || size.width() < ui::DeviceProfile::kMinimumWindowSize.width()
            || size.height() < ui::DeviceProfile::kMinimumWindowSize.height()) {
            std::fprintf(stderr,
                "mistlens: --window-size takes WIDTHxHEIGHT of at least %dx%d, without --device\n",
                ui::DeviceProfile::kMinimumWindowSize.width(),
                ui::DeviceProfile::kMinimumWindowSize.height());
            return 2;
        }
        // Done after application(), so the size asked for replaces the one the window was given
        // there.
        window->resize(size);
    }
    const bool screenshotRun = parser.isSet(screenshotOption);
    const auto photoPending
        = openPhotoGiven(parser.positionalArguments(), delegate.firstView(), screenshotRun);

    // --auto-blur, --manual-blur, --share: the editor for the photo with AutoBlur tapped, then
    // Done as often as it takes to reach the screen asked for; `ready` says when it shows.
    int donesWanted = -1;
    QString flowPhoto;
    // The loop does not stop at the first match, so with several of these options the last in the
    // table wins: --auto-blur A with --share B opens B and wants two Dones.
    for (const auto& [option, dones] :
        { std::pair { &autoBlurOption, 0 }, { &manualBlurOption, 1 }, { &shareOption, 2 } })
        if (parser.isSet(*option)) {
            flowPhoto = parser.value(*option);
            donesWanted = dones;
        }
    // Becomes null by itself if the editor is destroyed while the flow moves on, which is why
    // `ready` tests it before each use.
    QPointer<screens::AutoBlurViewController> editor;
    if (donesWanted >= 0) {
        // Loaded here, before the event loop runs, so a bad file can end the program by a plain
        // return.
        const auto photo = engine::loadPicture(flowPhoto.toStdString());
        if (!photo) {
            std::fprintf(stderr, "mistlens: cannot open %s: %s\n", qPrintable(flowPhoto),
                photo.error().c_str());
            return 1;
        }
        editor = delegate.editingFlow().autoBlurEditor(photo.value(),
            engine::PhotoMetadata::read(std::filesystem::path(flowPhoto.toStdString())));
        delegate.navigationController()->pushViewController(editor, false);
        // As the user does it: a tap on AutoBlur, which also shows it selected in the bar.
        editor->customTabBar()->tapItemWithTag(screens::AutoBlurViewController::kAutoBlurTag);
    }
    // Captured by reference in `ready`, because that lambda is copied into `shoot` and the timer's
    // slot and all copies must share one count. main's locals outlive exec(), so the reference
    // stays valid.
    int donesPressed = 0;
    // More than a question: each call may also press one Done, then returns false so that a later
    // call sees the effect. For --share the count goes 0, 1 when the auto-blur result is in, 2
    // when the manual editor is on top, and the next call outside a transition returns true.
    const auto ready = [&editor, &delegate, &donesPressed, donesWanted] {
        if (donesWanted < 0)
            return true;
        // Checked at every step, also after the last Done, so no button is pressed and no picture
        // taken in the middle of a screen change.
        shell::DEMONavigationController* stack = delegate.navigationController();
        if (stack->isTransitioning())
            return false;
        if (donesPressed == 0) {
            // The final result is in (the detector's subject too, or the request gave up) and
            // the panel has opened.
            if (editor
                && (ui::viewWithTag(editor, ui::kLoadingIndicatorTag)
                    || delegate.editingFlow().services().session.segmentationsInFlight() > 0
                    || !editor->blurIntensitySlider()
                    || !editor->blurIntensitySlider()->isVisible()))
                return false;
            // With --auto-blur this is the goal. A vanished editor also counts as ready, since
            // there is nothing left to wait for and polling would otherwise go on without end.
            if (donesWanted == 0 || !editor)
                return true;
            ++donesPressed;
            editor->doneActionPerform();
            return false;
        }
        if (donesPressed < donesWanted) {
            // The cast gives null while another screen is on top, so the second Done waits for the
            // manual editor. With one Done wanted, this branch is skipped, as 1 is not less than
            // 1.
            if (auto* manual
                = qobject_cast<screens::SecondViewController*>(stack->topViewController())) {
                ++donesPressed;
                manual->shareActionPerform();
            }
            return false;
        }
        return true;
    };

    if (screenshotRun) {
        const QString file = parser.value(screenshotOption);
        const bool withKeys = parser.isSet(keysOption);
        const auto save = [&delegate, file, withKeys] {
            if (withKeys)
                shell::ShortcutHelp::toggle(delegate.window());
            // One more turn of the event loop, so the last changes are painted.
            QTimer::singleShot(0, [&delegate, file] {
                // The result of the save becomes the process's exit status, by way of exec() at
                // the end of main.
                const bool saved = delegate.window()->grab().save(file, "PNG");
                if (!saved)
                    std::fprintf(stderr, "mistlens: cannot write %s\n", qPrintable(file));
                QApplication::exit(saved ? 0 : 1);
            });
        };
        const auto shoot = [&delegate, save, ready] {
            // With --auto-blur, also wait for the editor's result.
            auto* wait = new QTimer(&delegate);
            QObject::connect(wait, &QTimer::timeout, &delegate, [wait, save, ready] {
                if (!ready())
                    return;
                // deleteLater(), because the timer is still emitting the signal this slot answers.
                wait->deleteLater();
                save();
            });
            // This first call to `ready` can already press a Done. Otherwise the flow is polled
            // every 50 ms; with nothing to wait for, the timer fires on the next turn of the event
            // loop.
            wait->start(ready() ? 0 : 50);
        };
        // The home screen as the user meets it: start-up settled, the loading overlay gone and
        // the photo given, if any, opened.
        screens::ViewController* home = delegate.firstView();
        // One flag for all copies of the lambda below, which is connected to three signals and
        // called once directly; it keeps the start of the shot to a single time.
        auto shot = std::make_shared<bool>(false);
        const bool withMenu = parser.isSet(menuOption);
        // The signals can come in different orders, so each one leads to a check of all
        // conditions, and the last to be met starts the shot.
        const auto shootWhenReady = [&delegate, home, shoot, shot, photoPending, withMenu] {
            if (*shot || *photoPending || !delegate.isLaunchSettled() || home->isLoadingShown())
                return;
            *shot = true;
            if (!withMenu) {
                shoot();
                return;
            }
            // Connected before the menu is asked to open, so its signal is not missed; the shot
            // then starts from that signal.
            QObject::connect(delegate.sideMenuContainer(), &shell::SideMenuContainer::menuDidShow,
                &delegate, shoot);
            delegate.navigationController()->showMenu();
        };
        QObject::connect(&delegate, &shell::AppDelegate::launchSettled, &app, shootWhenReady);
        QObject::connect(home, &screens::ViewController::loadingDismissed, &app, shootWhenReady);
        // Qt calls slots in the order they were connected. openPhotoGiven() connected to this
        // signal earlier, so the pending flag is already cleared when this check runs.
        QObject::connect(home, &screens::ViewController::imageLoaded, &app, shootWhenReady);
        // Covers the case where all the conditions hold already and none of the signals will come
        // again.
        shootWhenReady();
    }
    return QApplication::exec();
}
