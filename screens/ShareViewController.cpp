/*
 * Shows the finished picture and lets the user save it, share it in five ways, go back one screen
 * or return to the first. The constructor sizes the screen, builds the preview, top strip and bar
 * from one layout, and decides whether a review request is due, which then waits for the show
 * event. Save, file sharing and saving a copy all get their bytes from withJpeg, which answers at
 * once from the encoder or later from a full-resolution render on a worker thread. Callbacks that
 * arrive later hold a QPointer to the screen, and the destructor raises a shared flag that the
 * render can poll. The busy flag keeps a second Save from starting while a render or a library
 * write is under way.
 */
#include "screens/ShareViewController.h"

#include "engine/ImageFile.h"
#include "platform/Dispatcher.h"
#include "platform/Log.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "platform/qt/PhotoLibrary.h"
#include "platform/qt/RatingPrompt.h"
#include "platform/qt/StoreReview.h"
#include "screens/EditorChrome.h"
#include "screens/ImageView.h"
#include "screens/Notifications.h"
#include "ui/CustomUI.h"
#include "ui/ImageBridge.h"
#include "ui/Images.h"
#include "ui/Palette.h"
#include "ui/QN_TabBar.h"
#include "ui/QN_TabBarItem.h"
#include "ui/Utility.h"
#include "ui/ViewTag.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QToolButton>
#include <variant>

namespace screens {
namespace {

    /// `image` as a white template: its shape, every pixel white.
    QPixmap whiteTemplate(const QPixmap& image)
    {
        // The copy shares its pixels with the argument until the painter opens on it, which
        // detaches it, so the caller's pixmap keeps its colours.
        QPixmap white = image;
        QPainter painter(&white);
        // SourceIn takes the colour from the fill and scales it by the alpha already there: an
        // edge pixel at half alpha becomes white at half alpha, and a clear pixel stays clear.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(white.rect(), Qt::white);
        return white;
    }

    QString tempShareFolder()
    {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
            .filePath(QStringLiteral("share"));
    }

} // namespace

// Heights are in widget units, and previewHeightShare is the part of the screen height a tall
// picture gets. A class without its own case gets the values after the switch.
ShareViewController::Layout ShareViewController::layoutFor(ui::DeviceClass deviceClass)
{
    switch (deviceClass) {
    case ui::DeviceClass::tablet:
        return {
            .topBarHeight = 75, .barHeight = 75, .bandHeight = 24, .previewHeightShare = 0.78f
        };
    case ui::DeviceClass::phone568:
        return {
            .topBarHeight = 50, .barHeight = 50, .bandHeight = 29, .previewHeightShare = 0.65f
        };
    case ui::DeviceClass::other:
        break;
    }
    return { .topBarHeight = 70, .barHeight = 60, .bandHeight = 29, .previewHeightShare = 0.65f };
}

ShareViewController::ShareViewController(const engine::Picture& finalOutput, const QString& imgPath,
    ShareServices services, ShareOutput output, const ui::DeviceProfile& device, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services))
    , output_(std::move(output))
    , device_(device)
    , layout_(layoutFor(device.deviceClass))
    , finalOutput_(finalOutput)
    , imgPath_(imgPath)
{
    // The size comes first because the frames below are computed from width() and height(). Qt
    // holds back the resize event of a hidden widget until it is shown, by which time the views
    // that resizeEvent moves exist.
    resize(device_.mainScreenSize);
    setFocusPolicy(Qt::StrongFocus);
    // `viewDidLoad`, in its order.
    rateusCountNumber_ = services_.preferences.integerForKey(platform::keys::kRateUsModeCount);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, ui::palette::screenBackground());
    setPalette(background);
    // The one picture behind the preview, the plain encoder and the clipboard. The full-resolution
    // render is handed no picture from here.
    outputimage_ = finalOutput_;
    // Built before the strip and the bar: later siblings stack on top, so both stay visible and
    // clickable where they overlap the preview.
    blurredImageView_ = ForImageviewAllocationwithImage(outputimage_);
    services_.ratingPrompt.appLaunched(true);
    // Read after appLaunched, so a value changed by that call would count below, whereas the count
    // was read before it.
    rateUsValue_
        = static_cast<int>(services_.preferences.integerForKey(platform::keys::kRateUsValue));
    setUpTopToolBar();
    setUpBottomToolBar();
    if (rateUsValue_ == 0 && rateusCountNumber_ >= 1)
        showRateUsPanel();
}

