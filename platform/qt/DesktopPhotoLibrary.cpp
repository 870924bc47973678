/*
 * Presents an ordinary folder as a photo library: access rights come from the folder's file
 * permissions, picking is a Qt file dialog, and saving writes a JPEG into the folder under a name
 * not yet taken. A picker reports a choice but leaves its dialog on screen until `dismiss` or its
 * own destruction closes it. The library hands each new picker its folder, preferences store and
 * palette, so `setPickerMemory` affects only pickers made afterwards. Save results reach their
 * handler through the event loop, authorization results on a pool thread.
 */
#include "platform/qt/DesktopPhotoLibrary.h"

#include "platform/Log.h"
#include "platform/qt/ServiceSettings.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>
#include <cerrno>
#include <cstring>

namespace platform_qt {
namespace {

    /// A file dialog that reports the user's choice instead of closing: it stays on screen,
    /// under whatever progress its owner shows, until its owner closes it.
    class PickerDialog final : public QFileDialog {
    public:
        using QFileDialog::QFileDialog;

        // Receives the dialog result, accepted or rejected. While it is empty, the dialog closes
        // like any other.
        std::function<void(int)> onChoice;

        // The owner's way to close the dialog. It calls the base `done` directly, so `onChoice`
        // does not hear of it. It hides the non-virtual `QWidget::close`, so it is reached only
        // through a `PickerDialog` pointer.
        void close()
        {
            closing_ = true;
            QFileDialog::done(QDialog::Rejected);
        }

        // Accepting and cancelling both end here in Qt. Not passing the result on to the base
        // class is what keeps the dialog visible after a choice.
        void done(int result) override
        {
            if (closing_ || !onChoice) {
                QFileDialog::done(result);
                return;
            }
            onChoice(result);
        }

    private:
        bool closing_ = false;
    };

    // Keeps the dialog inside the window that presents it: as large as the window, never
    // larger; a window too narrow for the side panel of places goes without it.
    void fitInto(QFileDialog* dialog, const QWidget* window)
    {
        if (!window)
            return;
        constexpr int kNarrowestWithPlaces = 600;
        // At 599 pixels the side panel is hidden, at 600 it stays. The panel is looked up by its
        // object name inside Qt's own dialog, so `present` turns the native dialog off before
        // calling this.
        if (window->width() < kNarrowestWithPlaces)
            if (auto* places = dialog->findChild<QWidget*>(QStringLiteral("sidebar")))
                places->hide();
        // The layout would hold the dialog at its own minimum, wider than a phone-sized window.
        if (dialog->layout())
            dialog->layout()->setSizeConstraint(QLayout::SetNoConstraint);
        dialog->setMinimumSize(0, 0);
        dialog->setMaximumSize(window->size());
        dialog->resize(window->size());
    }

    class FileDialogPicker final : public PHPickerViewController {
    public:
        FileDialogPicker(QString folder, PHPickerConfiguration configuration,
            platform::Preferences* store, QPalette palette)
            : folder_(std::move(folder))
            , configuration_(std::move(configuration))
            , store_(store)
            , palette_(std::move(palette))
        {
        }

        ~FileDialogPicker() override
        {
            // The callback captures this picker, so it is cleared before the dialog closes.
            // Deletion is deferred because the dialog may still be handling an event of its own.
            if (dialog_) {
                dialog_->onChoice = nullptr;
                dialog_->close();
                dialog_->deleteLater();
            }
        }

