// The home screen and its photo intake, on real widgets with a fake photo library whose answers
// come on a thread of their own, as the real library's do.

#include "engine/Picture.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "platform/qt/FakePhotoLibrary.h"
#include "platform/qt/Fakes.h"
#include "platform/qt/HttpRemoteConfig.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/RatingPrompt.h"
#include "screens/ActivityIndicatorView.h"
#include "screens/AutoBlurViewController.h"
#include "screens/Notifications.h"
#include "screens/PhotoIntake.h"
#include "screens/RemoteSwitch.h"
#include "screens/ViewController.h"
#include "shell/AppDelegate.h"
#include "shell/DEMONavigationController.h"
#include "shell/SideMenuContainer.h"
#include "support/Await.h"
#include "ui/ViewTag.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <thread>

using platform_qt::PHAuthorizationStatus;
using screens::ViewController;

// Lets the two types travel through QVariant, which addColumn and QFETCH rely on. The macro has to
// stand at global scope, ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(ui::DeviceProfile)
Q_DECLARE_METATYPE(platform_qt::PHAuthorizationStatus)

namespace {

const QString kDataDir = QStringLiteral(TEST_DATA_DIR);

// Stands in for the remote switch and notes what the home screen asks of it, without any network.
// accessStatus() reads the fetch count to check that one Start fetches the configuration once.
class RecordingRemoteSwitch final : public screens::RemoteSwitch {
public:
    void remoteConfigurationSetUp() override { ++setUps; }
    void fetchConfig() override { ++fetches; }
    void setRateUsRemoteCount(long long count) override { rateUsRemoteCount = count; }
    void observeApplicationState() override { observing = true; }
    int setUps = 0;
    int fetches = 0;
    // Starts at -1 so that a count of 0 that was really set can be told from none set.
    long long rateUsRemoteCount = -1;
    bool observing = false;
};

/// The home screen at the root of a real navigation stack, in a window of the device's size.
struct Home {
    // The window's size is fixed so that the layout gives the stack exactly the device's screen
    // size. The window is shown at once, because the tests check visibility and send clicks.
    explicit Home(ui::DeviceProfile device = {})
    {
        window.setFixedSize(device.mainScreenSize);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new ViewController(
            { preferences, notifications, dispatcher, library, remote }, device);
        navigation = new shell::DEMONavigationController(screen);
        layout->addWidget(navigation);
        window.show();
    }

    /// Lets the main-queue jobs already sent, and those they send in turn, run.
    void settle(int rounds = 3)
    {
        for (int i = 0; i < rounds; ++i) {
            // The flag is shared because the job may run after a wait that timed out; a local
            // variable would be gone by then.
            const auto ran = std::make_shared<bool>(false);
            dispatcher.asyncMain([ran] { *ran = true; });
            AWAIT_VERIFY(*ran);
        }
    }
    /// Start, once the library has answered every request it was asked.
    void start()
    {
        // With the permission memo set no request is made, so the two counts already agree and
        // settle() alone brings up the picker.
        screen->startAction();
        AWAIT_COMPARE(library.answered(), library.requests());
        settle();
    }
    platform_qt::FakePhotoPicker* picker() const { return library.presentedPicker(); }
    // Null while something other than an auto-blur editor is on top, so waiting for a non-null
    // result is waiting for the push.
    screens::AutoBlurViewController* pushedEditor() const
    {
        return qobject_cast<screens::AutoBlurViewController*>(navigation->topViewController());
    }
    // The remembered permission: 1 once a Start has led to the picker, 0 before that.
    long long memo() const
    {
        return preferences.integerForKey(platform::keys::kPhotoLibraryPermission);
    }

