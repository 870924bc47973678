// The auto-blur editor with the real session, the real segmentation model and real photos, on
// the offscreen platform. Bars are tapped with the mouse. The session's queues are the test's:
// a segmentation runs, and its result arrives, only when the test says so.

#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "screens/AutoBlurViewController.h"
#include "screens/TouchHold.h"
#include "screens/ZoomableImageView.h"
#include "shell/DEMONavigationController.h"
#include "support/Await.h"
#include "support/IntensitySlider.h"
#include "ui/ImageBridge.h"
#include "ui/ProgressHUD.h"
#include "ui/QN_TabBar.h"
#include "ui/QN_TabBarItem.h"
#include "ui/Slider.h"
#include "ui/ViewTag.h"

#include <opencv2/imgproc.hpp>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QtMath>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <optional>

using screens::AutoBlurViewController;

namespace {

std::filesystem::path fixture(const char* name)
{
    return std::filesystem::path(TEST_DATA_DIR) / name;
}

engine::Picture loadFixture(const char* name)
{
    const auto loaded = engine::loadPicture(fixture(name));
    if (!loaded)
        qFatal("cannot load the fixture %s: %s", name, loaded.error().c_str());
    return loaded.value();
}

/// The photo of a person every processing test uses.
engine::Picture personPhoto()
{
    return loadFixture("segmentation/coco_000000000370.jpg");
}

engine::Picture solidPicture(int width, int height)
{
    return engine::Picture(cv::Mat(height, width, CV_8UC4, cv::Scalar(90, 120, 150, 255)));
}

bool samePixels(const engine::Picture& a, const engine::Picture& b)
{
    return !a.empty() && a.pixelSize() == b.pixelSize() && a.pixels().type() == b.pixels().type()
        && cv::norm(a.pixels(), b.pixels(), cv::NORM_INF) == 0;
}

/// Differs clearly: a re-render, not JPEG noise.
bool clearlyDifferent(const engine::Picture& a, const engine::Picture& b)
{
    if (a.empty() || b.empty() || a.pixelSize() != b.pixelSize())
        return true;
    return cv::norm(a.pixels(), b.pixels(), cv::NORM_L1) / double(a.pixels().total()) > 1.0;
}

class RecordingScreenSaver final : public screens::ScreenSaverInhibitor {
public:
    void inhibit() override
    {
        inhibited_ = true;
        ++inhibitions;
    }
    void uninhibit() override { inhibited_ = false; }
    bool isInhibited() const override { return inhibited_; }
    int inhibitions = 0;

private:
    bool inhibited_ = false;
};

/// What a finger on the picture does after it was pressed.
enum class Finger { HeldStill, Trembles, Moves, Pinches, Lifts };

/// In segmentation/coco_000000000165.jpg, a person on each side.
const cv::Point2f kLeftPerson(110, 320);
const cv::Point2f kRightPerson(530, 320);

/// A hold the test completes itself: longer than any test runs.
constexpr int kLongerThanAnyTest = 3600 * 1000;

/// A session of its own whose queues the test serves, the screen inside a navigation stack, and a
/// count of the results the session posted.
struct Harness {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager session { { preferences, notifications, dispatcher } };
    RecordingScreenSaver screenSaver;
    int results = 0;
    platform::ScopedObserver counter { notifications, engine::kGetBlurredImageNotification,
        [this](const platform::Notification&) { ++results; } };
    std::unique_ptr<shell::DEMONavigationController> stack;
    AutoBlurViewController* screen = nullptr;

    explicit Harness(const engine::Picture& photo,
        ui::DeviceProfile device = *ui::DeviceProfile::named(u"other"))
    {
        preferences.setObject(
            std::string(MISTLENS_MODEL_PATH), platform::keys::kSegmentationModelPath);
        stack = std::make_unique<shell::DEMONavigationController>(new QWidget);
        stack->resize(device.mainScreenSize);
        screen = new AutoBlurViewController(
            photo, { session, preferences, notifications, screenSaver }, device);
        stack->pushViewController(screen, false);
        stack->show();
    }

    QWidget* indicator() const { return ui::viewWithTag(screen, ui::kLoadingIndicatorTag); }

