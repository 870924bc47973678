#pragma once

#include <QColor>

/// The app's colours (RGB 0–255, alpha 1).
namespace ui::palette {

inline QColor screenBackground()
{
    return QColor(27, 30, 37);
}
/// Bars, strips and panels.
inline QColor bars()
{
    return QColor(17, 19, 23);
}
/// The selected tab title and the slider's minimum track.
inline QColor accent()
{
    return QColor(9, 255, 246);
}
inline QColor text()
{
    return QColor(255, 255, 255);
}

} // namespace ui::palette
