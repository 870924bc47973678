/*
 * Runs the home screen from its loading overlay to the hand-over of a picked photo. The
 * constructor builds the views and then places them; a timer later removes the overlay and shows
 * Start. Start goes through the permission check to the picker, whose choice loads on the global
 * queue and comes back to the main queue, where an editor is made and then pushed after the picker
 * closes. Work queued for the main thread holds the screen through a QPointer, since the screen
 * may go first. The flag imageSending_ decides whether a loaded photo's editor is pushed or
 * deleted.
 */
#include "screens/ViewController.h"

#include "engine/EditorManager.h"
#include "platform/Dispatcher.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "screens/ActivityIndicatorView.h"
#include "screens/AutoBlurViewController.h"
#include "screens/EditingFlow.h"
#include "screens/ImageView.h"
#include "screens/Notifications.h"
#include "screens/PhotoIntake.h"
#include "screens/RemoteSwitch.h"
#include "screens/ScreenSaverInhibitor.h"
#include "ui/CustomUI.h"
#include "ui/Fonts.h"
#include "ui/Images.h"
#include "ui/NavigationStack.h"
#include "ui/Utility.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>

namespace screens {
namespace {

    using platform_qt::PHAuthorizationStatus;

    constexpr int kTopBarHeight = 50;
    constexpr QRect kMenuButtonFrame { 20, 10, 35, 35 };
    constexpr int kStartBorderWidth = 3;
    constexpr QSizeF kIndicatorSize { 100, 68.5714 };

    /// A frame of `size` points (rounded) centred at `centre`.
    QRect centredFrame(QPointF centre, QSizeF size)
    {
        // The size is rounded before the centring, so the frame is centred by its final size: 100
        // x 68.5714 becomes 100 x 69, and a centre y of 583.625 puts its top at 549.
        const QSize whole(qRound(size.width()), qRound(size.height()));
        return QRect(QPoint(qRound(centre.x() - whole.width() / 2.0),
                         qRound(centre.y() - whole.height() / 2.0)),
            whole);
    }

    bool isGranted(PHAuthorizationStatus status)
    {
        return status == PHAuthorizationStatus::authorized
            || status == PHAuthorizationStatus::limited;
    }

    // Without an application object there is no main thread to compare with; the answer is then
    // false and the observer takes its queued path.
    bool onMainThread()
    {
        return QCoreApplication::instance()
            && QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    /// What the library's answers need, whatever thread they come on: the services (which
    /// outlive the screen) and a guarded way back to the screen on the main queue.
    struct Intake {
        platform::Preferences& preferences;
        platform_qt::PhotoLibrary& library;
        platform::Dispatcher& dispatcher;
        QPointer<ViewController> screen;

        void permissionAuthorised() const
        {
            // Writes through the preferences reference instead of the screen's
            // PermissionAuthorised(), because the screen may be gone when the answer comes.
            preferences.setInteger(1, platform::keys::kPhotoLibraryPermission);
        }
        void onMain(std::function<void(ViewController&)> job) const
        {
            // The pointer is tested inside the queued job, on the main thread where the screen
            // lives; tested out here, the screen could still go before the job runs.
            dispatcher.asyncMain([screen = screen, job = std::move(job)] {
                if (screen)
                    job(*screen);
            });
        }
        void openGallery() const
        {
            onMain([](ViewController& home) { home.openGalleryAction(); });
        }
    };

} // namespace

ViewController::Layout ViewController::layoutFor(const ui::DeviceProfile& device)
{
    const qreal w = device.mainScreenSize.width();
    const qreal h = device.mainScreenSize.height();
    if (device.isTablet())
        return { .logoSide = 320, .startSize = { 0.5 * w, h / 14 }, .startTitleSize = 40 };
    // Every other profile is a phone, sized by its height.
    const QSizeF start { 0.6 * w, h / 12 };
    // A 375 x 667 phone ends here, with a Start button of 225 x 55.6 points.
    if (h > 568)
        return { .logoSide = 220, .startSize = start, .startTitleSize = 30 };
    if (h == 568)
        return { .logoSide = 170, .startSize = start, .startTitleSize = 25 };
    return { .logoSide = 170, .startSize = start, .startTitleSize = 30 };
}

ViewController::ViewController(
    HomeServices services, const ui::DeviceProfile& device, QWidget* parent)
    : QWidget(parent)
    , services_(services)
    , device_(device)
    , user_Defaults(services.preferences)
{
    // The widget is not shown yet, so Qt holds back the resize event and resizeEvent() cannot
    // reach views that do not exist. This also means layOut() has to be called explicitly, after
    // viewDidLoad() has made them.
    resize(device.mainScreenSize);
    viewDidLoad();
    layOut();
}

ViewController::~ViewController()
{
    // The observer goes first: while this destructor body runs, the QPointer in its handler still
    // reads non-null.
    refreshObserver_.reset();
    // The alert was made for window(), which can be another widget that outlives this screen.
    if (alert_)
        alert_->deleteLater();
}

void ViewController::viewDidLoad()
{
    // 1.–4. The intake starts armed; the remote switch starts its cycle; a white ground.
    imageSending_ = false;
    services_.remoteSwitch.remoteConfigurationSetUp();
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);

