// The manual editor with the real session and canvas, on a real photo, on the offscreen
// platform. Bars are tapped with the mouse, strokes are drawn with mouse events sent to the
// screen, and every wait is for an end state the screen reaches by itself.

#include "engine/EditorManager.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "platform/Dispatcher.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "screens/Notifications.h"
#include "screens/SecondViewController.h"
#include "screens/TouchHold.h"
#include "screens/ZoomableImageView.h"
#include "shell/DEMONavigationController.h"
#include "support/Await.h"
#include "support/IntensitySlider.h"
#include "ui/ImageBridge.h"
#include "ui/QN_TabBar.h"
#include "ui/QN_TabBarItem.h"
#include "ui/Slider.h"
#include "ui/ViewTag.h"

#include <opencv2/imgproc.hpp>

#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtMath>
#include <QtTest>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

using screens::SecondViewController;

namespace {

// Drives the manual blur editor through real input events and checks the resulting pixels, widget
// geometry, stored preferences and files. The harness loads the fixture photo, sets up a session
// with an intensity and an effect, and pushes the editor onto a navigation stack; tests then tap
// bar items, draw strokes, turn the wheel or press keys. Strokes collect on the canvas and tapping
// a tool flattens them into its effective image, so many checks tap Blur before and after
// painting. Intensity changes work in two stages, a small preview while the slider moves and a
// full render once it rests, and the last tests compare the two.
engine::Picture photo()
{
    const auto loaded
        = engine::loadPicture(std::filesystem::path(TEST_DATA_DIR) / "photo_1024x768.jpg");
    // Ends the whole run: this function has to return a picture, so it cannot use QVERIFY, and no
    // test here can work without the photo.
    if (!loaded)
        qFatal("cannot load the fixture: %s", loaded.error().c_str());
    return engine::GpuOptimizedImage(engine::fixOrientation(loaded.value()));
}

// Copying a cv::Mat shares its buffer, so a caller that paints on and compares later has to
// clone() the result first.
cv::Mat pixels(const engine::Picture& picture)
{
    return picture.pixels();
}

/// How many pixels differ; every pixel when the sizes differ.
int differingPixels(const cv::Mat& a, const cv::Mat& b)
{
    // cv::absdiff() throws on unequal sizes, so this case is answered first, with the larger of
    // the two areas.
    if (a.size() != b.size())
        return std::max(a.rows * a.cols, b.rows * b.cols);
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat any;
    // Adds the four channel differences into one, because countNonZero() takes a single channel.
    // They are not negative and the sum saturates, so it is zero only when all four are: (0, 3, 0,
    // 0) gives 3 and (200, 100, 0, 0) gives 255, one differing pixel each.
    cv::transform(diff, any, cv::Matx<float, 1, 4>(1, 1, 1, 1));
    return cv::countNonZero(any);
}

/// The session on a photo, the manual editor for it inside a navigation stack, and a folder
/// of its own for "blur_img.jpg". The auto-blurred picture is the sharp photo itself, so that
/// every Blur stroke shows.
struct Harness {
    // The order of the members matters: the session is built from the three above it, and the
    // stack with the editor is declared after the session, so it is destroyed first.
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager session { { preferences, notifications, dispatcher } };
    engine::Picture original = photo();
    QTemporaryDir documents;
    std::unique_ptr<shell::DEMONavigationController> stack;
    // Turns null when the editor is destroyed, which is how the Back test sees that it has left.
    QPointer<SecondViewController> screen;
    // Empty until the editor asks for its next screen, so it also tells whether Done has handed
    // anything on.
    std::optional<std::pair<engine::Picture, QString>> handed;

    explicit Harness(ui::DeviceProfile device = *ui::DeviceProfile::named(u"other"),
        float intensity = 20, std::string effect = "CIGaussianBlur")
    {
        // Stored before the editor is built, because its intensity slider starts from this
        // preference.
        preferences.setFloat(intensity, platform::keys::kBlurIntensity);
        session.setImageWithImage(original);
        session.setFilterWithFtlName(std::move(effect));
        // A blank widget lies at the bottom of the stack, with the editor pushed over it.
        stack = std::make_unique<shell::DEMONavigationController>(new QWidget);
        stack->resize(device.mainScreenSize);
        screen = new SecondViewController(
            original, original, { session, preferences, notifications }, device);
        screen->setDocumentsFolder(documents.path().toStdString());
        // Stands in for the next screen: keeps what the editor hands over and returns a blank
        // widget.
        screen->setNextScreenFactory(
            [this](const engine::Picture& finalOutput, const QString& path) {
                handed.emplace(finalOutput, path);
                return new QWidget;
            });
        stack->pushViewController(screen, false);
        stack->show();
    }

