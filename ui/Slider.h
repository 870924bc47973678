#pragma once

#include "ui/KeyboardFocus.h"

#include <QColor>
#include <QMargins>
#include <QPixmap>
#include <QWidget>

namespace ui {

/// A horizontal slider over a float range, drawn from images: a minimum-side track (left of the
/// thumb), a maximum-side track and a thumb. Track images stretch between fixed end caps.
///
/// Mouse: pressing anywhere on the slider moves the thumb there and drags it. Keyboard: arrows
/// move by 1 % of the range, Page Up/Down by 10 %, Home/End to the ends; the wheel as the arrows.
/// With `continuous` on, valueChanged() is emitted while dragging; otherwise once on release.
/// Main thread only.
class Slider final : public QWidget {
    Q_OBJECT
public:
    explicit Slider(const QRect& frame, QWidget* parent = nullptr);

    float value() const { return value_; }
    float minimumValue() const { return minimumValue_; }
    float maximumValue() const { return maximumValue_; }
    bool isContinuous() const { return continuous_; }
    const QColor& minimumTrackTintColor() const { return minimumTrackTintColor_; }

    /// Clamped to the range. Emits nothing: only the user's changes are reported.
    void setValue(float value);
    /// Setting an end moves the other end and the value into the new range where needed.
    void setMinimumValue(float minimum);
    void setMaximumValue(float maximum);
    void setContinuous(bool continuous) { continuous_ = continuous; }
    /// Drawn over the minimum-side track image; transparent draws the image as it is.
    void setMinimumTrackTintColor(const QColor& color);

    /// `caps` are the end caps in points that do not stretch.
    void setMinimumTrackImage(QPixmap image, QMargins caps);
    void setMaximumTrackImage(QPixmap image, QMargins caps);
    void setThumbImage(QPixmap normal, QPixmap highlighted);
    const QPixmap& minimumTrackImage() const { return minimumTrack_; }
    const QPixmap& maximumTrackImage() const { return maximumTrack_; }
    const QPixmap& thumbImage() const { return thumb_; }
    const QPixmap& highlightedThumbImage() const { return highlightedThumb_; }

    /// Where the thumb is drawn, in the slider's coordinates.
    QRectF thumbRect() const;
    /// The value the point `x` of the slider stands for.
    float valueAt(qreal x) const;

    QSize sizeHint() const override;

signals:
    void valueChanged(float value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QSizeF thumbSize() const;
    /// Moves the value as the user did; emits when continuous (or `final`).
    void userSetValue(float value, bool final);

    float value_ = 0;
    float minimumValue_ = 0;
    float maximumValue_ = 1;
    bool continuous_ = true;
    bool dragging_ = false;
    bool changedWhileDragging_ = false;
    KeyboardFocus keyboardFocus_;
    QColor minimumTrackTintColor_ = Qt::transparent;
    QPixmap minimumTrack_;
    QPixmap maximumTrack_;
    QMargins minimumCaps_;
    QMargins maximumCaps_;
    QPixmap thumb_;
    QPixmap highlightedThumb_;
};

} // namespace ui
