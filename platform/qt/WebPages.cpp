/*
 * Filters web addresses by the shared address policy before handing them to the desktop.
 */
#include "platform/qt/WebPages.h"

#include "platform/Log.h"
#include "platform/qt/AddressPolicy.h"

#include <QDesktopServices>

namespace platform_qt {

bool WebPageOpener::canOpenURL(const QUrl& url) const
{
    return isSecureOrLoopback(url);
}

void DesktopWebPageOpener::openURL(const QUrl& url)
{
    // Checked here too, so a caller that skips canOpenURL still meets the policy.
    if (!canOpenURL(url)) {
        // toDisplayString keeps any password in the address out of the log.
        platform::log(platform::LogTag::Platform,
            "not opening \"" + url.toDisplayString().toStdString() + "\": not an https address");
        return;
    }
    if (!QDesktopServices::openUrl(url))
        platform::log(platform::LogTag::Platform,
            "the desktop could not open \"" + url.toDisplayString().toStdString() + "\"");
}

} // namespace platform_qt
