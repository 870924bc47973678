/*
 * Keeps an integer tag on a widget as a dynamic property and searches a widget tree for it.
 */
#include "ui/ViewTag.h"

#include <QVariant>
#include <QWidget>

namespace ui {
namespace {

    constexpr const char* kTagProperty = "mistlensViewTag";

} // namespace

void setViewTag(QWidget* view, int tag)
{
    if (view)
        view->setProperty(kTagProperty, tag);
}

int viewTag(const QWidget* view)
{
    // An unset property yields an invalid QVariant, whose toInt is 0, so a search for 0 matches
    // the first untagged widget.
    return view ? view->property(kTagProperty).toInt() : 0;
}

QWidget* viewWithTag(QWidget* view, int tag)
{
    if (!view)
        return nullptr;
    if (viewTag(view) == tag)
        return view;
    for (QObject* child : view->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow())
            continue;
        if (QWidget* found = viewWithTag(widget, tag))
            return found;
    }
    return nullptr;
}

} // namespace ui
