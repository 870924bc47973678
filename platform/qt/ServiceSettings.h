#pragma once

#include "platform/Preferences.h"

#include <QString>
#include <QUrl>
#include <string_view>

/// Settings of the desktop program, kept in the same per-user store as the preferences. Each has
/// a default that applies while the key is absent or empty; a user or an administrator may put
/// another value in the file.
namespace platform_qt::settings {

/// Text: the HTTPS address of the remote configuration (a JSON object of text values). Empty
/// means no remote configuration: every fetch fails at once.
inline constexpr std::string_view kRemoteConfigUrl = "RemoteConfigURL";
/// Integer: how long a remote fetch may take, in milliseconds.
inline constexpr std::string_view kRemoteConfigTimeoutMs = "RemoteConfigTimeoutMs";
/// Text: the maker's website, its privacy-policy page and its terms-of-use page.
inline constexpr std::string_view kWebsiteUrl = "WebsiteURL";
inline constexpr std::string_view kPrivacyPolicyUrl = "PrivacyPolicyURL";
inline constexpr std::string_view kTermsOfUseUrl = "TermsOfUseURL";
/// Text: the app's page, where a user rates or reviews it.
inline constexpr std::string_view kAppPageUrl = "AppPageURL";
/// Text: the app's store identifier, given to the rating prompt.
inline constexpr std::string_view kAppStoreId = "AppStoreID";
/// Text: the folder the photo picker opens in, the folder of the last photo picked.
inline constexpr std::string_view kPickerFolder = "PickerFolder";
/// Text: the device profile of the window: "window" (resizable, the default), or a fixed
/// phone-shaped frame: "other", "phone568" or "tablet".
inline constexpr std::string_view kDeviceProfile = "DeviceProfile";
/// Text: the resizable window's last size and position (Qt's saved geometry, in Base64).
inline constexpr std::string_view kWindowGeometry = "WindowGeometry";

inline constexpr int kDefaultRemoteConfigTimeoutMs = 10000;
inline constexpr int kMaxRemoteConfigTimeoutMs = 120000;

/// The text stored under `key`, or the key's default when it is absent or empty.
QString text(const platform::Preferences& store, std::string_view key);
/// The address stored under `key` (or its default), parsed strictly; invalid text gives an
/// empty QUrl.
QUrl address(const platform::Preferences& store, std::string_view key);
/// The fetch timeout, clamped to 1 ms … kMaxRemoteConfigTimeoutMs; absent or ≤ 0 gives the
/// default.
int remoteConfigTimeoutMs(const platform::Preferences& store);

} // namespace platform_qt::settings
