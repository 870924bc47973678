#pragma once

#include <QFont>
#include <QString>

namespace ui {

/// The font families the screens name. Both are stand-ins: free fonts of the system answer to
/// these names once installFontStandIns() has run.
inline const QString kHelveticaNeue = QStringLiteral("HelveticaNeue");
inline const QString kGilroyMedium = QStringLiteral("Gilroy-Medium");

/// Makes "HelveticaNeue" and "Gilroy-Medium" usable: each is mapped to the first installed of
/// its stand-ins (Liberation Sans, a Helvetica-metric font, for HelveticaNeue; DejaVu Sans for
/// Gilroy-Medium). Returns false when a family has no stand-in installed; the text then falls
/// back to the default sans-serif. Call once, after the application object exists.
bool installFontStandIns();

/// The font `family` at `points` (points of the main screen are logical pixels).
QFont fontNamed(const QString& family, qreal points);

} // namespace ui
