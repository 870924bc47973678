/*
 * Finds the top screen of a stack and, by walking up the parents from a widget, the nearest stack
 * around it, never that widget itself.
 */
#include "ui/NavigationStack.h"

#include <QWidget>

namespace ui {

QWidget* NavigationStack::topViewController() const
{
    const QList<QWidget*> screens = viewControllers();
    return screens.isEmpty() ? nullptr : screens.last();
}

NavigationStack* navigationStackOf(const QWidget* screen)
{
    for (QWidget* w = screen ? screen->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* stack = dynamic_cast<NavigationStack*>(w))
            return stack;
    return nullptr;
}

} // namespace ui
