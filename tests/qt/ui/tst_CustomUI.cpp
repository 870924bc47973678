/*
 * Checks the slider that CustomUI::allocateCustomSlider() builds: its images, its range, its
 * reactions to keys and mouse, and its painting. Most tests get theirs from slider(), which sets
 * range, value and tint, and then send events straight to the widget without showing it. They rest
 * on one rule: values set by code are clamped silently, while changes made by the user emit
 * valueChanged. Positions and values are tied together through thumbRect() and valueAt().
 */
#include "ui/CustomUI.h"
#include "ui/Images.h"
#include "ui/Palette.h"
#include "ui/Slider.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

using ui::CustomUI;
using ui::Slider;

class tst_CustomUI : public QObject {
    Q_OBJECT

private:
    // A slider as the screens set one up.
    static std::unique_ptr<Slider> slider(float minimum, float maximum, float initial)
    {
        std::unique_ptr<Slider> s(CustomUI::allocateCustomSlider(QRect(20, 30, 300, 40)));
        // The range goes in before the value, since setValue() clamps to the range in force at
        // that moment.
        s->setMinimumValue(minimum);
        s->setMaximumValue(maximum);
        s->setValue(initial);
        s->setContinuous(true);
        s->setMinimumTrackTintColor(ui::palette::accent());
        return s;
    }

private slots:
    void factoryLook()
    {
        std::unique_ptr<Slider> s(CustomUI::allocateCustomSlider(QRect(16, 500, 358, 31)));
        QCOMPARE(s->geometry(), QRect(16, 500, 358, 31));
        QVERIFY(!s->minimumTrackImage().isNull());
        QVERIFY(!s->maximumTrackImage().isNull());
        QVERIFY(!s->thumbImage().isNull());
        // Compared as images, because QPixmap has no equality operator. Pressing the thumb does
        // not change its look.
        QCOMPARE(s->highlightedThumbImage().toImage(), s->thumbImage().toImage());
        // The thumb is "circle_slider" at its own size.
        QCOMPARE(s->thumbImage().deviceIndependentSize(),
            ui::imageNamed(QStringLiteral("circle_slider")).deviceIndependentSize());
        // The slider comes without a parent, so the caller owns it, here through the unique_ptr.
        QCOMPARE(s->parentWidget(), nullptr);
    }

    void thumbAtRestIsItsLayersDrawnInPlace()
    {
        // Four half-transparent layers in one place build up: 1 - (1 - 0.5)^4 = 0.9375.
        QPixmap layer(10, 10);
        layer.fill(QColor(255, 0, 0, 128));
        // The expected alpha is 0.9375 × 255 ≈ 239. Checking two corners and the middle shows that
        // the layers lie exactly on top of one another.
        const QImage thumb = CustomUI::thumbImageAtRest(QList<QPixmap>(4, layer)).toImage();
        QCOMPARE(thumb.size(), QSize(10, 10));
        for (const QPoint p : { QPoint(0, 0), QPoint(5, 5), QPoint(9, 9) })
            QVERIFY2(qAbs(qAlpha(thumb.pixel(p)) - 239) <= 2,
                qPrintable(QString::number(qAlpha(thumb.pixel(p)))));
        // With no layers there is no size to draw at, so the result is a null pixmap.
        QVERIFY(CustomUI::thumbImageAtRest({}).isNull());
    }

    void ranges_data()
    {
        QTest::addColumn<float>("minimum");
        QTest::addColumn<float>("maximum");
        QTest::addColumn<float>("initial");
        QTest::newRow("auto-blur intensity") << 0.f << 50.f << 5.f;
        QTest::newRow("manual intensity, stored value") << 0.f << 50.f << 17.5f;
        // A range that does not start at 0 shows up arithmetic that forgets to add the minimum.
        QTest::newRow("brush size") << 20.f << 60.f << 40.f;
    }
    void ranges()
    {
        QFETCH(float, minimum);
        QFETCH(float, maximum);
        QFETCH(float, initial);
        auto s = slider(minimum, maximum, initial);
        QCOMPARE(s->value(), initial);
        // Attached after the initial value is set, so the counts below cover this test's own
        // changes.
        QSignalSpy changed(s.get(), &Slider::valueChanged);

        // Setting a value outside the range clamps it and reports nothing.
        s->setValue(maximum + 100);
        QCOMPARE(s->value(), maximum);
        s->setValue(minimum - 100);
        QCOMPARE(s->value(), minimum);
        QCOMPARE(changed.size(), 0);

        // The keyboard reaches both ends and no further.
        QTest::keyClick(s.get(), Qt::Key_End);
        QCOMPARE(s->value(), maximum);
        QTest::keyClick(s.get(), Qt::Key_Right);
        QCOMPARE(s->value(), maximum);
        QTest::keyClick(s.get(), Qt::Key_Home);
        QCOMPARE(s->value(), minimum);
        QTest::keyClick(s.get(), Qt::Key_Right);
        // An arrow key moves by a hundredth of the range: 0.5 for 0 to 50, and 0.4 for 20 to 60,
        // which gives 20.4.
        QCOMPARE(s->value(), minimum + (maximum - minimum) / 100);
        QCOMPARE(changed.size(), 3); // End, Home, Right: the blocked step reported nothing
        QCOMPARE(changed.last().at(0).toFloat(), s->value());

        // The mouse: both ends of the slider and its middle.
        QTest::mouseClick(s.get(), Qt::LeftButton, {}, QPoint(s->width() - 1, s->height() / 2));
        // The thumb's centre stops half a thumb short of the slider's ends, so a click at the very
        // edge lies beyond it and must clamp to exactly the end value.
        QCOMPARE(s->value(), maximum);
        QTest::mouseClick(s.get(), Qt::LeftButton, {}, QPoint(0, s->height() / 2));
        QCOMPARE(s->value(), minimum);
        QTest::mouseClick(s.get(), Qt::LeftButton, {}, QPoint(s->width() / 2, s->height() / 2));
        // Allows a hundredth of the range, for example 0.5 around 25 for 0 to 50.
        QVERIFY(qAbs(s->value() - (minimum + maximum) / 2) <= (maximum - minimum) * 0.01f);
    }

