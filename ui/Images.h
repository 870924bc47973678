#pragma once

#include <QPixmap>
#include <QString>

namespace ui {

/// The app image called `name`, from the app's resources (":/images/"). The name is used as
/// the screens spell it ("menu.png", "fill@2x", "optionIcon_1.png"): an exact file is taken
/// first, then the same name as SVG, PNG or JPEG. SVG images are drawn at their natural size in
/// points for the screen's pixel ratio; a "@2x" PNG counts two pixels per point.
/// A null pixmap when there is no such image. Main thread only.
QPixmap imageNamed(const QString& name);

/// `image` scaled to fit inside `size` points, keeping its aspect, and never enlarged.
QSizeF fittedSize(const QPixmap& image, const QSizeF& size);

} // namespace ui