    /// Taps a bar item with the mouse and waits for the bar to have told the screen.
    void tap(int itemTag)
    {
        // The tag alone chooses the bar: tags below kBlurTag are looked up in the top one,
        // kBlurTag and above in the bottom one.
        const bool top = itemTag < SecondViewController::kBlurTag;
        QPointer<ui::QN_TabBar> bar = top ? screen->customTabTop() : screen->customTabBar();
        ui::QN_TabBarItem* item = nullptr;
        for (ui::QN_TabBarItem* candidate : bar->buttons())
            if (candidate->tag() == itemTag)
                item = candidate;
        // A failure here returns from tap() only; it is recorded, and the calling test runs on.
        QVERIFY(item);
        QTest::mouseClick(item, Qt::LeftButton);
        // Reset replaces the bottom bar while it reports: then the old one goes.
        AWAIT_VERIFY(!bar || !bar->isItemClickInProgress());
    }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        // A move carries no changed button, only the held ones, as Qt reports it. The release is
        // sent with no button held.
        QMouseEvent event(type, at, screen->mapToGlobal(at),
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(screen, &event);
    }

    /// A mouse stroke along the points, in the screen's coordinates.
    void stroke(const QList<QPointF>& path)
    {
        // The path needs at least one point. The release repeats the last one, so it does not
        // lengthen the stroke.
        mouse(QEvent::MouseButtonPress, path.front());
        for (const QPointF& point : path.mid(1))
            mouse(QEvent::MouseMove, point);
        mouse(QEvent::MouseButtonRelease, path.back(), Qt::NoButton);
    }

    /// A horizontal stroke across the picture's middle, in small steps.
    void horizontalStroke(qreal y, qreal from, qreal to)
    {
        QList<QPointF> path;
        // Steps of 4 points, with the end included only when the length is a multiple of 4: from
        // -60 to 30 the last point is 28. A start beyond the end would leave the path empty, which
        // stroke() cannot take.
        for (qreal x = from; x <= to; x += 4)
            path.append({ x, y });
        stroke(path);
    }