    void thumbFollowsTheValue()
    {
        auto s = slider(20, 60, 20);
        const QRectF atMinimum = s->thumbRect();
        // The whole thumb stays inside the 300-point slider: its left edge is at 0 for value 20,
        // its right edge at 300 for 60, and its centre at 150 for 40.
        QCOMPARE(atMinimum.left(), 0.0);
        s->setValue(60);
        QCOMPARE(s->thumbRect().right(), static_cast<qreal>(s->width()));
        s->setValue(40);
        QCOMPARE(s->thumbRect().center().x(), s->width() / 2.0);
        // The value under the thumb's centre is the value.
        QCOMPARE(s->valueAt(s->thumbRect().center().x()), 40.f);
    }

    void narrowingTheRangeMovesTheValueIntoIt()
    {
        auto s = slider(0, 50, 45);
        s->setMaximumValue(30);
        QCOMPARE(s->value(), 30.f);
        // A minimum above the maximum pushes the maximum up with it: the range 0 to 30 becomes 40
        // to 40, and the value follows from 30 to 40.
        s->setMinimumValue(40);
        QCOMPARE(s->minimumValue(), 40.f);
        QCOMPARE(s->maximumValue(), 40.f);
        QCOMPARE(s->value(), 40.f);
    }

    void continuityDecidesWhenADragIsReported_data()
    {
        QTest::addColumn<bool>("continuous");
        QTest::addColumn<int>("duringDrag");
        QTest::addColumn<int>("afterRelease");
        // The press at 100 and the move to 200 are two changes. A continuous slider reports both
        // and adds nothing on release, as the value stays put; the other kind reports once, on
        // release.
        QTest::newRow("continuous") << true << 2 << 2;
        QTest::newRow("not continuous") << false << 0 << 1;
    }
    void continuityDecidesWhenADragIsReported()
    {
        QFETCH(bool, continuous);
        QFETCH(int, duringDrag);
        QFETCH(int, afterRelease);
        auto s = slider(0, 50, 0);
        s->setContinuous(continuous);
        QSignalSpy changed(s.get(), &Slider::valueChanged);
        const int y = s->height() / 2;
        QTest::mousePress(s.get(), Qt::LeftButton, {}, QPoint(100, y));
        // Built by hand to look like a drag: no button changes in this event, but the left one is
        // given as held.
        QMouseEvent move(QEvent::MouseMove, QPointF(200, y), s->mapToGlobal(QPointF(200, y)),
            Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.get(), &move);
        QCOMPARE(changed.size(), duringDrag);
        QTest::mouseRelease(s.get(), Qt::LeftButton, {}, QPoint(200, y));
        QCOMPARE(changed.size(), afterRelease);
        QCOMPARE(changed.last().at(0).toFloat(), s->value());
        // The drag ends with the value that belongs to the release position, not one offset from
        // where the press began.
        QCOMPARE(s->value(), s->valueAt(200));
    }

    void minimumSideIsTintedUpToTheThumb()
    {
        auto s = slider(0, 50, 50);
        s->setMinimumTrackTintColor(QColor(255, 0, 0));
        // Renders without the window background, so the half-transparent track blends with a known
        // black and its strength can be read off the pixels.
        const auto onBlack = [&s] {
            QImage image(s->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            s->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        const int y = s->height() / 2;
        const QImage full = onBlack();
        // At the maximum the thumb sits at the right end, so both the quarter and the middle lie
        // on the tinted side.
        QCOMPARE(full.pixel(s->width() / 4, y), qRgb(255, 0, 0));
        QCOMPARE(full.pixel(s->width() / 2, y), qRgb(255, 0, 0));
        s->setValue(0);
        // Now the maximum-side track: white at a third of full strength, untinted.
        const QRgb empty = onBlack().pixel(s->width() / 2, y);
        QCOMPARE(qRed(empty), qGreen(empty));
        // A third of 255 is 85; the bounds leave room around it yet exclude both bare black and
        // full white.
        QVERIFY2(qRed(empty) > 40 && qRed(empty) < 130, qPrintable(QString::number(qRed(empty))));
    }
};

// Supplies a main() with a QApplication, which widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(tst_CustomUI)
#include "tst_CustomUI.moc"
