#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace ui {

/// The loading indicator: a progress HUD over a view while work is under way, found again by
/// its view tag 1099. At most one lives in a view. Main thread only.
class Utility {
public:
    /// (kept spelling) `addActivityIndicatotTo:withMessage:`, "add activity indicator to": replaces
    /// any indicator in `view` by a new one showing `withMessage`, at once.
    static void addActivityIndicatotTo(QWidget* view, const QString& withMessage);
    /// `removeActivityIndicatorFrom:`: removes the indicator from `view` at once; nothing
    /// happens when there is none.
    static void removeActivityIndicatorFrom(QWidget* view);

    /// An alert over `window`, window-modal, deleted when closed, with the app's name as its
    /// window title, `title` as its text and `message` under it. Its buttons are the caller's.
    static QMessageBox* makeAlert(QWidget* window, const QString& title, const QString& message);
};

} // namespace ui