    // 5. The background; the logo lives in it and takes no input.
    bgImageView_ = new ImageView(this);
    bgImageView_->setImage(ui::imageNamed(QStringLiteral("bg_loading.jpg")));
    bgImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);

    // 6. The remote switch's count as last stored.
    services_.remoteSwitch.setRateUsRemoteCount(
        user_Defaults.integerForKey(platform::keys::kRateUsModeCount));

    // 7. The top bar, the logo and Start.
    addToolBar();

    // 8. Observers.
    QPointer<ViewController> self(this);
    refreshObserver_ = platform::ScopedObserver(services_.notifications, kRefreshAdViewNotification,
        [self, &dispatcher = services_.dispatcher](const platform::Notification&) {
            // On the main thread the flag is re-armed before the handler returns. From another
            // thread the call is queued, because loadThings() writes a plain bool that the main
            // thread reads.
            if (onMainThread()) {
                if (self)
                    self->loadThings();
                return;
            }
            dispatcher.asyncMain([self] {
                if (self)
                    self->loadThings();
            });
        });
    services_.remoteSwitch.observeApplicationState();

    // 9. The loading overlay.
    loadingShow();
}

void ViewController::addToolBar()
{
    // The bar has no ground of its own: its shadow falls from what it holds.
    topBar_ = new QWidget(this);
    auto* shadow = new QGraphicsDropShadowEffect(topBar_);
    // An opacity of 0.7 on the 0 to 255 scale: 178.5 rounds to 179.
    shadow->setColor(QColor(0, 0, 0, qRound(0.7 * 255)));
    shadow->setOffset(0, 1);
    shadow->setBlurRadius(4); // a shadow radius of 2 points, as a blur diameter
    topBar_->setGraphicsEffect(shadow);

    QToolButton* menuButton = ui::CustomUI::iconButton(
        topBar_, kMenuButtonFrame, QStringLiteral("menu.png"), tr("Menu"));
    connect(menuButton, &QToolButton::clicked, this, &ViewController::menu);
    menuButton_ = menuButton;

    // The logo sits in the background view, so it takes no input.
    auto* logo = new QToolButton(bgImageView_);
    logo->setIcon(QIcon(ui::imageNamed(QStringLiteral("logo.png"))));
    logo->setAccessibleName(QStringLiteral("Mistlens"));
    logo->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // The mouse transparency of the background covers its children too, but not the keyboard, so
    // focus is refused separately.
    logo->setFocusPolicy(Qt::NoFocus);
    logoButton_ = logo;

    // Start: a white pill, hidden until the overlay goes.
    auto* start = new QPushButton(tr("Start"), this);
    start->setCursor(Qt::PointingHandCursor);
    connect(start, &QPushButton::clicked, this, &ViewController::startAction);
    start->setToolTip(tr("Open a photo (Ctrl+O)"));
    start->hide();
    startButton_ = start;
}

