// The share screen on the offscreen platform: a fake photo library (and the real one in a
// folder of its own), a recording store review, the real rating prompt with a recording
// presenter, and a manual queue for the full-resolution render.

#include "engine/EditorManager.h"
#include "engine/ImageFile.h"
#include "engine/PhotoMetadata.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "platform/qt/DesktopPhotoLibrary.h"
#include "platform/qt/FakePhotoLibrary.h"
#include "platform/qt/Fakes.h"
#include "platform/qt/RatingPrompt.h"
#include "screens/AutoBlurViewController.h"
#include "screens/EditingFlow.h"
#include "screens/ImageView.h"
#include "screens/Notifications.h"
#include "screens/SecondViewController.h"
#include "screens/ShareViewController.h"
#include "shell/DEMONavigationController.h"
#include "support/Await.h"
#include "ui/QN_TabBar.h"
#include "ui/QN_TabBarItem.h"
#include "ui/ViewTag.h"

#include <opencv2/imgproc.hpp>

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <span>

using screens::ShareViewController;

namespace {

// Builds the picture most tests hand to the share screen: 390 wide and 292 high, a flat background
// with a bright disc in the middle. It is as wide as the window, so it is shown at scale 1 and a
// pixel check can be worked out by hand.
engine::Picture finishedPicture()
{
    // cv::Mat takes rows before columns, so 292 is the height. The channels run blue, green, red,
    // alpha, which gives the background a red of 160 against the disc's 240.
    cv::Mat pixels(292, 390, CV_8UC4, cv::Scalar(40, 90, 160, 255));
    cv::circle(pixels, { 195, 146 }, 60, cv::Scalar(220, 230, 240, 255), cv::FILLED);
    return engine::Picture(pixels);
}

// Shared by the display-size and the full-resolution output, so the saved bytes are a real JPEG
// that a test can decode and measure.
screens::JpegBytes encode(const engine::Picture& picture)
{
    return engine::encodeJpeg(picture, 95).value();
}

/// The services of one installation, and share screens pushed over a root screen.
struct Harness {
    // Declared before the stack because members are destroyed in reverse order: the screens on the
    // stack hold references to these services and have to go first.
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    platform_qt::FakePhotoLibrary fakeLibrary;
    // Points at the fake unless a test swaps in another library. push() dereferences it, so the
    // swap must come before the push, and the other library must outlive the harness.
    platform_qt::PhotoLibrary* library = &fakeLibrary;
    platform_qt::RecordingRatingPresenter presenter;
    platform_qt::RecordingWebPageOpener pages;
    // Takes references to the three members above it, so it has to stay declared after them.
    platform_qt::RatingPrompt ratingPrompt { preferences, presenter, pages, QUrl(),
        QStringLiteral("1.0") };
    platform_qt::RecordingStoreReview storeReview;
    QList<QUrl> opened;
    std::unique_ptr<shell::DEMONavigationController> stack;
    QWidget* root = new QWidget;
    int fullRenders = 0;
    // Read once in push(): setting it later has no effect on a screen that already exists.
    bool withFullResolution = false;
    ui::DeviceProfile device = *ui::DeviceProfile::named(u"other");

    Harness()
    {
        stack = std::make_unique<shell::DEMONavigationController>(root);
        stack->resize(390, 844);
        stack->show();
    }

