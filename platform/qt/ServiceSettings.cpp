#include "platform/qt/ServiceSettings.h"

#include <algorithm>

namespace platform_qt::settings {
namespace {

    // The maker's pages. The .example domain is reserved, so nothing is reached by accident
    // before a deployment sets its own addresses.
    constexpr const char* kDefaultWebsite = "https://mistlens.example/";
    constexpr const char* kDefaultPrivacyPolicy = "https://mistlens.example/privacy";
    constexpr const char* kDefaultTermsOfUse = "https://mistlens.example/terms";
    constexpr const char* kDefaultAppPage = "https://mistlens.example/rate";
    constexpr const char* kDefaultAppStoreId = "mistlens";

    QString defaultText(std::string_view key)
    {
        if (key == kWebsiteUrl)
            return QString::fromLatin1(kDefaultWebsite);
        if (key == kPrivacyPolicyUrl)
            return QString::fromLatin1(kDefaultPrivacyPolicy);
        if (key == kTermsOfUseUrl)
            return QString::fromLatin1(kDefaultTermsOfUse);
        if (key == kAppPageUrl)
            return QString::fromLatin1(kDefaultAppPage);
        if (key == kAppStoreId)
            return QString::fromLatin1(kDefaultAppStoreId);
        if (key == kDeviceProfile)
            return QStringLiteral("window");
        return {}; // kRemoteConfigUrl: no remote configuration unless one is set
    }

} // namespace

QString text(const platform::Preferences& store, std::string_view key)
{
    // A hand-edited value spelled as a number (a numeric store id) reads back as a number.
    const platform::PreferenceValue value = store.objectForKey(key);
    QString stored;
    if (const auto* whole = std::get_if<long long>(&value))
        stored = QString::number(*whole);
    else
        stored = QString::fromStdString(store.stringForKey(key)).trimmed();
    return stored.isEmpty() ? defaultText(key) : stored;
}

QUrl address(const platform::Preferences& store, std::string_view key)
{
    const QUrl url(text(store, key), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

int remoteConfigTimeoutMs(const platform::Preferences& store)
{
    const long long stored = store.integerForKey(kRemoteConfigTimeoutMs);
    if (stored <= 0)
        return kDefaultRemoteConfigTimeoutMs;
    return static_cast<int>(std::min<long long>(stored, kMaxRemoteConfigTimeoutMs));
}

} // namespace platform_qt::settings
