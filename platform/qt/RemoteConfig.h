#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace platform_qt {

/// The value of one remote-configuration key, with where it came from.
struct RemoteConfigValue {
    enum class Source { remote, inAppDefault, none };
    Source source = Source::none;
    /// The value as text; nothing when the source holds a value that is not text, or when no
    /// source has the key.
    std::optional<QString> text;
};

/// A remote configuration: values fetched from a service, activated on request, and in-app
/// defaults for the keys the activated values lack.
///
/// Completions run on the thread the service chooses (the main thread for HttpRemoteConfig),
/// always after the call that asked for them has returned.
class RemoteConfig {
public:
    enum class FetchStatus { success, failure, throttled };
    using FetchCompletion = std::function<void(FetchStatus status, const QString& error)>;
    using ActivateCompletion = std::function<void(bool changed, const QString& error)>;

    virtual ~RemoteConfig() = default;

    /// A fetch asked for within this interval of the last successful one is answered from that
    /// one, without asking the service.
    virtual void setMinimumFetchInterval(std::chrono::seconds interval) = 0;
    /// Registers the in-app defaults from the property-list resource `name`. A missing or
    /// malformed resource leaves no defaults and is logged.
    virtual void setDefaultsFromPlistFileName(const QString& name) = 0;
    virtual void fetchWithCompletionHandler(FetchCompletion completion) = 0;
    /// Makes the values of the last successful fetch the active ones.
    virtual void activateWithCompletion(ActivateCompletion completion) = 0;
    /// The active value of `key`, else its in-app default, else none.
    virtual RemoteConfigValue configValueForKey(const QString& key) const = 0;
};

} // namespace platform_qt
