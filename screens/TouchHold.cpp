/*
 * Recognises a long press by running a timer between touch events: handle() starts it on a
 * one-finger press and stops it on whatever breaks the hold. Its timeout, or an earlier
 * complete(), passes the finger's last position to the callback.
 */
#include "screens/TouchHold.h"

#include <QInputDevice>
#include <QLineF>
#include <QTouchEvent>

namespace screens {

TouchHold::TouchHold(std::function<void(QPointF)> whenHeld)
    : held_(std::move(whenHeld))
{
    timer_.setSingleShot(true);
    timer_.setInterval(kHoldMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
}

void TouchHold::handle(const QTouchEvent* event)
{
    const QList<QEventPoint>& points = event->points();
    const bool oneFinger = points.size() == 1 && event->device()
        && event->device()->type() == QInputDevice::DeviceType::TouchScreen;
    switch (event->type()) {
    case QEvent::TouchBegin:
        if (!oneFinger) {
            cancel();
            return;
        }
        pressed_ = at_ = points.first().position();
        timer_.start();
        return;
    case QEvent::TouchUpdate:
        if (!oneFinger) {
            cancel();
            return;
        }
        at_ = points.first().position();
        // Measured from the press point, not the last update, so slow drift adds up: (10, 10) to
        // (16, 18) is 10 points and cancels.
        if (QLineF(pressed_, at_).length() > kSlop)
            cancel();
        return;
    default: // lifted or cancelled
        cancel();
        return;
    }
}

void TouchHold::complete()
{
    if (!timer_.isActive())
        return;
    timer_.stop();
    fire();
}

void TouchHold::fire() const
{
    if (held_)
        held_(at_);
}

} // namespace screens
