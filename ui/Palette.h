#pragma once

#include <QColor>
#include <QPalette>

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

/// A widget palette in these colours, for the desktop's own dialogs (the photo picker).
inline QPalette dialogs()
{
    QPalette dark;
    for (const auto role : { QPalette::Window, QPalette::Button, QPalette::AlternateBase })
        dark.setColor(role, screenBackground());
    dark.setColor(QPalette::Base, bars());
    for (const auto role :
        { QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText })
        dark.setColor(role, text());
    dark.setColor(QPalette::Highlight, accent());
    dark.setColor(QPalette::HighlightedText, bars());
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 124, 132));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 124, 132));
    return dark;
}

} // namespace ui::palette