    // Services first: they outlive the screen.
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform_qt::QtDispatcher dispatcher;
    platform_qt::FakePhotoLibrary library;
    RecordingRemoteSwitch remote;
    // Declared after the services so that it is destroyed before them, and the navigation stack
    // and home screen with it as its children.
    QWidget window;
    // This pointer and the next do not own their widgets, which belong to the window's widget
    // tree.
    ViewController* screen = nullptr;
    shell::DEMONavigationController* navigation = nullptr;
};

// Finds the one message box on show anywhere below the window, skipping hidden ones. Two at once
// also give null, so a test that expects an alert fails when a second is stacked on the first.
QMessageBox* visibleAlert(const QWidget* window)
{
    QMessageBox* shown = nullptr;
    for (QMessageBox* box : window->findChildren<QMessageBox*>())
        if (box->isVisible()) {
            if (shown)
                return nullptr; // never two at once
            shown = box;
        }
    return shown;
}

// Looks a button up by its exact text, since the order of buttons in a message box differs between
// platforms. No match gives null.
QAbstractButton* buttonTitled(QMessageBox* alert, const QString& title)
{
    for (QAbstractButton* button : alert->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

} // namespace

// Runs the home screen against a real dispatcher and real events, so results are awaited or
// settled and not drained by hand. The tests about picking preset the permission memo to reach the
// picker without an access request; those about access leave it unset.
class tst_ViewController : public QObject {
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void startUpOverlayAndMenu();
    void accessStatus_data();
    void accessStatus();
    void deniedAlertActions_data();
    void deniedAlertActions();
    void memoSkipsTheRequest();
    void pickedPicture();
    void failedPick_data();
    void failedPick();
    void cancelledPick();
    void twoDeliveriesPushOneEditor();
    void refreshNotificationReArmsTheIntake();
};

// The start button takes 0.6 of the width and a twelfth of the height on phones: 320 × 568 gives
// 192 and 47.3, so 47. The tablet takes half and a fourteenth: 834 × 1194 gives 417 and 85.3, so
// 85.
void tst_ViewController::layout_data()
{
    QTest::addColumn<ui::DeviceProfile>("device");
    QTest::addColumn<int>("logoSide");
    QTest::addColumn<QSize>("startSize");
    QTest::addColumn<int>("titleSize");
    QTest::newRow("phone 568") << ui::DeviceProfile { ui::DeviceClass::phone568, { 320, 568 } }
                               << 170 << QSize(192, 47) << 25;
    QTest::newRow("phone 667") << ui::DeviceProfile { ui::DeviceClass::other, { 375, 667 } } << 220
                               << QSize(225, 56) << 30;
    // Has the width of the first row but another device class: the logo stays at 170 while the
    // title is 30 and not 25.
    QTest::newRow("phone 480") << ui::DeviceProfile { ui::DeviceClass::other, { 320, 480 } } << 170
                               << QSize(192, 40) << 30;
    QTest::newRow("tablet") << ui::DeviceProfile { ui::DeviceClass::tablet, { 834, 1194 } } << 320
                            << QSize(417, 85) << 40;
}

void tst_ViewController::layout()
{
    QFETCH(ui::DeviceProfile, device);
    QFETCH(int, logoSide);
    QFETCH(QSize, startSize);
    QFETCH(int, titleSize);
    Home home(device);
    const int w = device.mainScreenSize.width();
    const int h = device.mainScreenSize.height();

    QAbstractButton* logo = home.screen->logoButton();
    QCOMPARE(logo->size(), QSize(logoSide, logoSide));
    // QRect::center() rounds down for even sizes: a side of 170 gives 84, and the added point
    // makes it 85, the true middle. The logo lies inside the background view, so the point is
    // mapped to the screen first.
    QCOMPARE(logo->mapTo(home.screen, logo->rect().center() + QPoint(1, 1)), QPoint(w / 2, h / 2));
    QVERIFY(home.screen->bgImageView()->isAncestorOf(logo));

    QAbstractButton* start = home.screen->startButton();
    QCOMPARE(start->size(), startSize);
    QCOMPARE(start->text(), QStringLiteral("Start"));
    QCOMPARE(start->font().pixelSize(), titleSize);
    QCOMPARE(start->font().family(), QStringLiteral("Gilroy-Medium"));
    const QPointF startCentre = QRectF(start->geometry()).center();
    // The button's centre lies 1.2 button heights above the bottom edge. At 667 high that is 667 -
    // 1.2 × 55.6 = 600.3; the tolerance of one pixel absorbs the rounding of height and position.
    QVERIFY(qAbs(startCentre.y() - (h - 1.2 * h / (device.isTablet() ? 14.0 : 12.0))) <= 1);
    // Half a pixel is allowed because the margins can be odd: the tablet's 834 - 417 leaves 417,
    // or 208.5 on each side.
    QVERIFY(qAbs(startCentre.x() - w / 2.0) <= 0.5);

    QCOMPARE(home.screen->menuButton()->geometry(), QRect(20, 10, 35, 35));
    QCOMPARE(home.screen->topBar()->geometry(), QRect(0, 0, w, 50));
}

// The overlay covers the screen, menu button included, for its first 3 seconds; then Start
// shows and works, and the menu button opens the side menu. The whole app frame, as launched.
void tst_ViewController::startUpOverlayAndMenu()
{
    // The services are declared ahead of the delegate that refers to them, so they are destroyed
    // after it.
    platform::InMemoryPreferences preferences;
    platform_qt::RecordingWebPageOpener pages;
    platform_qt::RecordingStoreReview review;
    platform_qt::RecordingRatingPresenter presenter;
    platform_qt::HttpRemoteConfig remoteConfig(preferences);
    platform_qt::RatingPrompt prompt(preferences, presenter, pages, QUrl(), QStringLiteral("1"));
    platform_qt::FakePhotoLibrary library;
    // Access is granted in advance so that Start leads to the picker without an alert in the way.
    library.setStatus(PHAuthorizationStatus::authorized);
    const ui::DeviceProfile device;
    shell::AppDelegate delegate(
        { preferences, remoteConfig, prompt, review, pages, &library }, device);
    QVERIFY(delegate.application());
    ViewController* home = delegate.firstView();
    QCOMPARE(delegate.navigationController()->topViewController(), home);

    // At load: Start hidden under the overlay, which takes the clicks meant for the menu.
    QVERIFY(home->isLoadingShown());
    QVERIFY(!home->startButton()->isVisible());
    QCOMPARE(home->bgView()->geometry(), home->rect());
    screens::ActivityIndicatorView* dots = home->activityIndicatorView();
    QVERIFY(dots && dots->isAnimating());
    QCOMPARE(dots->size(), QSize(100, 69));
    const QPointF dotsCentre = QRectF(dots->geometry()).center();
    // The default profile is 390 × 844, which puts the dots at 195 across and 844 × 7 / 8 = 738.5
    // down.
    QVERIFY(qAbs(dotsCentre.x() - 195) <= 0.5 && qAbs(dotsCentre.y() - 844 * 7 / 8.0) <= 0.5);
    const QPoint menuCentre = home->menuButton()->mapTo(home, home->menuButton()->rect().center());
    // childAt() returns the topmost child at a point. Finding the overlay at the menu button's
    // centre shows that it lies above the button, which the click that follows confirms by opening
    // nothing.
    QCOMPARE(home->childAt(menuCentre), static_cast<QWidget*>(home->bgView()));
    QTest::mouseClick(home, Qt::LeftButton, {}, menuCentre);
    QVERIFY(!delegate.sideMenuContainer()->isMenuShown());

    // After 3 seconds: the overlay and its indicator are gone, Start shows.
    QSignalSpy dismissed(home, &ViewController::loadingDismissed);
    // The spy has to be in place before the overlay goes, or the signal would be missed. The
    // overlay's time has been running since launch, so its full length plus the usual waiting time
    // is an ample limit.
    QTRY_COMPARE_WITH_TIMEOUT(
        dismissed.size(), 1, ViewController::kLoadingOverlayMs + test::kAwaitMs);
    QVERIFY(!home->isLoadingShown());
    QVERIFY(!home->activityIndicatorView());
    QVERIFY(home->startButton()->isVisible());

    QTest::mouseClick(home->startButton(), Qt::LeftButton);
    AWAIT_VERIFY(library.presentedPicker());
    // The picker fills the window, so it has to be closed before the menu button underneath can be
    // tried.
    library.presentedPicker()->cancel();
    AWAIT_VERIFY(!library.presentedPicker());

    QTest::mouseClick(home->menuButton(), Qt::LeftButton);
    AWAIT_VERIFY(delegate.sideMenuContainer()->isMenuShown());
}

// "answers" lists the replies to successive access requests; when it is empty the current status
// is the reply. Only an undetermined first reply leads to a second request, and only an outright
// denial at the first one brings up the settings alert.
void tst_ViewController::accessStatus_data()
{
    QTest::addColumn<PHAuthorizationStatus>("current");
    QTest::addColumn<QList<PHAuthorizationStatus>>("answers");
    QTest::addColumn<bool>("picker");
    QTest::addColumn<bool>("settingsAlert");
    QTest::addColumn<int>("requests");

    using S = PHAuthorizationStatus;
    QTest::newRow("authorized") << S::authorized << QList<S> {} << true << false << 1;
    // Limited access asks for the picker twice (the answer and the check after the request).
    QTest::newRow("limited") << S::limited << QList<S> {} << true << false << 1;
    QTest::newRow("not determined, then authorized")
        << S::notDetermined << QList<S> { S::notDetermined, S::authorized } << true << false << 2;
    QTest::newRow("not determined, then limited")
        << S::notDetermined << QList<S> { S::notDetermined, S::limited } << true << false << 2;
    // A denial given in reply to the second request ends quietly: neither picker nor alert.
    QTest::newRow("not determined, then denied")
        << S::notDetermined << QList<S> { S::notDetermined, S::denied } << false << false << 2;
    QTest::newRow("restricted") << S::restricted << QList<S> {} << false << false << 1;
    QTest::newRow("denied") << S::denied << QList<S> {} << false << true << 1;
}

// Sets the library's replies, presses Start once and checks each effect: requests, configuration
// fetch, picker, memo and alert.
void tst_ViewController::accessStatus()
{
    QFETCH(PHAuthorizationStatus, current);
    QFETCH(QList<PHAuthorizationStatus>, answers);
    QFETCH(bool, picker);
    QFETCH(bool, settingsAlert);
    QFETCH(int, requests);
    Home home;
    home.library.setStatus(current);
    home.library.setAnswers(answers);

    home.start();

    QCOMPARE(home.library.requests(), requests);
    QCOMPARE(home.remote.fetches, 1);
    // Exactly one picker even for limited access, where it is asked for twice. The memo on the
    // next line is written only when access led to the picker.
    QCOMPARE(home.library.presentations(), picker ? 1 : 0);
    QCOMPARE(home.memo(), picker ? 1 : 0);
    if (picker) {
        const platform_qt::PHPickerConfiguration& configuration = home.picker()->configuration();
        QCOMPARE(configuration.selectionLimit, 1);
        QVERIFY(configuration.filter.contains(QStringLiteral("*.jpg")));
        QVERIFY(configuration.filter.contains(QStringLiteral("*.png")));
        // The picker covers the whole window, the home screen's own bars included.
        QCOMPARE(home.picker()->view()->geometry(), home.window.rect());
    }
    QMessageBox* alert = visibleAlert(&home.window);
    QCOMPARE(alert != nullptr, settingsAlert);
    QCOMPARE(home.navigation->viewControllers().size(), 1);
}

void tst_ViewController::deniedAlertActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("settingsOpened");
    QTest::newRow("Cancel") << QStringLiteral("Cancel") << 0;
    QTest::newRow("Change Settings") << QStringLiteral("Change Settings") << 1;
}

// Closes the denial alert by either button, then presses Start twice more to show that a denial is
// not remembered and that alerts do not pile up.
void tst_ViewController::deniedAlertActions()
{
    QFETCH(QString, action);
    QFETCH(int, settingsOpened);
    Home home;
    home.library.setStatus(PHAuthorizationStatus::denied);

    home.start();
    QMessageBox* alert = visibleAlert(&home.window);
    QVERIFY(alert);
    QVERIFY(!screens::photoLibraryUsageDescription().isEmpty());
    QCOMPARE(alert->text(), screens::photoLibraryUsageDescription());
    QCOMPARE(alert->informativeText(),
        QStringLiteral("To give permissions tap on 'Change Settings' button"));
    QCOMPARE(alert->buttons().size(), 2);
    // The role, not the text, tells the message box which button means dismissal and which
    // acceptance, and it decides how the platform orders them.
    QCOMPARE(
        alert->buttonRole(buttonTitled(alert, QStringLiteral("Cancel"))), QMessageBox::RejectRole);
    QCOMPARE(alert->buttonRole(buttonTitled(alert, QStringLiteral("Change Settings"))),
        QMessageBox::AcceptRole);

    QTest::mouseClick(buttonTitled(alert, action), Qt::LeftButton);
    AWAIT_VERIFY(!visibleAlert(&home.window));
    QCOMPARE(home.library.settingsOpened, settingsOpened);
    // Neither button may set the memo; if it were set, the next Start would skip the access
    // request and open the picker.
    QCOMPARE(home.memo(), 0);

    // Still denied: a later Start asks again and shows the alert again, once.
    home.start();
    QCOMPARE(home.library.requests(), 2);
    QVERIFY(visibleAlert(&home.window));
    // Pressed while the previous alert is still on show. Because visibleAlert() gives null for
    // two, the check after it proves that there is still just one.
    home.start();
    QVERIFY(visibleAlert(&home.window));
    QCOMPARE(home.library.presentations(), 0);
}

void tst_ViewController::memoSkipsTheRequest()
{
    Home home;
    home.library.setStatus(PHAuthorizationStatus::authorized);
    // This first Start is what writes the memo, through the ordinary request and grant, and not by
    // presetting the preference.
    home.start();
    QCOMPARE(home.library.requests(), 1);
    home.picker()->cancel();
    AWAIT_VERIFY(!home.picker());

    // The memo stands even once access is withdrawn: straight to the picker, no request.
    home.library.setStatus(PHAuthorizationStatus::denied);
    // The status is now denied, so a new request would bring up the alert and no picker. The
    // request count staying at 1 shows that it was not consulted.
    home.start();
    QCOMPARE(home.library.requests(), 1);
    QVERIFY(home.picker());
    QVERIFY(!visibleAlert(&home.window));
}

// Follows one picture from the picker to the editor, past an EXIF orientation that swaps width and
// height.
void tst_ViewController::pickedPicture()
{
    Home home;
    home.preferences.setInteger(1, platform::keys::kPhotoLibraryPermission);
    home.start();
    platform_qt::FakePhotoPicker* picker = home.picker();
    QVERIFY(picker);

    // Right-top (EXIF 6) photo stored 120 × 180: handed on with its tag, and the editor works on
    // it upright.
    picker->pick({ { kDataDir + QStringLiteral("/orientation/orientation_6.jpg") } });
    // Looked up straight after pick(), before the event loop runs again: the indicator has to be
    // up while the photo is still loading.
    QWidget* indicator = ui::viewWithTag(picker->view(), ui::kLoadingIndicatorTag);
    QVERIFY(indicator && indicator->isVisible());

    AWAIT_VERIFY(home.pushedEditor());
    screens::AutoBlurViewController* editor = home.pushedEditor();
    QCOMPARE(home.screen->autoBlurViewController(), editor);
    // cv::Size is width first, so the stored 120 × 180 has become 180 × 120, and the orientation
    // is "up" because the turn is now in the pixels.
    QCOMPARE(editor->originalImage().pixelSize(), cv::Size(180, 120));
    QCOMPARE(editor->originalImage().orientation(), engine::Orientation::up);
    // The flag stays raised for as long as the editor is open; the refresh notification lowers it.
    QVERIFY(home.screen->imageSending());
    QVERIFY(!home.picker());
    QVERIFY(!visibleAlert(&home.window));
}

// Each row names a file in the test's temporary folder. "gone.jpg" is never written there, so it
// stands for a photo deleted after it was listed.
void tst_ViewController::failedPick_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("because"); // a part of the message
    QTest::newRow("gone") << QStringLiteral("gone.jpg") << QStringLiteral("Image not found");
    QTest::newRow("truncated") << QStringLiteral("truncated.jpg")
                               << QStringLiteral("\"truncated.jpg\" cannot be opened:");
    QTest::newRow("not an image") << QStringLiteral("notes.png")
                                  << QStringLiteral("\"notes.png\" cannot be opened:");
    QTest::newRow("too large") << QStringLiteral("huge_header.png") << QStringLiteral("too large");
}

