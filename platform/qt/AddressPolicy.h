#pragma once

#include <QUrl>

namespace platform_qt {

/// True when `url` names this machine: 127.0.0.0/8, ::1 or "localhost".
[[nodiscard]] bool isLoopbackAddress(const QUrl& url);

/// The one rule for addresses the app opens or fetches from: a valid https address with a
/// host, or plain http to a loopback host. Everything else (http elsewhere, file:, data:,
/// javascript:, custom schemes, addresses with credentials) is refused.
[[nodiscard]] bool isSecureOrLoopback(const QUrl& url);

/// Whether a fetch of `from` may follow a redirect to `to`: the target must obey the rule above,
/// and a fetch that started on https stays on https (no step down to plain http, not even to
/// this machine).
[[nodiscard]] bool isAllowedRedirect(const QUrl& from, const QUrl& to);

} // namespace platform_qt
