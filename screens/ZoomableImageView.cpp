/*
 * Draws an image over a widget whose geometry comes from a floating-point model of bounds, centre,
 * anchor and scale. The setters change the model and call place(), which rounds frame() to whole
 * pixels; nothing is read back from the widget, so rounding does not build up. Views that fill
 * their parent skip place() and are resized by the parent's resizeEvent() instead.
 */
#include "screens/ZoomableImageView.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace screens {

ZoomableImageView::ZoomableImageView(QWidget* parent, bool fillsParent)
    : QWidget(parent)
    , fillsParent_(fillsParent)
{
    // The parent may already have its final size, with no resize to follow, so the first geometry
    // is set here.
    if (fillsParent_ && parent)
        setGeometry(parent->rect());
}

void ZoomableImageView::setImage(QImage image)
{
    image_ = std::move(image);
    update();
}

void ZoomableImageView::setFrame(const QRectF& frame)
{
    bounds_ = frame.size();
    fitted_ = frame;
    center_ = frame.center();
    anchorPoint_ = QPointF(0.5, 0.5);
    scale_ = 1.0;
    place();
}

void ZoomableImageView::refit(const QRectF& fitted)
{
    // An empty old frame would divide by zero below, so the view starts over and drops its zoom
    // and pan.
    if (fitted_.isEmpty() || fitted.isEmpty()) {
        setFrame(fitted);
        return;
    }
    // Both frames are fits of one picture truncated to whole points: scale by the side that
    // limits, so the picture stays inside the new frame and fills it along that side.
    const qreal ratio
        = std::min(fitted.width() / fitted_.width(), fitted.height() / fitted_.height());
    // From 400 x 300 to 200 x 180 the ratio is min(0.5, 0.6) = 0.5: a pan of 40 becomes 20 and a
    // scale of 2 becomes 1, with bounds_ unchanged.
    center_ = fitted.center() + (center_ - fitted_.center()) * ratio;
    scale_ *= ratio;
    fitted_ = fitted;
    place();
}

QSizeF ZoomableImageView::boundsSize() const
{
    if (fillsParent_ && parentWidget())
        return parentWidget()->size();
    return bounds_;
}

QRectF ZoomableImageView::frame() const
{
    if (fillsParent_)
        return QRectF(QPointF(0, 0), boundsSize());
    // Bounds 200 wide at scale 2, anchor x 0.25 and centre x 100 put the left edge at 100 - 0.25 *
    // 400 = 0.
    const QSizeF scaled = bounds_ * scale_;
    return QRectF(center_.x() - anchorPoint_.x() * scaled.width(),
        center_.y() - anchorPoint_.y() * scaled.height(), scaled.width(), scaled.height());
}

void ZoomableImageView::setCenter(QPointF center)
{
    center_ = center;
    place();
}

void ZoomableImageView::setAnchorPoint(QPointF anchorPoint)
{
    anchorPoint_ = anchorPoint;
    place();
}

void ZoomableImageView::setTransformScale(qreal scale)
{
    scale_ = scale;
    place();
}

QPointF ZoomableImageView::mapFromParentPoint(QPointF inParent) const
{
    const QPointF anchor(anchorPoint_.x() * bounds_.width(), anchorPoint_.y() * bounds_.height());
    // The inverse of frame(): with those numbers, parent x 300 gives 200 / 2 + 50 = 150. scale_
    // must not be zero.
    return (inParent - center_) / scale_ + anchor;
}

void ZoomableImageView::place()
{
    if (fillsParent_)
        return;
    // Round the edges, not the size, so neighbouring edges stay put while the view moves.
    const QRectF f = frame();
    const auto edge = [](qreal v) { return static_cast<int>(std::lround(v)); };
    const int left = edge(f.left()), top = edge(f.top());
    setGeometry(
        left, top, std::max(0, edge(f.right()) - left), std::max(0, edge(f.bottom()) - top));
}

void ZoomableImageView::resizeEvent(QResizeEvent*)
{
    // Direct children only, since each nested view resizes its own children in turn.
    for (auto* child : findChildren<ZoomableImageView*>(Qt::FindDirectChildrenOnly))
        if (child->fillsParent_)
            child->setGeometry(rect());
}

void ZoomableImageView::paintEvent(QPaintEvent*)
{
    if (image_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), image_);
}

} // namespace screens