    // Builds a share screen on the harness's services and puts it on top of the stack. It can be
    // called repeatedly, as the tests that leave and come back do. Set the library, device and
    // withFullResolution before calling it.
    ShareViewController* push()
    {
        screens::ShareOutput output;
        output.encode = [](const engine::Picture& picture) -> engine::Result<screens::JpegBytes> {
            return encode(picture);
        };
        // Without this the output has no full-resolution function at all, and Save falls back on
        // encode with the picture on display.
        if (withFullResolution)
            output.fullResolution =
                [this](
                    const std::function<bool()>& cancelled) -> engine::Result<screens::JpegBytes> {
                // Counted before the cancellation check, so a render that starts and finds itself
                // cancelled still shows up in the count.
                ++fullRenders;
                if (cancelled())
                    return engine::Result<screens::JpegBytes>::failure("cancelled");
                // 800 × 600 is unlike the 390 × 292 on display, so the size of a saved file tells
                // which of the two paths produced it.
                return encode(
                    engine::Picture(cv::Mat(600, 800, CV_8UC4, cv::Scalar(1, 2, 3, 255))));
            };
        // The last service in the list records each URL in place of opening it, which keeps
        // viewers, folders and mail programs out of the test run.
        auto* screen = new ShareViewController(finishedPicture(), QStringLiteral("blur_img.jpg"),
            { preferences, notifications, dispatcher, *library, ratingPrompt, storeReview,
                [this](const QUrl& url) { opened.append(url); } },
            std::move(output), device);
        stack->pushViewController(screen, false);
        return screen;
    }

    // Clicks the bar's item with the given tag; a tag no item carries clicks nothing. With wait
    // on, it returns once the bar has finished with the click, so the next tap counts as a new
    // one. tapTwice() turns the wait off to get two taps into one click's span.
    static void tap(ShareViewController* screen, int tag, bool wait = true)
    {
        ui::QN_TabBar* bar = screen->customTabBar();
        for (ui::QN_TabBarItem* item : bar->buttons())
            if (item->tag() == tag)
                QTest::mouseClick(item, Qt::LeftButton);
        if (wait)
            AWAIT_VERIFY(!bar->isItemClickInProgress());
    }

    /// Waits for the alert a save ends with and closes it; returns its title.
    static QString takeAlert(ShareViewController* screen)
    {
        // The alert may come after later events, so this runs the event loop while it waits. The
        // fallback text makes the caller's comparison fail readably where a null alert would
        // crash.
        if (!QTest::qWaitFor(
                [screen] { return screen->presentedAlert() != nullptr; }, test::kAwaitMs))
            return QStringLiteral("no alert");
        QMessageBox* alert = screen->presentedAlert();
        // Both texts are joined with a slash so that one comparison covers them, as in "Error/Blur
        // Image Saving Failed". They are read before done(), so nothing touches the alert after it
        // has closed.
        const QString text = alert->text() + QLatin1Char('/') + alert->informativeText();
        alert->done(QDialog::Rejected);
        return text;
    }
};

} // namespace

// Qt Test runs the private slots in order, and a slot ending in _data supplies the rows for its
// namesake. Services and screens are locals of the slot that needs them, so no preference or saved
// photo carries over to the next test.
class tst_ShareViewController : public QObject {
    Q_OBJECT
private slots:
    void showsTheFinishedPictureUnderItsBars()
    {
        Harness h;
        ShareViewController* screen = h.push();
        // The bar below starts at one and a half strip heights: 70 gives 105 here, and the
        // tablet's 75 in the next test gives 112.5, expected as 113.
        QCOMPARE(screen->topStrip()->height(), 70);
        QCOMPARE(screen->customTabBar()->geometry(), QRect(0, 105, 390, 60));
        QCOMPARE(ui::viewTag(screen->customTabBar()), ui::kBottomTabBarTag);
        QList<int> tags;
        for (ui::QN_TabBarItem* item : screen->customTabBar()->buttons())
            tags.append(item->tag());
        // Compares the order from left to right as well as the set of tags.
        QCOMPARE(tags, (QList<int> { 10000, 11, 12, 10001 }));
        // A short picture gets the whole screen, aspect-fit, and is visible.
        screens::ImageView* preview = screen->blurredImageView();
        QVERIFY(preview->isVisible());
        QCOMPARE(preview->geometry(), QRect(0, 0, 390, 844));
        QCOMPARE(preview->contentMode(), screens::ImageView::ContentMode::aspectFit);
        // A grab is measured in device pixels, hence the scaling of both coordinates. At scale 1
        // the 292 rows leave (844 - 292) / 2 = 276 above the picture, so screen row 422 is picture
        // row 146, the middle of the disc. Red 240 there shows that neither the background nor a
        // bar covers it.
        const QImage shot = screen->grab().toImage();
        QCOMPARE(
            shot.pixelColor(195 * shot.devicePixelRatio(), 422 * shot.devicePixelRatio()).red(),
            240);
    }