        void present(QWidget* presenter) override
        {
            // A picker shows one dialog at a time; presenting again while it exists does nothing.
            if (dialog_)
                return;
            QWidget* window = presenter ? presenter->window() : nullptr;
            auto* dialog = new PickerDialog(window,
                QCoreApplication::translate("platform_qt::DesktopPhotoLibrary", "Photos"),
                startFolder());
            dialog->setPalette(palette_);
            // The picker must stay open while the picked photo loads, under the progress shown
            // over it: only the dialog drawn by Qt itself can do that.
            dialog->setOption(QFileDialog::DontUseNativeDialog);
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            dialog->setFileMode(configuration_.selectionLimit == 1 ? QFileDialog::ExistingFile
                                                                   : QFileDialog::ExistingFiles);
            if (!configuration_.filter.isEmpty())
                dialog->setNameFilter(
                    QCoreApplication::translate("platform_qt::DesktopPhotoLibrary", "Images (%1)")
                        .arg(configuration_.filter.join(QLatin1Char(' '))));
            dialog->setWindowModality(Qt::WindowModal);
            fitInto(dialog, window);
            // A cancelled dialog reports an empty list, so the owner hears of every outcome.
            dialog->onChoice = [this](int result) {
                QList<PHPickerResult> results;
                if (result == QDialog::Accepted && dialog_) {
                    QStringList files = dialog_->selectedFiles();
                    // A limit of 0 means no limit. With a limit of 3 and five files selected, the
                    // first three are kept, since the dialog itself only tells one file from
                    // several.
                    if (configuration_.selectionLimit > 0)
                        files = files.mid(0, configuration_.selectionLimit);
                    for (const QString& file : files)
                        results.append({ file });
                    // The folder of the first picked file becomes the start folder of the next
                    // picker; cancelling leaves the remembered one alone.
                    if (store_ && !files.isEmpty())
                        store_->setObject(QFileInfo(files.first()).absolutePath().toStdString(),
                            settings::kPickerFolder);
                }
                finishPicking(results);
            };
            dialog_ = dialog;
            dialog->show();
        }

        void dismiss(bool, std::function<void()> completion) override
        {
            if (dialog_) {
                PickerDialog* dialog = dialog_;
                // Cleared first, so `view` returns null at once and the picker can be presented
                // again.
                dialog_ = nullptr;
                dialog->onChoice = nullptr;
                dialog->close();
                dialog->deleteLater();
            }
            // The completion runs from the event loop after this call has returned, also when
            // there was no dialog to close.
            if (completion)
                QTimer::singleShot(0, std::move(completion));
        }

        QWidget* view() const override { return dialog_; }

    private:
        QString startFolder() const
        {
            const QString last
                = store_ ? settings::text(*store_, settings::kPickerFolder) : QString();
            // The remembered folder may have been deleted or unmounted since; the library folder
            // then takes its place.
            return !last.isEmpty() && QFileInfo(last).isDir() ? last : folder_;
        }

