#pragma once

#include "engine/Picture.h"
#include "engine/Result.h"
#include "platform/NotificationCenter.h"
#include "ui/DeviceProfile.h"
#include "ui/NavigationStack.h"
#include "ui/QN_TabBarDelegate.h"

#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;

namespace platform {
class Dispatcher;
class Preferences;
} // namespace platform
namespace platform_qt {
class PhotoLibrary;
class RatingPrompt;
class StoreReview;
} // namespace platform_qt
namespace ui {
class QN_TabBar;
}

namespace screens {

class ImageView;

using JpegBytes = std::vector<std::uint8_t>;

/// How the share screen makes the file it saves and shares, from the finished picture.
struct ShareOutput {
    /// The display-size picture as a JPEG file (the photo's metadata kept where known).
    std::function<engine::Result<JpegBytes>(const engine::Picture& finalOutput)> encode;
    /// The same photo rendered at its full resolution; polls `cancelled`. Runs on the global
    /// queue. Empty when there is no full-resolution photo to render.
    std::function<engine::Result<JpegBytes>(const std::function<bool()>& cancelled)> fullResolution;
};

/// What the share screen works with; everything must outlive the screen.
struct ShareServices {
    platform::Preferences& preferences;
    platform::NotificationCenter& notifications;
    /// The global queue the full-resolution render runs on, and the main queue it ends on.
    platform::Dispatcher& dispatcher;
    platform_qt::PhotoLibrary& photoLibrary;
    platform_qt::RatingPrompt& ratingPrompt;
    platform_qt::StoreReview& storeReview;
    /// Opens files and addresses with the desktop's programs (the desktop's handler when empty).
    std::function<void(const QUrl&)> openUrl = {};
};

/// The last screen of the editing flow: the finished picture under a "Share" strip with Back
/// and Home, and a bar with Save and Share. Save adds the photo to the Pictures folder (at its
/// full resolution while the preference "SaveFullResolution" is on), Share opens a panel of
/// desktop actions. On its way in it reports a launch to the rating prompt and, once per
/// installation and only when the remote switch allows it, asks for a store review.
/// Keyboard: Ctrl+S saves, Escape goes back. Main thread only.
class ShareViewController final : public QWidget,
                                  public ui::QN_TabBarDelegate,
                                  public ui::BackNavigable {
    Q_OBJECT
public:
    // Item tags of the save/share bar.
    static constexpr int kLeadingBlankTag = 10000;
    static constexpr int kSaveTag = 11;
    static constexpr int kShareTag = 12;
    static constexpr int kTrailingBlankTag = 10001;

    static constexpr const char* kTitle = QT_TR_NOOP("Share");
    static constexpr const char* kSavingMessage = QT_TR_NOOP("Saving");
    static constexpr const char* kSavedTitle = QT_TR_NOOP("Blur Image Saved");
    static constexpr const char* kSavedMessage = QT_TR_NOOP("Saved To Photo Album");
    static constexpr const char* kErrorTitle = QT_TR_NOOP("Error");
    static constexpr const char* kSaveFailedMessage = QT_TR_NOOP("Blur Image Saving Failed");

    struct Layout {
        float topBarHeight;
        float barHeight; ///< the save/share bar
        float bandHeight;
        float previewHeightShare; ///< of the screen's height, for a tall picture
    };
    static Layout layoutFor(ui::DeviceClass deviceClass);
    /// True when Save and Share write the full-resolution photo: "SaveFullResolution" on, or
    /// never set.
    static bool savesFullResolution(const platform::Preferences& preferences);

    /// Builds the screen (`viewDidLoad`) with `finalOutput` and the path of "blur_img.jpg".
    ShareViewController(const engine::Picture& finalOutput, const QString& imgPath,
        ShareServices services, ShareOutput output, const ui::DeviceProfile& device,
        QWidget* parent = nullptr);
    ~ShareViewController() override;

    // The actions, as the controls call them.
    void qnTabBar(ui::QN_TabBar* bar, ui::QN_TabBarItem* didSelectItem) override;
    void uploadImageToPhotoAlbum();
    /// (kept spelling) "Share action": opens the share panel (copy, open, e-mail, save a copy).
    void ShareActionPerform();
    void backActionPerform();
    void movingToHomePage();
    void navigateBack() override { backActionPerform(); }

    // The share panel's actions.
    void copyToClipboard();
    void openInViewer();
    void showInFileManager();
    void attachToEmail();
    void saveCopyAs();

    // State and views, for the tests.
    /// (kept spelling) "Output image": the finished picture the screen shows and saves.
    const engine::Picture& outputimage() const { return outputimage_; }
    const QString& imgPath() const { return imgPath_; }
    int rateUsValue() const { return rateUsValue_; }
    /// (kept spelling) "Rate-us count": the review request's remote switch, as read at load.
    long long rateusCountNumber() const { return rateusCountNumber_; }
    ImageView* blurredImageView() const { return blurredImageView_; }
    QWidget* topStrip() const { return topStrip_; }
    ui::QN_TabBar* customTabBar() const { return customTabBar_; }
    QAbstractButton* backButton() const { return backButton_; }
    QAbstractButton* homeButton() const { return homeButton_; }
    /// The share panel while it is open, and the alert on screen.
    QMenu* sharePanel() const { return sharePanel_; }
    QMessageBox* presentedAlert() const;
    /// True while a save or share waits for its file.
    bool isBusy() const { return busy_; }

protected:
    bool event(QEvent* event) override;
    /// A resizable window's share screen lays itself out again for each size.
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setUpTopToolBar();
    void setUpBottomToolBar();
    /// (kept spelling) "Image view allocation with image": a new, shown preview of `image`.
    ImageView* ForImageviewAllocationwithImage(const engine::Picture& image);
    // Where the views sit on the screen as it is now.
    QRect previewFrame(const engine::Picture& image) const;
    QRect backButtonFrame() const;
    QRect homeButtonFrame() const;
    QRect bottomBarFrame() const;
    void showRateUsPanel();
    void settingRateUsValue();

    bool wantsFullResolution() const;
    /// Makes the JPEG file's bytes (rendering at full resolution in the background when
    /// wanted), then runs `done` on the main thread unless the screen went first.
    void withJpeg(std::function<void(engine::Result<JpegBytes>)> done);
    /// The file the share actions hand out, written on first use.
    void withShareFile(std::function<void(const QString& path)> done);
    void showAlert(const QString& title, const QString& message);
    void open(const QUrl& url);

    ShareServices services_;
    ShareOutput output_;
    ui::DeviceProfile device_;
    Layout layout_;
    engine::Picture finalOutput_;
    QString imgPath_;
    engine::Picture outputimage_;
    long long rateusCountNumber_ = 0;
    int rateUsValue_ = 0;
    bool reviewDue_ = false;
    bool busy_ = false;
    QString shareFile_;

    ImageView* blurredImageView_ = nullptr;
    QWidget* topStrip_ = nullptr;
    ui::QN_TabBar* customTabBar_ = nullptr;
    QAbstractButton* backButton_ = nullptr;
    QAbstractButton* homeButton_ = nullptr;
    QPointer<QMenu> sharePanel_;
    QPointer<QMessageBox> alert_;
    /// Set when the screen goes: a full-resolution render under way stops early.
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace screens
