#pragma once

namespace screens {

/// The remote switch of the review request as the home screen drives it; the shell provides
/// it (its fetch-and-copy cycle). Main thread only.
class RemoteSwitch {
public:
    virtual ~RemoteSwitch() = default;
    /// `remoteConfigurationSetUp`: sets up the service and runs a first cycle.
    virtual void remoteConfigurationSetUp() = 0;
    /// `fetchConfig`: one cycle.
    virtual void fetchConfig() = 0;
    /// `rateUsRemoteCount`, as loaded from the preferences.
    virtual void setRateUsRemoteCount(long long count) = 0;
    /// Runs fetchConfig whenever the application returns to the foreground or becomes active.
    virtual void observeApplicationState() = 0;
};

} // namespace screens