void ViewController::loadingShow()
{
    // Over everything, the menu button included; it takes the input meant for what it covers.
    bgView_ = new ImageView(this);
    bgView_->setImage(ui::imageNamed(QStringLiteral("bg_loading")));
    bgView_->show();
    bgView_->raise();

    // As a child of the overlay, the indicator is positioned in the overlay's coordinates and
    // cannot outlive it.
    activityIndicatorView_ = new ActivityIndicatorView(bgView_);
    activityIndicatorView_->show();
    activityIndicatorView_->startAnimating();

    // Owned by the screen, so the timeout cannot arrive after the screen has been destroyed.
    loadingTimer_ = new QTimer(this);
    loadingTimer_->setSingleShot(true);
    connect(loadingTimer_, &QTimer::timeout, this, &ViewController::dismissHud);
    loadingTimer_->start(kLoadingOverlayMs);
}

void ViewController::layOut()
{
    // The profile has to follow the current size first, since layoutFor() takes both the measures
    // and the device class from it.
    device_ = device_.resizedTo(size());
    const int w = width();
    const int h = height();
    const Layout layout = layoutFor(device_);
    bgImageView_->setGeometry(0, 0, w, h);
    topBar_->setGeometry(0, 0, w, kTopBarHeight);

    const int side = layout.logoSide;
    // These are coordinates in bgImageView_, which fills the screen from (0, 0), so they match the
    // screen's. At 375 x 667 with a side of 220 the corner is (77, 223), by integer division.
    logoButton_->setGeometry(QRect(w / 2 - side / 2, h / 2 - side / 2, side, side));
    static_cast<QToolButton*>(logoButton_)->setIconSize(QSize(side, side));

    const QSizeF start = layout.startSize;
    // The centre lies 1.2 button heights above the bottom edge, which leaves about 0.7 of a height
    // free below: some 39 points on a 667 point screen.
    startButton_->setGeometry(centredFrame(QPointF(w / 2.0, h - 1.2 * start.height()), start));
    startButton_->setFont(ui::fontNamed(ui::kGilroyMedium, layout.startTitleSize));
    // This has to follow setGeometry(), because the radius is half the new height: 28 for a button
    // 56 points high, which makes the ends round.
    startButton_->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent;"
                       " border: %1px solid white; border-radius: %2px; }"
                       "QPushButton:pressed { background: rgba(255, 255, 255, 40); }")
            .arg(kStartBorderWidth)
            .arg(startButton_->height() / 2));

    // Both overlay pointers turn null once dismissHud() has deleted the views, so later layouts
    // skip them.
    if (bgView_)
        bgView_->setGeometry(0, 0, w, h);
    // The three fractions add up to 7/8 of the height, so the indicator sits low on the screen: at
    // 583.625 of 667.
    if (activityIndicatorView_)
        activityIndicatorView_->setGeometry(
            centredFrame(QPointF(w / 2.0, h / 2.0 + h / 4.0 + h / 8.0), kIndicatorSize));
}

void ViewController::resizeEvent(QResizeEvent*)
{
    // A profile that is not resizable keeps the layout made in the constructor.
    if (device_.resizable)
        layOut();
}

void ViewController::dismissHud()
{
    if (activityIndicatorView_) {
        activityIndicatorView_->stopAnimating();
        delete activityIndicatorView_.data();
    }
    // Deleting clears the QPointer, so isLoadingShown() is already false when loadingDismissed()
    // is emitted.
    delete bgView_.data();
    startButton_->show();
    emit loadingDismissed();
}

void ViewController::menu()
{
    emit menuRequested();
}

void ViewController::startAction()
{
    services_.remoteSwitch.fetchConfig();
    CheckingAccessLevel();
}

