/*
 * Launches the app shell inside the test process on a set of test services, then checks the
 * window, menu, rating prompt, remote switch, file drops and shortcuts that result. The launch
 * tests follow one order: build Services, store any preferences in it, build an AppDelegate on it,
 * then call application(), which performs the launch. Services is declared first and so outlives
 * the delegate that uses it. Qt Test runs a slot once per row of the matching _data slot. The
 * current device profile is shared by the whole process, so it carries over between tests unless
 * it is reset.
 */
#include "platform/Log.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "platform/qt/FakePhotoLibrary.h"
#include "platform/qt/Fakes.h"
#include "platform/qt/HttpRemoteConfig.h"
#include "platform/qt/RatingPrompt.h"
#include "platform/qt/ServiceSettings.h"
#include "screens/AutoBlurViewController.h"
#include "screens/ViewController.h"
#include "shell/AppDelegate.h"
#include "shell/DEMOMenuViewController.h"
#include "shell/DEMONavigationController.h"
#include "shell/RemoteConfigCycle.h"
#include "shell/ShortcutHelp.h"
#include "shell/SideMenuContainer.h"
#include "support/AppServices.h"
#include "support/Await.h"
#include "support/IsolatedProgram.h"
#include "support/LoopbackHttpServer.h"

#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using platform::keys::kRateUsModeCount;
using shell::AppDelegate;

namespace {

using Services = test::AppServices;

// The result of named() is dereferenced without a check, so pass only names it knows, such as
// "other", "phone568", "tablet" or "window".
ui::DeviceProfile profile(const QString& name)
{
    return *ui::DeviceProfile::named(name);
}

} // namespace

