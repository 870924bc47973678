/*
 * Names the authorization states as text and passes a picker's result on to its delegate.
 */
#include "platform/qt/PhotoLibrary.h"

namespace platform_qt {

QString statusName(PHAuthorizationStatus status)
{
    switch (status) {
    case PHAuthorizationStatus::notDetermined:
        return QStringLiteral("notDetermined");
    case PHAuthorizationStatus::restricted:
        return QStringLiteral("restricted");
    case PHAuthorizationStatus::denied:
        return QStringLiteral("denied");
    case PHAuthorizationStatus::authorized:
        return QStringLiteral("authorized");
    case PHAuthorizationStatus::limited:
        return QStringLiteral("limited");
    }
    // Reached only by a value outside the enumeration, which yields a null string.
    return {};
}

void PHPickerViewController::finishPicking(const QList<PHPickerResult>& results)
{
    // Without a delegate the choice is dropped; the picker is not dismissed here.
    if (delegate_)
        delegate_->picker(this, results);
}

} // namespace platform_qt
