/*
 * Draws a row of pulsing dots from one endlessly looping animation. Each animation step only
 * requests a repaint, and paintEvent derives every dot's size and opacity from the current phase,
 * so no per-dot state is kept. While stopped the widget paints nothing.
 */
#include "screens/ActivityIndicatorView.h"

#include <QPainter>
#include <QVariantAnimation>
#include <cmath>
#include <numbers>

namespace screens {
namespace {

    constexpr int kDots = 3;
    // Each dot lags the one before it by this share of a cycle.
    constexpr qreal kLag = 0.2;
    // A dot's diameter as a share of its slot, at rest and at its largest.
    constexpr qreal kRestShare = 0.35;
    // Below 1, so neighbouring dots do not touch even at their peak.
    constexpr qreal kPeakShare = 0.8;
    constexpr qreal kRestOpacity = 0.35;

} // namespace

ActivityIndicatorView::ActivityIndicatorView(QWidget* parent, QColor color)
    : QWidget(parent)
    , color_(color)
    , animation_(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(kCycleMs);
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ActivityIndicatorView::startAnimating()
{
    if (!isAnimating())
        animation_->start();
}

void ActivityIndicatorView::stopAnimating()
{
    animation_->stop();
    // The stopped animation sends no more steps, so this repaint is what clears the last dots.
    update();
}

bool ActivityIndicatorView::isAnimating() const
{
    return animation_->state() == QAbstractAnimation::Running;
}

void ActivityIndicatorView::paintEvent(QPaintEvent*)
{
    if (!isAnimating())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal phase = animation_->currentValue().toReal();
    // The slot is square and the row is centred: at 120 by 30 it is min(40, 30) = 30, leaving (120
    // - 90) / 2 = 15 on the left.
    const qreal slot = std::min(width() / qreal(kDots), qreal(height()));
    const qreal left = (width() - slot * kDots) / 2;
    for (int i = 0; i < kDots; ++i) {
        // A smooth pulse: 0 at rest, 1 at the dot's peak.
        qreal t = phase - i * kLag;
        // Wraps into the range from 0 up to 1: at phase 0.1 the second dot gets -0.1, which
        // becomes 0.9.
        t -= std::floor(t);
        const qreal pulse = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t);
        const qreal diameter = slot * (kRestShare + (kPeakShare - kRestShare) * pulse);
        QColor dot = color_;
        dot.setAlphaF(float(color_.alphaF() * (kRestOpacity + (1 - kRestOpacity) * pulse)));
        painter.setBrush(dot);
        const QPointF centre(left + slot * (i + 0.5), height() / 2.0);
        painter.drawEllipse(centre, diameter / 2, diameter / 2);
    }
}

} // namespace screens