// The picker closes with its indicator, then the alert says why; nothing else changes, and the
// home screen takes the next pick.
void tst_ViewController::failedPick()
{
    QFETCH(QString, file);
    QFETCH(QString, because);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile photo(kDataDir + QStringLiteral("/photo_1024x768.jpg"));
    QVERIFY(photo.open(QIODevice::ReadOnly));
    const QByteArray jpeg = photo.readAll();
    // QVERIFY inside the lambda returns from the lambda alone: it records the failure, but the
    // test body carries on.
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile out(dir.filePath(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    // The first third keeps the JPEG's header, so the file is recognised as a picture and fails
    // only when its image data runs out.
    write(QStringLiteral("truncated.jpg"), jpeg.left(jpeg.size() / 3));
    write(QStringLiteral("notes.png"), QByteArray("these are notes, not a picture\n"));
    QVERIFY(QFile::copy(kDataDir + QStringLiteral("/formats/huge_header.png"),
        dir.filePath(QStringLiteral("huge_header.png"))));

    Home home;
    home.preferences.setInteger(1, platform::keys::kPhotoLibraryPermission);
    home.start();
    // A QPointer turns null when its widget is deleted, which lets the test wait for the picker's
    // view to be destroyed and not merely hidden.
    QPointer<QWidget> pickerView = home.picker()->view();
    home.picker()->pick({ { dir.filePath(file) } });

    AWAIT_VERIFY(visibleAlert(&home.window));
    const QPointer<QMessageBox> alert = visibleAlert(&home.window);
    QVERIFY(!home.picker());
    AWAIT_VERIFY(!pickerView);
    QVERIFY(alert);
    // Searches every top-level widget, because an indicator left behind need not be in the home
    // window.
    for (QWidget* top : QApplication::topLevelWidgets())
        QVERIFY(!ui::viewWithTag(top, ui::kLoadingIndicatorTag));
    QCOMPARE(alert->text(), QStringLiteral("Error!"));
    QVERIFY2(alert->informativeText().contains(because), qPrintable(alert->informativeText()));
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));
    QCOMPARE(home.navigation->viewControllers().size(), 1);
    // A failed pick must leave the flag down and hold no editor, or the next pick could not get
    // through.
    QVERIFY(!home.screen->imageSending());
    QVERIFY(!home.screen->autoBlurViewController());

    QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
    AWAIT_VERIFY(!visibleAlert(&home.window));
    // The memo is still set, so this goes straight to a new picker; a good photo then has to reach
    // the editor despite the earlier failure.
    home.start();
    QVERIFY(home.picker());
    home.picker()->pick({ { kDataDir + QStringLiteral("/photo_1024x768.jpg") } });
    AWAIT_VERIFY(home.pushedEditor());
}

