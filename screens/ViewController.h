#pragma once

#include "engine/PhotoMetadata.h"
#include "engine/Picture.h"
#include "engine/Result.h"
#include "platform/NotificationCenter.h"
#include "platform/qt/PhotoLibrary.h"
#include "screens/ActivityIndicatorView.h"
#include "screens/ImageView.h"
#include "ui/DeviceProfile.h"

#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <memory>

class QAbstractButton;
class QMessageBox;
class QTimer;

namespace platform {
class Dispatcher;
class Preferences;
} // namespace platform

namespace screens {

class EditingFlow;
class RemoteSwitch;

/// What the home screen works with; everything must outlive it.
struct HomeServices {
    platform::Preferences& preferences;
    platform::NotificationCenter& notifications;
    /// The main queue and the global queue the picked photo loads on.
    platform::Dispatcher& dispatcher;
    platform_qt::PhotoLibrary& photoLibrary;
    RemoteSwitch& remoteSwitch;
    /// Makes the editor a picked photo goes to, and the screens after it; without one the
    /// editor leads only as far as the manual editor.
    const EditingFlow* editingFlow = nullptr;
};

/// The home screen, root of the navigation stack: the logo over a full-screen background, the
/// menu button and Start. Start leads through photo-library permission to the picker; a picked
/// photo goes to a new editor pushed onto the stack. A sending flag lets one pick push at most
/// one editor; "NotificationToRefreshAdView" re-arms it. For its first 3 seconds a loading
/// overlay with a three-dot indicator covers the screen and Start is hidden.
///
/// The screen lives on the main thread. The library's answers may come on other threads: what
/// they do there is write the permission memo and hand over to the main queue.
class ViewController final : public QWidget, private platform_qt::PHPickerViewControllerDelegate {
    Q_OBJECT
public:
    /// How long the loading overlay stays.
    static constexpr int kLoadingOverlayMs = 3000;
    static constexpr const char* kLoadingMessage = QT_TR_NOOP("Loading...");
    static constexpr const char* kErrorTitle = QT_TR_NOOP("Error!");
    static constexpr const char* kSettingsMessage
        = QT_TR_NOOP("To give permissions tap on 'Change Settings' button");

    /// The sizes that depend on the device, in points.
    struct Layout {
        int logoSide;
        QSizeF startSize;
        int startTitleSize;
    };
    static Layout layoutFor(const ui::DeviceProfile& device);

    /// Builds the screen (viewDidLoad) for `device`'s main screen.
    ViewController(
        HomeServices services, const ui::DeviceProfile& device, QWidget* parent = nullptr);
    ~ViewController() override;

    /// `menu`: asks for the side menu (menuRequested).
    void menu();
    /// `startAction`: a remote-switch cycle, then CheckingAccessLevel.
    void startAction();
    /// (kept spelling) `CheckingAccessLevel`: the permission decision; ends in the picker, the
    /// settings alert or nothing.
    void CheckingAccessLevel();
    /// (kept spelling) `PermissionAuthorised`: writes the permission memo (1). Any thread.
    void PermissionAuthorised();
    /// (kept spelling) `OpenSettings`: the alert that sends the user to the library's settings.
    void OpenSettings();
    /// `openGalleryAction`: presents the picker from the main queue; never two at once.
    void openGalleryAction();
    /// (kept spelling) `ShowAlert:message:`: an alert with one "OK" button over the window.
    void ShowAlert(const QString& title, const QString& message);
    /// `loadThings`: re-arms the intake (observer of "NotificationToRefreshAdView").
    void loadThings();
    /// Loads `filePath` as if it had been picked, without a picker: pushes the editor for it, or
    /// shows why it cannot be opened.
    void openImageFile(const QString& filePath);
    /// Dismisses, without animation, whatever the screen presents (an alert, the picker).
    void dismissPresented();

    bool imageSending() const { return imageSending_; }
    /// The editor made for the last picked photo (null once it is gone).
    QWidget* autoBlurViewController() const { return autoBlurViewController_; }
    QAbstractButton* menuButton() const { return menuButton_; }
    QAbstractButton* logoButton() const { return logoButton_; }
    QAbstractButton* startButton() const { return startButton_; }
    QWidget* topBar() const { return topBar_; }
    ImageView* bgImageView() const { return bgImageView_; }
    /// The loading overlay and its indicator, while they are up.
    ImageView* bgView() const { return bgView_; }
    bool isLoadingShown() const { return bgView_ != nullptr; }
    ActivityIndicatorView* activityIndicatorView() const { return activityIndicatorView_; }
    /// The picker last made (on screen or not), and the alert on screen.
    platform_qt::PHPickerViewController* pickerViewController() const { return picker_.get(); }
    QMessageBox* presentedAlert() const;

signals:
    /// The menu button was pressed: the frame opens the side menu.
    void menuRequested();
    /// The loading overlay has gone and Start shows.
    void loadingDismissed();
    /// A picked or opened photo has loaded; its editor follows.
    void imageLoaded();
    /// A picked or opened photo cannot be opened, for `reason` (the alert's message).
    void imageLoadFailed(const QString& reason);

private:
    void viewDidLoad();
    void addToolBar();
    /// Places every view for the screen's size (and the class it gives a resizable profile).
    void layOut();
    void resizeEvent(QResizeEvent* event) override;
    void loadingShow();
    void dismissHud();

    void presentPicker();
    void picker(platform_qt::PHPickerViewController* picker,
        const QList<platform_qt::PHPickerResult>& didFinishPicking) override;
    /// On the main queue, once the picked item has loaded (or failed to).
    void didLoadImageObject(
        const engine::Result<engine::Picture>& loaded, const engine::PhotoMetadata& metadata);
    void handOn(const engine::Picture& image, const engine::PhotoMetadata& metadata);
    /// Loads the photo and its metadata on the global queue, then hands them on (or explains).
    void loadInBackground(const QString& filePath);
    QMessageBox* makeAlert(const QString& title, const QString& message);

    HomeServices services_;
    ui::DeviceProfile device_;
    /// (kept spelling) "User defaults": the preferences the home screen reads and writes.
    platform::Preferences& user_Defaults;
    bool imageSending_ = false;
    QPointer<QWidget> autoBlurViewController_;
    QAbstractButton* menuButton_ = nullptr;
    QAbstractButton* logoButton_ = nullptr;
    QAbstractButton* startButton_ = nullptr;
    QWidget* topBar_ = nullptr;
    ImageView* bgImageView_ = nullptr;
    QPointer<ImageView> bgView_;
    QPointer<ActivityIndicatorView> activityIndicatorView_;
    QTimer* loadingTimer_ = nullptr;
    std::unique_ptr<platform_qt::PHPickerViewController> picker_;
    QPointer<QMessageBox> alert_;
    platform::ScopedObserver refreshObserver_;
};

} // namespace screens
