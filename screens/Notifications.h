#pragma once

#include <string_view>

namespace screens {

/// Posted, with no user information, when a screen of the editing flow is left; the home
/// screen re-arms its photo intake on it. The text is matched as it stands.
inline constexpr std::string_view kRefreshAdViewNotification = "NotificationToRefreshAdView";

} // namespace screens
