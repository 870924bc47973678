#pragma once

#include "ui/DeviceProfile.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace shell {

/// The side-menu container: the content fills it; the menu slides in from the left edge over
/// a frosted snapshot of the content, while the content beside it is dimmed. A click (or tap) on
/// the dimmed strip closes the menu, and so does Escape; nothing else does. Dragging never opens
/// or moves the menu: only presentMenuViewController() opens it.
///
/// The menu is the full height and the container's width less 50 points on phones, less 300 on
/// tablets. Main thread only.
class SideMenuContainer final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPhoneMargin = 50;
    static constexpr int kTabletMargin = 300;

    /// Takes ownership of both controllers.
    SideMenuContainer(QWidget* contentViewController, QWidget* menuViewController,
        ui::DeviceClass deviceClass, QWidget* parent = nullptr);

    QWidget* contentViewController() const { return content_; }
    QWidget* menuViewController() const { return menu_; }

    /// Backdrop settings; they apply from the next opening.
    qreal blurRadius = 5;
    QColor blurTintColor = QColor::fromRgbF(0.7f, 0.7f, 0.7f, 0.8f);
    qreal blurSaturationDeltaFactor = 1.8;
    /// Black at this alpha dims the content beside the open menu.
    qreal backgroundFadeAmount = 0.3;
    int animationDurationMs = 350;

    /// The class the menu's margin follows; a resizable window's class changes with its size.
    void setDeviceClass(ui::DeviceClass deviceClass) { deviceClass_ = deviceClass; }
    QSize menuViewSize() const;
    bool isMenuShown() const { return shown_; }
    /// The frosted snapshot behind the open menu (null while closed).
    const QImage& backdrop() const { return backdrop_; }

    void presentMenuViewController();
    void hideMenuViewController();

    /// The container around `widget`, searching its parents.
    static SideMenuContainer* of(const QWidget* widget);

signals:
    void menuWillShow();
    void menuDidShow();
    void menuWillHide();
    void menuDidHide();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class DimView;
    class MenuPanel;

    void setProgress(qreal progress);
    void goBackInContent();

    QPointer<QWidget> content_;
    QPointer<QWidget> menu_;
    ui::DeviceClass deviceClass_;
    DimView* dim_;
    MenuPanel* panel_;
    QVariantAnimation* animation_;
    QImage backdrop_;
    qreal progress_ = 0;
    bool shown_ = false;
};

} // namespace shell