    // The angle is in Qt's eighths of a degree, 120 for one notch of a common mouse wheel.
    void ctrlWheel(QPointF at, int angle)
    {
        QWheelEvent wheel(at, screen->mapToGlobal(at), {}, { 0, angle }, Qt::NoButton,
            Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(screen, &wheel);
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(screen, static_cast<Qt::Key>(key), modifiers);
    }

    // The strokes start from this point, so they follow the picture when a zoom or a new window
    // size moves it.
    QPointF pictureCentre() const { return screen->blurView()->frame().center(); }

    // Leaves the slider as if still in the hand: the full render stays pending until it rests or
    // another action forces it.
    void drag(float value) { test::drag(*screen, value); }
    void slide(float value) { test::slide(*screen, value); }

    /// What the screen shows: the top picture over the container's.
    cv::Mat shown() const
    {
        // Read from the canvas and not from the widgets, so zoom and a preview on the view do not
        // enter the comparison.
        const masking::ManualBlurCanvas& canvas = screen->canvas();
        return pixels(
            canvas.mergeTwoImagesWithBottomImage(canvas.bottomPicture(), canvas.topPicture()));
    }
};

/// A Blur stroke across the picture's centre, 120 points long: it lands under the pointer, in
/// the middle of the canvas, and is 40 points wide on screen, so 40 / `zoom` canvas pixels.
void checkStrokeAcrossTheCentre(Harness& h, double zoom)
{
    const QPointF centre = h.pictureCentre();
    // Taps Blur before and after the stroke: the first gives a flattened picture to start from,
    // the second flattens the new paint into the picture that is compared.
    h.tap(SecondViewController::kBlurTag);
    // Pointer positions are converted with the canvas's zoom, so it has to equal the scale the
    // view is drawn at, or paint would land beside the pointer.
    QCOMPARE(h.screen->canvas().containerGeometry().zoom, h.screen->blurView()->transformScale());
    const cv::Mat before = pixels(h.screen->canvas().effectiveImage()).clone();
    h.horizontalStroke(centre.y(), centre.x() - 60, centre.x() + 60);
    h.tap(SecondViewController::kBlurTag);
    const masking::PointF middle
        = h.screen->canvas().locationInTopLayer({ centre.x(), centre.y() });
    const cv::Size canvas = h.screen->canvas().canvasSize();
    QVERIFY(std::abs(middle.x - canvas.width / 2.0) <= 1
        && std::abs(middle.y - canvas.height / 2.0) <= 1);
    const cv::Mat after = pixels(h.screen->canvas().effectiveImage());
    // A column one pixel wide, cut through the middle of a horizontal stroke: the pixels that
    // changed in it are the stroke's thickness.
    const cv::Rect column(int(middle.x), 0, 1, after.rows);
    const int painted = differingPixels(before(column), after(column));
    // At zoom 0.5 this is 80 pixels with 14 allowed either way, at zoom 4 it is 10 with 3.5. The
    // margin is needed because soft edges count as changed, while a pixel whose old and new
    // colours agree does not.
    const double expected = 40 / zoom;
    QVERIFY2(std::abs(painted - expected) <= 2 + 0.15 * expected,
        qPrintable(QStringLiteral("%1 pixels for %2").arg(painted).arg(expected)));
}

} // namespace

// The tests build a Harness of their own, so no painting, preference or file passes from one to
// the next.
class tst_SecondViewController : public QObject {
    Q_OBJECT
private slots:
    void barsAndStripFollowTheDeviceTable_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("barHeight");
        QTest::addColumn<int>("stripHeight");
        QTest::newRow("tablet") << "tablet" << 75 << 75;
        QTest::newRow("568-point phone") << "phone568" << 50 << 50;
        QTest::newRow("other") << "other" << 60 << 70;
    }
    void barsAndStripFollowTheDeviceTable()
    {
        QFETCH(QString, device);
        QFETCH(int, barHeight);
        QFETCH(int, stripHeight);
        const ui::DeviceProfile profile = *ui::DeviceProfile::named(device);
        Harness h(profile);
        const QSize screen = profile.mainScreenSize;
        QCOMPARE(h.screen->customTabBar()->geometry(),
            QRect(0, screen.height() - barHeight, screen.width(), barHeight));
        // The backing starts at the middle of the bar and runs to the bottom edge. For a 75-point
        // bar, height - 37.5 rounds up to height - 37, which leaves a backing 37 high.
        const int backTop = int(std::lround(screen.height() - barHeight / 2.0));
        QCOMPARE(h.screen->customTabbarback()->geometry(),
            QRect(0, backTop, screen.width(), screen.height() - backTop));
        QCOMPARE(h.screen->topStrip()->height(), stripHeight);
        QCOMPARE(ui::viewTag(h.screen->customTabBar()), ui::kBottomTabBarTag);
        QCOMPARE(ui::viewTag(h.screen->customTabTop()), ui::kTopTabBarTag);
        // Both panels must exist from the start, even while they are closed.
        QVERIFY(ui::viewWithTag(h.screen, SecondViewController::kBlurPanelTag));
        QVERIFY(ui::viewWithTag(h.screen, SecondViewController::kUnblurPanelTag));
        // Painting works at once, with the Blur tool and the middle brush.
        QCOMPARE(h.screen->canvas().tool(), masking::Tool::blur);
        QCOMPARE(h.screen->slider()->value(), 40.0f);
    }

    void blurTappedTwiceFlattensTwiceWithoutChange()
    {
        Harness h;
        h.horizontalStroke(
            h.pictureCentre().y(), h.pictureCentre().x() - 80, h.pictureCentre().x() + 80);
        // The first tap flattens the stroke. The second finds nothing new to flatten and must
        // leave each pixel as it was, or repeated taps would slowly change the picture.
        h.tap(SecondViewController::kBlurTag);
        const cv::Mat once = pixels(h.screen->canvas().effectiveImage()).clone();
        h.tap(SecondViewController::kBlurTag);
        QCOMPARE(differingPixels(once, pixels(h.screen->canvas().effectiveImage())), 0);
        // The Blur panel opens after its delayed step.
        AWAIT_VERIFY(h.screen->blurIntensitySlider()->isVisible());
    }

