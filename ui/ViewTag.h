#pragma once

class QWidget;

/// Integer view tags: screens mark widgets with a number and find them again by it.
namespace ui {

/// The tags the screens use.
inline constexpr int kLoadingIndicatorTag = 1099;
inline constexpr int kBottomTabBarTag = 333;
inline constexpr int kTopTabBarTag = 444;

void setViewTag(QWidget* view, int tag);
/// The widget's tag; 0 for a widget never tagged.
int viewTag(const QWidget* view);
/// `view` itself when it carries `tag`, else the first of its descendants that does, searching
/// each child before its later siblings (depth first, in the order they were added). Windows of
/// their own are not descended into. Nothing when no widget carries the tag.
QWidget* viewWithTag(QWidget* view, int tag);

} // namespace ui
