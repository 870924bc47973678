/*
 * Turns wheel, touchpad and touch events into changes of one view's anchor, scale and centre.
 * handle() sorts the events and leaves touch to handleTouch(); both work through
 * adjustAnchorPoint(), zoomBy() and moveBy(), which change the view and then call notify(). The
 * view scales about its anchor, so the anchor goes under the fingers or pointer before a zoom
 * starts.
 */
#include "screens/ZoomPanGestures.h"

#include "screens/ZoomableImageView.h"

#include <QLineF>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <cmath>

namespace screens {
namespace {

    /// Ctrl+wheel: one notch (120 units) zooms by 2^(1/4).
    constexpr qreal kWheelZoomUnitsPerDoubling = 480;
    /// A wheel without pixel deltas pans this many points per notch.
    constexpr qreal kWheelPanPointsPerNotch = 40;

} // namespace

ZoomPanGestures::ZoomPanGestures(ZoomableImageView* view, std::function<void()> changed)
    : view_(view)
    , changed_(std::move(changed))
{
}

void ZoomPanGestures::notify() const
{
    if (changed_)
        changed_();
}

void ZoomPanGestures::adjustAnchorPoint(QPointF inScreen)
{
    const QPointF local = view_->mapFromParentPoint(inScreen);
    const QSizeF bounds = view_->boundsSize();
    if (bounds.isEmpty())
        return;
    // Anchor and centre must change together, or the picture jumps. At scale 2, a point 100 right
    // of the centre lies 50 further along in the view, and 50 * 2 cancels the 100.
    view_->setAnchorPoint(QPointF(local.x() / bounds.width(), local.y() / bounds.height()));
    view_->setCenter(inScreen);
    notify();
}

void ZoomPanGestures::zoomBy(qreal scale)
{
    // Written as a negation so that NaN fails too. A pinch value of -1 gives 0, which
    // mapFromParentPoint() could not divide by.
    if (!(scale > 0) || !std::isfinite(scale))
        return;
    view_->setTransformScale(view_->transformScale() * scale);
    notify();
}

void ZoomPanGestures::moveBy(QPointF translation)
{
    view_->setCenter(view_->center() + translation);
    notify();
}

bool ZoomPanGestures::handleTouch(QEvent* event)
{
    auto* touch = static_cast<QTouchEvent*>(event);
    QList<QPointF> down;
    for (const QEventPoint& point : touch->points())
        if (point.state() != QEventPoint::Released)
            down.append(point.position());
    // A lifted or third finger ends the gesture, so the next two-finger event anchors afresh
    // instead of jumping from an old centroid.
    if (down.size() != 2 || event->type() == QEvent::TouchCancel) {
        twoFingerGesture_ = false;
        return false;
    }
    const QPointF centroid = (down[0] + down[1]) / 2;
    const qreal spread = QLineF(down[0], down[1]).length();
    if (!twoFingerGesture_) {
        adjustAnchorPoint(centroid);
        twoFingerGesture_ = true;
    } else {
        // Fingers at x 100 and 200, then 90 and 230, zoom by 140 / 100 = 1.4 and move by 160 - 150
        // = 10. Fingers on one point have no spread to divide by, so they only pan.
        if (lastSpread_ > 0 && spread > 0)
            zoomBy(spread / lastSpread_);
        moveBy(centroid - lastCentroid_);
    }
    lastCentroid_ = centroid;
    lastSpread_ = spread;
    return true;
}

bool ZoomPanGestures::handle(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return handleTouch(event);
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPointF at = wheel->position();
        if (wheel->modifiers() & Qt::ControlModifier) {
            adjustAnchorPoint(at);
            // One notch gives 2^(120 / 480), about 1.19; four notches double the scale.
            zoomBy(std::pow(2.0, wheel->angleDelta().y() / kWheelZoomUnitsPerDoubling));
        } else if (!wheel->pixelDelta().isNull()) {
            moveBy(wheel->pixelDelta().toPointF());
        } else {
            moveBy(wheel->angleDelta().toPointF() / 120.0 * kWheelPanPointsPerNotch);
        }
        return true;
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
        case Qt::EndNativeGesture:
            nativeZoomStarted_ = false;
            break;
        case Qt::ZoomNativeGesture:
            // Only the first zoom step sets the anchor; later steps multiply the scale about that
            // same picture point.
            if (!nativeZoomStarted_) {
                adjustAnchorPoint(gesture->position());
                nativeZoomStarted_ = true;
            }
            zoomBy(1.0 + gesture->value());
            break;
        case Qt::PanNativeGesture:
            moveBy(gesture->delta());
            break;
        default:
            break;
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace screens