    void aMouseStrokeChangesPixelsAlongItsPathOnly()
    {
        Harness h;
        h.tap(SecondViewController::kBlurTag); // the canvas-size picture from here on
        const cv::Mat before = pixels(h.screen->canvas().effectiveImage()).clone();
        const QPointF centre = h.pictureCentre();
        h.horizontalStroke(centre.y(), centre.x() - 100, centre.x() + 100);
        h.tap(SecondViewController::kBlurTag); // flattens
        const cv::Mat after = pixels(h.screen->canvas().effectiveImage());
        // The stroke covers about 200 by 40 pixels, some 8000. The bound is far lower because
        // pixels whose sharp and blurred colours agree are not counted.
        QVERIFY(differingPixels(before, after) > 1000);
        // Nothing changes further than the brush's half width (20) and a pixel of smoothing
        // from the pointer's path: the paint lands under the pointer, not beside it.
        const masking::PointF start
            = h.screen->canvas().locationInTopLayer({ centre.x() - 100, centre.y() });
        cv::Mat changed;
        cv::absdiff(before, after, changed);
        cv::Mat outside = cv::Mat::ones(changed.size(), CV_8U);
        // Marks the area where paint is allowed: 200 pixels of path with 22 added on each side.
        // That is the 20 and 1 named above, plus one for int() cutting off the fraction of the
        // start point.
        cv::rectangle(outside,
            cv::Rect(cv::Point(int(start.x) - 22, int(start.y) - 22), cv::Size(200 + 44, 44)), 0,
            cv::FILLED);
        cv::Mat changedMask;
        cv::transform(changed, changedMask, cv::Matx<float, 1, 4>(1, 1, 1, 1));
        // Clears the changes inside the allowed area, so whatever is left is stray paint.
        changedMask.setTo(0, outside == 0);
        QCOMPARE(cv::countNonZero(changedMask), 0);
        // Under the middle of the path the effect shows.
        QVERIFY(differingPixels(before(cv::Rect(int(start.x) + 100, int(start.y) - 2, 1, 1)),
                    after(cv::Rect(int(start.x) + 100, int(start.y) - 2, 1, 1)))
            == 1);
    }

    void strokesKeepTheirOnScreenWidthAtAnyZoom_data()
    {
        QTest::addColumn<int>("wheel");
        QTest::addColumn<double>("zoom");
        // Four notches down halve the scale and eight notches up give four times, so the zoom
        // doubles with each four notches: 2 to the power of -480 / 480 is 0.5, and of 960 / 480 is
        // 4.
        QTest::newRow("0.5") << -480 << 0.5;
        QTest::newRow("4") << 960 << 4.0;
    }
    void strokesKeepTheirOnScreenWidthAtAnyZoom()
    {
        QFETCH(int, wheel);
        QFETCH(double, zoom);
        Harness h;
        const QPointF centre = h.pictureCentre();
        h.ctrlWheel(centre, wheel);
        // The wheel has to reach the expected zoom almost exactly, since the stroke width checked
        // next is worked out from it.
        QVERIFY(qAbs(h.screen->blurView()->transformScale() - zoom) < 1e-9);
        checkStrokeAcrossTheCentre(h, zoom);
    }