ShareViewController::~ShareViewController()
{
    // A running render holds its own copy of this pointer, so it can still read the flag once the
    // screen is gone.
    cancelled_->store(true);
}

QRect ShareViewController::previewFrame(const engine::Picture& image) const
{
    const float w = static_cast<float>(width());
    const float h = static_cast<float>(height());
    // A picture shorter than half the screen gets the full height, a taller one the layout's
    // share, centred. With h = 800 and a share of 0.65, a picture 300 high gets a view of 800 at y
    // = 0, and one 1200 high gets 520 at y = 140.
    const float viewHeight = image.size().height < h / 2 ? h : h * layout_.previewHeightShare;
    return chrome::whole(QRectF(0, (h - viewHeight) / 2, w, viewHeight));
}

void ShareViewController::resizeEvent(QResizeEvent*)
{
    // On a device that is not resizable the views keep the frames the constructor gave them.
    if (!device_.resizable)
        return;
    device_ = device_.resizedTo(size());
    // The layout is replaced before any view is placed, because the frame helpers read layout_. A
    // new size may fall into another device class and so change the bar heights.
    layout_ = layoutFor(device_.deviceClass);
    const float w = static_cast<float>(width());
    const float barHeight = layout_.topBarHeight;
    blurredImageView_->setGeometry(previewFrame(outputimage_));
    chrome::placeTopStrip(topStrip_, w, barHeight, layout_.bandHeight);
    backButton_->setGeometry(backButtonFrame());
    homeButton_->setGeometry(homeButtonFrame());
    customTabBar_->setGeometry(bottomBarFrame());
}

QRect ShareViewController::backButtonFrame() const
{
    // A square of 50 centred on x = 30 and on half the strip's height: with a strip of 70 it
    // starts at (5, 10).
    return chrome::whole(QRectF(30 - 25, layout_.topBarHeight / 2 - 25, 50, 50));
}

QRect ShareViewController::homeButtonFrame() const
{
    // Mirrors the back button with a square of 60 centred 30 from the right edge: on a width of
    // 400 with a strip of 70 it starts at (340, 5).
    return chrome::whole(
        QRectF(static_cast<float>(width()) - 30 - 30, layout_.topBarHeight / 2 - 30, 60, 60));
}

QRect ShareViewController::bottomBarFrame() const
{
    // The bar hangs below the top strip, half a strip height further down: a strip of 70 puts it
    // at y = 105.
    return chrome::whole(
        QRectF(0, 1.5f * layout_.topBarHeight, static_cast<float>(width()), layout_.barHeight));
}

ImageView* ShareViewController::ForImageviewAllocationwithImage(const engine::Picture& image)
{
    auto* view = new ImageView(this);
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, ui::palette::screenBackground());
    view->setPalette(palette);
    view->setContentMode(ImageView::ContentMode::aspectFit);
    // The view gets a pixmap of its own, so a change to outputimage_ after this would not show
    // until setImage is called again.
    view->setImage(QPixmap::fromImage(ui::toQImage(image)));
    view->setGeometry(previewFrame(image));
    // Shown, not left transparent: the screen's purpose is to show the finished picture.
    view->show();
    return view;
}

void ShareViewController::setUpTopToolBar()
{
    topStrip_ = chrome::buildTopStrip(this, layout_.topBarHeight, layout_.bandHeight, tr(kTitle));
    backButton_ = ui::CustomUI::iconButton(
        topStrip_, backButtonFrame(), QStringLiteral("back.png"), tr("Back (Esc)"));
    connect(backButton_, &QAbstractButton::clicked, this, &ShareViewController::backActionPerform);
    homeButton_ = ui::CustomUI::iconButton(
        topStrip_, homeButtonFrame(), QStringLiteral("home_svg"), tr("Home"));
    static_cast<QToolButton*>(homeButton_)
        ->setIcon(QIcon(whiteTemplate(ui::imageNamed(QStringLiteral("home_svg")))));
    homeButton_->setIconSize(QSize(28, 28));
    connect(homeButton_, &QAbstractButton::clicked, this, &ShareViewController::movingToHomePage);
}