    /// Taps a bar item with the mouse and waits for the bar to have told the screen. Reset
    /// replaces the bottom bar and deletes the old one later: the bar is followed by a guarded
    /// pointer.
    void tap(int itemTag, bool wait = true)
    {
        const QPointer<ui::QN_TabBar> bar = itemTag == AutoBlurViewController::kBackTag
                || itemTag == AutoBlurViewController::kDoneTag
            ? screen->topBar()
            : screen->customTabBar();
        ui::QN_TabBarItem* item = nullptr;
        for (ui::QN_TabBarItem* candidate : bar->buttons())
            if (candidate->tag() == itemTag)
                item = candidate;
        QVERIFY(item);
        QTest::mouseClick(item, Qt::LeftButton);
        if (wait)
            AWAIT_VERIFY(!bar || !bar->isItemClickInProgress());
    }

    /// Filters, then the strip button with `tag` once the strip has opened.
    void tapEffect(int tag)
    {
        tap(AutoBlurViewController::kFiltersTag);
        QAbstractButton* button = screen->effectButtons().value(tag + 1);
        QVERIFY(button);
        AWAIT_VERIFY(button->isVisible()); // once the strip's animation has ended
        QTest::mouseClick(button, Qt::LeftButton);
    }

    /// Runs the one segmentation the session sent to its global queue, then its completion on
    /// the main queue: the result is on the screen when this returns.
    void finishSegmentation()
    {
        QCOMPARE(dispatcher.pendingGlobal(), std::size_t(1));
        dispatcher.drainAll();
        QVERIFY(screen->segamentaionDone());
    }

    void drag(float value) { test::drag(*screen, value); }
    void slide(float value) { test::slide(*screen, value); }

    /// Where `inPicture` (pixels of the session picture) shows on the picture view.
    QPoint inView(cv::Point2f inPicture) const
    {
        const cv::Size picture = screen->originalImage().pixelSize();
        const QSize view = screen->autoBlurView()->size();
        return QPoint(qRound(inPicture.x / picture.width * view.width()),
            qRound(inPicture.y / picture.height * view.height()));
    }

    /// Whether the session's mask holds `inPicture` as subject.
    bool isSubjectAt(cv::Point2f inPicture) const
    {
        return session.maskImage()->pixels().at<cv::Vec4b>(cv::Point(inPicture))[1] > 128;
    }

    /// A pick of the person on the right under way: "Applying" until the one request it sent
    /// has made that person the subject and the picture, showing `before` until then, shows it.
    /// `resultsBefore` composites had arrived before the pick.
    void expectPickOfTheRightPerson(int resultsBefore, const engine::Picture& before)
    {
        auto* hud = qobject_cast<ui::ProgressHUD*>(indicator());
        QVERIFY(hud);
        QCOMPARE(hud->labelText(), QStringLiteral("Applying"));
        QCOMPARE(dispatcher.pendingGlobal(), std::size_t(1));
        dispatcher.drainAll();
        QVERIFY(!indicator());
        QCOMPARE(results, resultsBefore + 1);
        QVERIFY(isSubjectAt(kRightPerson));
        QVERIFY(clearlyDifferent(screen->shownImage(), before));
    }

    /// The picture view's size in device pixels.
    QSize viewPixels() const
    {
        const screens::ZoomableImageView* view = screen->autoBlurView();
        const QSizeF pixels = QSizeF(view->size()) * view->devicePixelRatioF();
        return QSize(qCeil(pixels.width()), qCeil(pixels.height()));
    }
};

} // namespace

