#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace screens {

/// An image view placed the way the phone's toolkit places a view's layer: a bounds size in
/// points, a centre (where the anchor point sits in the parent), an anchor point in unit
/// coordinates of the bounds, and a uniform scale transform applied about the anchor point.
/// The widget's geometry follows from these (frame(), rounded to whole pixels); the model keeps
/// full precision, so repeated zooms and moves do not drift.
///
/// The image is stretched over the whole view; no image draws nothing. A view made with
/// `fillsParent` stays stretched over its parent (its own bounds are the parent's bounds).
/// Main thread only.
class ZoomableImageView final : public QWidget {
    Q_OBJECT
public:
    explicit ZoomableImageView(QWidget* parent, bool fillsParent = false);

    void setImage(QImage image);
    const QImage& image() const { return image_; }

    /// Places the view at `frame` (parent coordinates) with anchor (0.5, 0.5) and no transform.
    void setFrame(const QRectF& frame);
    /// Moves the view from the frame it was last fitted to (setFrame or refit) to `fitted`,
    /// keeping its bounds and carrying the zoom and pan over: what showed at a point of the old
    /// frame shows at the same point of the new one.
    void refit(const QRectF& fitted);
    /// Where the transformed view lies in its parent.
    QRectF frame() const;
    QSizeF boundsSize() const;

    QPointF center() const { return center_; }
    void setCenter(QPointF center);
    QPointF anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(QPointF anchorPoint);
    /// The transform's scale (1 = none).
    qreal transformScale() const { return scale_; }
    void setTransformScale(qreal scale);

    /// A point of the parent in the view's own (untransformed) coordinates.
    QPointF mapFromParentPoint(QPointF inParent) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QImage image_;
    bool fillsParent_;
    QSizeF bounds_;
    QRectF fitted_;
    QPointF center_;
    QPointF anchorPoint_ { 0.5, 0.5 };
    qreal scale_ = 1.0;
};

} // namespace screens
