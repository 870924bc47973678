#pragma once

#include "platform/Preferences.h"
#include "platform/qt/RemoteConfig.h"

#include <QObject>
#include <QStringView>

namespace shell {

/// A leading decimal integer read from text, with how it was read.
struct LeadingInteger {
    long long value = 0;
    bool found = false; ///< there were digits
    bool clamped = false; ///< the number lay beyond the 64-bit range
};

/// The text as a leading decimal integer: blanks, then an optional sign, then ASCII digits up to
/// the first other character. Text without a leading integer gives 0; a number beyond the
/// 64-bit range is clamped to it.
LeadingInteger parseLeadingInteger(QStringView text);
inline long long leadingInteger(QStringView text)
{
    return parseLeadingInteger(text).value;
}

/// The remote switch of the review request: brings the remote key "rateus_panel" into the
/// preference "RateUs_Mode_Count".
///
/// Each fetchConfig() is one cycle: fetch; on success activate, then read "rateus_panel" as text,
/// convert it (leadingInteger) into rateUsRemoteCount and write that to the store as a number;
/// on failure log it and write the stored value (0 when absent) back. A key the fetched
/// configuration lacks takes its in-app default, and that is logged; a value that nobody
/// provides, that is not text or that is unreadable converts to 0 and is logged. Cycles may
/// overlap: each ends with its own write, and the last to finish stands.
///
/// Lives on the main thread; the service's completions are expected there too.
class RemoteConfigCycle final : public QObject {
    Q_OBJECT
public:
    static inline const QString kRemoteKey = QStringLiteral("rateus_panel");
    static inline const QString kDefaultsResource = QStringLiteral("RemoteConfigDefaults");

    /// `sharedInstance` and `store` must outlive the cycle.
    RemoteConfigCycle(platform_qt::RemoteConfig& sharedInstance, platform::Preferences& store,
        QObject* parent = nullptr);

    /// `remoteConfigurationSetUp`: takes the shared service into remoteConfig(), sets a minimum
    /// fetch interval of 0 and the in-app defaults "RemoteConfigDefaults", then runs a cycle.
    void remoteConfigurationSetUp();
    /// `fetchConfig`: one cycle. Does nothing (and logs) before remoteConfigurationSetUp().
    void fetchConfig();

    platform_qt::RemoteConfig* remoteConfig() const { return remoteConfig_; }
    long long rateUsRemoteCount() const { return rateUsRemoteCount_; }
    void setRateUsRemoteCount(long long count) { rateUsRemoteCount_ = count; }
    /// Cycles started and not yet ended.
    int cyclesInFlight() const { return inFlight_; }

    /// Runs a cycle whenever the application comes back to the foreground and whenever it
    /// becomes active (a return from hidden counts as both, as on a phone).
    void observeApplicationState();

signals:
    /// A cycle ended with its write of `storedValue`.
    void cycleFinished(long long storedValue);

private:
    void finish(long long value);

    platform_qt::RemoteConfig& sharedInstance_;
    platform::Preferences& store_;
    platform_qt::RemoteConfig* remoteConfig_ = nullptr;
    long long rateUsRemoteCount_ = 0;
    int inFlight_ = 0;
    int lastApplicationState_ = -1;
};

} // namespace shell