void tst_ViewController::cancelledPick()
{
    Home home;
    home.preferences.setInteger(1, platform::keys::kPhotoLibraryPermission);
    home.start();
    home.picker()->cancel();
    AWAIT_VERIFY(!home.picker());
    // Gives a late job the chance to push an editor or show an alert before the checks that
    // neither happened.
    home.settle();
    QCOMPARE(home.navigation->viewControllers().size(), 1);
    QVERIFY(!home.screen->imageSending());
    QVERIFY(!visibleAlert(&home.window));
}

void tst_ViewController::twoDeliveriesPushOneEditor()
{
    Home home;
    home.preferences.setInteger(1, platform::keys::kPhotoLibraryPermission);
    home.start();
    const QString photo = kDataDir + QStringLiteral("/photo_1024x768.jpg");
    // The pointer is kept because both picks go to the same picker, one right after the other,
    // before any event is handled. Both deliveries are then under way together.
    platform_qt::FakePhotoPicker* picker = home.picker();
    picker->pick({ { photo } });
    picker->pick({ { photo } });

    // The first pushes and raises the flag; the second pushes nothing and lowers it.
    AWAIT_COMPARE(home.navigation->viewControllers().size(), 2);
    AWAIT_VERIFY(!home.screen->imageSending());
    // The home screen's own reference is empty, yet the first editor is still open on the stack,
    // as the count of 2 below confirms.
    AWAIT_VERIFY(!home.screen->autoBlurViewController()); // the second editor is let go
    // Waits a few more rounds, since a second push that came late would otherwise go unnoticed.
    home.settle();
    QCOMPARE(home.navigation->viewControllers().size(), 2);
    QCOMPARE(home.library.presentations(), 1);
}

