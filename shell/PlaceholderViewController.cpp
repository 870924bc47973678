/*
 * Paints a fixed start screen and hosts the remote switch. The constructor runs viewDidLoad(),
 * which starts the first configuration cycle, builds the menu button and leaves the switch
 * watching the application's state. Painting depends on the widget's size and the device profile
 * alone, so a finished cycle changes nothing on screen.
 */
#include "shell/PlaceholderViewController.h"

#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "shell/DEMONavigationController.h"
#include "shell/RemoteConfigCycle.h"
#include "ui/Fonts.h"
#include "ui/Images.h"
#include "ui/Palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace shell {
namespace {

    constexpr QRect kMenuButtonFrame { 20, 10, 35, 35 };
    constexpr int kTopBarHeight = 50;

    // The logo's side by device class, as the home screen sizes it.
    int logoSide(const ui::DeviceProfile& device)
    {
        // Tablets are settled first, so the height matters on phones alone; a height of exactly
        // 568 still takes 170.
        if (device.isTablet())
            return 320;
        return device.mainScreenSize.height() > 568 ? 220 : 170;
    }

} // namespace

PlaceholderViewController::PlaceholderViewController(platform_qt::RemoteConfig& remoteConfig,
    platform::Preferences& store, const ui::DeviceProfile& device, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , device_(device)
    , remoteSwitch_(new RemoteConfigCycle(remoteConfig, store, this))
{
    viewDidLoad();
}

void PlaceholderViewController::viewDidLoad()
{
    remoteSwitch_->remoteConfigurationSetUp();
    // Seeds the count from the store, so readers have the last known number while the cycle runs.
    // If that cycle has already ended, its value is under the same key and is read back here.
    remoteSwitch_->setRateUsRemoteCount(store_.integerForKey(platform::keys::kRateUsModeCount));

    auto* button = new QToolButton(this);
    button->setGeometry(kMenuButtonFrame);
    button->setIcon(QIcon(ui::imageNamed(QStringLiteral("menu.png"))));
    button->setIconSize(kMenuButtonFrame.size());
    button->setAutoRaise(true);
    button->setToolTip(QStringLiteral("Menu"));
    button->setAccessibleName(QStringLiteral("Menu"));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(button, &QToolButton::clicked, this, &PlaceholderViewController::menu);
    menuButton_ = button;

    remoteSwitch_->observeApplicationState();
}

void PlaceholderViewController::menu()
{
    // Stops at the nearest navigation controller above this widget; with none there, the click
    // does nothing.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* navigation = qobject_cast<DEMONavigationController*>(w)) {
            navigation->showMenu();
            return;
        }
}

void PlaceholderViewController::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), ui::palette::screenBackground());
    painter.fillRect(QRect(0, 0, width(), kTopBarHeight), ui::palette::bars());

    // The logo: the app icon in a circle at the centre, the name under it.
    const int side = logoSide(device_);
    // Raised 30 above the centre. A side of 220 in a 400 by 800 widget puts the square at (90,
    // 260), ending at y 480.
    const QRectF logo((width() - side) / 2.0, (height() - side) / 2.0 - 30, side, side);
    const QPixmap icon = ui::imageNamed(QStringLiteral("MyAppIcon.jpg"));
    if (!icon.isNull()) {
        QPainterPath circle;
        circle.addEllipse(logo);
        painter.save();
        painter.setClipPath(circle);
        painter.drawPixmap(logo, icon, QRectF(icon.rect()));
        // The clip has to end here, or the texts below the circle would be cut away.
        painter.restore();
        painter.setPen(QPen(ui::palette::accent(), 3));
        // The inset is half the pen's width, which keeps the ring's outer edge on the logo's edge.
        painter.drawEllipse(logo.adjusted(1.5, 1.5, -1.5, -1.5));
    }
    painter.setPen(ui::palette::text());
    painter.setFont(ui::fontNamed(ui::kGilroyMedium, device_.isTablet() ? 44 : 32));
    const QRectF name(0, logo.bottom() + 18, width(), 48);
    painter.drawText(name, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Mistlens"));
    painter.setPen(QColor(255, 255, 255, 170));
    painter.setFont(ui::fontNamed(ui::kHelveticaNeue, device_.isTablet() ? 20 : 16));
    painter.drawText(QRectF(0, name.bottom() + 4, width(), 28), Qt::AlignHCenter | Qt::AlignVCenter,
        QStringLiteral("Blur the background, keep the subject sharp"));
}

} // namespace shell