    void aResizedWindowLaysTheScreenOutAgain()
    {
        Harness h;
        // The profile is derived from the window here, unlike the harness's named one, and starts
        // as a phone's. The resize after the push then has to change the kind of layout as well as
        // its width.
        h.device = ui::DeviceProfile::forWindowSize({ 390, 844 });
        ShareViewController* screen = h.push();
        h.stack->resize(1000, 750);
        // The tablet's bars across the new width; Home at the strip's right end.
        QCOMPARE(screen->topStrip()->geometry(), QRect(0, 0, 1000, 75));
        QCOMPARE(screen->customTabBar()->geometry(), QRect(0, 113, 1000, 75));
        // Only direct children, so that buttons nested deeper in the strip do not disturb the
        // count or the index used below.
        const QList<QAbstractButton*> buttons
            = screen->topStrip()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(buttons.size(), 2);
        // The 60-pixel button ends at the right edge, 1000 - 60 = 940, and is centred in the
        // strip: (75 - 60) / 2 = 7.5, expected as 8.
        QCOMPARE(buttons[1]->geometry(), QRect(940, 8, 60, 60));
        QCOMPARE(screen->blurredImageView()->geometry(), QRect(0, 0, 1000, 750));
    }

    void saveTapsWithinATenthWriteOneCopyAndLaterTapsOneEach()
    {
        Harness h;
        ShareViewController* screen = h.push();
        // Both taps fall into one click's span and must give one copy. takeAlert() then closes the
        // alert, and the single tap after it has to add a second copy.
        tapTwice(screen);
        QCOMPARE(
            Harness::takeAlert(screen), QStringLiteral("Blur Image Saved/Saved To Photo Album"));
        QCOMPARE(h.fakeLibrary.saved.size(), 1);
        Harness::tap(screen, ShareViewController::kSaveTag);
        QCOMPARE(
            Harness::takeAlert(screen), QStringLiteral("Blur Image Saved/Saved To Photo Album"));
        QCOMPARE(h.fakeLibrary.saved.size(), 2);
        // The span is a view of the library's bytes and copies nothing. Decoding the second copy
        // shows that a later save still writes a whole picture at display size.
        const auto saved = engine::decodePicture(
            std::span(reinterpret_cast<const std::uint8_t*>(h.fakeLibrary.saved[1].constData()),
                std::size_t(h.fakeLibrary.saved[1].size())));
        QVERIFY(saved);
        QCOMPARE(saved->pixelSize(), cv::Size(390, 292));
    }