void tst_ViewController::refreshNotificationReArmsTheIntake()
{
    Home home;
    home.preferences.setInteger(1, platform::keys::kPhotoLibraryPermission);
    // Preset to true so that the change to false can be seen.
    home.preferences.setBool(true, platform::keys::kPickedImageNumber);
    const QString photo = kDataDir + QStringLiteral("/photo_1024x768.jpg");
    home.start();
    home.picker()->pick({ { photo } });
    AWAIT_VERIFY(home.pushedEditor());
    QVERIFY(home.screen->imageSending());

    // Back on the pushed screen posts the notification: the flag is down, the key written NO.
    home.pushedEditor()->backActionPerform();
    // Checked without waiting: posted on the main thread, the notification takes effect before the
    // back action returns.
    QVERIFY(!home.screen->imageSending());
    // Reading an absent key as a bool also gives false. Asking for the stored object first shows
    // that false was really written and the key not just removed.
    QVERIFY(std::holds_alternative<bool>(
        home.preferences.objectForKey(platform::keys::kPickedImageNumber)));
    QVERIFY(!home.preferences.boolForKey(platform::keys::kPickedImageNumber));
    AWAIT_COMPARE(home.navigation->viewControllers().size(), 1);

    // The next pick goes through again.
    home.start();
    // A second editor on the stack proves that the lowered flag lets a new pick through, and it
    // raises the flag again for the last check.
    home.picker()->pick({ { photo } });
    AWAIT_COMPARE(home.navigation->viewControllers().size(), 2);
    QVERIFY(home.screen->imageSending());

    // Posted from another thread it still lands on the main thread.
    std::thread([&home] { home.notifications.post(screens::kRefreshAdViewNotification); }).join();
    // join() returns once the post is made, but lowering the flag is passed on to the main thread,
    // so it has to be awaited here, unlike after the back action.
    AWAIT_VERIFY(!home.screen->imageSending());
}

QTEST_MAIN(tst_ViewController)
#include "tst_ViewController.moc"