void ViewController::CheckingAccessLevel()
{
    // A stored 1 goes straight to the picker without asking the library.
    if (user_Defaults.integerForKey(platform::keys::kPhotoLibraryPermission) == 1) {
        openGalleryAction();
        return;
    }
    // The handlers capture this by value and never touch `this` directly, so they can run after
    // the screen has gone.
    const Intake intake { services_.preferences, services_.photoLibrary, services_.dispatcher,
        this };
    // The handlers run on the library's thread.
    services_.photoLibrary.requestAuthorizationForAccessLevel(
        [intake](PHAuthorizationStatus status) {
            switch (status) {
            case PHAuthorizationStatus::notDetermined:
                // An undecided answer is followed by one more request. If that one is not granted
                // either, even by a denial, the flow ends without the settings alert.
                intake.library.requestAuthorizationForAccessLevel(
                    [intake](PHAuthorizationStatus again) {
                        if (!isGranted(again))
                            return;
                        intake.permissionAuthorised();
                        intake.openGallery();
                    });
                break;
            case PHAuthorizationStatus::restricted:
                break;
            case PHAuthorizationStatus::denied:
                // Alerts are widgets and belong to the main thread, so both steps are handed over
                // together. Whatever is presented closes before the settings alert opens.
                intake.onMain([](ViewController& home) {
                    home.dismissPresented();
                    home.OpenSettings();
                });
                break;
            case PHAuthorizationStatus::authorized:
            case PHAuthorizationStatus::limited:
                intake.permissionAuthorised();
                intake.openGallery();
                break;
            }
        });
    // Limited access may already stand; the picker then opens without waiting for the answer
    // (and only once, though the answer asks for it too).
    if (services_.photoLibrary.authorizationStatusForAccessLevel()
        == PHAuthorizationStatus::limited) {
        PermissionAuthorised();
        openGalleryAction();
    }
}

void ViewController::PermissionAuthorised()
{
    user_Defaults.setInteger(1, platform::keys::kPhotoLibraryPermission);
}

void ViewController::OpenSettings()
{
    QMessageBox* alert = makeAlert(photoLibraryUsageDescription(), tr(kSettingsMessage));
    // As the only button with the reject role, this is also what Escape presses.
    alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QAbstractButton* change = alert->addButton(tr("Change Settings"), QMessageBox::AcceptRole);
    // The lambda needs just the library, which outlives the screen; with the screen as context,
    // the connection ends when the screen does.
    connect(change, &QAbstractButton::clicked, this,
        [&library = services_.photoLibrary] { library.openSettings(); });
    // open() returns at once instead of running a nested event loop, so the alert lives on after
    // this method and alert_ keeps track of it.
    alert->open();
}

void ViewController::openGalleryAction()
{
    QPointer<ViewController> self(this);
    // Goes through the queue even when called on the main thread, which gives the library's
    // answers and the Start button the same path to presentPicker().
    services_.dispatcher.asyncMain([self] {
        if (self)
            self->presentPicker();
    });
}

void ViewController::presentPicker()
{
    // With limited access this can be queued twice for one press of Start; the second call finds
    // the picker up and returns.
    if (picker_ && picker_->isPresented())
        return;
    platform_qt::PHPickerConfiguration configuration;
    // One photo at most, which is why picker() reads just the first result.
    configuration.selectionLimit = 1;
    configuration.filter = decodableImageTypes();
    // Assigning destroys the previous picker, which the check above has shown is not presented.
    picker_ = services_.photoLibrary.pickerWithConfiguration(configuration);
    picker_->setDelegate(this);
    picker_->present(this);
}

void ViewController::picker(platform_qt::PHPickerViewController* picker,
    const QList<platform_qt::PHPickerResult>& didFinishPicking)
{
    // An empty list means nothing was chosen: the picker closes and no load starts.
    if (didFinishPicking.isEmpty()) {
        picker->dismiss(true);
        return;
    }
    // The picker stays open under the indicator while the photo loads; didLoadImageObject()
    // removes both.
    ui::Utility::addActivityIndicatotTo(picker->view(), tr(kLoadingMessage));
    loadInBackground(didFinishPicking.first().filePath);
}

void ViewController::openImageFile(const QString& filePath)
{
    loadInBackground(filePath);
}

void ViewController::loadInBackground(const QString& filePath)
{
    QPointer<ViewController> self(this);
    platform::Dispatcher& dispatcher = services_.dispatcher;
    // The dispatcher is captured by reference because it outlives the screen. `self` is only
    // carried through here and is tested back on the main queue.
    dispatcher.asyncGlobal([filePath, self, &dispatcher] {
        engine::Result<engine::Picture> loaded = loadImageObject(filePath);
        // The metadata goes with the photo, into the full-resolution save.
        engine::PhotoMetadata metadata;
        // Metadata is read only for a photo that decoded; after a failure the empty value travels
        // along and is not used.
        if (loaded)
            metadata = engine::PhotoMetadata::read(std::filesystem::path(filePath.toStdString()));
        dispatcher.asyncMain([self, loaded = std::move(loaded), metadata = std::move(metadata)] {
            if (self)
                self->didLoadImageObject(loaded, metadata);
        });
    });
}

