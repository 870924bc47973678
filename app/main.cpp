// The desktop program: `mistlens [--device other|phone568|tablet] [--screenshot FILE]`.

#include "platform/qt/HttpRemoteConfig.h"
#include "platform/qt/QSettingsPreferences.h"
#include "platform/qt/RatingPrompt.h"
#include "platform/qt/ServiceSettings.h"
#include "platform/qt/StoreReview.h"
#include "platform/qt/WebPages.h"
#include "shell/AppDelegate.h"
#include "ui/DeviceProfile.h"
#include "ui/Fonts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// A screenshot needs no display: without one, draw off screen.
void chooseOffscreenForScreenshotWithoutDisplay(int argc, char** argv)
{
    bool screenshot = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--screenshot", 12) == 0)
            screenshot = true;
    if (screenshot && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

int main(int argc, char** argv)
{
    chooseOffscreenForScreenshotWithoutDisplay(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mistlens"));
    QApplication::setOrganizationName(QStringLiteral("Mistlens"));
    QApplication::setApplicationVersion(QStringLiteral(MISTLENS_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Blurs the background of a photo."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption deviceOption(QStringLiteral("device"),
        QStringLiteral("The main screen to show: %1 (default: the setting, else other).")
            .arg(ui::DeviceProfile::names().join(QStringLiteral(", "))),
        QStringLiteral("profile"));
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
        QStringLiteral("Write a PNG of the window to FILE once start-up has settled, then exit."),
        QStringLiteral("FILE"));
    parser.addOption(deviceOption);
    parser.addOption(screenshotOption);
    parser.process(app);

    platform_qt::QSettingsPreferences preferences;
    const QString deviceName = parser.isSet(deviceOption)
        ? parser.value(deviceOption)
        : platform_qt::settings::text(preferences, platform_qt::settings::kDeviceProfile);
    const auto device = ui::DeviceProfile::named(deviceName);
    if (!device) {
        std::fprintf(stderr, "mistlens: unknown device \"%s\"; use one of: %s\n",
            qPrintable(deviceName), qPrintable(ui::DeviceProfile::names().join(QStringLiteral(", "))));
        return 2;
    }
    ui::installFontStandIns();

    platform_qt::DesktopWebPageOpener webPages;
    platform_qt::HttpRemoteConfig remoteConfig(preferences);
    QWidget* window = nullptr;
    platform_qt::MessageBoxRatingPresenter presenter([&window] { return window; });
    platform_qt::RatingPrompt ratingPrompt(preferences, presenter, webPages,
        platform_qt::settings::address(preferences, platform_qt::settings::kAppPageUrl),
        QApplication::applicationVersion());
    platform_qt::PromptStoreReview storeReview(
        webPages, [&ratingPrompt] { return ratingPrompt.appPageAddress(); });

    shell::AppDelegate delegate(
        { preferences, remoteConfig, ratingPrompt, storeReview, webPages }, *device);
    delegate.application();
    window = delegate.window();

    if (parser.isSet(screenshotOption)) {
        const QString file = parser.value(screenshotOption);
        const auto shoot = [&delegate, file] {
            // One more turn of the event loop, so the last changes are painted.
            QTimer::singleShot(0, [&delegate, file] {
                const bool saved = delegate.window()->grab().save(file, "PNG");
                if (!saved)
                    std::fprintf(stderr, "mistlens: cannot write %s\n", qPrintable(file));
                QApplication::exit(saved ? 0 : 1);
            });
        };
        if (delegate.isLaunchSettled())
            shoot();
        else
            QObject::connect(&delegate, &shell::AppDelegate::launchSettled, &app, shoot);
    }
    return QApplication::exec();
}
