/*
 * Builds ready-styled sliders and icon buttons from the app's named images. The slider's thumb is
 * composited once into a single pixmap, so nothing is layered when the slider is painted.
 */
#include "ui/CustomUI.h"

#include "ui/Images.h"
#include "ui/Slider.h"

#include <QIcon>
#include <QPainter>
#include <QToolButton>

namespace ui {
namespace {

    constexpr int kTrackCap = 6; // points at each end of a track image that do not stretch
    constexpr int kThumbLayers = 4;

} // namespace

// Works in two passes: the first finds the largest logical size and the highest pixel ratio, the
// second paints each layer centred. Layers of 30 × 30 points at ratio 1 and 20 × 20 at ratio 2
// give a 60 × 60 pixel thumb, the smaller one at (5, 5).
QPixmap CustomUI::thumbImageAtRest(const QList<QPixmap>& layers)
{
    QSizeF size;
    qreal ratio = 1.0;
    for (const QPixmap& layer : layers) {
        if (layer.isNull())
            continue;
        size = size.expandedTo(layer.deviceIndependentSize());
        ratio = std::max(ratio, layer.devicePixelRatio());
    }
    // The size is still invalid, and so empty, when the list is empty or holds only null pixmaps.
    if (size.isEmpty())
        return {};
    QPixmap thumb((size * ratio).toSize());
    thumb.setDevicePixelRatio(ratio);
    thumb.fill(Qt::transparent);
    QPainter painter(&thumb);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const QPixmap& layer : layers) {
        if (layer.isNull())
            continue;
        const QSizeF own = layer.deviceIndependentSize();
        const QPointF topLeft((size.width() - own.width()) / 2, (size.height() - own.height()) / 2);
        // The target is in points but the source rectangle in the layer's own pixels, so layers of
        // different ratios line up.
        painter.drawPixmap(QRectF(topLeft, own), layer, QRectF(layer.rect()));
    }
    return thumb;
}

Slider* CustomUI::allocateCustomSlider(const QRect& frame)
{
    auto* slider = new Slider(frame);
    const QMargins caps(kTrackCap, 0, kTrackCap, 0);
    slider->setMinimumTrackImage(imageNamed(QStringLiteral("fill@2x")), caps);
    slider->setMaximumTrackImage(imageNamed(QStringLiteral("track@2x")), caps);
    const QPixmap circle = imageNamed(QStringLiteral("circle_slider"));
    // Stacking the same image deepens its soft parts: a half-transparent pixel ends at 1 − 0.5⁴,
    // about 0.94 opaque.
    const QPixmap thumb = thumbImageAtRest(QList<QPixmap>(kThumbLayers, circle));
    slider->setThumbImage(thumb, thumb);
    return slider;
}

QToolButton* CustomUI::iconButton(
    QWidget* parent, const QRect& frame, const QString& imageName, const QString& name)
{
    auto* button = new QToolButton(parent);
    button->setGeometry(frame);
    button->setIcon(QIcon(imageNamed(imageName)));
    button->setIconSize(frame.size());
    button->setAutoRaise(true);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

} // namespace ui
