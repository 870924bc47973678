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

void ImageView::paintEvent(QPaintEvent*)
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The part of the image with the view's aspect, centred.
    const QSizeF source = QSizeF(image_.size());
    const QSizeF shown = QSizeF(size()).scaled(source, Qt::KeepAspectRatio);
    const QRectF from((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2,
        shown.width(), shown.height());
    painter.drawPixmap(QRectF(rect()), image_, from);
}

} // namespace screens