void ViewController::didLoadImageObject(
    const engine::Result<engine::Picture>& loaded, const engine::PhotoMetadata& metadata)
{
    // Whatever the outcome, the picker closes first, with its indicator.
    std::function<void()> afterPicker;
    if (!loaded) {
        // Copied out now, because the callback may run after `loaded` has gone.
        const QString message = QString::fromStdString(loaded.error());
        afterPicker = [self = QPointer<ViewController>(this), message] {
            if (self)
                self->ShowAlert(tr(kErrorTitle), message);
        };
    } else {
        // The editor is made before the picker closes, so it is ready to be pushed as soon as the
        // callback runs.
        handOn(loaded.value(), metadata);
        // The callback keeps its own pointer to this editor, since the member may point to a later
        // one by then. Until the stack takes the editor, each path through here that does not push
        // it deletes it.
        afterPicker = [self = QPointer<ViewController>(this), editor = autoBlurViewController_] {
            if (!self) {
                delete editor.data();
                return;
            }
            ui::NavigationStack* stack = ui::navigationStackOf(self);
            // With the flag false, a photo sets it and its editor is pushed. A second photo before
            // loadThings() finds it true, clears it and loses its editor; a third would be pushed
            // again.
            if (!self->imageSending_) {
                self->imageSending_ = true;
                if (stack && editor) {
                    stack->pushViewController(editor, true);
                    return;
                }
            } else {
                self->imageSending_ = false;
            }
            delete editor.data();
        };
    }
    if (picker_) {
        ui::Utility::removeActivityIndicatorFrom(picker_->view());
        picker_->dismiss(true, std::move(afterPicker));
    } else {
        // A zero timer runs the callback on a later pass of the event loop, so the signal below is
        // emitted before the push or the alert.
        QTimer::singleShot(0, this, std::move(afterPicker));
    }
    if (loaded)
        emit imageLoaded();
    else
        emit imageLoadFailed(QString::fromStdString(loaded.error()));
}

void ViewController::handOn(const engine::Picture& image, const engine::PhotoMetadata& metadata)
{
    // `initWith_Image:`
    if (services_.editingFlow) {
        autoBlurViewController_ = services_.editingFlow->autoBlurEditor(image, metadata);
        return;
    }
    // No parent is passed, so the editor has no owner until the navigation stack takes it. The
    // profile is resized so that the editor starts from this screen's current size.
    autoBlurViewController_ = new AutoBlurViewController(image,
        { engine::EditorManager::sharedInstance(), services_.preferences, services_.notifications,
            NoScreenSaverInhibitor::shared() },
        device_.resizedTo(size()));
}

void ViewController::ShowAlert(const QString& title, const QString& message)
{
    QMessageBox* alert = makeAlert(title, message);
    alert->addButton(tr("OK"), QMessageBox::RejectRole);
    alert->open();
}

QMessageBox* ViewController::makeAlert(const QString& title, const QString& message)
{
    // Closing the earlier alert first keeps at most one on screen, and alert_ can then follow the
    // new one.
    if (alert_)
        alert_->done(QDialog::Rejected);
    QMessageBox* alert = ui::Utility::makeAlert(window(), title, message);
    alert_ = alert;
    return alert;
}

QMessageBox* ViewController::presentedAlert() const
{
    // A closed alert object can still exist for a while, so its visibility is tested as well as
    // the pointer.
    return alert_ && alert_->isVisible() ? alert_.data() : nullptr;
}

void ViewController::dismissPresented()
{
    if (alert_)
        alert_->done(QDialog::Rejected);
    if (picker_)
        picker_->dismiss(false);
}

void ViewController::loadThings()
{
    user_Defaults.setBool(false, platform::keys::kPickedImageNumber);
    // Reads back the value stored just above, so the flag becomes false and the next loaded photo
    // can be pushed.
    imageSending_ = user_Defaults.boolForKey(platform::keys::kPickedImageNumber);
}

} // namespace screens
