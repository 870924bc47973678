#pragma once

#include <QColor>
#include <QImage>

namespace shell {

/// Frosted glass from a snapshot: a blur that approximates a Gaussian of `blurRadius` points
/// (three box passes, edges extended so borders keep their colour), then the colour saturation
/// scaled by `saturationDeltaFactor` (1 keeps it), then `tintColor` laid over the whole image
/// with its own alpha. The result has the snapshot's size and pixel ratio, in
/// Format_ARGB32_Premultiplied.
QImage frostedSnapshot(
    const QImage& snapshot, qreal blurRadius, const QColor& tintColor, qreal saturationDeltaFactor);

} // namespace shell