class tst_AutoBlurViewController : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(std::filesystem::is_regular_file(MISTLENS_MODEL_PATH),
            "the segmentation model is missing: run ./test, or tools/model/fetch_model.sh "
            "resources/model/DeepLabV3.onnx");
    }

    void firstAutoBlurShowsApplyingUntilTheResult()
    {
        Harness h(personPhoto());
        h.tap(AutoBlurViewController::kAutoBlurTag);
        auto* hud = qobject_cast<ui::ProgressHUD*>(h.indicator());
        QVERIFY(hud);
        QCOMPARE(hud->labelText(), QStringLiteral("Applying"));
        QVERIFY(h.screenSaver.isInhibited());
        QCOMPARE(h.session.filterName(), std::string("CIGaussianBlur"));
        QCOMPARE(h.session.segmentationsInFlight(), 1);

        h.finishSegmentation();
        QVERIFY(!h.indicator());
        QVERIFY2(!h.screenSaver.isInhibited(), "the display stays awake after the result");
        QVERIFY(clearlyDifferent(h.screen->shownImage(), h.screen->originalImage()));
        QCOMPARE(h.screen->autoBlurView()->image().size(),
            QSize(h.screen->shownImage().pixelSize().width,
                h.screen->shownImage().pixelSize().height));
        // The panel opens on the bar, above the indicator's reach.
        AWAIT_COMPARE(
            h.screen->blurSliderBackGround()->geometry(), QRect(0, 844 - 60 - 80, 390, 80));
        AWAIT_VERIFY(h.screen->blurIntensitySlider()->isVisible());

        // A second AutoBlur renders before the bar's call returns: no indicator, no segmentation.
        const int before = h.results;
        const engine::Picture first = h.screen->shownImage();
        h.slide(40);
        h.tap(AutoBlurViewController::kAutoBlurTag);
        QCOMPARE(h.results, before + 2); // the slider's render, then AutoBlur's
        QVERIFY(!h.indicator());
        QCOMPARE(h.session.segmentationsInFlight(), 0);
        QCOMPARE(h.dispatcher.pendingGlobal(), std::size_t(0));
        QCOMPARE(h.screenSaver.inhibitions, 1);
        QVERIFY(clearlyDifferent(h.screen->shownImage(), first));
    }

    void effectTapBeforeAutoBlurSegmentsWithThatEffect_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("effect");
        QTest::newRow("gaussian") << 0 << "CIGaussianBlur";
        QTest::newRow("pixellate") << 6 << "CIPixellate";
        QTest::newRow("dot screen") << 11 << "CIDotScreen";
    }
    void effectTapBeforeAutoBlurSegmentsWithThatEffect()
    {
        QFETCH(int, tag);
        QFETCH(QString, effect);
        Harness h(personPhoto());
        h.tapEffect(tag);
        QCOMPARE(QString::fromStdString(h.session.filterName()), effect);
        QVERIFY(h.indicator());
        // The panel sits above the strip, which stays.
        AWAIT_COMPARE(
            h.screen->blurSliderBackGround()->geometry(), QRect(0, 844 - 60 - 80 - 60, 390, 80));
        QVERIFY(h.screen->effectsScrollView()->isVisible());
        QCOMPARE(h.screen->effectsScrollView()->geometry(), QRect(0, 844 - 60 - 60, 390, 60));

        h.finishSegmentation();
        QVERIFY(!h.indicator());
        QVERIFY(clearlyDifferent(h.screen->shownImage(), h.screen->originalImage()));
    }

    void percentageLabelFollowsTheSlider_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0f << "0 %";
        QTest::newRow("17.9") << 17.9f << "35 %";
        QTest::newRow("50") << 50.0f << "100 %";
    }
    void percentageLabelFollowsTheSlider()
    {
        QFETCH(float, value);
        QFETCH(QString, text);
        Harness h(solidPicture(400, 300));
        QCOMPARE(h.screen->intensitypercent()->text(), QStringLiteral("10 %"));
        h.slide(value);
        QCOMPARE(h.screen->intensitypercent()->text(), text);
        QCOMPARE(h.preferences.floatForKey(platform::keys::kBlurIntensity), value);
        const ui::Slider* slider = h.screen->blurIntensitySlider();
        const qreal thumbCentre = slider->x() + slider->thumbRect().center().x();
        QVERIFY(qAbs(QRectF(h.screen->intensitypercent()->geometry()).center().x() - thumbCentre)
            <= 0.5);
    }

    void resetShowsTheOriginalAndKeepsTheEffect()
    {
        Harness h(personPhoto());
        h.tapEffect(6); // CIPixellate
        h.finishSegmentation();
        h.slide(40);
        const QPointer<ui::QN_TabBar> oldBar = h.screen->customTabBar();

        h.tap(AutoBlurViewController::kResetTag);
        AWAIT_VERIFY(!oldBar); // discarded once its own call had returned
        QVERIFY(samePixels(h.screen->shownImage(), h.screen->originalImage()));
        QCOMPARE(h.screen->intensitypercent()->text(), QStringLiteral("10 %"));
        QCOMPARE(h.preferences.floatForKey(platform::keys::kBlurIntensity), 5.0f);
        QVERIFY(h.screen->customTabBar());
        QVERIFY(!h.screen->customTabBar()->curSelectedItem());
        QVERIFY(!h.screen->effectsScrollView()->isVisible());
        QCOMPARE(ui::viewWithTag(h.screen, ui::kBottomTabBarTag), h.screen->customTabBar());

        const int before = h.results;
        h.tap(AutoBlurViewController::kAutoBlurTag);
        QCOMPARE(h.results, before + 1);
        QVERIFY(!h.indicator());
        QCOMPARE(h.dispatcher.pendingGlobal(), std::size_t(0));
        QCOMPARE(h.session.filterName(), std::string("CIPixellate"));
        QVERIFY(clearlyDifferent(h.screen->shownImage(), h.screen->originalImage()));
    }

    void doneHandsOnTheNormalisedPicture_data()
    {
        QTest::addColumn<bool>("afterOriginalSample");
        QTest::newRow("before any processing") << false;
        QTest::newRow("after the original-picture sample") << true;
    }
    void doneHandsOnTheNormalisedPicture()
    {
        QFETCH(bool, afterOriginalSample);
        // Stored sideways with EXIF tag 6: only the normalised picture is upright.
        const engine::Picture photo = loadFixture("orientation/orientation_6.jpg");
        const engine::Picture normalised = engine::GpuOptimizedImage(engine::fixOrientation(photo));
        Harness h(photo);
        if (afterOriginalSample) {
            h.tap(AutoBlurViewController::kAutoBlurTag);
            h.finishSegmentation();
            h.tapEffect(AutoBlurViewController::kOriginalSampleTag);
        }
        std::optional<std::pair<engine::Picture, engine::Picture>> handed;
        auto* next = new QWidget;
        h.screen->setNextScreenFactory(
            [&](const engine::Picture& shown, const engine::Picture& original) {
                handed.emplace(shown, original);
                return next;
            });
        h.tap(AutoBlurViewController::kDoneTag);
        QVERIFY(handed);
        QVERIFY(samePixels(handed->first, normalised));
        QVERIFY(samePixels(handed->second, normalised));
        QCOMPARE(handed->first.orientation(), engine::Orientation::up);
        QCOMPARE(h.stack->topViewController(), next);
        QCOMPARE(h.stack->viewControllers().size(), 3); // the screen stays beneath
    }

    void twoBarTapsWithinATenthRunOnlyTheFirst()
    {
        Harness h(solidPicture(400, 300));
        const QPointer<ui::QN_TabBar> bar = h.screen->customTabBar();
        // No event is handled between the two taps: the second comes while the first waits.
        h.tap(AutoBlurViewController::kFiltersTag, false);
        h.tap(AutoBlurViewController::kResetTag, false);
        AWAIT_VERIFY(!bar || !bar->isItemClickInProgress());
        QVERIFY2(bar, "Reset ran and replaced the bar");
        QCOMPARE(bar->curSelectedItem()->tag(), AutoBlurViewController::kFiltersTag);
        QCOMPARE(h.screen->customTabBar(), bar); // Reset would have built a new bar
        QVERIFY(h.screen->effectsScrollView()->isVisible());
    }

    void pictureFramesAreWholeNumbers_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("frame");
        // Wider than the screen: full width, centred vertically; taller: full height, centred
        // horizontally. Every value truncated.
        QTest::newRow("wide") << "other" << QSize(1000, 500) << QRect(0, 324, 390, 195);
        QTest::newRow("wide, half point") << "other" << QSize(1024, 768) << QRect(0, 276, 390, 292);
        QTest::newRow("tall") << "other" << QSize(500, 2000) << QRect(89, 0, 211, 844);
        QTest::newRow("tall, tablet") << "tablet" << QSize(300, 1000) << QRect(238, 0, 358, 1194);
        QTest::newRow("wide, 568") << "phone568" << QSize(700, 300) << QRect(0, 215, 320, 137);
    }
    void pictureFramesAreWholeNumbers()
    {
        QFETCH(QString, device);
        QFETCH(QSize, picture);
        QFETCH(QRect, frame);
        const ui::DeviceProfile profile = *ui::DeviceProfile::named(device);
        const QRectF computed
            = AutoBlurViewController::frameForImage(picture, profile.mainScreenSize);
        QCOMPARE(computed, QRectF(frame));
        Harness h(solidPicture(picture.width(), picture.height()), profile);
        QCOMPARE(h.screen->blurView()->geometry(), frame);
        QCOMPARE(h.screen->autoBlurView()->geometry(), QRect(QPoint(0, 0), frame.size()));
    }

    void aResizableWindowLaysTheEditorOutAgain_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("bar");
        QTest::addColumn<int>("strip");
        QTest::addColumn<int>("effectButton");
        QTest::addColumn<QRect>("picture");
        // A 4:3 picture fitted between the top strip and the bottom bar; the class follows the
        // window's size: exactly 568 tall, under 600 wide, wider.
        QTest::newRow("568 tall") << QSize(320, 568) << 50 << 50 << 50 << QRect(0, 164, 320, 240);
        QTest::newRow("phone") << QSize(500, 800) << 60 << 70 << 50 << QRect(0, 217, 500, 375);
        QTest::newRow("tablet") << QSize(1000, 750) << 75 << 75 << 70 << QRect(100, 75, 800, 600);
    }
    void aResizableWindowLaysTheEditorOutAgain()
    {
        QFETCH(QSize, window);
        QFETCH(int, bar);
        QFETCH(int, strip);
        QFETCH(int, effectButton);
        QFETCH(QRect, picture);
        Harness h(solidPicture(400, 300), ui::DeviceProfile::forWindowSize({ 390, 844 }));
        h.tap(AutoBlurViewController::kAutoBlurTag);
        AWAIT_VERIFY(h.screen->blurIntensitySlider()->isVisible()); // the panel is open
        // Zoomed in by the user: the zoom is kept relative to the new fit.
        h.screen->blurView()->setTransformScale(2);

        h.stack->resize(window);
        const int w = window.width(), height = window.height();
        QCOMPARE(h.screen->size(), window);
        QCOMPARE(h.screen->topStrip()->geometry(), QRect(0, 0, w, strip));
        QCOMPARE(h.screen->topBar()->geometry(), QRect(0, 8, w, strip));
        QCOMPARE(h.screen->customTabBar()->geometry(), QRect(0, height - bar, w, bar));
        QCOMPARE(h.screen->blurSliderBackGround()->geometry(), QRect(0, height - bar - 80, w, 80));
        QCOMPARE(h.screen->adjustedFrame(), QRectF(picture));
        QCOMPARE(h.screen->blurView()->transformScale(), 2.0 * picture.width() / 390);
        QCOMPARE(h.screen->blurView()->frame().center(), QRectF(picture).center());
        // The bar's three items share its width; the strip's buttons take the class's size.
        const QList<ui::QN_TabBarItem*>& items = h.screen->customTabBar()->buttons();
        QCOMPARE(items.back()->geometry().right(), w - 1);
        QCOMPARE(h.screen->effectButtons()[1]->size(), QSize(effectButton, effectButton));

        // The slider takes the class's width, and its label follows the thumb.
        ui::Slider* slider = h.screen->blurIntensitySlider();
        h.slide(30);
        QCOMPARE(h.preferences.floatForKey(platform::keys::kBlurIntensity), 30.0f);
        QVERIFY(slider->geometry().right() < w);
        QVERIFY(qAbs(QRectF(h.screen->intensitypercent()->geometry()).center().x()
                    - (slider->x() + slider->thumbRect().center().x()))
            <= 1);
    }

    void slidingShowsAPreviewAtTheViewsSizeUntilTheSliderRests_data()
    {
        QTest::addColumn<int>("tag");
        for (int tag = 0; tag < int(engine::effectNames().size()); ++tag)
            QTest::newRow(engine::effectNames()[tag].data()) << tag;
    }
    void slidingShowsAPreviewAtTheViewsSizeUntilTheSliderRests()
    {
        QFETCH(int, tag);
        Harness h(personPhoto());
        h.tapEffect(tag);
        h.finishSegmentation();
        const int before = h.results;
        h.drag(30);
        QVERIFY(h.screen->isIntensityRestPending());
        QCOMPARE(h.results, before); // nothing rendered at full size yet
        const engine::Picture preview = ui::toPicture(h.screen->autoBlurView()->image());
        const QSize view = h.viewPixels();
        QVERIFY(preview.pixelSize().width <= view.width()
            && preview.pixelSize().height <= view.height());
        QVERIFY(preview.pixelSize().width < h.screen->originalImage().pixelSize().width);

        h.screen->intensityRested();
        QVERIFY(!h.screen->isIntensityRestPending());
        QCOMPARE(h.results, before + 1);
        const engine::Picture rest = h.screen->shownImage();
        QCOMPARE(h.screen->autoBlurView()->image().size(),
            QSize(rest.pixelSize().width, rest.pixelSize().height));
        // The preview is the full composite as the view shows it.
        cv::Mat shrunk;
        cv::resize(rest.pixels(), shrunk, preview.pixelSize(), 0, 0, cv::INTER_AREA);
        const double meanChange
            = cv::norm(shrunk, preview.pixels(), cv::NORM_L1) / double(shrunk.total() * 4);
        QVERIFY2(meanChange <= 2.0, qPrintable(QString::number(meanChange)));
    }

    void leavingAPreviewShowsOrHandsOnTheFullComposite()
    {
        // Done while the slider has not rested hands on the full composite.
        {
            Harness h(personPhoto());
            h.tap(AutoBlurViewController::kAutoBlurTag);
            h.finishSegmentation();
            std::optional<engine::Picture> handed;
            h.screen->setNextScreenFactory(
                [&](const engine::Picture& shown, const engine::Picture&) {
                    handed = shown;
                    return new QWidget;
                });
            h.drag(40);
            h.tap(AutoBlurViewController::kDoneTag);
            QVERIFY(handed);
            QCOMPARE(handed->pixelSize(), h.screen->originalImage().pixelSize());
            QVERIFY(samePixels(*handed, h.screen->shownImage()));
            QVERIFY(!h.screen->isIntensityRestPending());
        }
        // Reset while it has not rested: the rest that was due does not bring the blur back.
        {
            Harness h(personPhoto());
            h.tap(AutoBlurViewController::kAutoBlurTag);
            h.finishSegmentation();
            h.drag(40);
            h.tap(AutoBlurViewController::kResetTag);
            const int before = h.results;
            h.screen->intensityRested();
            QCOMPARE(h.results, before);
            QVERIFY(samePixels(h.screen->shownImage(), h.screen->originalImage()));
            QCOMPARE(h.screen->autoBlurView()->image(), ui::toQImage(h.screen->originalImage()));
        }
        // Space let go before the rest shows the full composite of the new value.
        {
            Harness h(personPhoto());
            h.tap(AutoBlurViewController::kAutoBlurTag);
            h.finishSegmentation();
            h.drag(40);
            QTest::keyPress(h.screen, Qt::Key_Space);
            QTest::keyRelease(h.screen, Qt::Key_Space);
            QVERIFY(!h.screen->isIntensityRestPending());
            QCOMPARE(h.screen->autoBlurView()->image(), ui::toQImage(h.screen->shownImage()));
            QCOMPARE(h.screen->shownImage().pixelSize(), h.screen->originalImage().pixelSize());
        }
    }

    void sliderChangesRenderWithTheKeptMask()
    {
        Harness h(personPhoto());
        h.tap(AutoBlurViewController::kAutoBlurTag);
        h.finishSegmentation();
        const void* mask = h.session.maskImage()->pixels().data;
        engine::Picture previous = h.screen->shownImage();
        for (float value : { 0.0f, 25.0f, 50.0f }) {
            const int before = h.results;
            h.slide(value);
            QCOMPARE(h.results, before + 1); // rendered as soon as the slider rested
            QCOMPARE(h.dispatcher.pendingGlobal(), std::size_t(0));
            QCOMPARE(h.session.maskImage()->pixels().data, mask);
            QVERIFY2(clearlyDifferent(h.screen->shownImage(), previous),
                qPrintable(QString::number(value)));
            previous = h.screen->shownImage();
        }
        QCOMPARE(h.screenSaver.inhibitions, 1);
    }

    void spaceHeldShowsTheSharpPhoto()
    {
        Harness h(personPhoto());
        h.tap(AutoBlurViewController::kAutoBlurTag);
        h.finishSegmentation();
        const QImage result = h.screen->autoBlurView()->image();
        const QImage sharp = ui::toQImage(h.screen->originalImage());
        QVERIFY(result != sharp);
        QTest::keyPress(h.screen, Qt::Key_Space);
        QVERIFY(h.screen->isComparing());
        QCOMPARE(h.screen->autoBlurView()->image(), sharp);
        QTest::keyRelease(h.screen, Qt::Key_Space);
        QVERIFY(!h.screen->isComparing());
        QCOMPARE(h.screen->autoBlurView()->image(), result);
    }

    void aDoubleClickPicksTheSubjectUnderIt()
    {
        // A person on each side; the automatic mask holds the left one at least.
        Harness h(loadFixture("segmentation/coco_000000000165.jpg"));
        h.tap(AutoBlurViewController::kAutoBlurTag);
        h.finishSegmentation();

        // The ceiling above the ribbon: nothing there, the picture stays as it was.
        const engine::Picture before = h.screen->shownImage();
        const cv::Mat maskBefore = h.session.maskImage()->pixels().clone();
        const int results = h.results;
        QTest::mouseDClick(h.screen->autoBlurView(), Qt::LeftButton, {}, h.inView({ 630, 20 }));
        QVERIFY(h.indicator());
        h.dispatcher.drainAll();
        QVERIFY(!h.indicator());
        QCOMPARE(h.results, results);
        QVERIFY(samePixels(h.screen->shownImage(), before));
        QCOMPARE(cv::norm(h.session.maskImage()->pixels(), maskBefore, cv::NORM_INF), 0.0);

        // The person on the right becomes the subject and the picture shows it sharp.
        QTest::mouseDClick(h.screen->autoBlurView(), Qt::LeftButton, {}, h.inView(kRightPerson));
        h.expectPickOfTheRightPerson(results, before);
    }

    void aFingerHeldStillPicksTheSubjectUnderIt_data()
    {
        QTest::addColumn<int>("finger");
        QTest::addColumn<bool>("picks");
        QTest::newRow("held still") << int(Finger::HeldStill) << true;
        QTest::newRow("trembling within the slop") << int(Finger::Trembles) << true;
        QTest::newRow("moved away") << int(Finger::Moves) << false;
        QTest::newRow("joined by a second finger") << int(Finger::Pinches) << false;
        QTest::newRow("lifted early") << int(Finger::Lifts) << false;
    }

    void aFingerHeldStillPicksTheSubjectUnderIt()
    {
        QFETCH(int, finger);
        QFETCH(bool, picks);
        const std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
        // A person on each side; the finger rests on the one on the right.
        Harness h(loadFixture("segmentation/coco_000000000165.jpg"));
        h.screen->touchHold().setInterval(kLongerThanAnyTest); // the test completes the hold
        h.tap(AutoBlurViewController::kAutoBlurTag);
        h.finishSegmentation();
        QVERIFY(h.isSubjectAt(kLeftPerson)); // the automatic subject
        const QPoint at = h.screen->autoBlurView()->mapTo(h.screen, h.inView(kRightPerson));
        const QPoint other = at + QPoint(-80, 0);
        const engine::Picture before = h.screen->shownImage();
        const qreal scale = h.screen->blurView()->transformScale();
        const int results = h.results;

        QTest::touchEvent(h.screen, touch.get()).press(0, at);
        QVERIFY(h.screen->touchHold().isPending());
        switch (Finger(finger)) {
        case Finger::HeldStill:
            break;
        case Finger::Trembles:
            QTest::touchEvent(h.screen, touch.get()).move(0, at + QPoint(5, -5));
            break;
        case Finger::Moves:
            QTest::touchEvent(h.screen, touch.get()).move(0, at + QPoint(12, 0));
            QTest::touchEvent(h.screen, touch.get()).move(0, at);
            break;
        case Finger::Pinches:
            QTest::touchEvent(h.screen, touch.get()).move(0, at).press(1, other);
            QTest::touchEvent(h.screen, touch.get()).move(0, at).move(1, other - QPoint(80, 0));
            QTest::touchEvent(h.screen, touch.get()).move(0, at).release(1, other - QPoint(80, 0));
            break;
        case Finger::Lifts:
            QTest::touchEvent(h.screen, touch.get()).release(0, at);
            break;
        }
        QCOMPARE(h.screen->touchHold().isPending(), picks);
        h.screen->touchHold().complete(); // the finger has rested long enough now
        if (Finger(finger) != Finger::Lifts)
            QTest::touchEvent(h.screen, touch.get()).release(0, at);
        if (Finger(finger) == Finger::Pinches)
            QCOMPARE(h.screen->blurView()->transformScale(), scale * 2); // the pinch zoomed

        if (!picks) {
            QVERIFY(!h.indicator());
            QCOMPARE(h.dispatcher.pendingGlobal(), std::size_t(0));
            h.dispatcher.drainAll();
            QCOMPARE(h.results, results);
            QVERIFY(samePixels(h.screen->shownImage(), before));
            return;
        }
        // As a double-click there: "Applying" until the person on the right is the subject.
        h.expectPickOfTheRightPerson(results, before);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!h.isSubjectAt(kLeftPerson));
    }

    void aLongPressCompletesOnItsOwn()
    {
        const std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
        Harness h(loadFixture("segmentation/coco_000000000165.jpg"));
        const QPoint at = h.screen->autoBlurView()->mapTo(h.screen, h.inView(kRightPerson));
        QTest::touchEvent(h.screen, touch.get()).press(0, at);
        AWAIT_VERIFY(h.indicator()); // once the finger has rested screens::TouchHold::kHoldMs
        QCOMPARE(h.dispatcher.pendingGlobal(), std::size_t(1));
        QTest::touchEvent(h.screen, touch.get()).release(0, at);
        h.dispatcher.drainAll();
        QCOMPARE(h.results, 1);
        QVERIFY(h.isSubjectAt(kRightPerson));
    }

    void aRequestWithoutResultTakesTheIndicatorAway()
    {
        Harness h(solidPicture(400, 300));
        h.preferences.setObject(
            std::string("no-such-model.onnx"), platform::keys::kSegmentationModelPath);
        h.tap(AutoBlurViewController::kAutoBlurTag);
        QCOMPARE(h.dispatcher.pendingGlobal(), std::size_t(0)); // no model: nothing was sent
        QVERIFY(h.indicator()); // the session tells of the failure on the main queue, not at once
        h.dispatcher.drainAll();
        QVERIFY(!h.indicator());
        QVERIFY(!h.screenSaver.isInhibited());
        QVERIFY(!h.screen->segamentaionDone());
        QVERIFY(samePixels(h.screen->shownImage(), h.screen->originalImage()));
    }

    void zoomKeepsThePointUnderTheFingers()
    {
        const std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
        Harness h(solidPicture(400, 300));
        screens::ZoomableImageView* view = h.screen->blurView();
        const QRectF before = view->frame();
        const QPointF fingers(120, 400);
        const QPointF underFingers = view->mapFromParentPoint(fingers);

        QWheelEvent zoom(fingers, h.screen->mapToGlobal(fingers), QPoint(), QPoint(0, 480),
            Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(h.screen, &zoom);
        QCOMPARE(view->transformScale(), 2.0);
        QCOMPARE(view->frame().size(), before.size() * 2);
        QCOMPARE(view->mapFromParentPoint(fingers), underFingers);

        // Two fingers spreading to twice their distance and moving 30 points right.
        QTest::touchEvent(h.screen, touch.get())
            .press(0, QPoint(100, 400))
            .press(1, QPoint(140, 400));
        QTest::touchEvent(h.screen, touch.get())
            .move(0, QPoint(110, 400))
            .move(1, QPoint(190, 400));
        QTest::touchEvent(h.screen, touch.get())
            .release(0, QPoint(110, 400))
            .release(1, QPoint(190, 400));
        QCOMPARE(view->transformScale(), 4.0);
        QCOMPARE(view->mapFromParentPoint(QPointF(150, 400)), underFingers);
    }
};

QTEST_MAIN(tst_AutoBlurViewController)
#include "tst_AutoBlurViewController.moc"
