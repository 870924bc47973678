#pragma once

#include <QList>

class QWidget;

namespace ui {

/// A screen that handles Back itself (its back button, and Escape on the keyboard).
class BackNavigable {
public:
    virtual ~BackNavigable() = default;
    virtual void navigateBack() = 0;
};

/// The navigation stack the screens push onto and pop from. The shell provides it; a screen
/// finds the one it lives in with navigationStackOf(). All operations are main-thread only.
class NavigationStack {
public:
    virtual ~NavigationStack() = default;
    /// Takes ownership of `screen` and shows it on top.
    virtual void pushViewController(QWidget* screen, bool animated) = 0;
    /// Removes the top screen (never the root) and destroys it once off screen. Returns it, or
    /// nothing at the root.
    virtual QWidget* popViewControllerAnimated(bool animated) = 0;
    /// Pops every screen above the root.
    virtual void popToRootViewControllerAnimated(bool animated) = 0;
    virtual QList<QWidget*> viewControllers() const = 0;
    QWidget* topViewController() const;
};

/// The stack `screen` lives in (searching its parents), or nothing.
NavigationStack* navigationStackOf(const QWidget* screen);

} // namespace ui