        QString folder_;
        PHPickerConfiguration configuration_;
        // Not owned and may be null; it must outlive the picker.
        platform::Preferences* store_;
        QPalette palette_;
        // The dialog is a child of the presenting window and dies with it; the guarded pointer
        // then turns null instead of dangling.
        QPointer<PickerDialog> dialog_;
    };

} // namespace

DesktopPhotoLibrary::DesktopPhotoLibrary(QString folder, UrlOpener openUrl)
    : folder_(std::move(folder))
    , openUrl_(std::move(openUrl))
{
    if (!openUrl_)
        openUrl_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

QString DesktopPhotoLibrary::picturesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

// Maps the folder's state to a status, read afresh at each call: no folder configured is
// restricted, a missing one not determined, an unreadable one or a plain file denied, a read-only
// one limited, a writable one authorized.
PHAuthorizationStatus DesktopPhotoLibrary::authorizationStatusForAccessLevel() const
{
    if (folder_.isEmpty())
        return PHAuthorizationStatus::restricted;
    const QFileInfo info(folder_);
    if (!info.exists())
        return PHAuthorizationStatus::notDetermined;
    // A folder is read by listing it, which takes both read and search permission.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return PHAuthorizationStatus::denied;
    return info.isWritable() ? PHAuthorizationStatus::authorized : PHAuthorizationStatus::limited;
}

// Asks the user nothing: a missing folder is created, and the status is then read again, so a
// failed creation still reports not determined. The handler runs on a pool thread and must not
// touch widgets directly.
void DesktopPhotoLibrary::requestAuthorizationForAccessLevel(AuthorizationHandler handler)
{
    if (authorizationStatusForAccessLevel() == PHAuthorizationStatus::notDetermined
        && !QDir().mkpath(folder_))
        platform::log(platform::LogTag::Platform,
            "cannot create the photo library folder " + folder_.toStdString());
    const PHAuthorizationStatus status = authorizationStatusForAccessLevel();
    if (handler)
        QThreadPool::globalInstance()->start(
            [handler = std::move(handler), status] { handler(status); });
}

std::unique_ptr<PHPickerViewController> DesktopPhotoLibrary::pickerWithConfiguration(
    const PHPickerConfiguration& configuration)
{
    return std::make_unique<FileDialogPicker>(folder_, configuration, pickerStore_, pickerPalette_);
}

void DesktopPhotoLibrary::setPickerMemory(platform::Preferences* store, QPalette palette)
{
    pickerStore_ = store;
    pickerPalette_ = std::move(palette);
}

void DesktopPhotoLibrary::openSettings()
{
    // The folder's permissions are changed in the file manager: open the folder itself, or
    // the one that holds it when it cannot be opened.
    const QFileInfo info(folder_);
    QString place = info.absoluteFilePath();
    // With no folder configured the home folder opens. A missing or unreadable folder, or a plain
    // file in its place, opens the parent instead.
    if (folder_.isEmpty())
        place = QDir::homePath();
    else if (!info.isDir() || !info.isReadable())
        place = info.absolutePath();
    openUrl_(QUrl::fromLocalFile(place));
}

// Returns the saved path and an error text, exactly one of them non-empty. Runs entirely on the
// calling thread, including the wait for the disk.
std::pair<QString, QString> DesktopPhotoLibrary::saveImageNow(
    const QByteArray& jpeg, const QDateTime& now) const
{
    if (folder_.isEmpty())
        return { {}, QStringLiteral("there is no Pictures folder") };
    if (!QDir().mkpath(folder_))
        return { {}, QStringLiteral("cannot create the folder %1").arg(folder_) };
    // Complete under a temporary name first; a full disk leaves no partial photo behind.
    QTemporaryFile temporary(QDir(folder_).filePath(QStringLiteral(".mistlens-XXXXXX.jpg")));
    if (!temporary.open())
        return { {},
            QStringLiteral("cannot write in %1: %2").arg(folder_, temporary.errorString()) };
    // `flush` hands Qt's buffer to the system and `fsync` waits until it is on disk, in that
    // order, so the final name never points at data still in memory.
    if (temporary.write(jpeg) != jpeg.size() || !temporary.flush()
        || ::fsync(temporary.handle()) != 0)
        return { {},
            QStringLiteral("cannot write in %1: %2").arg(folder_, temporary.errorString()) };
    const QString stem
        = QStringLiteral("Mistlens %1").arg(now.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")));
    // Tries "stem.jpg", then "stem 2.jpg", "stem 3.jpg" and so on up to 9999, which separates
    // photos saved within the same second.
    for (int n = 1; n < 10000; ++n) {
        const QString name
            = n == 1 ? stem + QStringLiteral(".jpg") : QStringLiteral("%1 %2.jpg").arg(stem).arg(n);
        // The target shares the temporary file's folder because a hard link cannot cross file
        // systems. The temporary name is removed when `temporary` is destroyed, and the photo
        // lives on under the linked one.
        const QString target = QDir(folder_).filePath(name);
        // A hard link is made only where no file of that name exists: nothing is ever replaced,
        // even by a second program saving at the same moment.
        if (::link(QFile::encodeName(temporary.fileName()).constData(),
                QFile::encodeName(target).constData())
            == 0)
            return { target, {} };
        // Only a taken name is worth another try; other errors would meet the next name as well.
        if (errno != EEXIST)
            return { {},
                QStringLiteral("cannot save %1: %2")
                    .arg(target, QString::fromLocal8Bit(std::strerror(errno))) };
    }
    return { {}, QStringLiteral("too many photos named %1").arg(stem) };
}

void DesktopPhotoLibrary::saveImage(QByteArray jpeg, SaveHandler handler)
{
    // The photo is written before this call returns; only the report is deferred.
    auto saved = saveImageNow(jpeg, QDateTime::currentDateTime());
    if (!saved.second.isEmpty())
        platform::log(
            platform::LogTag::Platform, "saving a photo failed: " + saved.second.toStdString());
    // The handler is called from this thread's event loop, never from inside `saveImage`, so the
    // thread must have a running loop for the result to arrive.
    QTimer::singleShot(0, [handler = std::move(handler), saved = std::move(saved)] {
        if (handler)
            handler(saved.first, saved.second);
    });
}

} // namespace platform_qt
