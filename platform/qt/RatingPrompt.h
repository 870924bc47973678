#pragma once

#include "platform/Preferences.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>
#include <string_view>

namespace platform_qt {

class RatingPrompt;
class WebPageOpener;

/// Shows the rating prompt and reports the user's answer back through the prompt's
/// rateApp(), remindLater() or declineToRate().
class RatingPromptPresenter {
public:
    virtual ~RatingPromptPresenter() = default;
    virtual void showRatingPrompt(RatingPrompt& prompt) = 0;
};

/// The in-app rating prompt: counts launches and significant events in the preferences store
/// and, once the conditions are met, asks the user to rate the app; "Rate" opens the app's page.
///
/// Conditions, all required unless the debug flag is on:
/// - at least `daysUntilPrompt` days since the first launch of this version;
/// - at least `usesUntilPrompt` launches, or at least `significantEventsUntilPrompt`
///   significant events (either is enough, so an app that reports no events is still asked);
/// - the user has neither rated this version nor declined;
/// - a "remind me later" is at least `timeBeforeReminding` days old.
///
/// Main thread only. The counters live in the store under the keys below; a new app version
/// starts them afresh.
class RatingPrompt {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr std::string_view kFirstUseDateKey = "RatingPromptFirstUseDate";
    static constexpr std::string_view kUseCountKey = "RatingPromptUseCount";
    static constexpr std::string_view kSignificantEventCountKey
        = "RatingPromptSignificantEventCount";
    static constexpr std::string_view kCurrentVersionKey = "RatingPromptCurrentVersion";
    static constexpr std::string_view kRatedCurrentVersionKey = "RatingPromptRatedCurrentVersion";
    static constexpr std::string_view kDeclinedToRateKey = "RatingPromptDeclinedToRate";
    static constexpr std::string_view kReminderRequestDateKey = "RatingPromptReminderRequestDate";

    /// `appPage` is the address opened by rateApp(); a "{appId}" in it is replaced by the app
    /// id. `clock` defaults to the current time.
    RatingPrompt(platform::Preferences& store, RatingPromptPresenter& presenter,
        WebPageOpener& pages, QUrl appPage, QString appVersion, Clock clock = {});

    void setAppId(QString appId) { appId_ = std::move(appId); }
    void setDaysUntilPrompt(double days) { daysUntilPrompt_ = days; }
    void setUsesUntilPrompt(int uses) { usesUntilPrompt_ = uses; }
    void setSignificantEventsUntilPrompt(int events) { significantEventsUntilPrompt_ = events; }
    void setTimeBeforeReminding(double days) { timeBeforeReminding_ = days; }
    void setDebug(bool debug) { debug_ = debug; }

    const QString& appId() const { return appId_; }
    double daysUntilPrompt() const { return daysUntilPrompt_; }
    int usesUntilPrompt() const { return usesUntilPrompt_; }
    int significantEventsUntilPrompt() const { return significantEventsUntilPrompt_; }
    double timeBeforeReminding() const { return timeBeforeReminding_; }
    bool debug() const { return debug_; }

    /// Counts a launch; shows the prompt when `canPromptForRating` and the conditions are met.
    void appLaunched(bool canPromptForRating);
    /// Counts a significant event; shows the prompt as appLaunched does.
    void userDidSignificantEvent(bool canPromptForRating);
    bool ratingConditionsHaveBeenMet() const;
    /// True while a shown prompt waits for its answer; no second prompt is shown meanwhile.
    bool isPromptShown() const { return promptShown_; }

    /// The prompt's answers.
    void rateApp();
    void remindLater();
    void declineToRate();

    /// The address rateApp() opens.
    QUrl appPageAddress() const;

private:
    void startCountingIfNewVersion();
    void showIfDue(bool canPromptForRating);
    QDateTime now() const;

    platform::Preferences& store_;
    RatingPromptPresenter& presenter_;
    WebPageOpener& pages_;
    QUrl appPage_;
    QString appVersion_;
    Clock clock_;
    QString appId_;
    double daysUntilPrompt_ = 30.0;
    int usesUntilPrompt_ = 20;
    int significantEventsUntilPrompt_ = -1;
    double timeBeforeReminding_ = 1.0;
    bool debug_ = false;
    bool promptShown_ = false;
};

} // namespace platform_qt
