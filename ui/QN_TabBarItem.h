#pragma once

#include "ui/KeyboardFocus.h"

#include <QAbstractButton>
#include <QPixmap>

namespace ui {

/// An image button of a QN_TabBar. Screens tell items apart by their tag (the view tag).
///
/// The normal state shows the selected image while the item is selected and the assigned image
/// otherwise; while pressed it shows the highlighted image. The image is centred, scaled down to
/// fit when larger than the item.
class QN_TabBarItem final : public QAbstractButton {
    Q_OBJECT
public:
    /// `initWithImage:selectedImage:highlighted:tag:`. Starts with an empty frame, unselected.
    QN_TabBarItem(QPixmap image, QPixmap selectedImage, QPixmap highlighted, int tag,
        QWidget* parent = nullptr);

    bool isSelected() const { return isSelected_; }
    void setIsSelected(bool isSelected);

    int tag() const;
    const QPixmap& selectedImage() const { return selectedImage_; }
    const QPixmap& assignedImage() const { return assignedImage_; }
    const QPixmap& highlightedImage() const { return highlightedImage_; }
    /// The image of the normal (not pressed) state.
    const QPixmap& normalStateImage() const { return normalImage_; }

    void setBackgroundImage(QPixmap image);
    const QPixmap& backgroundImage() const { return backgroundImage_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool isSelected_ = false;
    KeyboardFocus keyboardFocus_;
    QPixmap selectedImage_;
    QPixmap assignedImage_;
    QPixmap highlightedImage_;
    QPixmap normalImage_;
    QPixmap backgroundImage_;
};

} // namespace ui
