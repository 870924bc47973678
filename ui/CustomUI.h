#pragma once

#include <QList>
#include <QPixmap>
#include <QRect>

namespace ui {

class Slider;

/// Builds the app's controls with one look.
class CustomUI {
public:
    /// `allocateCustomSlider:`: a new slider in `frame` with the image tracks ("fill@2x" on the
    /// minimum side, "track@2x" on the maximum side, end caps of 6 points) and the round thumb.
    /// Range, value, continuity, tint and the action are the caller's; so is its parent.
    static Slider* allocateCustomSlider(const QRect& frame);

    /// The thumb image at rest: the layers composited in place, without rotation. The app's
    /// thumb has four layers, each the image "circle_slider".
    static QPixmap thumbImageAtRest(const QList<QPixmap>& layers);
};

} // namespace ui
