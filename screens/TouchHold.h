#pragma once

#include <QPointF>
#include <QTimer>
#include <functional>

class QTouchEvent;

namespace screens {

/// A long press: one finger of a touch screen held still. It completes once the finger has
/// rested kHoldMs without moving more than kSlop points from where it was pressed; a move
/// further, a second finger (a pinch or a pan), a release or a cancel before then ends it
/// without completing. The screen passes its touch events in; a touchpad's fingers are not on
/// the picture and never hold. Main thread only.
class TouchHold {
public:
    static constexpr int kHoldMs = 500;
    static constexpr qreal kSlop = 8;

    /// `whenHeld` runs on completion, with the finger's position in the screen's coordinates.
    explicit TouchHold(std::function<void(QPointF)> whenHeld);

    /// Follows the touch sequence `event` belongs to (positions in the screen's coordinates).
    void handle(const QTouchEvent* event);
    /// Ends a pending hold without completing it.
    void cancel() { timer_.stop(); }
    bool isPending() const { return timer_.isActive(); }
    /// The finger has rested long enough now: the pending hold completes. Nothing when none is
    /// pending.
    void complete();
    /// How long a finger rests before the hold completes (kHoldMs unless changed). A test makes
    /// it longer than it runs, so that it alone says when a hold completes.
    void setInterval(int ms) { timer_.setInterval(ms); }

private:
    void fire() const;

    QTimer timer_;
    QPointF pressed_;
    QPointF at_;
    std::function<void(QPointF)> held_;
};

} // namespace screens
