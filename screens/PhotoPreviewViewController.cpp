/*
 * Shows one photo under a bar with a Back button. The constructor turns the picture upright and
 * converts it to a QImage once, so painting after a resize only scales and draws that image. Back
 * posts the refresh notification before it pops the screen; without a navigation stack the post is
 * all that happens.
 */
#include "screens/PhotoPreviewViewController.h"

#include "engine/ImageNormalization.h"
#include "platform/NotificationCenter.h"
#include "screens/Notifications.h"
#include "ui/CustomUI.h"
#include "ui/Fonts.h"
#include "ui/ImageBridge.h"
#include "ui/Images.h"
#include "ui/Palette.h"

#include <QPainter>
#include <QToolButton>

namespace screens {
namespace {

    constexpr int kTopBarHeight = 50;
    constexpr QRect kBackButtonFrame { 15, 8, 34, 34 };

} // namespace

PhotoPreviewViewController::PhotoPreviewViewController(const engine::Picture& image,
    platform::NotificationCenter& notifications, const ui::DeviceProfile& device, QWidget* parent)
    : QWidget(parent)
    , originalImage_(image)
    , shown_(ui::toQImage(engine::fixOrientation(image)))
    , notifications_(notifications)
    , backButton_(ui::CustomUI::iconButton(
          this, kBackButtonFrame, QStringLiteral("back.png"), QStringLiteral("Back")))
{
    resize(device.mainScreenSize);
    connect(
        backButton_, &QAbstractButton::clicked, this, &PhotoPreviewViewController::navigateBack);
}

void PhotoPreviewViewController::navigateBack()
{
    notifications_.post(kRefreshAdViewNotification);
    if (ui::NavigationStack* stack = ui::navigationStackOf(this))
        stack->popViewControllerAnimated(true);
}

void PhotoPreviewViewController::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), ui::palette::screenBackground());
    painter.fillRect(QRect(0, 0, width(), kTopBarHeight), ui::palette::bars());
    painter.setPen(ui::palette::text());
    painter.setFont(ui::fontNamed(ui::kHelveticaNeue, 18));
    painter.drawText(QRect(0, 0, width(), kTopBarHeight), Qt::AlignCenter, QStringLiteral("Photo"));
    // An image that came out null leaves just the background and the bar.
    if (shown_.isNull())
        return;
    // The photo fitted into the space under the bar, centred.
    const QRectF space(0, kTopBarHeight, width(), height() - kTopBarHeight);
    // Scales up as well as down, keeping the proportions. In a 400 x 850 window the space is 400 x
    // 800 with its centre at (200, 450); a 4000 x 3000 photo fits as 400 x 300 and lands at (0,
    // 300).
    const QSizeF fitted = shown_.deviceIndependentSize().scaled(space.size(), Qt::KeepAspectRatio);
    const QRectF target(space.center().x() - fitted.width() / 2,
        space.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
    painter.drawImage(target, shown_);
}

} // namespace screens
