/*
 * Drives a SideMenuContainer in an exposed window with synthesized clicks, keys and drags, then
 * checks its state, geometry and grabbed pixels. A test of the container gets its window from
 * container(), makes sure it is not null and opens the menu with open(), which waits for the show
 * to finish. Closing flips isMenuShown() at once, while the menu view and the backdrop are checked
 * for being gone after menuDidHide. The frostedSnapshot tests need no window: they hand small
 * images straight to the function and compare pixels.
 */
#include "platform/Preferences.h"
#include "platform/qt/Fakes.h"
#include "shell/DEMOMenuViewController.h"
#include "shell/FrostedSnapshot.h"
#include "shell/SideMenuContainer.h"
#include "support/Await.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

using shell::SideMenuContainer;

// Lets the enum be stored in a QVariant, which is how the test table's `device` column carries it
// to QFETCH.
Q_DECLARE_METATYPE(ui::DeviceClass)

namespace {

// A content screen of one flat colour.
QWidget* flatScreen(const QColor& color)
{
    auto* screen = new QWidget;
    QPalette palette = screen->palette();
    palette.setColor(QPalette::Window, color);
    screen->setPalette(palette);
    // Without this a child widget leaves its background to its parent, and the palette colour
    // would not be painted.
    screen->setAutoFillBackground(true);
    return screen;
}

// Compares channel by channel and ignores alpha; the tolerance absorbs the rounding of stacked
// 8-bit blends.
bool near(QRgb pixel, int r, int g, int b, int tolerance)
{
    return qAbs(qRed(pixel) - r) <= tolerance && qAbs(qGreen(pixel) - g) <= tolerance
        && qAbs(qBlue(pixel) - b) <= tolerance;
}

QString describe(QRgb p)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p));
}

} // namespace

class tst_SideMenuContainer : public QObject {
    Q_OBJECT

private:
    // The menu controllers are handed these three, so they live in the test object and outlast the
    // containers built in the test functions.
    platform::InMemoryPreferences settings_;
    platform_qt::RecordingStoreReview review_;
    platform_qt::RecordingWebPageOpener pages_;

    // Returns null when the window is not exposed in time, so callers check the result before they
    // use it.
    std::unique_ptr<SideMenuContainer> container(
        QSize size, ui::DeviceClass device, QWidget* content = nullptr)
    {
        auto c = std::make_unique<SideMenuContainer>(content ? content : flatScreen(Qt::white),
            new shell::DEMOMenuViewController(review_, pages_, settings_), device);
        c->resize(size);
        c->show();
        if (!QTest::qWaitForWindowExposed(c.get()))
            return nullptr;
        return c;
    }

    // A failed check in here returns from this helper alone: the failure is recorded, but the
    // calling test runs on.
    static void open(SideMenuContainer& c)
    {
        // The spy has to exist before the menu is presented, or a signal sent during the call
        // would be missed.
        QSignalSpy shown(&c, &SideMenuContainer::menuDidShow);
        c.presentMenuViewController();
        QVERIFY(c.isMenuShown());
        AWAIT_COMPARE(shown.size(), 1);
    }

private slots:
    void menuWidthByDevice_data()
    {
        QTest::addColumn<ui::DeviceClass>("device");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("menuWidth");
        // The expected widths leave a strip of content beside the menu: 50 points on the phones
        // (390 - 50 = 340, 320 - 50 = 270) and 300 on the tablets (1024 - 300 = 724, 834 - 300 =
        // 534).
        QTest::newRow("390-point phone") << ui::DeviceClass::other << QSize(390, 844) << 340;
        QTest::newRow("568-point phone") << ui::DeviceClass::phone568 << QSize(320, 568) << 270;
        QTest::newRow("1024-point tablet") << ui::DeviceClass::tablet << QSize(1024, 768) << 724;
        QTest::newRow("834-point tablet") << ui::DeviceClass::tablet << QSize(834, 1194) << 534;
    }
    void menuWidthByDevice()
    {
        QFETCH(ui::DeviceClass, device);
        QFETCH(QSize, screen);
        QFETCH(int, menuWidth);
        auto c = container(screen, device);
        QVERIFY(c);
        QVERIFY(!c->menuViewController()->isVisibleTo(c.get()));
        open(*c);
        QWidget* menu = c->menuViewController();
        // Mapped into the container's coordinates, so the check holds however deeply the menu view
        // is nested.
        QCOMPARE(QRect(menu->mapTo(c.get(), QPoint(0, 0)), menu->size()),
            QRect(0, 0, menuWidth, screen.height()));
    }

