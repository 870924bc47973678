#pragma once

#include "ui/NavigationStack.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace shell {

/// The app's navigation stack: one screen shows at a time, pushes slide the new screen in from
/// the right and pops slide it out again (0.35 s). It has no bar of its own: every screen draws
/// its own top bar. Escape goes Back: the top screen's own Back when it has one
/// (ui::BackNavigable), a plain pop otherwise; never while the screen shows its loading
/// indicator, which takes the input meant for the screen. Main thread only.
class DEMONavigationController final : public QWidget,
                                       public ui::NavigationStack,
                                       public ui::BackNavigable {
    Q_OBJECT
public:
    static constexpr int kTransitionMs = 350;

    /// Takes ownership of `rootViewController`.
    explicit DEMONavigationController(QWidget* rootViewController, QWidget* parent = nullptr);

    void pushViewController(QWidget* screen, bool animated) override;
    QWidget* popViewControllerAnimated(bool animated) override;
    void popToRootViewControllerAnimated(bool animated) override;
    QList<QWidget*> viewControllers() const override;

    /// `showMenu`: opens the side menu of the container around the stack, animated.
    void showMenu();
    /// Escape: Back for the top screen.
    void navigateBack() override;

    bool isTransitioning() const;

signals:
    /// The top screen changed and any transition has ended.
    void didShowViewController(QWidget* screen);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void transition(
        QWidget* incoming, QWidget* outgoing, bool forward, bool animated, QWidget* destroyAfter);
    void finishTransition();
    /// Places the screens of the running transition at progress `p` (0 … 1).
    void place(qreal p);

    QList<QPointer<QWidget>> stack_;
    QVariantAnimation* animation_;
    QPointer<QWidget> incoming_;
    QPointer<QWidget> outgoing_;
    QList<QPointer<QWidget>> destroyAfter_;
    bool forward_ = true;
};

} // namespace shell
