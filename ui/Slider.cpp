/*
 * Maps a float range onto the thumb's travel and back, and reports the changes a user makes.
 * Mouse, key and wheel input becomes a value for userSetValue(), which stores it through
 * setValue() and decides whether valueChanged() goes out; a direct setValue() stays silent. The
 * dragging_ and changedWhileDragging_ flags let a drag report along the way or once at its end.
 * Painting starts from thumbRect(), the counterpart of valueAt(), and the range setters keep the
 * minimum at or below the maximum, which the clamping relies on.
 */
#include "ui/Slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace ui {
namespace {

    constexpr qreal kDefaultThumbSide = 28;
    constexpr qreal kDefaultTrackHeight = 4;
    constexpr float kArrowStep = 0.01f; // of the range
    constexpr float kPageStep = 0.10f;

    // Draws `image` into `target`, stretching only the part between the horizontal caps.
    void drawStretched(QPainter& painter, const QRectF& target, const QPixmap& image, QMargins caps)
    {
        const qreal ratio = image.devicePixelRatio();
        const QSizeF source = image.deviceIndependentSize();
        // A cap gets at most half the target, so the two never overlap: with caps of 10 and a
        // target 12 wide, both are cut to 6 and the middle is empty.
        const qreal left = std::min<qreal>(caps.left(), target.width() / 2);
        const qreal right = std::min<qreal>(caps.right(), target.width() / 2);
        // Caps are in points but source rectangles are in image pixels: at ratio 2, a cap of 10
        // reads 20 pixels.
        const auto pixels = [ratio](const QRectF& r) {
            return QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio);
        };
        const qreal h = source.height();
        painter.drawPixmap(QRectF(target.left(), target.top(), left, target.height()), image,
            pixels(QRectF(0, 0, left, h)));
        painter.drawPixmap(QRectF(target.left() + left, target.top(), target.width() - left - right,
                               target.height()),
            image, pixels(QRectF(caps.left(), 0, source.width() - caps.left() - caps.right(), h)));
        painter.drawPixmap(QRectF(target.right() - right, target.top(), right, target.height()),
            image, pixels(QRectF(source.width() - right, 0, right, h)));
    }

} // namespace