    void aResizedWindowKeepsThePaintUnderThePointer_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("bar");
        QTest::addColumn<int>("strip");
        // The bar and strip heights are those the device table gives for screens of this kind,
        // although the editor was built for 390 by 844.
        QTest::newRow("tablet") << QSize(1000, 750) << 75 << 75;
        QTest::newRow("568 tall") << QSize(320, 568) << 50 << 50;
    }
    void aResizedWindowKeepsThePaintUnderThePointer()
    {
        QFETCH(QSize, window);
        QFETCH(int, bar);
        QFETCH(int, strip);
        Harness h(ui::DeviceProfile::forWindowSize({ 390, 844 }));
        // Resizing after the editor has been built is the point: the layout has to choose its
        // heights again and the canvas has to learn the new geometry.
        h.stack->resize(window);
        const int w = window.width(), height = window.height();
        QCOMPARE(h.screen->customTabTop()->geometry(), QRect(0, 8, w, strip));
        QCOMPARE(h.screen->customTabBar()->geometry(), QRect(0, height - bar, w, bar));
        // The picture fills the space between the bars along one side, centred along the other
        // (within a point or two: the canvas's size was truncated to whole pixels).
        const QRectF picture = h.screen->blurView()->frame();
        // Only one side has to fit, depending on the shapes of photo and window; a picture that
        // fills neither fails.
        QVERIFY(
            qAbs(picture.width() - w) < 2 || qAbs(picture.height() - (height - strip - bar)) < 2);
        // The middle of the space between the bars: 75 + 600 / 2 = 375 in the 750-point window, 50
        // + 468 / 2 = 284 in the 568-point one. The strip's offset of 8 points does not enter into
        // it.
        QVERIFY(qAbs(picture.center().y() - (strip + (height - strip - bar) / 2.0)) < 1);
        // Points on screen per canvas pixel, taken from the laid-out frame, so that the stroke
        // check does not rely on the scale the view itself reports.
        const double zoom = picture.width() / h.screen->canvas().canvasSize().width;
        checkStrokeAcrossTheCentre(h, zoom);
    }
    void theLabelShowsThePercentageOverTheThumb_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<QString>("text");
        // The text is the share of the slider's upper end, 50: a value of 25 reads 50 %.
        QTest::newRow("left end") << 0.0f << "0 %";
        QTest::newRow("middle") << 25.0f << "50 %";
        QTest::newRow("right end") << 50.0f << "100 %";
    }
    void theLabelShowsThePercentageOverTheThumb()
    {
        QFETCH(float, value);
        QFETCH(QString, text);
        Harness h;
        ui::Slider* slider = h.screen->blurIntensitySlider();
        slider->setValue(value);
        h.screen->updateBlurIntensityValue();
        QCOMPARE(h.screen->intensitypercent()->text(), text);
        // What is stored is the slider's value, 25 for the middle row, and not the percentage in
        // the label.
        QCOMPARE(h.preferences.floatForKey(platform::keys::kBlurIntensity), value);
        QCOMPARE(ui::viewTag(h.screen->intensitypercent()), SecondViewController::kPercentLabelTag);
        // thumbRect() is in the slider's own coordinates; adding its x moves the centre into its
        // parent's, where the label's geometry is compared. Whole-pixel geometry accounts for the
        // tolerance of 1.
        const qreal thumbCentre = slider->thumbRect().center().x() + slider->x();
        QVERIFY(qAbs(h.screen->intensitypercent()->geometry().center().x() - thumbCentre) <= 1);
    }

    void resetRestoresTheSlidersAndWaitsForATool()
    {
        // An intensity other than the harness's usual 20 shows that the rebuilt slider takes the
        // stored value and not a fixed one.
        Harness h({}, 12);
        const QPointF centre = h.pictureCentre();
        h.tap(SecondViewController::kBlurTag);
        // Moved away from 40, so that finding 40 after Reset proves something.
        h.screen->slider()->setValue(55);
        h.screen->updateSliderValue();
        h.horizontalStroke(centre.y(), centre.x() - 50, centre.x() + 50);
        h.tap(SecondViewController::kResetTag);
        // Reset replaces the panels, and until the new ones exist the sliders can be null. Reading
        // their values before this wait could go through a null pointer.
        AWAIT_VERIFY(h.screen->slider() && h.screen->unblurBrushSlider());
        QCOMPARE(h.screen->slider()->value(), 40.0f);
        QCOMPARE(h.screen->unblurBrushSlider()->value(), 40.0f);
        QCOMPARE(h.screen->blurIntensitySlider()->value(), 12.0f);
        QCOMPARE(h.screen->canvas().tool(), masking::Tool::reset);
        // No painting until a tool is chosen.
        const cv::Mat reset = pixels(h.screen->canvas().topPicture()).clone();
        h.horizontalStroke(centre.y(), centre.x() - 50, centre.x() + 50);
        QCOMPARE(differingPixels(reset, pixels(h.screen->canvas().topPicture())), 0);
        // Unblur first, so that reaching Blur afterwards is a real change of tool. Both are waited
        // for, because the tool need not have changed when the key event returns.
        h.key(Qt::Key_U);
        AWAIT_COMPARE(h.screen->canvas().tool(), masking::Tool::unblur);
        h.key(Qt::Key_B);
        AWAIT_COMPARE(h.screen->canvas().tool(), masking::Tool::blur);
        const cv::Mat chosen = pixels(h.screen->canvas().topPicture()).clone();
        h.horizontalStroke(centre.y(), centre.x() - 50, centre.x() + 50);
        QVERIFY(differingPixels(chosen, pixels(h.screen->canvas().topPicture())) > 0);
    }

    void doneWritesTheFileAndHandsOnThePicture_data()
    {
        QTest::addColumn<QString>("inTheWay");
        QTest::newRow("nothing") << "";
        QTest::newRow("an older file") << "file";
        QTest::newRow("a folder of that name") << "folder";
    }
    void doneWritesTheFileAndHandsOnThePicture()
    {
        QFETCH(QString, inTheWay);
        Harness h;
        const std::filesystem::path file = h.screen->resultFilePath();
        if (inTheWay == "file") {
            QFile old(QString::fromStdString(file.string()));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
            old.close();
            // Opening this file for writing is refused to an ordinary user, so Done has to replace
            // it and cannot simply write over it.
            old.setPermissions(QFileDevice::ReadOwner);
        } else if (inTheWay == "folder") {
            // The folder has content, so it cannot be removed as an empty one could; it has to
            // survive, and the write has to fail.
            std::filesystem::create_directories(file / "kept");
        }
        QStringList logged;
        // The sink refers to a local list, so the previous one is put back straight after the tap,
        // before a failing check can leave the function.
        const platform::LogSink previous
            = platform::setLogSink([&logged](platform::LogTag, std::string_view text) {
                  logged.append(QString::fromUtf8(text.data(), text.size()));
              });
        h.tap(SecondViewController::kDoneTag);
        platform::setLogSink(previous);

        // Holds for all three rows: a failed write does not stop the picture from being handed on.
        QVERIFY(h.handed);
        const engine::Picture& finalOutput = h.handed->first;
        QCOMPARE(h.handed->second, QString::fromStdString(file.string()));
        // Right away: the auto-blurred photo at display size.
        const cv::Size canvas = h.screen->canvas().canvasSize();
        QCOMPARE(finalOutput.pixelSize(), canvas);
        // Nothing has been painted, and the harness passes the sharp photo as the auto-blurred
        // one, so the result has to equal the original scaled to the canvas.
        const auto expected
            = engine::resized(h.original, { double(canvas.width), double(canvas.height) }, 1.0);
        QVERIFY(expected);
        QCOMPARE(differingPixels(finalOutput.pixels(), expected->pixels()), 0);
        // With the folder in the way there is no file to load: its content must be intact and the
        // log must name the file.
        if (inTheWay == "folder") {
            QVERIFY(std::filesystem::is_directory(file / "kept"));
            QVERIFY(logged.join('\n').contains(QStringLiteral("blur_img.jpg")));
            return;
        }
        const auto written = engine::loadPicture(file);
        QVERIFY2(written, written.error().c_str());
        QCOMPARE(written->pixelSize(), canvas);
        // JPEG at quality 100: the same picture, but for the codec's rounding and chroma.
        QVERIFY(cv::norm(written->pixels(), finalOutput.pixels(), cv::NORM_L1)
                / double(finalOutput.pixels().total())
            < 4);
        // Nothing left beside it.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
    }

    void undoAndRedoRestoreTheExactPixels()
    {
        Harness h;
        h.tap(SecondViewController::kBlurTag);
        const QPointF c = h.pictureCentre();
        const auto shown = [&] { return h.shown(); };
        // The first entry is the state before any step. Four strokes and two tool changes follow,
        // which makes seven states and six steps.
        std::vector<cv::Mat> states { shown().clone() };
        const auto record = [&] { states.push_back(shown().clone()); };
        h.horizontalStroke(c.y() - 30, c.x() - 90, c.x() + 90);
        record();
        h.horizontalStroke(c.y() + 10, c.x() - 60, c.x() + 30);
        record();
        // Changing the tool is a step of its own in the history, so its state is recorded too,
        // although no stroke was drawn.
        h.tap(SecondViewController::kUnblurTag);
        record();
        h.horizontalStroke(c.y() - 20, c.x() - 40, c.x() + 40);
        record();
        h.tap(SecondViewController::kBlurTag);
        record();
        h.horizontalStroke(c.y() + 40, c.x() - 100, c.x());
        record();
        // Each undo brings back what showed before its step; each redo what showed after it.
        for (int i = int(states.size()) - 2; i >= 0; --i) {
            h.key(Qt::Key_Z, Qt::ControlModifier);
            QVERIFY2(differingPixels(shown(), states[i]) == 0, qPrintable(QString::number(i)));
        }
        for (std::size_t i = 1; i < states.size(); ++i) {
            h.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QVERIFY2(differingPixels(shown(), states[i]) == 0, qPrintable(QString::number(i)));
        }
        // Six redos use up what the six undos left.
        QVERIFY(!h.screen->canvas().canRedo());
    }

    void spaceHeldShowsTheSharpPhoto()
    {
        Harness h;
        const QPointF c = h.pictureCentre();
        h.horizontalStroke(c.y(), c.x() - 90, c.x() + 90);
        const cv::Size canvas = h.screen->canvas().canvasSize();
        // Pressed without a release, so the comparison lasts until the keyRelease below.
        QTest::keyPress(h.screen, Qt::Key_Space);
        QVERIFY(h.screen->isComparing());
        // The whole sharp photo, not the painted canvas.
        QCOMPARE(h.screen->imgView()->image().size(),
            QSize(h.original.pixels().cols, h.original.pixels().rows));
        QTest::keyRelease(h.screen, Qt::Key_Space);
        QVERIFY(!h.screen->isComparing());
        QCOMPARE(h.screen->imgView()->image().size(), QSize(canvas.width, canvas.height));
    }

    void slidingShowsTheEffectAtTheViewsSizeUntilTheSliderRests_data()
    {
        QTest::addColumn<QString>("effect");
        for (const char* effect :
            { "CIGaussianBlur", "CIBoxBlur", "CIMotionBlur", "CIZoomBlur", "CIDiscBlur" })
            QTest::newRow(effect) << effect;
    }
    void slidingShowsTheEffectAtTheViewsSizeUntilTheSliderRests()
    {
        QFETCH(QString, effect);
        Harness h({}, 20, effect.toStdString());
        const QPointF c = h.pictureCentre();
        h.horizontalStroke(c.y(), c.x() - 80, c.x() + 80); // the effect shows through here
        // Held to show that dragging leaves the canvas's full render alone.
        const engine::Picture before = h.screen->canvas().blurImage();
        h.drag(30);
        QVERIFY(h.screen->isIntensityRestPending());
        // 30 of 50.
        QCOMPARE(h.screen->intensitypercent()->text(), QStringLiteral("60 %"));
        QVERIFY(h.screen->canvas().blurImage().isSameAs(before)); // nothing rendered in full yet
        const engine::Picture preview = ui::toPicture(h.screen->blurView()->image());
        // The view's size in device pixels, the most a preview needs. Rounding up allows for a
        // fractional pixel ratio.
        const QSizeF view
            = QSizeF(h.screen->blurView()->size()) * h.screen->blurView()->devicePixelRatioF();
        QVERIFY(preview.pixelSize().width <= qCeil(view.width())
            && preview.pixelSize().height <= qCeil(view.height()));
        QVERIFY(preview.pixelSize().width < h.original.pixelSize().width);

        // Called directly instead of waiting for the slider to come to rest, so the test does not
        // depend on timing.
        h.screen->intensityRested();
        QVERIFY(!h.screen->isIntensityRestPending());
        const engine::Picture full = h.screen->canvas().blurImage();
        QCOMPARE(h.screen->blurView()->image(), ui::toQImage(full));
        // At rest, the whole photo rendered at the new intensity, as every change rendered it.
        QCOMPARE(
            differingPixels(full.pixels(), h.session.blurImageWithImage(h.original).pixels()), 0);
        // The preview is that render as the view shows it.
        cv::Mat shrunk;
        // INTER_AREA averages the pixels that fall together, which makes the full render
        // comparable with a preview of the smaller size.
        cv::resize(full.pixels(), shrunk, preview.pixelSize(), 0, 0, cv::INTER_AREA);
        // Divided by four channels as well as by the pixels, so the limit is a mean of 2 levels
        // out of 255 per channel.
        const double meanChange
            = cv::norm(shrunk, preview.pixels(), cv::NORM_L1) / double(shrunk.total() * 4);
        QVERIFY2(meanChange <= 2.0, qPrintable(QString::number(meanChange)));
    }

    void aStrokeUndoToolOrDoneBeforeTheRestWorksOnTheFullRender_data()
    {
        // The numbers are read by the act lambda and by the final check for 3, so they have to
        // stay in step with both.
        QTest::addColumn<int>("action");
        QTest::newRow("stroke") << 0;
        QTest::newRow("undo") << 1;
        QTest::newRow("unblur") << 2;
        QTest::newRow("done") << 3;
    }
    void aStrokeUndoToolOrDoneBeforeTheRestWorksOnTheFullRender()
    {
        QFETCH(int, action);
        // The same painting on two screens; the reference renders the intensity in full at once.
        Harness h;
        Harness reference;
        const auto act = [action](Harness& on) {
            const QPointF c = on.pictureCentre();
            if (action == 0)
                on.horizontalStroke(c.y() + 30, c.x() - 60, c.x() + 60);
            else if (action == 1)
                on.key(Qt::Key_Z, Qt::ControlModifier);
            else
                on.tap(action == 2 ? SecondViewController::kUnblurTag
                                   : SecondViewController::kDoneTag);
        };
        // Both screens get the same stroke before the intensity changes, which gives undo
        // something to take back and lets the effect show.
        for (Harness* on : { &h, &reference }) {
            const QPointF c = on->pictureCentre();
            on->horizontalStroke(c.y() - 20, c.x() - 90, c.x() + 90);
        }
        h.drag(35);
        QVERIFY(h.screen->isIntensityRestPending());
        // Goes straight to the canvas, past the slider, so the reference has no preview and no
        // pending rest.
        reference.screen->canvas().updateBlurIntensityValue(35);
        // Nothing here tells the editor that the slider has rested: the action itself has to
        // finish the pending render before it does its work.
        act(h);
        act(reference);

        QVERIFY(!h.screen->isIntensityRestPending());
        const masking::ManualBlurCanvas& canvas = h.screen->canvas();
        QCOMPARE(differingPixels(
                     pixels(canvas.blurImage()), pixels(reference.screen->canvas().blurImage())),
            0);
        QCOMPARE(differingPixels(h.shown(), reference.shown()), 0);
        // The view must have dropped the preview and show the canvas's own picture again.
        QCOMPARE(h.screen->blurView()->image(), ui::toQImage(canvas.bottomPicture()));
        if (action == 3) {
            QVERIFY(h.handed && reference.handed);
            QCOMPARE(differingPixels(pixels(h.handed->first), pixels(reference.handed->first)), 0);
        }
    }

    void aFingerHeldStillShowsTheSharpPhotoAndAMovingOnePaints()
    {
        // Declared before the harness, so the device outlives the screen that receives its events.
        const std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
        Harness h;
        // An hour, so the timer cannot fire during the test; complete() below takes its place.
        h.screen->longPress().setInterval(3600 * 1000); // the test says when the hold completes
        h.tap(SecondViewController::kBlurTag);
        const QPoint c = h.pictureCentre().toPoint();
        const cv::Size canvas = h.screen->canvas().canvasSize();
        const QSize sharp(h.original.pixels().cols, h.original.pixels().rows);

        // Held still: the sharp photo until the finger lifts, and nothing painted.
        QTest::touchEvent(h.screen, touch.get()).press(0, c);
        // Under 6 points from the press, which still counts as holding still. The second part
        // moves 10 points at its first step, and that already ends the hold.
        QTest::touchEvent(h.screen, touch.get()).move(0, c + QPoint(4, -4));
        QVERIFY(h.screen->longPress().isPending());
        h.screen->longPress().complete();
        QVERIFY(h.screen->isComparing());
        QCOMPARE(h.screen->imgView()->image().size(), sharp);
        QTest::touchEvent(h.screen, touch.get()).release(0, c + QPoint(4, -4));
        QVERIFY(!h.screen->isComparing());
        QCOMPARE(h.screen->imgView()->image().size(), QSize(canvas.width, canvas.height));
        // The small movement before the hold completed must not have left a stroke behind.
        QVERIFY(h.screen->canvas().strokes().empty());

        // Moved: a stroke, and no hold once the finger has left its place.
        QTest::touchEvent(h.screen, touch.get()).press(0, c);
        for (int x = 10; x <= 60; x += 10) {
            QTest::touchEvent(h.screen, touch.get()).move(0, c + QPoint(x, 0));
            QVERIFY(!h.screen->longPress().isPending());
        }
        // Completing a hold that has been called off must do nothing, or the sharp photo would
        // cover a stroke in progress.
        h.screen->longPress().complete();
        QVERIFY(!h.screen->isComparing());
        QTest::touchEvent(h.screen, touch.get()).release(0, c + QPoint(60, 0));
        // The press, six moves and release make one stroke, not one per move.
        QCOMPARE(h.screen->canvas().strokes().size(), std::size_t(1));
    }

    void backPostsTheRefreshAndLeaves()
    {
        Harness h;
        int refreshes = 0;
        // Declared after the harness, so it stops observing before the notification centre is
        // destroyed.
        platform::ScopedObserver observer(h.notifications, screens::kRefreshAdViewNotification,
            [&refreshes](const platform::Notification&) { ++refreshes; });
        h.tap(SecondViewController::kBackTag);
        QCOMPARE(refreshes, 1);
        // The editor is destroyed some time after the tap, not during it. Leaving this way must
        // hand on no picture and write no file.
        AWAIT_VERIFY(!h.screen);
        QVERIFY(!h.handed);
        QVERIFY(!std::filesystem::exists(h.documents.path().toStdString() + "/blur_img.jpg"));
    }
};

QTEST_MAIN(tst_SecondViewController)
#include "tst_SecondViewController.moc"
