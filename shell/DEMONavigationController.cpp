/*
 * Shows one screen of a stack at a time and slides between screens when the top changes. Push and
 * pop first finish any slide in progress, then change the stack at once and pass the incoming and
 * outgoing screens to transition(). While the animation runs, place() moves both;
 * finishTransition() then tidies up, destroys popped screens and announces the new top. The stack
 * is therefore already up to date while the slide is still visible. Screens are held by guarded
 * pointers, so one deleted elsewhere reads as null.
 */
#include "shell/DEMONavigationController.h"

#include "shell/SideMenuContainer.h"
#include "ui/ViewTag.h"

#include <QVariantAnimation>

namespace shell {
namespace {

    // How far the screen underneath moves while another slides over it, as a share of the width.
    constexpr qreal kUnderlapShare = 0.3;

} // namespace

DEMONavigationController::DEMONavigationController(QWidget* rootViewController, QWidget* parent)
    : QWidget(parent)
    , animation_(new QVariantAnimation(this))
{
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { place(value.toReal()); });
    connect(animation_, &QVariantAnimation::finished, this, [this] { finishTransition(); });

    // The root appears directly, without a transition and without didShowViewController().
    if (rootViewController) {
        rootViewController->setParent(this);
        rootViewController->setGeometry(rect());
        rootViewController->show();
        stack_.append(rootViewController);
    }
}

QList<QWidget*> DEMONavigationController::viewControllers() const
{
    QList<QWidget*> screens;
    for (const QPointer<QWidget>& screen : stack_)
        if (screen)
            screens.append(screen.data());
    return screens;
}

bool DEMONavigationController::isTransitioning() const
{
    return animation_->state() == QAbstractAnimation::Running;
}

void DEMONavigationController::pushViewController(QWidget* screen, bool animated)
{
    // A screen already in the stack is not pushed again.
    if (!screen || stack_.contains(screen))
        return;
    // Must come first: the new transition overwrites incoming_ and outgoing_, and the earlier
    // outgoing screen would never be hidden.
    finishTransition();
    QWidget* outgoing = topViewController();
    screen->setParent(this);
    screen->setGeometry(rect());
    stack_.append(screen);
    transition(screen, outgoing, true, animated, nullptr);
}

// Returns null when only the root is left. The returned screen is deleted after the transition, so
// the caller must not keep it.
QWidget* DEMONavigationController::popViewControllerAnimated(bool animated)
{
    finishTransition();
    if (stack_.size() <= 1)
        return nullptr;
    QWidget* outgoing = stack_.takeLast();
    transition(topViewController(), outgoing, false, animated, outgoing);
    return outgoing;
}

void DEMONavigationController::popToRootViewControllerAnimated(bool animated)
{
    finishTransition();
    if (stack_.size() <= 1)
        return;
    QWidget* outgoing = stack_.takeLast();
    // The screens between the root and the top go at once; only the top one is seen leaving.
    while (stack_.size() > 1) {
        // With root, A, B and C stacked, C slides away while B and A are deleted unseen.
        QPointer<QWidget> between = stack_.takeLast();
        if (between)
            between->deleteLater();
    }
    transition(topViewController(), outgoing, false, animated, outgoing);
}

void DEMONavigationController::transition(
    QWidget* incoming, QWidget* outgoing, bool forward, bool animated, QWidget* destroyAfter)
{
    incoming_ = incoming;
    outgoing_ = outgoing;
    forward_ = forward;
    if (destroyAfter)
        destroyAfter_.append(destroyAfter);
    if (incoming) {
        incoming->show();
        if (forward)
            incoming->raise();
    }
    // Going back, the leaving screen must lie on top to uncover the other.
    if (outgoing && !forward)
        outgoing->raise();
    if (incoming && incoming->focusPolicy() != Qt::NoFocus)
        incoming->setFocus(Qt::OtherFocusReason);
    // Without animation or width there is no slide, and the clean-up runs immediately.
    if (!animated || width() <= 0) {
        finishTransition();
        return;
    }
    // Sets the starting positions before the first frame, as the incoming screen is already shown.
    place(0.0);
    animation_->setDuration(kTransitionMs);
    animation_->start();
}

// At width 1000 and p = 0.25, a push puts the front screen at 750 and the one beneath at -75; a
// pop puts them at 250 and -225.
void DEMONavigationController::place(qreal p)
{
    const int w = width();
    // Forward: the incoming screen slides in from the right over the outgoing one.
    // Backward: the outgoing screen slides out to the right, uncovering the incoming one.
    const qreal front = forward_ ? (1.0 - p) * w : p * w;
    const qreal back = forward_ ? -kUnderlapShare * p * w : -kUnderlapShare * (1.0 - p) * w;
    QWidget* top = forward_ ? incoming_.data() : outgoing_.data();
    QWidget* under = forward_ ? outgoing_.data() : incoming_.data();
    if (top)
        top->move(qRound(front), 0);
    if (under)
        under->move(qRound(back), 0);
}

void DEMONavigationController::finishTransition()
{
    const bool wasRunning = isTransitioning();
    // Stopping midway does not emit finished(), so the work continues below.
    if (wasRunning)
        animation_->stop();
    // Nothing is pending, so repeated calls emit no signal.
    if (!incoming_ && !outgoing_ && destroyAfter_.isEmpty())
        return;
    if (incoming_)
        incoming_->setGeometry(rect());
    if (outgoing_) {
        outgoing_->hide();
        outgoing_->setGeometry(rect());
    }
    for (const QPointer<QWidget>& gone : std::as_const(destroyAfter_))
        if (gone)
            gone->deleteLater();
    destroyAfter_.clear();
    // Cleared before the signal, so that a slot may start another transition.
    incoming_ = nullptr;
    outgoing_ = nullptr;
    emit didShowViewController(topViewController());
}

void DEMONavigationController::showMenu()
{
    if (SideMenuContainer* container = SideMenuContainer::of(this))
        container->presentMenuViewController();
}

void DEMONavigationController::navigateBack()
{
    QWidget* top = topViewController();
    // Ignored during a slide, so a repeated key cannot pop several screens.
    if (!top || isTransitioning())
        return;
    if (QWidget* hud = ui::viewWithTag(top, ui::kLoadingIndicatorTag); hud && hud->isVisible())
        return;
    if (auto* screen = dynamic_cast<ui::BackNavigable*>(top))
        screen->navigateBack();
    else
        popViewControllerAnimated(true);
}

void DEMONavigationController::resizeEvent(QResizeEvent*)
{
    // The slide is cut short rather than recalculated for the new width. Hidden screens are
    // resized too, ready to reappear.
    if (isTransitioning())
        finishTransition();
    for (const QPointer<QWidget>& screen : std::as_const(stack_))
        if (screen)
            screen->setGeometry(rect());
}

} // namespace shell
