#pragma once

#include <QPointF>
#include <functional>

class QEvent;

namespace screens {

class ZoomableImageView;

/// Pinch and two-finger pan of a picture view about the fingers' point, without limits, from
/// every kind of input a desktop has: a two-finger touch, a touchpad pinch or scroll, Ctrl+wheel
/// to zoom and a plain wheel to move. The screen passes its events in; the view lives in it.
/// Main thread only.
class ZoomPanGestures {
public:
    /// `view` is a child of the screen; `changed` runs after every change of its geometry.
    explicit ZoomPanGestures(ZoomableImageView* view, std::function<void()> changed = {});

    /// Takes wheel, native-gesture and two-finger touch events; true when it used the event.
    /// Takes the screen's own wheel, native-gesture and touch events (positions in the screen's
    /// coordinates); true when it used the event. A touch event is used only while exactly two
    /// fingers are down.
    bool handle(QEvent* event);
    /// True while two fingers are down.
    bool isTwoFingerGesture() const { return twoFingerGesture_; }

    /// Puts the view's anchor under `inScreen` without moving the picture.
    void adjustAnchorPoint(QPointF inScreen);
    void zoomBy(qreal scale);
    void moveBy(QPointF translation);

private:
    bool handleTouch(QEvent* event);
    void notify() const;

    ZoomableImageView* view_;
    std::function<void()> changed_;
    bool twoFingerGesture_ = false;
    QPointF lastCentroid_;
    qreal lastSpread_ = 0;
    bool nativeZoomStarted_ = false;
};

} // namespace screens
