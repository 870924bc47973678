#pragma once

#include "engine/Picture.h"
#include "ui/DeviceProfile.h"
#include "ui/NavigationStack.h"

#include <QImage>
#include <QWidget>

class QAbstractButton;

namespace platform {
class NotificationCenter;
}

namespace screens {

/// The screen a picked photo goes to until the auto-blur editor takes its place: the photo,
/// upright and fitted under a top bar with Back. Back re-arms the home screen's photo intake
/// ("NotificationToRefreshAdView") and returns to it. Main thread only.
class PhotoPreviewViewController final : public QWidget, public ui::BackNavigable {
    Q_OBJECT
public:
    /// `initWith_Image:`. `notifications` must outlive the screen.
    PhotoPreviewViewController(const engine::Picture& image,
        platform::NotificationCenter& notifications, const ui::DeviceProfile& device,
        QWidget* parent = nullptr);

    /// The picture as handed over, orientation tag and all.
    const engine::Picture& originalImage() const { return originalImage_; }
    /// The picture as shown: upright.
    const QImage& shownImage() const { return shown_; }
    QAbstractButton* backButton() const { return backButton_; }

    void navigateBack() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    engine::Picture originalImage_;
    QImage shown_;
    platform::NotificationCenter& notifications_;
    QAbstractButton* backButton_;
};

} // namespace screens
