#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace platform_qt {

/// The answers of the photo library's authorisation for reading and writing.
enum class PHAuthorizationStatus {
    notDetermined, ///< the user has not decided yet; a request asks
    restricted, ///< access is not the user's to give
    denied,
    authorized,
    limited, ///< the user gave access to part of the library
};

/// "notDetermined", "restricted", "denied", "authorized" or "limited".
QString statusName(PHAuthorizationStatus status);

/// How a picker is set up.
struct PHPickerConfiguration {
    /// How many items the user may pick.
    int selectionLimit = 1;
    /// The file-name patterns offered ("*.jpg"); empty offers every file. Files are handed over
    /// as they are stored, in their most compatible form.
    QStringList filter;
};

/// One picked item: the file the library hands over. Loading its picture is the receiver's
/// work (it may be gone or damaged by then).
struct PHPickerResult {
    QString filePath;
};

class PHPickerViewController;

/// Told when the user has finished with a picker.
class PHPickerViewControllerDelegate {
public:
    virtual ~PHPickerViewControllerDelegate() = default;
    /// `picker:didFinishPicking:`. Empty `didFinishPicking`: the user cancelled. The picker
    /// stays on screen until the delegate dismisses it. Main thread.
    virtual void picker(
        PHPickerViewController* picker, const QList<PHPickerResult>& didFinishPicking)
        = 0;
};

/// A photo picker. Presented over a screen, it covers it until dismissed; progress shown while
/// a picked item loads goes over view(). Main thread only.
class PHPickerViewController {
public:
    virtual ~PHPickerViewController() = default;

    void setDelegate(PHPickerViewControllerDelegate* delegate) { delegate_ = delegate; }
    PHPickerViewControllerDelegate* delegate() const { return delegate_; }

    /// Shows the picker over the window of `presenter`.
    virtual void present(QWidget* presenter) = 0;
    /// Takes the picker off screen; `completion` runs once it is gone, from the event loop, also
    /// when it was gone already.
    virtual void dismiss(bool animated, std::function<void()> completion = {}) = 0;
    /// The picker's widget while it is on screen, else null.
    virtual QWidget* view() const = 0;
    bool isPresented() const { return view() != nullptr; }

protected:
    /// Hands the user's choice to the delegate.
    void finishPicking(const QList<PHPickerResult>& results);

private:
    PHPickerViewControllerDelegate* delegate_ = nullptr;
};

/// The user's photo library: its authorisation and its picker. The status may be read on any
/// thread; everything else is main-thread only.
class PhotoLibrary {
public:
    using AuthorizationHandler = std::function<void(PHAuthorizationStatus)>;

    virtual ~PhotoLibrary() = default;

    /// The status for reading and writing, as it stands now.
    virtual PHAuthorizationStatus authorizationStatusForAccessLevel() const = 0;
    /// Asks for reading and writing (the user may be asked). `handler` is called once with the
    /// answer, on a thread of the library's own, never before this call has returned.
    virtual void requestAuthorizationForAccessLevel(AuthorizationHandler handler) = 0;
    /// A picker on this library, not yet presented.
    virtual std::unique_ptr<PHPickerViewController> pickerWithConfiguration(
        const PHPickerConfiguration& configuration)
        = 0;
    /// Opens the place where the user changes the app's access to the library.
    virtual void openSettings() = 0;

    /// Called once with the file a save wrote, or with the reason it failed (empty on success).
    using SaveHandler = std::function<void(const QString& savedFile, const QString& error)>;
    /// Adds `jpeg` (a whole JPEG file) to the library as a new photo; it never replaces one.
    /// `handler` runs on the main thread, never before this call has returned.
    virtual void saveImage(QByteArray jpeg, SaveHandler handler) = 0;
};

} // namespace platform_qt
