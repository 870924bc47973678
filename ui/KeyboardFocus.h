#pragma once

#include <QFocusEvent>
#include <QWidget>

namespace ui {

/// Whether a control's focus came from the keyboard. Its focus ring shows only then: not for the
/// focus a click, an opening menu or the window's activation gives it.
class KeyboardFocus {
public:
    void focusIn(const QFocusEvent* event)
    {
        fromKeyboard_
            = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    }

    /// A key pressed on `control` shows its ring from then on.
    void keyPressed(QWidget* control)
    {
        if (!fromKeyboard_) {
            fromKeyboard_ = true;
            control->update();
        }
    }

    bool showsRing(const QWidget* control) const { return fromKeyboard_ && control->hasFocus(); }

private:
    bool fromKeyboard_ = false;
};

} // namespace ui
