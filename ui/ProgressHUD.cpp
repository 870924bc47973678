/*
 * Lays a child widget over a view, swallows input there and paints a translucent box with a
 * spinner. An event filter on the view keeps the overlay's size and stacking in step with it,
 * while a repeating timer advances step_, from which paintEvent() works out how bright the spokes
 * are. The timer starts in show(), so nothing spins before that call.
 */
#include "ui/ProgressHUD.h"

#include "ui/Fonts.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>

namespace ui {
namespace {

    constexpr int kSpokes = 12;
    constexpr int kSpinIntervalMs = 80;
    constexpr qreal kBoxMinSide = 110;
    constexpr qreal kBoxPadding = 18;
    constexpr qreal kSpinnerRadius = 16;
    constexpr qreal kTextPoints = 16;

} // namespace

ProgressHUD::ProgressHUD(QWidget* view)
    : QWidget(view)
    , spin_(new QTimer(this))
{
    setGeometry(view ? view->rect() : QRect());
    setFocusPolicy(Qt::StrongFocus);
    // Mouse events stop here and do not travel on to the view, even if a handler ignores them.
    setAttribute(Qt::WA_NoMousePropagation);
    setCursor(Qt::BusyCursor);
    if (view)
        view->installEventFilter(this);
    spin_->setInterval(kSpinIntervalMs);
    connect(spin_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

void ProgressHUD::setLabelText(const QString& text)
{
    text_ = text;
    update();
}

// QWidget::show() is not virtual, so call this on a ProgressHUD: through a QWidget pointer the
// focus and the timer start would be skipped.
void ProgressHUD::show()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    raise();
    QWidget::show();
    setFocus(Qt::OtherFocusReason);
    spin_->start();
}

bool ProgressHUD::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // ChildAdded can arrive while the new child is still under construction, so raising waits for
    // the event loop. With the HUD as context, the call lapses if the HUD is destroyed first.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded)
        QTimer::singleShot(0, this, [this] { raise(); }); // stay above later children
    return QWidget::eventFilter(watched, event);
}

void ProgressHUD::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = fontNamed(kHelveticaNeue, kTextPoints);
    const QFontMetricsF metrics(font);
    const qreal textWidth = text_.isEmpty() ? 0 : metrics.horizontalAdvance(text_);
    // The box widens only for long text: a width of 60 keeps 110, since 60 + 36 is 96, while 100
    // gives 136.
    const qreal side = std::max(kBoxMinSide, textWidth + 2 * kBoxPadding);
    const qreal boxHeight = text_.isEmpty() ? kBoxMinSide * 0.8 : kBoxMinSide;
    const QRectF box(
        QPointF((width() - side) / 2, (height() - boxHeight) / 2), QSizeF(side, boxHeight));
    QPainterPath rounded;
    rounded.addRoundedRect(box, 10, 10);
    painter.fillPath(rounded, QColor(0, 0, 0, 200));

    const QPointF centre(box.center().x(), box.top() + kBoxPadding + kSpinnerRadius);
    for (int i = 0; i < kSpokes; ++i) {
        // Age is how many steps spoke i lags behind the brightest one; adding kSpokes keeps the
        // remainder from going negative. With step_ at 2, spoke 2 has age 0 and is opaque, and
        // spoke 5 has age 9 and alpha 0.4375.
        const int age = (step_ - i + kSpokes) % kSpokes;
        QColor spoke(255, 255, 255);
        spoke.setAlphaF(1.0 - 0.75 * age / kSpokes);
        painter.setPen(QPen(spoke, 3, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.translate(centre);
        painter.rotate(360.0 * i / kSpokes);
        painter.drawLine(QPointF(0, -kSpinnerRadius * 0.5), QPointF(0, -kSpinnerRadius));
        painter.restore();
    }
    if (!text_.isEmpty()) {
        painter.setPen(Qt::white);
        painter.setFont(font);
        const QRectF textBox(box.left(), centre.y() + kSpinnerRadius + 8, box.width(),
            box.bottom() - (centre.y() + kSpinnerRadius + 8) - 6);
        painter.drawText(textBox, Qt::AlignHCenter | Qt::AlignVCenter, text_);
    }
}

// The HUD takes every pointer and key event meant for the widgets it covers.
void ProgressHUD::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}
void ProgressHUD::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
void ProgressHUD::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}
void ProgressHUD::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}
void ProgressHUD::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void ProgressHUD::keyPressEvent(QKeyEvent* event)
{
    event->accept();
}

} // namespace ui
