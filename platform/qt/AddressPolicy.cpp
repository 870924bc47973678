/*
 * Decides which addresses may be opened or fetched from the parts of the URL alone. The redirect
 * rule builds on the rule for a single address, which builds on the loopback test.
 */
#include "platform/qt/AddressPolicy.h"

#include <QHostAddress>

namespace platform_qt {

bool isLoopbackAddress(const QUrl& url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // No name is resolved: a host that is not a literal IP address gives a null address and so is
    // not loopback.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isSecureOrLoopback(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackAddress(url);
}

bool isAllowedRedirect(const QUrl& from, const QUrl& to)
{
    if (!isSecureOrLoopback(to))
        return false;
    // Only a step from https down to http fails here; http to https passes.
    return from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

} // namespace platform_qt
