/*
 * Slides a menu over its content and back, driven by progress_: 0 is closed, 1 is open. Presenting
 * and hiding set shown_ and start the one shared animation from the current progress; its steps go
 * through setProgress(), which places the panel and sets the dimming. When a run ends, shown_
 * tells which way it went. The open layers are siblings stacked as content, dimming, panel, and
 * the backdrop is kept until the closing slide is done.
 */
#include "shell/SideMenuContainer.h"

#include "shell/FrostedSnapshot.h"
#include "ui/NavigationStack.h"

#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QVariantAnimation>

namespace shell {

/// Covers the content while the menu is open: draws the dimming and closes the menu when
/// clicked. It takes every pointer event meant for the content.
class SideMenuContainer::DimView final : public QWidget {
public:
    explicit DimView(SideMenuContainer* owner)
        : QWidget(owner)
        , owner_(owner)
    {
        setCursor(Qt::PointingHandCursor);
    }
    qreal alpha = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        // Acts on the release and only inside the layer, so a press dragged out of it and let go
        // there closes nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            owner_->hideMenuViewController();
    }

private:
    SideMenuContainer* owner_;
};

/// Holds the menu over the frosted backdrop. The backdrop stays aligned with the content
/// beneath while the panel slides, like frosted glass moving over it.
class SideMenuContainer::MenuPanel final : public QWidget {
public:
    explicit MenuPanel(SideMenuContainer* owner)
        : QWidget(owner)
        , owner_(owner)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QImage& backdrop = owner_->backdrop();
        // Shifting by the panel's own position cancels the slide: with the panel at x -175 the
        // image is drawn at 175 inside it, which is 0 in the container.
        if (!backdrop.isNull())
            painter.drawImage(QPointF(-x(), -y()), backdrop);
    }
    // Clicks on the panel around the menu stay in the panel.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    SideMenuContainer* owner_;
};

SideMenuContainer::SideMenuContainer(QWidget* contentViewController, QWidget* menuViewController,
    ui::DeviceClass deviceClass, QWidget* parent)
    : QWidget(parent)
    , content_(contentViewController)
    , menu_(menuViewController)
    , deviceClass_(deviceClass)
    , dim_(new DimView(this))
    , panel_(new MenuPanel(this))
    , animation_(new QVariantAnimation(this))
{
    if (content_) {
        // Changing the parent hides a widget, hence the show() after it. It also puts the content
        // above the two layers made earlier, so opening the menu has to raise them.
        content_->setParent(this);
        content_->show();
    }
    dim_->hide();
    panel_->hide();
    if (menu_) {
        menu_->setParent(panel_);
        menu_->show();
    }
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { setProgress(value.toReal()); });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        // A run cut short by stop() does not get here, so an opening turned back midway emits no
        // menuDidShow.
        if (shown_) {
            emit menuDidShow();
            return;
        }
        dim_->hide();
        panel_->hide();
        backdrop_ = QImage();
        emit menuDidHide();
    });

    // Escape closes an open menu, or else goes Back in the content.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (shown_)
            hideMenuViewController();
        else
            goBackInContent();
    });
}

SideMenuContainer* SideMenuContainer::of(const QWidget* widget)
{
    // Begins at the parent, so a container passed in finds an outer one and not itself.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* container = qobject_cast<SideMenuContainer*>(w))
            return container;
    return nullptr;
}

QSize SideMenuContainer::menuViewSize() const
{
    const int margin = deviceClass_ == ui::DeviceClass::tablet ? kTabletMargin : kPhoneMargin;
    // A phone container 400 wide gives 350; one narrower than the margin gives 0 and not a
    // negative width.
    return QSize(std::max(0, width() - margin), height());
}

void SideMenuContainer::goBackInContent()
{
    if (auto* back = dynamic_cast<ui::BackNavigable*>(content_.data()))
        back->navigateBack();
}

void SideMenuContainer::presentMenuViewController()
{
    if (shown_)
        return;
    emit menuWillShow();
    shown_ = true;
    // Only a start from fully closed takes a new snapshot; reopening during the closing slide
    // keeps the backdrop still in use. grab() renders the content without its siblings, so the
    // dimming and the panel are not in the picture.
    if (content_ && progress_ == 0) {
        const QImage snapshot = content_->grab().toImage();
        backdrop_ = frostedSnapshot(snapshot, blurRadius, blurTintColor, blurSaturationDeltaFactor);
    }
    dim_->setGeometry(rect());
    dim_->show();
    dim_->raise();
    panel_->show();
    panel_->raise();
    if (menu_)
        menu_->setFocus(Qt::OtherFocusReason);
    animation_->stop();
    // The time shrinks with the distance left: turning back at progress 0.5 takes 175 of the 350
    // ms.
    animation_->setDuration(static_cast<int>(animationDurationMs * (1.0 - progress_)));
    animation_->setStartValue(progress_);
    animation_->setEndValue(1.0);
    animation_->start();
}

void SideMenuContainer::hideMenuViewController()
{
    if (!shown_)
        return;
    emit menuWillHide();
    shown_ = false;
    animation_->stop();
    animation_->setDuration(static_cast<int>(animationDurationMs * progress_));
    animation_->setStartValue(progress_);
    animation_->setEndValue(0.0);
    animation_->start();
    // Focus returns as the closing starts, so keys reach the content without waiting for the
    // slide.
    if (content_)
        content_->setFocus(Qt::OtherFocusReason);
}

void SideMenuContainer::setProgress(qreal progress)
{
    progress_ = progress;
    const QSize size = menuViewSize();
    // On a phone container 400 wide, progress 0.5 puts the 350 wide panel at x -175 with a dimming
    // alpha of 0.15. At 0 the panel lies just outside the left edge.
    panel_->setGeometry(qRound(-size.width() * (1.0 - progress)), 0, size.width(), size.height());
    if (menu_)
        menu_->setGeometry(QRect(QPoint(0, 0), size));
    dim_->alpha = backgroundFadeAmount * progress;
    dim_->update();
}

void SideMenuContainer::resizeEvent(QResizeEvent*)
{
    if (content_)
        content_->setGeometry(rect());
    dim_->setGeometry(rect());
    // Repeats the layout for the new size at the same progress, so a closed panel stays outside
    // the left edge.
    setProgress(progress_);
}

} // namespace shell
