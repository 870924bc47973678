#pragma once

#include "platform/Preferences.h"
#include "platform/qt/PhotoLibrary.h"

#include <QDateTime>
#include <QPalette>
#include <QUrl>
#include <utility>

namespace platform_qt {

/// The photo library of a desktop: a folder, normally the user's Pictures folder.
///
/// Its status follows what the user may do there: reading and writing is authorized, reading
/// only is limited, no reading (or a file in its place) is denied, a folder that does not exist
/// yet is not determined, and no Pictures folder at all is restricted. A request creates a
/// missing folder, then answers with the status. The picker is a file dialog opened in the
/// folder; "Change Settings" opens the folder (or the one that holds it) in the file manager,
/// where its permissions are changed.
class DesktopPhotoLibrary final : public PhotoLibrary {
public:
    using UrlOpener = std::function<void(const QUrl&)>;

    /// The library in `folder`; an empty text means no Pictures folder. `openUrl` defaults to
    /// the desktop's handler.
    explicit DesktopPhotoLibrary(QString folder, UrlOpener openUrl = {});
    /// The library in the user's Pictures folder (XDG).
    static QString picturesFolder();

    const QString& folder() const { return folder_; }

    /// The picker's look and memory: it opens in the folder of the last photo picked, kept in
    /// `store` under the setting "PickerFolder" (the library's folder while there is none or it
    /// is gone), and is drawn with `palette`.
    void setPickerMemory(platform::Preferences* store, QPalette palette);

    PHAuthorizationStatus authorizationStatusForAccessLevel() const override;
    void requestAuthorizationForAccessLevel(AuthorizationHandler handler) override;
    std::unique_ptr<PHPickerViewController> pickerWithConfiguration(
        const PHPickerConfiguration& configuration) override;
    void openSettings() override;
    /// Writes "Mistlens YYYY-MM-DD HH.MM.SS.jpg" into the folder ("… 2.jpg", "… 3.jpg" when
    /// taken), through a temporary file that appears under its name only once complete.
    void saveImage(QByteArray jpeg, SaveHandler handler) override;
    /// The same, now, at the time `now`: the file written, or the reason.
    std::pair<QString, QString> saveImageNow(const QByteArray& jpeg, const QDateTime& now) const;

private:
    QString folder_;
    UrlOpener openUrl_;
    platform::Preferences* pickerStore_ = nullptr;
    QPalette pickerPalette_;
};

} // namespace platform_qt