void ShareViewController::setUpBottomToolBar()
{
    // Blank items at both ends put Save at index 1 and Share at index 2. The titles, the tooltips
    // and keyPressEvent all count on that order, so a new item must keep it or change all three.
    // Taps on the blanks reach qnTabBar too and match no tag there.
    customTabBar_ = new ui::QN_TabBar(bottomBarFrame(), this);
    ui::setViewTag(customTabBar_, ui::kBottomTabBarTag);
    customTabBar_->setBackgroundColor(Qt::transparent);
    customTabBar_->setDelegate(this);
    customTabBar_->setItemTitleArray({ QString(), tr("Save"), tr("Share"), QString() });
    const auto single
        = [](const QString& image, int tag) { return chrome::makeItem(image, image, tag); };
    customTabBar_->setItems(
        { single({}, kLeadingBlankTag), single(QStringLiteral("save_new.png"), kSaveTag),
            single(QStringLiteral("share_new.png"), kShareTag), single({}, kTrailingBlankTag) });
    customTabBar_->buttons()[1]->setToolTip(tr("Save to Pictures (Ctrl+S)"));
    customTabBar_->buttons()[2]->setToolTip(tr("Share"));
    customTabBar_->show();
}

// ---- The review request --------------------------------------------------------------------

void ShareViewController::showRateUsPanel()
{
    // Stored before the request goes out, so the next screen that reads a 1 here does not ask
    // again.
    settingRateUsValue();
    // The request needs the screen in its window: it goes out as soon as the screen shows.
    reviewDue_ = !isVisible();
    if (!reviewDue_)
        services_.storeReview.requestReview(this);
}

void ShareViewController::settingRateUsValue()
{
    services_.preferences.setInteger(1, platform::keys::kRateUsValue);
}

bool ShareViewController::event(QEvent* event)
{
    // Arrives each time the screen is shown, also on return from another screen, so the work here
    // must bear repeating.
    if (event->type() == QEvent::Show) {
        // `viewDidAppear:`: the preview is centred and shown again.
        if (blurredImageView_) {
            blurredImageView_->move(qRound(width() / 2.0 - blurredImageView_->width() / 2.0),
                qRound(height() / 2.0 - blurredImageView_->height() / 2.0));
            blurredImageView_->show();
        }
        // Without the focus, Ctrl+S would not reach keyPressEvent until the user clicked the
        // screen.
        setFocus(Qt::OtherFocusReason);
        if (reviewDue_) {
            // Cleared before the call, so a later show, or one set off by the request itself, does
            // not ask twice.
            reviewDue_ = false;
            services_.storeReview.requestReview(this);
        }
    }
    return QWidget::event(event);
}

// ---- Save ----------------------------------------------------------------------------------

void ShareViewController::qnTabBar(ui::QN_TabBar*, ui::QN_TabBarItem* didSelectItem)
{
    if (!didSelectItem)
        return;
    if (didSelectItem->tag() == kSaveTag)
        uploadImageToPhotoAlbum();
    else if (didSelectItem->tag() == kShareTag)
        ShareActionPerform();
}

bool ShareViewController::savesFullResolution(const platform::Preferences& preferences)
{
    // A key that was never stored comes back as monostate and counts as yes. boolForKey alone
    // could not tell that from a stored false, which does turn full resolution off.
    const platform::PreferenceValue value
        = preferences.objectForKey(platform::keys::kSaveFullResolution);
    return std::holds_alternative<std::monostate>(value)
        || preferences.boolForKey(platform::keys::kSaveFullResolution);
}

bool ShareViewController::wantsFullResolution() const
{
    // Both are needed: a render function from whoever built the screen, and the user's setting.
    return output_.fullResolution && savesFullResolution(services_.preferences);
}

// Hands the JPEG, or the error, to done on one of two paths. Without full resolution done runs
// before this method returns; otherwise it runs later on the main queue, and not at all if the
// screen has gone by then. Callers may therefore use the screen inside done without a check, but
// must not count on done having run when the call returns.
void ShareViewController::withJpeg(std::function<void(engine::Result<JpegBytes>)> done)
{
    if (!wantsFullResolution()) {
        done(output_.encode ? output_.encode(outputimage_)
                            : engine::Result<JpegBytes>::failure("nothing to encode"));
        return;
    }
    busy_ = true;
    ui::Utility::addActivityIndicatotTo(this, tr(kSavingMessage));
    platform::Dispatcher& queues = services_.dispatcher;
    QPointer<ShareViewController> self(this);
    // The worker touches no member of the screen: the render function, the flag and done are
    // captured by value. The dispatcher is captured by reference and must outlive the render.
    queues.asyncGlobal([&queues, self, render = output_.fullResolution, cancelled = cancelled_,
                           done = std::move(done)] {
        // Held by shared pointer so that the bytes travel to the main queue without being copied.
        auto result = std::make_shared<engine::Result<JpegBytes>>(
            render([cancelled] { return cancelled->load(); }));
        queues.asyncMain([self, result, done] {
            // Tested on the main thread, where widgets are destroyed, so the screen cannot vanish
            // between this test and the calls below.
            if (!self)
                return;
            // Cleared before done runs, because done may set it again, as saving does for the
            // library write.
            self->busy_ = false;
            ui::Utility::removeActivityIndicatorFrom(self);
            done(std::move(*result));
        });
    });
}