    void tapBesideTheMenuClosesIt()
    {
        // At this width the menu covers x 0 to 339, so the click at 200 lands in it and the one at
        // 365 in the 50-point strip beside it.
        auto c = container({ 390, 844 }, ui::DeviceClass::other);
        QVERIFY(c);
        open(*c);
        QSignalSpy hidden(c.get(), &SideMenuContainer::menuDidHide);
        // A click inside the menu's empty area leaves it open.
        QTest::mouseClick(c->windowHandle(), Qt::LeftButton, {}, QPoint(200, 700));
        QVERIFY(c->isMenuShown());
        // A click on the dimmed strip closes it.
        QTest::mouseClick(c->windowHandle(), Qt::LeftButton, {}, QPoint(365, 400));
        QVERIFY(!c->isMenuShown());
        // The menu is already reported as closed here; its view and the backdrop are checked only
        // after the hide has ended.
        AWAIT_COMPARE(hidden.size(), 1);
        QVERIFY(!c->menuViewController()->isVisible());
        QVERIFY(c->backdrop().isNull());
    }

    void escapeClosesTheMenu()
    {
        auto c = container({ 390, 844 }, ui::DeviceClass::other);
        QVERIFY(c);
        open(*c);
        QTest::keyClick(c->windowHandle(), Qt::Key_Escape);
        QVERIFY(!c->isMenuShown());
    }

