/*
 * Keeps a pixmap and a content mode, and works out at each paint which part of the image goes
 * where; both setters only store and schedule a repaint.
 */
#include "screens/ImageView.h"

#include <QPainter>

namespace screens {

ImageView::ImageView(QWidget* parent)
    : QWidget(parent)
{
}

void ImageView::setImage(const QPixmap& image)
{
    image_ = image;
    update();
}

void ImageView::setContentMode(ContentMode mode)
{
    mode_ = mode;
    update();
}

void ImageView::paintEvent(QPaintEvent*)
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (mode_ == ContentMode::aspectFit) {
        // Fitting uses the size in points, while the source rectangle below is in the pixmap's own
        // pixels.
        const QSizeF fitted
            = image_.deviceIndependentSize().scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF to(
            QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawPixmap(to, image_, QRectF(image_.rect()));
        return;
    }
    // The part of the image with the view's aspect, centred.
    const QSizeF source = QSizeF(image_.size());
    // The view's shape is scaled to fit inside the image: a 100 × 100 view of a 400 × 300 image
    // takes 300 × 300 pixels, starting at x = 50.
    const QSizeF shown = QSizeF(size()).scaled(source, Qt::KeepAspectRatio);
    const QRectF from((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2,
        shown.width(), shown.height());
    painter.drawPixmap(QRectF(rect()), image_, from);
}

} // namespace screens