void ShareViewController::uploadImageToPhotoAlbum()
{
    if (busy_)
        return;
    QPointer<ShareViewController> self(this);
    withJpeg([self](engine::Result<JpegBytes> jpeg) {
        if (!jpeg) {
            platform::log(platform::LogTag::Ui, "saving the photo failed: " + jpeg.error());
            self->showAlert(tr(kErrorTitle), tr(kSaveFailedMessage));
            return;
        }
        const JpegBytes& bytes = jpeg.value();
        // A deep copy: the library may answer after this callback has returned, when the result
        // that owns the bytes is gone.
        QByteArray file(
            reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        // Covers the second stage, so Save stays blocked until the library answers. On the path
        // without full resolution this is the first time the flag is set.
        self->busy_ = true;
        self->services_.photoLibrary.saveImage(
            std::move(file), [self](const QString&, const QString& error) {
                // Unlike the outer callback, this one comes straight from the library with no
                // check made for it, and the screen may have been closed meanwhile.
                if (!self)
                    return;
                self->busy_ = false;
                if (!error.isEmpty()) {
                    platform::log(
                        platform::LogTag::Ui, "saving the photo failed: " + error.toStdString());
                    self->showAlert(tr(kErrorTitle), tr(kSaveFailedMessage));
                    return;
                }
                self->showAlert(tr(kSavedTitle), tr(kSavedMessage));
            });
    });
}

void ShareViewController::showAlert(const QString& title, const QString& message)
{
    // One alert at a time: an earlier one is closed before the new one takes its place.
    if (alert_)
        alert_->done(QDialog::Rejected);
    QMessageBox* alert = ui::Utility::makeAlert(window(), title, message);
    alert->addButton(tr("OK"), QMessageBox::RejectRole);
    alert_ = alert;
    // open() returns at once, so code after showAlert runs while the message is still up.
    alert->open();
}

QMessageBox* ShareViewController::presentedAlert() const
{
    return alert_ && alert_->isVisible() ? alert_.data() : nullptr;
}

// ---- Share ---------------------------------------------------------------------------------

void ShareViewController::ShareActionPerform()
{
    if (sharePanel_)
        sharePanel_->close();
    auto* panel = new QMenu(this);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->addAction(tr("Copy Picture"), this, &ShareViewController::copyToClipboard);
    panel->addAction(tr("Open in Image Viewer"), this, &ShareViewController::openInViewer);
    panel->addAction(tr("Show in File Manager"), this, &ShareViewController::showInFileManager);
    panel->addAction(tr("Send by E-mail…"), this, &ShareViewController::attachToEmail);
    panel->addAction(tr("Save a Copy As…"), this, &ShareViewController::saveCopyAs);
    sharePanel_ = panel;
    // On a tablet a popover at a quarter of the height; elsewhere a sheet from the bottom.
    const QSize hint = panel->sizeHint();
    // Centred across the width in both cases. On a screen 1000 high, a menu 200 high opens at y =
    // 250 on a tablet and at y = 800 elsewhere, where its lower edge meets the screen's.
    const QPoint at = device_.isTablet()
        ? QPoint(width() / 2 - hint.width() / 2, height() / 4)
        : QPoint(width() / 2 - hint.width() / 2, height() - hint.height());
    panel->popup(mapToGlobal(at));
}

// Passes done the path of a JPEG on disk, written on first use and reused by the later share
// actions. On failure the user gets an alert and done is not called.
void ShareViewController::withShareFile(std::function<void(const QString& path)> done)
{
    // The file lies in the cache folder, which may be emptied from outside, so a remembered path
    // counts only while the file exists.
    if (!shareFile_.isEmpty() && QFileInfo::exists(shareFile_)) {
        done(shareFile_);
        return;
    }
    QPointer<ShareViewController> self(this);
    withJpeg([self, done = std::move(done)](engine::Result<JpegBytes> jpeg) {
        const QString folder = tempShareFolder();
        const QString path = QDir(folder).filePath(
            QStringLiteral("Mistlens %1.jpg")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"))));
        QDir().mkpath(folder);
        // A failed encode is turned into a failed write, so both errors end in the one branch
        // below.
        const auto written = jpeg ? engine::writeFileAtomically(path.toStdString(), jpeg.value())
                                  : engine::Result<void>::failure(jpeg.error());
        if (!written) {
            platform::log(platform::LogTag::Ui, "sharing the photo failed: " + written.error());
            self->showAlert(tr(kErrorTitle), tr("The photo could not be prepared for sharing."));
            return;
        }
        // Remembered only after a successful write, so a failed attempt is tried afresh next time.
        self->shareFile_ = path;
        done(path);
    });
}

void ShareViewController::open(const QUrl& url)
{
    // A handler supplied with the services takes the place of the desktop's own.
    if (services_.openUrl)
        services_.openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

void ShareViewController::copyToClipboard()
{
    // Copies the picture as shown, not the full-resolution render, and needs no file. RGB32 has no
    // alpha channel.
    QApplication::clipboard()->setImage(
        ui::toQImage(outputimage_).convertToFormat(QImage::Format_RGB32));
}

void ShareViewController::openInViewer()
{
    // The bare this is enough because withShareFile calls back either at once or after withJpeg
    // has found the screen alive.
    withShareFile([this](const QString& path) { open(QUrl::fromLocalFile(path)); });
}

void ShareViewController::showInFileManager()
{
    // Opens the folder that holds the file, not the file itself.
    withShareFile(
        [this](const QString& path) { open(QUrl::fromLocalFile(QFileInfo(path).absolutePath())); });
}

void ShareViewController::attachToEmail()
{
    // xdg-email is tried only when no openUrl handler was supplied. startDetached returns false if
    // the program cannot be started, and the mailto address then goes through open.
    withShareFile([this](const QString& path) {
        // The desktop's mail handler through xdg-email, which knows how each mail program takes
        // an attachment; a plain mailto: address where it is missing.
        if (!services_.openUrl
            && QProcess::startDetached(
                QStringLiteral("xdg-email"), { QStringLiteral("--attach"), path }))
            return;
        QUrl mail(QStringLiteral("mailto:"));
        mail.setQuery(QStringLiteral("attach=%1").arg(path));
        open(mail);
    });
}

void ShareViewController::saveCopyAs()
{
    const QString suggested
        = QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
              .filePath(QStringLiteral("Mistlens.jpg"));
    auto* dialog = new QFileDialog(
        this, tr("Save a Copy As"), suggested, tr("JPEG pictures (*.jpg *.jpeg)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Added when the user types a name without an extension.
    dialog->setDefaultSuffix(QStringLiteral("jpg"));
    QPointer<ShareViewController> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& target) {
        self->withJpeg([self, target](engine::Result<JpegBytes> jpeg) {
            const auto written = jpeg
                ? engine::writeFileAtomically(target.toStdString(), jpeg.value())
                : engine::Result<void>::failure(jpeg.error());
            if (!written) {
                platform::log(platform::LogTag::Ui, "saving a copy failed: " + written.error());
                self->showAlert(tr(kErrorTitle), tr(kSaveFailedMessage));
            }
        });
    });
    dialog->open();
}

// ---- Leaving -------------------------------------------------------------------------------

void ShareViewController::backActionPerform()
{
    // Posted before the pop, so it goes out while the screen is still on the stack; outside a
    // stack it is all that happens.
    services_.notifications.post(kRefreshAdViewNotification);
    if (ui::NavigationStack* stack = ui::navigationStackOf(this))
        stack->popViewControllerAnimated(true);
}

void ShareViewController::movingToHomePage()
{
    services_.notifications.post(kRefreshAdViewNotification);
    // Drops every screen above the root, where Back drops just this one.
    if (ui::NavigationStack* stack = ui::navigationStackOf(this))
        stack->popToRootViewControllerAnimated(true);
}

void ShareViewController::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Save)) {
        // As a tap on Save, so that the bar's guard against double taps holds here too.
        if (ui::QN_TabBarItem* save = customTabBar_->buttons().value(1))
            customTabBar_->tabBarItemClicked(save);
    } else
        QWidget::keyPressEvent(event);
}

} // namespace screens
