#pragma once

#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>

class QToolButton;
class QWidget;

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

    /// A flat button in `frame` of `parent` showing the image `imageName` at the frame's size,
    /// named `name` for its tool tip and for assistive tools.
    static QToolButton* iconButton(
        QWidget* parent, const QRect& frame, const QString& imageName, const QString& name);
};

} // namespace ui