    void aPanNeverOpensOrMovesTheMenu()
    {
        QWidget* content = flatScreen(Qt::white);
        auto c = container({ 390, 844 }, ui::DeviceClass::other, content);
        QVERIFY(c);
        QSignalSpy willShow(c.get(), &SideMenuContainer::menuWillShow);
        // A drag from the left edge across the screen, as a finger or a mouse would.
        QWindow* window = c->windowHandle();
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(2, 400));
        // Moves in eight steps, x = 20, 60 and so on to 300, so that a pan recognizer would see a
        // gradual drag rather than one jump.
        for (int x = 20; x <= 300; x += 40)
            QTest::mouseMove(window, QPoint(x, 400));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(300, 400));
        QCOMPARE(willShow.size(), 0);
        QVERIFY(!c->isMenuShown());
        QVERIFY(!c->menuViewController()->isVisible());

        // Nor does a pan move an open menu.
        open(*c);
        QWidget* menu = c->menuViewController();
        const QPoint before = menu->mapTo(c.get(), QPoint(0, 0));
        // Both ends, x = 300 and x = 100, lie inside the 340-point menu, so the release cannot
        // count as a click on the strip, which would close it.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(300, 600));
        QTest::mouseMove(window, QPoint(100, 600));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(100, 600));
        QVERIFY(c->isMenuShown());
        QCOMPARE(menu->mapTo(c.get(), QPoint(0, 0)), before);
    }

    void contentIsDimmedAndTheBackdropFrosted()
    {
        // Over white content: beside the menu, black at 0.3 leaves 255 × 0.7; behind the menu,
        // the backdrop is white tinted with white 0.7 at 0.8 (255 × 0.2 + 178.5 × 0.8 = 193.8),
        // under the menu's black at 0.8: 193.8 × 0.2 ≈ 39.
        auto c = container({ 390, 844 }, ui::DeviceClass::other);
        QVERIFY(c);
        open(*c);
        // QImage::pixel() counts device pixels, so the positions below match widget points at a
        // scale factor of 1.
        const QImage shot = c->grab().toImage();
        const QRgb beside = shot.pixel(370, 400);
        QVERIFY2(near(beside, 178, 178, 178, 2), qPrintable(describe(beside)));
        const QRgb behind = shot.pixel(170, 800);
        QVERIFY2(near(behind, 39, 39, 39, 3), qPrintable(describe(behind)));
        // The table is clear too: the gap between its two sections shows the same.
        const QRgb betweenSections = shot.pixel(300, 184 + 54 + 17);
        QVERIFY2(near(betweenSections, 39, 39, 39, 3), qPrintable(describe(betweenSections)));
        // The backdrop is read directly here, before the menu's black goes over it, hence 194
        // instead of 39.
        QVERIFY2(near(c->backdrop().pixel(10, 10), 194, 194, 194, 2),
            qPrintable(describe(c->backdrop().pixel(10, 10))));
    }

    void frostedSnapshotKeepsAFlatImageFlatToItsEdges()
    {
        QImage flat(40, 30, QImage::Format_ARGB32_Premultiplied);
        flat.fill(QColor(90, 140, 200));
        // A transparent tint and a saturation of 1.0 leave just the blur at work. If it counted
        // pixels beyond the border as empty, the edges would come out darker or more transparent
        // than the middle.
        const QImage frosted = shell::frostedSnapshot(flat, 5, Qt::transparent, 1.0);
        QCOMPARE(frosted.size(), flat.size());
        for (int y = 0; y < flat.height(); ++y)
            for (int x = 0; x < flat.width(); ++x)
                QCOMPARE(frosted.pixel(x, y), flat.pixel(x, y));
    }

    void frostedSnapshotSoftensAnEdge()
    {
        // Black on the left half, white on the right: the blur turns the step into a ramp,
        // symmetric about the edge and as wide as three passes of a 9-pixel box (radius 5).
        QImage step(64, 8, QImage::Format_ARGB32_Premultiplied);
        step.fill(Qt::white);
        for (int y = 0; y < step.height(); ++y)
            for (int x = 0; x < 32; ++x)
                step.setPixel(x, y, qRgb(0, 0, 0));
        const QImage frosted = shell::frostedSnapshot(step, 5, Qt::transparent, 1.0);
        // Starts below the lowest channel value, so the first pixel, which is 0, passes the rising
        // check.
        int previous = -1;
        for (int x = 0; x < 64; ++x) {
            const int v = qRed(frosted.pixel(x, 4));
            QVERIFY(v >= previous);
            previous = v;
        }
        QCOMPARE(qRed(frosted.pixel(0, 4)), 0);
        QCOMPARE(qRed(frosted.pixel(63, 4)), 255);
        // Three passes reach 12 pixels, so pixel 20 still touches white pixel 32, but with a
        // weight of 1 in 9 × 9 × 9 = 729. That adds 255 / 729 = 0.35, which rounds to 0; pixel 43
        // mirrors it at 254.65, which has to round up to 255.
        QVERIFY(qRed(frosted.pixel(20, 4)) == 0
            && qRed(frosted.pixel(43, 4)) == 255); // 3 × 4 pixels each side
        // Pixels 31 and 32 mirror each other about the edge, so their values add up to 255, give
        // or take rounding.
        QVERIFY(qAbs(qRed(frosted.pixel(31, 4)) + qRed(frosted.pixel(32, 4)) - 255) <= 2);
        QVERIFY(qRed(frosted.pixel(28, 4)) > 0 && qRed(frosted.pixel(35, 4)) < 255);
    }

    void frostedSnapshotSaturatesColourButNotGrey()
    {
        QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
        image.setPixel(0, 0, qRgb(120, 120, 120));
        image.setPixel(1, 0, qRgb(160, 100, 100));
        // With radius 0 the two neighbours do not mix, and the saturation of 1.8 acts on each
        // pixel alone.
        const QImage frosted = shell::frostedSnapshot(image, 0, Qt::transparent, 1.8);
        QVERIFY(near(frosted.pixel(0, 0), 120, 120, 120, 1));
        const QRgb reddish = frosted.pixel(1, 0);
        // The reddish pixel starts with red 60 above green; 60 × 1.8 = 108, which clears the limit
        // of 100. Grey has no such difference to stretch and keeps its value.
        QVERIFY2(qRed(reddish) - qGreen(reddish) > 60 + 40, qPrintable(describe(reddish)));
        QCOMPARE(qGreen(reddish), qBlue(reddish));
    }
};

QTEST_MAIN(tst_SideMenuContainer)
#include "tst_SideMenuContainer.moc"
