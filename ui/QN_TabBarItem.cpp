/*
 * Draws a tab button from up to three layers: background image, state image and keyboard focus
 * ring. Selecting swaps normalImage_, which paintEvent() uses unless the button is down and has a
 * highlighted image.
 */
#include "ui/QN_TabBarItem.h"

#include "ui/Images.h"
#include "ui/ViewTag.h"

#include <QKeyEvent>
#include <QPainter>

namespace ui {

// normalImage_ copies assignedImage_, so it must stay declared after it in the class: members are
// initialised in declaration order.
QN_TabBarItem::QN_TabBarItem(
    QPixmap image, QPixmap selectedImage, QPixmap highlighted, int tag, QWidget* parent)
    : QAbstractButton(parent)
    , selectedImage_(std::move(selectedImage))
    , assignedImage_(std::move(image))
    , highlightedImage_(std::move(highlighted))
    , normalImage_(assignedImage_)
{
    setGeometry(0, 0, 0, 0);
    setViewTag(this, tag);
    // Tab can focus the item but a click cannot, so tapping leaves the keyboard focus where it
    // was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

int QN_TabBarItem::tag() const
{
    return viewTag(this);
}

void QN_TabBarItem::setIsSelected(bool isSelected)
{
    isSelected_ = isSelected;
    normalImage_ = isSelected ? selectedImage_ : assignedImage_;
    update();
}

void QN_TabBarItem::setBackgroundImage(QPixmap image)
{
    backgroundImage_ = std::move(image);
    update();
}

QSize QN_TabBarItem::sizeHint() const
{
    // The size is in points, not raw pixels: an image 88 pixels wide at ratio 2 asks for 44.
    return normalImage_.isNull() ? QSize(44, 44) : normalImage_.deviceIndependentSize().toSize();
}

void QN_TabBarItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!backgroundImage_.isNull())
        painter.drawPixmap(rect(), backgroundImage_);
    const QPixmap& image
        = isDown() && !highlightedImage_.isNull() ? highlightedImage_ : normalImage_;
    if (!image.isNull()) {
        const QSizeF drawn = fittedSize(image, QSizeF(width(), height()));
        const QRectF target(
            QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
        painter.drawPixmap(target, image, QRectF(image.rect()));
    }
    if (keyboardFocus_.showsRing(this)) {
        painter.setPen(QPen(QColor(255, 255, 255, 120), 1, Qt::DotLine));
        // The bar places items 6 above its top edge, so the inset of 8 puts the ring's top 2
        // inside the bar.
        painter.drawRect(rect().adjusted(2, 8, -3, -3));
    }
}

void QN_TabBarItem::focusInEvent(QFocusEvent* event)
{
    // The ring marks where the keyboard is; the window's activation shows none.
    keyboardFocus_.focusIn(event);
    QAbstractButton::focusInEvent(event);
}

void QN_TabBarItem::keyPressEvent(QKeyEvent* event)
{
    keyboardFocus_.keyPressed(this);
    QAbstractButton::keyPressEvent(event);
}

} // namespace ui
