#pragma once

namespace ui {

class QN_TabBar;
class QN_TabBarItem;

/// Receives the selections of a QN_TabBar.
class QN_TabBarDelegate {
public:
    virtual ~QN_TabBarDelegate() = default;
    /// Called on the main thread once per accepted tap, 0.1 s after it, with the bar and its
    /// selected item. The bar is still busy during the call: a tap made from inside it is
    /// dropped.
    virtual void qnTabBar(QN_TabBar* bar, QN_TabBarItem* didSelectItem) = 0;
};

} // namespace ui