class tst_AppDelegate : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row. A launch changes the current
    // profile, so without this reset a tablet row would leave its profile behind for the next
    // test.
    void cleanup() { ui::DeviceProfile::setCurrent(profile(QStringLiteral("other"))); }

    void launchBuildsTheFrame_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("menuWidth");
        // The menu leaves a margin at the right: 390 − 340 = 50 and 320 − 270 = 50 on the phones,
        // but 834 − 534 = 300 on the tablet.
        QTest::newRow("other") << "other" << QSize(390, 844) << 340;
        QTest::newRow("568-point phone") << "phone568" << QSize(320, 568) << 270;
        QTest::newRow("tablet") << "tablet" << QSize(834, 1194) << 534;
    }
    void launchBuildsTheFrame()
    {
        QFETCH(QString, device);
        QFETCH(QSize, screen);
        QFETCH(int, menuWidth);
        Services services;
        AppDelegate delegate(services.app(), profile(device));
        // This call does the launch. The window, container and controllers read below are its
        // result, so a failure here has to end the test.
        QVERIFY(delegate.application());
        QCOMPARE(ui::DeviceProfile::current(), profile(device));

        // One window of the main screen's size, shown, filled by the side-menu container.
        QWidget* window = delegate.window();
        QVERIFY(window && window->isWindow());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), screen);
        shell::SideMenuContainer* container = delegate.sideMenuContainer();
        QCOMPARE(container->window(), window);
        QCOMPARE(container->geometry(), window->rect());

        // Content: the navigation stack rooted at the home screen; menu: the side menu.
        QCOMPARE(container->contentViewController(), delegate.navigationController());
        // QCOMPARE needs the same type on both sides, hence the cast to QWidget*. Comparing whole
        // lists also proves that nothing but the home screen is on the stack.
        QCOMPARE(delegate.navigationController()->viewControllers(),
            QList<QWidget*> { static_cast<QWidget*>(delegate.firstView()) });
        QCOMPARE(container->menuViewController(), delegate.menuViewController());
        QVERIFY(delegate.firstView()->isVisible());

        // The container as the app configures it.
        QCOMPARE(container->blurRadius, 5.0);
        QCOMPARE(container->blurTintColor, QColor::fromRgbF(0.7f, 0.7f, 0.7f, 0.8f));
        QCOMPARE(container->backgroundFadeAmount, 0.3);
        QCOMPARE(container->animationDurationMs, 350);

        // The menu starts hidden; the stack's showMenu opens it at the device's width.
        QVERIFY(!container->isMenuShown());
        QVERIFY(!delegate.menuViewController()->isVisible());
        // The spy is connected before showMenu() so that the signal is counted even if it comes
        // during the call.
        QSignalSpy shown(container, &shell::SideMenuContainer::menuDidShow);
        delegate.navigationController()->showMenu();
        AWAIT_COMPARE(shown.size(), 1);
        QWidget* menu = delegate.menuViewController();
        // The menu's corner is mapped into window coordinates because its own geometry is relative
        // to its parent. Measured after menuDidShow, it must touch the left edge and fill the full
        // height.
        QCOMPARE(QRect(menu->mapTo(window, QPoint(0, 0)), menu->size()),
            QRect(0, 0, menuWidth, screen.height()));
    }

    void theFirstWindowFitsTheScreen_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("window");
        // The tablet's 834×1194 frame at 90 % of the available height.
        QTest::newRow("full HD") << QSize(1920, 1050) << QSize(660, 945);
        // 90 % of 738 is 664.2, cut to 664; the width follows the frame's shape, 664 × 834 / 1194
        // = 463.8, cut to 463.
        QTest::newRow("laptop") << QSize(1366, 738) << QSize(463, 664);
        // Here the width is the limit: 90 % of the height would need a window far wider than 500.
        // The full 500 is used, and 500 × 1194 / 834 = 715.8 gives a height of 715.
        QTest::newRow("narrow and tall") << QSize(500, 2000) << QSize(500, 715);
        // 90 % of 400 is 360, which is below the minimum, so 320×568 wins even though it is taller
        // than the available area.
        QTest::newRow("tiny: the smallest window") << QSize(800, 400) << QSize(320, 568);
    }
    void theFirstWindowFitsTheScreen()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, window);
        // The size is worked out by a static function from the available area alone, so no
        // services or launch are needed.
        QCOMPARE(AppDelegate::defaultWindowSize(available), window);
    }

    // Resizes one running app through three device classes, then closes it and launches a second
    // delegate on the same services to see that the last size comes back.
    void theResizableWindowLaysTheScreensOutForItsSize()
    {
        Services services;
        // Declared outside the inner block because the size must survive the first delegate, which
        // is destroyed at the end of that block before the second one is built.
        QSize left;
        {
            AppDelegate delegate(services.app(), profile(QStringLiteral("window")));
            QVERIFY(delegate.application());
            QWidget* window = delegate.window();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QCOMPARE(window->minimumSize(), QSize(320, 568));
            QVERIFY(window->maximumSize().width() > 2000);
            // The menu width is the window width less the class's margin: 1000 − 300 = 700 for the
            // tablet, 320 − 50 = 270 and 500 − 50 = 450 for the phones. The sizes go down to the
            // minimum and up again, so both shrinking and growing are covered.
            for (const auto& [size, deviceClass, menuWidth] :
                { std::tuple { QSize(1000, 750), ui::DeviceClass::tablet, 700 },
                    { QSize(320, 568), ui::DeviceClass::phone568, 270 },
                    { QSize(500, 900), ui::DeviceClass::other, 450 } }) {
                window->resize(size);
                // Nothing waits between resize() and these checks. The profile and the layout
                // therefore have to be updated while the resize event is handled, not later from
                // the event loop.
                QCOMPARE(ui::DeviceProfile::current().deviceClass, deviceClass);
                QCOMPARE(delegate.navigationController()->size(), size);
                // Home: the Start pill centred near the foot, the logo in the middle.
                const QRect start = delegate.firstView()->startButton()->geometry();
                // One pixel of slack is needed because QRect::center() rounds: a 100-wide button
                // placed at 200 in a 500-wide window spans 200 to 299, so its centre reads 249,
                // not 250.
                QVERIFY(qAbs(start.center().x() - size.width() / 2) <= 1);
                QVERIFY(start.bottom() < size.height() && start.top() > size.height() / 2);
                // The menu opens at the class's margin from the right.
                shell::SideMenuContainer* container = delegate.sideMenuContainer();
                // New spies are made for each size, so a count of 1 refers to this opening or
                // closing alone.
                QSignalSpy shown(container, &shell::SideMenuContainer::menuDidShow);
                delegate.navigationController()->showMenu();
                AWAIT_COMPARE(shown.size(), 1);
                QCOMPARE(delegate.menuViewController()->size(), QSize(menuWidth, size.height()));
                QSignalSpy hidden(container, &shell::SideMenuContainer::menuDidHide);
                // The menu is closed again, and the closing awaited, so that the next size starts
                // from the hidden state.
                container->hideMenuViewController();
                AWAIT_COMPARE(hidden.size(), 1);
            }
            window->resize(640, 700);
            // The size is read back rather than assumed to be 640×700, since the window system may
            // adjust a request. The relaunch is compared with what the window really had.
            left = window->size();
            window->close(); // remembers the size and place
        }
        AppDelegate again(services.app(), profile(QStringLiteral("window")));
        QVERIFY(again.application());
        QCOMPARE(again.window()->size(), left);
        // The device class is worked out again from the restored size, so the profile and the
        // window agree from the start.
        QCOMPARE(again.device(), ui::DeviceProfile::forWindowSize(left));
    }

    void launchConfiguresTheRatingPromptWithoutCountingALaunch()
    {
        Services services;
        // The id must be stored before application() runs, because the launch is what passes it to
        // the prompt.
        services.preferences.setObject(std::string("987654"), platform_qt::settings::kAppStoreId);
        AppDelegate delegate(services.app(), profile(QStringLiteral("other")));
        QVERIFY(delegate.application());
        const platform_qt::RatingPrompt& prompt = services.ratingPrompt;
        QCOMPARE(prompt.appId(), QStringLiteral("987654"));
        QCOMPARE(prompt.daysUntilPrompt(), 1.0);
        QCOMPARE(prompt.usesUntilPrompt(), 2);
        QCOMPARE(prompt.significantEventsUntilPrompt(), 2);
        QCOMPARE(prompt.timeBeforeReminding(), 2.0);
        QVERIFY(!prompt.debug());
        // Launches are reported by the share screen, not by the launch itself.
        QCOMPARE(services.preferences.integerForKey(platform_qt::RatingPrompt::kUseCountKey), 0LL);
        QCOMPARE(services.presenter.shown, 0);
    }

    // The launch starts the remote switch; whatever the network does, launch succeeds and the
    // store ends with the right switch.
    void launchRunsTheRemoteSwitch_data()
    {
        QTest::addColumn<QString>(
            "network"); // "answer", "closed" (nothing listens), "none" (no address)
        // A value of -1 means that nothing is stored, which stands for a first launch; 0 and 1 are
        // real switch values.
        QTest::addColumn<long long>("storedBefore");
        QTest::addColumn<long long>("expected");
        // The stored 0 has to be replaced by the service's 1. In the rows without an answer a
        // stored 1 survives, and a missing value becomes 0.
        QTest::newRow("the service says 1") << "answer" << 0LL << 1LL;
        QTest::newRow("no network, first launch") << "closed" << -1LL << 0LL;
        QTest::newRow("no network keeps the stored switch") << "closed" << 1LL << 1LL;
        QTest::newRow("no address set") << "none" << 1LL << 1LL;
    }
    void launchRunsTheRemoteSwitch()
    {
        QFETCH(QString, network);
        QFETCH(long long, storedBefore);
        QFETCH(long long, expected);
        Services services;
        if (storedBefore >= 0)
            services.preferences.setInteger(storedBefore, kRateUsModeCount);
        // The server is built for every row, though only "answer" uses its address. Being declared
        // before the delegate, it is destroyed after it and can answer for the delegate's whole
        // life.
        LoopbackHttpServer server;
        // The service sends the switch as the JSON string "1", while the preferences must end up
        // with the integer 1.
        server.setAnswer(QStringLiteral("/config"), { 200, R"({"rateus_panel": "1"})", {} });
        const QUrl address = network == QLatin1String("answer") ? server.url()
            : network == QLatin1String("closed") ? LoopbackHttpServer::closedPortUrl()
                                                 : QUrl();
        // For "none" the setting is left out altogether, so the launch has to cope with a missing
        // address rather than an empty one.
        if (!address.isEmpty())
            services.preferences.setObject(
                address.toString().toStdString(), platform_qt::settings::kRemoteConfigUrl);
        QStringList lines;
        // Installed before the launch so that its first messages are caught. The text arrives as a
        // view, and fromUtf8() copies it so the lines stay valid afterwards. The lambda refers to
        // lines, which must therefore be declared before the sink.
        platform::ScopedLogSink sink([&lines](platform::LogTag, std::string_view text) {
            lines << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        });

        AppDelegate delegate(services.app(), profile(QStringLiteral("other")));
        // The spy must exist before application(), because without a network the launch may settle
        // very quickly.
        QSignalSpy settled(&delegate, &AppDelegate::launchSettled);
        QVERIFY(delegate.application());
        // The spare controller took the shared service and started its cycle.
        QCOMPARE(delegate.viewControllerc()->remoteConfig(), &services.remoteConfig);
        AWAIT_COMPARE(settled.size(), 1);
        QVERIFY(delegate.isLaunchSettled());
        QCOMPARE(services.preferences.integerForKey(kRateUsModeCount), expected);
        // The result is checked in two places: the stored preference and the count held by the
        // controller that ran the cycle.
        QCOMPARE(delegate.viewControllerc()->rateUsRemoteCount(), expected);
        if (network == QLatin1String("answer"))
            QVERIFY(server.requestCount() >= 2); // the launch's cycle and the home screen's
        else
            QVERIFY(!lines.filter(QStringLiteral("Config not fetched")).isEmpty());
    }

    // A file dropped on the window, from the home screen or from an editor: a photo opens in a
    // new auto-blur editor on the home screen; anything else gives the home screen's error alert.
    void droppedFileOpensInTheEditor_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("fromEditor");
        QTest::addColumn<bool>("opens");
        const QString photo = QStringLiteral(TEST_DATA_DIR "/photo_1024x768.jpg");
        QTest::newRow("photo on the home screen") << photo << false << true;
        QTest::newRow("photo on an editor") << photo << true << true;
        QTest::newRow("text file") << QStringLiteral(TEST_DATA_DIR "/CREDITS.md") << false << false;
    }
    void droppedFileOpensInTheEditor()
    {
        QFETCH(QString, file);
        QFETCH(bool, fromEditor);
        QFETCH(bool, opens);
        Services services;
        AppDelegate delegate(services.app(), profile(QStringLiteral("other")));
        QVERIFY(delegate.application());
        QWidget* window = delegate.window();
        shell::DEMONavigationController* stack = delegate.navigationController();
        // The home screen at the root is not an editor, hence the minus one.
        const auto editorsShown = [stack] { return stack->viewControllers().size() - 1; };
        // Plays a drag and a drop straight into the window. A refused drag ends it, as no drop
        // would follow. The events only point to the mime data, which is fine on the stack because
        // sendEvent() returns after the event has been handled.
        const auto drop = [window](const QString& path) {
            QMimeData data;
            data.setUrls({ QUrl::fromLocalFile(path) });
            const QPoint centre = window->rect().center();
            QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window, &enter);
            if (!enter.isAccepted())
                return false;
            QDropEvent dropped(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window, &dropped);
            return dropped.isAccepted();
        };
        // QPointer turns null when the first editor is deleted. A plain pointer could by chance
        // equal the new editor's address and make the comparison below fail.
        QPointer<QWidget> firstEditor;
        if (fromEditor) {
            QVERIFY(drop(file));
            // The push must be finished before the second drop, otherwise that drop would meet a
            // stack still in transition.
            AWAIT_VERIFY(editorsShown() == 1 && !stack->isTransitioning());
            firstEditor = stack->topViewController();
        }
        // The text file's drop is accepted too: the window takes the file first, and the refusal
        // shows up afterwards as an alert.
        QVERIFY(drop(file));
        if (opens) {
            // The new editor replaces the one shown, over the home screen.
            AWAIT_VERIFY(editorsShown() == 1 && !stack->isTransitioning()
                && qobject_cast<screens::AutoBlurViewController*>(stack->topViewController())
                && stack->topViewController() != firstEditor);
            QVERIFY(!delegate.firstView()->presentedAlert());
        } else {
            AWAIT_VERIFY(delegate.firstView()->presentedAlert());
            QCOMPARE(editorsShown(), 0);
        }
    }

    // F1, Ctrl+O and Ctrl+Q from the window, as the keyboard help lists them.
    void windowShortcutsDoWhatTheHelpSays()
    {
        Services services;
        // Photo access is granted before the launch so that Ctrl+O can go straight to the picker.
        services.photoLibrary.setStatus(platform_qt::PHAuthorizationStatus::authorized);
        AppDelegate delegate(services.app(), profile(QStringLiteral("other")));
        QVERIFY(delegate.application());
        QWidget* window = delegate.window();
        // Qt delivers window shortcuts only to the active window, so the key presses below would
        // be lost without this wait.
        QVERIFY(QTest::qWaitForWindowActive(window));
        AWAIT_VERIFY(delegate.isLaunchSettled());

        QTest::keyClick(window, Qt::Key_F1);
        QVERIFY(shell::ShortcutHelp::shownOver(window));
        QCOMPARE(shell::ShortcutHelp::shownOver(window)->geometry(), window->rect());
        // F1 works as a toggle, so the second press closes the help. Opening is checked at once,
        // while closing is awaited.
        QTest::keyClick(window, Qt::Key_F1);
        AWAIT_VERIFY(!shell::ShortcutHelp::shownOver(window));
        QTest::keyClick(window, Qt::Key_F1);
        // Escape is sent to the help itself, which covers the window, and not to the window
        // underneath.
        QTest::keyClick(shell::ShortcutHelp::shownOver(window), Qt::Key_Escape);
        AWAIT_VERIFY(!shell::ShortcutHelp::shownOver(window));

        QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
        AWAIT_VERIFY(services.photoLibrary.presentedPicker());
        services.photoLibrary.presentedPicker()->cancel();

        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!window->isVisible());
    }

    // The program itself, as `./run --device … --screenshot FILE` starts it.
    void programWritesAScreenshotOfTheWindow_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("exitCode");
        // The default device is checked with the home screen's own screenshot test.
        QTest::newRow("568-point phone") << "phone568" << QSize(320, 568) << 0;
        QTest::newRow("tablet") << "tablet" << QSize(834, 1194) << 0;
        // An unknown device must stop the program with code 2 before it writes a file. Loading the
        // missing file gives a null image, whose size is 0×0.
        QTest::newRow("unknown device") << "watch" << QSize(0, 0) << 2;
    }
    void programWritesAScreenshotOfTheWindow()
    {
        QFETCH(QString, device);
        QFETCH(QSize, size);
        QFETCH(int, exitCode);
        // The program gets a temporary directory as its home, and the screenshot goes there too,
        // so both are removed when the test ends.
        QTemporaryDir home;
        const QString shot = home.filePath(QStringLiteral("shot.png"));
        QProcess program;
        QVERIFY(test::runIsolated(program, QStringLiteral(MISTLENS_PROGRAM),
            { QStringLiteral("--device"), device, QStringLiteral("--screenshot"), shot }, home));
        // Checked first because exitCode() has no meaning after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QImage image(shot);
        QCOMPARE(image.size(), size);
        if (!image.isNull()) {
            // The drawn screen, not an empty window of one colour.
            const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
            bool varied = false;
            // Every fourth pixel in both directions is compared with the top-left one, and both
            // loops stop at the first difference. At 320×568 that is at most 80 × 142 = 11360
            // samples.
            for (int y = 0; y < rgb.height() && !varied; y += 4)
                for (int x = 0; x < rgb.width() && !varied; x += 4)
                    varied = rgb.pixel(x, y) != rgb.pixel(0, 0);
            QVERIFY(varied);
        }
    }
};

// Supplies main() with a QApplication. The .moc include after it is needed because a Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(tst_AppDelegate)
#include "tst_AppDelegate.moc"