Slider::Slider(const QRect& frame, QWidget* parent)
    : QWidget(parent)
{
    setGeometry(frame);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void Slider::setValue(float value)
{
    const float clamped = std::clamp(value, minimumValue_, maximumValue_);
    if (clamped == value_)
        return;
    value_ = clamped;
    update();
}

void Slider::setMinimumValue(float minimum)
{
    minimumValue_ = minimum;
    // The other end moves before the clamp, which needs an ordered range. From 0 to 1 with value
    // 0.5, a minimum of 2 gives maximum 2 and value 2, with no signal.
    maximumValue_ = std::max(maximumValue_, minimum);
    value_ = std::clamp(value_, minimumValue_, maximumValue_);
    update();
}

void Slider::setMaximumValue(float maximum)
{
    maximumValue_ = maximum;
    minimumValue_ = std::min(minimumValue_, maximum);
    value_ = std::clamp(value_, minimumValue_, maximumValue_);
    update();
}

void Slider::setMinimumTrackTintColor(const QColor& color)
{
    minimumTrackTintColor_ = color;
    update();
}

void Slider::setMinimumTrackImage(QPixmap image, QMargins caps)
{
    minimumTrack_ = std::move(image);
    minimumCaps_ = caps;
    update();
}

void Slider::setMaximumTrackImage(QPixmap image, QMargins caps)
{
    maximumTrack_ = std::move(image);
    maximumCaps_ = caps;
    update();
}

void Slider::setThumbImage(QPixmap normal, QPixmap highlighted)
{
    thumb_ = std::move(normal);
    highlightedThumb_ = std::move(highlighted);
    update();
}

QSizeF Slider::thumbSize() const
{
    return thumb_.isNull() ? QSizeF(kDefaultThumbSide, kDefaultThumbSide)
                           : thumb_.deviceIndependentSize();
}

QRectF Slider::thumbRect() const
{
    const QSizeF size = thumbSize();
    const float span = maximumValue_ - minimumValue_;
    // An empty range puts the thumb at the left instead of dividing by zero. With width 228, thumb
    // 28 and range 0 to 1, value 0.25 puts its left edge at 0.25 * 200 = 50.
    const qreal fraction = span > 0 ? (value_ - minimumValue_) / span : 0.0;
    const qreal travel = std::max<qreal>(0, width() - size.width());
    return QRectF(QPointF(fraction * travel, (height() - size.height()) / 2), size);
}

float Slider::valueAt(qreal x) const
{
    const qreal thumbWidth = thumbSize().width();
    const qreal travel = width() - thumbWidth;
    if (travel <= 0)
        return minimumValue_;
    // Measured from the thumb's centre: in a slider 228 wide with a thumb of 28, x 64 gives (64 -
    // 14) / 200 = 0.25, and any x below 14 gives the minimum.
    const qreal fraction = std::clamp((x - thumbWidth / 2) / travel, 0.0, 1.0);
    return minimumValue_ + static_cast<float>(fraction) * (maximumValue_ - minimumValue_);
}

QSize Slider::sizeHint() const
{
    return QSize(200, qRound(thumbSize().height()) + 4);
}

void Slider::userSetValue(float value, bool final)
{
    const float before = value_;
    setValue(value);
    const bool changed = value_ != before;
    // During a drag a change is noted even when it is not reported, since the release has to know
    // of it.
    if (dragging_ && !final) {
        changedWhileDragging_ = changedWhileDragging_ || changed;
        if (continuous_ && changed)
            emit valueChanged(value_);
        return;
    }
    // With continuous_ off, a drag from 0.2 to 0.5 is silent until release, when the value no
    // longer changes but the noted change sends 0.5. With it on, the moves have already reported,
    // so the release adds nothing.
    if (changed || (final && changedWhileDragging_ && !continuous_))
        emit valueChanged(value_);
}

void Slider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF thumb = thumbRect();
    const qreal trackHeight = !maximumTrack_.isNull()
        ? maximumTrack_.deviceIndependentSize().height()
        : kDefaultTrackHeight;
    const qreal trackTop = (height() - trackHeight) / 2;
    const qreal split = thumb.center().x();
    const QRectF minimumSide(0, trackTop, split, trackHeight);
    const QRectF maximumSide(split, trackTop, width() - split, trackHeight);

    if (!maximumTrack_.isNull())
        drawStretched(painter, maximumSide, maximumTrack_, maximumCaps_);
    else
        painter.fillRect(maximumSide, QColor(255, 255, 255, 90));

    if (minimumSide.width() > 0) {
        // The minimum side is drawn into a layer, so the tint colours the image's shape only.
        const qreal ratio = devicePixelRatioF();
        // The layer covers the whole slider, so the same coordinates work in it, and it takes the
        // screen's pixel density to stay sharp.
        QImage layer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        QPainter layerPainter(&layer);
        if (!minimumTrack_.isNull())
            drawStretched(layerPainter, minimumSide, minimumTrack_, minimumCaps_);
        else
            layerPainter.fillRect(minimumSide, Qt::white);
        if (minimumTrackTintColor_.alpha() > 0) {
            // SourceIn keeps the layer's alpha and replaces its colour, so clear parts of the
            // image stay clear.
            layerPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            layerPainter.fillRect(minimumSide, minimumTrackTintColor_);
        }
        layerPainter.end();
        painter.drawImage(QPointF(0, 0), layer);
    }

    const QPixmap& image = dragging_ && !highlightedThumb_.isNull() ? highlightedThumb_ : thumb_;
    if (!image.isNull()) {
        painter.drawPixmap(thumb, image, QRectF(image.rect()));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(thumb);
    }
    if (keyboardFocus_.showsRing(this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(255, 255, 255, 140), 1.5));
        painter.drawEllipse(thumb.adjusted(-2, -2, 2, 2));
    }
}

void Slider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || maximumValue_ <= minimumValue_) {
        event->ignore();
        return;
    }
    // Both flags are set before the first value, so the press counts as part of the drag.
    dragging_ = true;
    changedWhileDragging_ = false;
    userSetValue(valueAt(event->position().x()), false);
    // A press on the current value changes nothing, yet the highlighted thumb must appear.
    update();
}

void Slider::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        event->ignore();
        return;
    }
    userSetValue(valueAt(event->position().x()), false);
}

void Slider::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The last position is taken while dragging_ still holds; the second call then settles whether
    // a signal is due.
    userSetValue(valueAt(event->position().x()), false);
    dragging_ = false;
    userSetValue(value_, true);
    changedWhileDragging_ = false;
    update();
}

void Slider::focusInEvent(QFocusEvent* event)
{
    // The ring marks where the keyboard is; a click or the window's activation shows none.
    keyboardFocus_.focusIn(event);
    QWidget::focusInEvent(event);
}

void Slider::keyPressEvent(QKeyEvent* event)
{
    keyboardFocus_.keyPressed(this);
    // Steps scale with the range: 0 to 200 moves by 2 for an arrow and 20 for a page. Passing true
    // reports a change at once, even with continuous_ off.
    const float span = maximumValue_ - minimumValue_;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        userSetValue(value_ - span * kArrowStep, true);
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        userSetValue(value_ + span * kArrowStep, true);
        break;
    case Qt::Key_PageDown:
        userSetValue(value_ - span * kPageStep, true);
        break;
    case Qt::Key_PageUp:
        userSetValue(value_ + span * kPageStep, true);
        break;
    case Qt::Key_Home:
        userSetValue(minimumValue_, true);
        break;
    case Qt::Key_End:
        userSetValue(maximumValue_, true);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void Slider::wheelEvent(QWheelEvent* event)
{
    // The division truncates toward zero: 240 is two steps, while 60 or -60 is none and the event
    // is left for the parent.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->ignore();
        return;
    }
    userSetValue(
        value_ + static_cast<float>(steps) * (maximumValue_ - minimumValue_) * kArrowStep, true);
}

} // namespace ui