    void aFailedSaveShowsTheErrorAndTheScreenStaysUsable()
    {
        QTemporaryDir home;
        // An ordinary file occupies the path where the library wants its folder, so the folder
        // cannot be created and the save has to fail.
        const QString notAFolder = home.filePath(QStringLiteral("Pictures"));
        QFile file(notAFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Declared ahead of the harness so that it is destroyed after the screen that refers to
        // it.
        platform_qt::DesktopPhotoLibrary library(notAFolder);
        Harness h;
        h.library = &library;
        ShareViewController* screen = h.push();
        Harness::tap(screen, ShareViewController::kSaveTag);
        QCOMPARE(Harness::takeAlert(screen), QStringLiteral("Error/Blur Image Saving Failed"));
        // Usable: once the folder is there, Save works.
        QVERIFY(QFile::remove(notAFolder));
        // The test removes the blocking file but creates no folder: the library has to make it
        // during this save. The single file found there afterwards also shows that the failed
        // attempt left nothing behind.
        Harness::tap(screen, ShareViewController::kSaveTag);
        QCOMPARE(
            Harness::takeAlert(screen), QStringLiteral("Blur Image Saved/Saved To Photo Album"));
        QCOMPARE(QDir(notAFolder).entryList(QDir::Files).size(), 1);
    }

    void theRealLibraryNeverReplacesAPhoto()
    {
        QTemporaryDir pictures;
        platform_qt::DesktopPhotoLibrary library(pictures.path());
        // One fixed moment for all the saves makes their names collide. The first gets the plain
        // name, and the next two get " 2" and " 3" before the extension.
        const QDateTime now(QDate(2026, 12, 16), QTime(9, 41, 7));
        const QString first = pictures.filePath(QStringLiteral("Mistlens 2026-12-16 09.41.07.jpg"));
        QCOMPARE(library.saveImageNow("one", now).first, first);
        QCOMPARE(library.saveImageNow("two", now).first,
            pictures.filePath(QStringLiteral("Mistlens 2026-12-16 09.41.07 2.jpg")));
        QCOMPARE(library.saveImageNow("three", now).first,
            pictures.filePath(QStringLiteral("Mistlens 2026-12-16 09.41.07 3.jpg")));
        // Reads the first file back, because distinct names alone would not show that its contents
        // survived the later saves.
        QFile kept(first);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("one"));
        // Only the photos: no temporary file is left behind.
        QCOMPARE(QDir(pictures.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }

    void theFullResolutionRenderRunsInTheBackgroundWhenWanted()
    {
        // The full-resolution preference is left unset in this first half, and the render still
        // runs: an unset preference counts as wanted.
        Harness h;
        h.withFullResolution = true;
        ShareViewController* screen = h.push();
        Harness::tap(screen, ShareViewController::kSaveTag);
        QVERIFY(screen->isBusy());
        QVERIFY(ui::viewWithTag(screen, ui::kLoadingIndicatorTag));
        // The manual dispatcher holds the job until drainAll(), which gives the test a stable
        // moment to check the busy state and the loading indicator.
        QCOMPARE(h.dispatcher.pendingGlobal(), std::size_t(1));
        h.dispatcher.drainAll();
        QCOMPARE(
            Harness::takeAlert(screen), QStringLiteral("Blur Image Saved/Saved To Photo Album"));
        QVERIFY(!ui::viewWithTag(screen, ui::kLoadingIndicatorTag));
        // value(0) yields empty bytes when nothing was saved, where an index would run out of
        // range. The reference keeps that returned temporary alive to the end of the test.
        const QByteArray& saved = h.fakeLibrary.saved.value(0);
        const auto picture = engine::decodePicture(std::span(
            reinterpret_cast<const std::uint8_t*>(saved.constData()), std::size_t(saved.size())));
        QCOMPARE(picture->pixelSize(), cv::Size(800, 600));
        // Off: the display-size picture, with no render.
        h.preferences.setBool(false, platform::keys::kSaveFullResolution);
        Harness::tap(screen, ShareViewController::kSaveTag);
        QCOMPARE(
            Harness::takeAlert(screen), QStringLiteral("Blur Image Saved/Saved To Photo Album"));
        QCOMPARE(h.fullRenders, 1);
    }

    void leavingCancelsARenderUnderWay()
    {
        Harness h;
        h.withFullResolution = true;
        ShareViewController* screen = h.push();
        Harness::tap(screen, ShareViewController::kSaveTag);
        QCOMPARE(h.dispatcher.pendingGlobal(), std::size_t(1));
        // The render is still queued when the screen goes. From here on the test must not use the
        // screen pointer.
        h.stack->popViewControllerAnimated(false);
        AWAIT_COMPARE(h.stack->viewControllers().size(), 1);
        // Deferred deletions wait for an event loop, so they are flushed by hand. The screen is
        // then gone before the queued render starts, the case that matters here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        h.dispatcher.drainAll();
        // The job did run, but cancelled() answered true, so it returned a failure and nothing
        // reached the library.
        QCOMPARE(h.fullRenders, 1);
        QVERIFY(h.fakeLibrary.saved.isEmpty());
    }

    void theReviewIsRequestedOncePerInstallationWhenSwitchedOn_data()
    {
        QTest::addColumn<int>("modeCount");
        QTest::addColumn<int>("requests");
        QTest::newRow("switched off") << 0 << 0;
        QTest::newRow("switched on") << 1 << 1;
    }
    void theReviewIsRequestedOncePerInstallationWhenSwitchedOn()
    {
        QFETCH(int, modeCount);
        QFETCH(int, requests);
        Harness h;
        h.preferences.setInteger(modeCount, platform::keys::kRateUsModeCount);
        // Three visits rather than one, to show that the count stops at 1. Each push is allowed to
        // finish before its screen is popped.
        for (int visit = 0; visit < 3; ++visit) {
            h.push();
            AWAIT_VERIFY(!h.stack->isTransitioning());
            h.stack->popViewControllerAnimated(false);
        }
        QCOMPARE(h.storeReview.scenes.size(), requests);
        // The stored value matches the number of requests: 1 once the review has been asked for, 0
        // when the switch is off.
        QCOMPARE(h.preferences.integerForKey(platform::keys::kRateUsValue), requests);
    }

    void homeAndBackPostTheRefreshAndLeave()
    {
        Harness h;
        int refreshes = 0;
        platform::ScopedObserver observer(h.notifications, screens::kRefreshAdViewNotification,
            [&refreshes](const platform::Notification&) { ++refreshes; });
        // With this placeholder the stack is three deep, which tells the two buttons apart: Back
        // leaves 2 screens, Home leaves 1.
        h.stack->pushViewController(new QWidget, false); // the manual editor's place
        ShareViewController* screen = h.push();
        QTest::mouseClick(screen->backButton(), Qt::LeftButton);
        // Checked without waiting, so the notification has to go out during the click itself; only
        // the change to the stack is awaited.
        QCOMPARE(refreshes, 1);
        AWAIT_COMPARE(h.stack->viewControllers().size(), 2);
        screen = h.push();
        QTest::mouseClick(screen->homeButton(), Qt::LeftButton);
        QCOMPARE(refreshes, 2);
        AWAIT_COMPARE(h.stack->viewControllers().size(), 1);
        QCOMPARE(h.stack->topViewController(), h.root);
    }

    void everyShareActionIsReachable()
    {
        Harness h;
        ShareViewController* screen = h.push();
        Harness::tap(screen, ShareViewController::kShareTag);
        AWAIT_VERIFY(screen->sharePanel() && screen->sharePanel()->isVisible());
        QCOMPARE(screen->sharePanel()->actions().size(), 5);
        screen->sharePanel()->actions().first()->trigger();
        const QImage copied = QApplication::clipboard()->image();
        QCOMPARE(copied.size(), QSize(390, 292));
        // The disc's values 220, 230, 240 are stored blue first, so the clipboard must show red
        // 240. Swapped channels would give 220.
        QCOMPARE(copied.pixelColor(195, 146), QColor(240, 230, 220));
        screen->openInViewer();
        screen->showInFileManager();
        screen->attachToEmail();
        // One URL for each of the three calls, in call order: the picture file, the folder that
        // holds it, and a mail draft whose query names the same file.
        QCOMPARE(h.opened.size(), 3);
        QVERIFY(h.opened[0].isLocalFile() && QFileInfo::exists(h.opened[0].toLocalFile()));
        QCOMPARE(h.opened[1].toLocalFile(), QFileInfo(h.opened[0].toLocalFile()).absolutePath());
        QCOMPARE(h.opened[2].scheme(), QStringLiteral("mailto"));
        QVERIFY(h.opened[2].query().contains(h.opened[0].toLocalFile()));
    }

    void theFlowSavesThePhotoWithItsMetadata_data()
    {
        QTest::addColumn<bool>("fullResolution");
        QTest::addColumn<QSize>("size");
        // The phone photo is 1020 × 1360 upright; the editors work on it at most 1024 a side.
        QTest::newRow("full resolution") << true << QSize(1020, 1360);
        // The width is brought to the 390 of the screen and the height follows: 1360 × 390 / 1020
        // = 520.
        QTest::newRow("as the editor shows it") << false << QSize(390, 520);
    }
    // Takes a photo through the whole chain: the auto editor puts it in the session, the manual
    // editor works on the session's picture, and the share screen saves the manual canvas's
    // snapshot. The fake library's bytes are then checked for size, orientation and metadata.
    void theFlowSavesThePhotoWithItsMetadata()
    {
        QFETCH(bool, fullResolution);
        QFETCH(QSize, size);
        Harness h;
        h.preferences.setBool(fullResolution, platform::keys::kSaveFullResolution);
        h.preferences.setFloat(10, platform::keys::kBlurIntensity);
        engine::EditorManager session({ h.preferences, h.notifications, h.dispatcher });
        const std::filesystem::path file
            = std::filesystem::path(TEST_DATA_DIR) / "metadata/iphone4s_orientation_6.jpg";
        const auto photo = engine::loadPicture(file);
        QVERIFY(photo);
        const screens::EditingFlow flow(
            { session, h.preferences, h.notifications, h.dispatcher, h.fakeLibrary, h.ratingPrompt,
                h.storeReview, screens::NoScreenSaverInhibitor::shared() },
            *ui::DeviceProfile::named(u"other"));
        std::unique_ptr<QWidget> autoBlur(
            flow.autoBlurEditor(photo.value(), engine::PhotoMetadata::read(file)));
        // Has to follow the creation of the auto editor, which is what gives the new session its
        // input picture.
        const engine::Picture working = *session.inputImage();
        std::unique_ptr<screens::SecondViewController> manual(flow.manualEditor(working, working));
        // The share screen receives a bare pointer to the manual editor, which stays owned by this
        // test and alive throughout the save.
        ShareViewController* screen
            = flow.shareScreen(manual->canvas().takeSnapshot(), QString(), manual.get());
        h.stack->pushViewController(screen, false);

        Harness::tap(screen, ShareViewController::kSaveTag);
        h.dispatcher.drainAll();
        QCOMPARE(
            Harness::takeAlert(screen), QStringLiteral("Blur Image Saved/Saved To Photo Album"));
        const QByteArray& saved = h.fakeLibrary.saved.value(0);
        const std::span bytes(
            reinterpret_cast<const std::uint8_t*>(saved.constData()), std::size_t(saved.size()));
        const auto picture = engine::decodePicture(bytes);
        QVERIFY(picture);
        QCOMPARE(picture->pixelSize(), cv::Size(size.width(), size.height()));
        // The saved pixels are already upright, so the tag must say 1 as well. Keeping the
        // source's 6 would make viewers turn the picture a second time.
        QCOMPARE(picture->orientation(), engine::Orientation::up);
        const engine::PhotoMetadata metadata = engine::PhotoMetadata::read(bytes);
        QCOMPARE(metadata.text("Exif.Image.Model").value_or(""), std::string("iPhone 4S"));
        QCOMPARE(metadata.text("Exif.Photo.DateTimeOriginal").value_or(""),
            std::string("2012:08:26 15:53:03"));
        QCOMPARE(metadata.text("Exif.Image.Orientation").value_or(""), std::string("1"));
    }

private:
    // The first tap does not wait, so the second arrives while the bar is still handling it; the
    // second then waits for the bar to settle. It sits outside the slots section, so Qt Test does
    // not run it as a test.
    static void tapTwice(ShareViewController* screen)
    {
        Harness::tap(screen, ShareViewController::kSaveTag, false);
        Harness::tap(screen, ShareViewController::kSaveTag);
    }
};

QTEST_MAIN(tst_ShareViewController)
#include "tst_ShareViewController.moc"
