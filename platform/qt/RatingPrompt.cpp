/*
 * Counts launches and significant events in the preferences store and decides when to ask for a
 * rating. Both counting calls first restart the record if the version changed, then add one and
 * try to show the prompt. The presenter receives this object and has to finish with one of the
 * three answers, since each clears promptShown_ and no further prompt appears until then. That
 * flag lives in memory only, while counts, dates and answers persist in the store.
 */
#include "platform/qt/RatingPrompt.h"

#include "platform/Log.h"
#include "platform/qt/WebPages.h"

namespace platform_qt {
namespace {

    constexpr double kSecondsPerDay = 86400.0;

    double secondsSinceEpoch(const QDateTime& t)
    {
        return static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0;
    }

} // namespace

RatingPrompt::RatingPrompt(platform::Preferences& store, RatingPromptPresenter& presenter,
    WebPageOpener& pages, QUrl appPage, QString appVersion, Clock clock)
    : store_(store)
    , presenter_(presenter)
    , pages_(pages)
    , appPage_(std::move(appPage))
    , appVersion_(std::move(appVersion))
    , clock_(std::move(clock))
{
}

QDateTime RatingPrompt::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

// A first-use date that is missing or not above zero also restarts the record, so an incomplete
// one is rebuilt. Only the sign of the date matters here, so float precision is enough. Clearing
// the rated and declined flags is what lets a new version ask again.
void RatingPrompt::startCountingIfNewVersion()
{
    const std::string version = appVersion_.toStdString();
    if (store_.stringForKey(kCurrentVersionKey) == version
        && store_.floatForKey(kFirstUseDateKey) > 0.0f)
        return;
    store_.setObject(version, kCurrentVersionKey);
    store_.setObject(secondsSinceEpoch(now()), kFirstUseDateKey);
    store_.setInteger(0, kUseCountKey);
    store_.setInteger(0, kSignificantEventCountKey);
    store_.setBool(false, kRatedCurrentVersionKey);
    store_.setBool(false, kDeclinedToRateKey);
    store_.removeObjectForKey(kReminderRequestDateKey);
}

void RatingPrompt::appLaunched(bool canPromptForRating)
{
    startCountingIfNewVersion();
    store_.setInteger(store_.integerForKey(kUseCountKey) + 1, kUseCountKey);
    showIfDue(canPromptForRating);
}

void RatingPrompt::userDidSignificantEvent(bool canPromptForRating)
{
    startCountingIfNewVersion();
    store_.setInteger(
        store_.integerForKey(kSignificantEventCountKey) + 1, kSignificantEventCountKey);
    showIfDue(canPromptForRating);
}

bool RatingPrompt::ratingConditionsHaveBeenMet() const
{
    if (debug_)
        return true;
    const double nowSeconds = secondsSinceEpoch(now());
    // Read as double: a float would lose whole minutes of a date in seconds since 1970.
    const auto storedSeconds = [&](std::string_view key) {
        // QSettingsPreferences types a date by its spelling: 1700000000.25 comes back as a double
        // but 1700000000 as a long long, so both kinds are accepted.
        const platform::PreferenceValue v = store_.objectForKey(key);
        if (const auto* d = std::get_if<double>(&v))
            return *d;
        if (const auto* i = std::get_if<long long>(&v))
            return static_cast<double>(*i);
        return 0.0;
    };
    const double firstUse = storedSeconds(kFirstUseDateKey);
    // A missing date reads as 0 and blocks the prompt. With the default of 30 days the wait is 30
    // * 86400 = 2592000 seconds.
    if (firstUse <= 0.0 || nowSeconds - firstUse < daysUntilPrompt_ * kSecondsPerDay)
        return false;
    const bool usedEnough = store_.integerForKey(kUseCountKey) >= usesUntilPrompt_;
    // A negative threshold, the default, switches this path off; without the first test a count of
    // 0 would already satisfy -1.
    const bool eventsEnough = significantEventsUntilPrompt_ >= 0
        && store_.integerForKey(kSignificantEventCountKey) >= significantEventsUntilPrompt_;
    if (!usedEnough && !eventsEnough)
        return false;
    if (store_.boolForKey(kDeclinedToRateKey) || store_.boolForKey(kRatedCurrentVersionKey))
        return false;
    const double reminder = storedSeconds(kReminderRequestDateKey);
    return reminder <= 0.0 || nowSeconds - reminder >= timeBeforeReminding_ * kSecondsPerDay;
}

void RatingPrompt::showIfDue(bool canPromptForRating)
{
    if (!canPromptForRating || promptShown_ || !ratingConditionsHaveBeenMet())
        return;
    // Set before the call, because a presenter may answer at once and the answer clears the flag.
    promptShown_ = true;
    presenter_.showRatingPrompt(*this);
}

QUrl RatingPrompt::appPageAddress() const
{
    QString text = appPage_.toString();
    text.replace(QLatin1String("%7BappId%7D"), QUrl::toPercentEncoding(appId_));
    text.replace(QLatin1String("{appId}"), QUrl::toPercentEncoding(appId_));
    return QUrl(text);
}

void RatingPrompt::rateApp()
{
    promptShown_ = false;
    store_.setBool(true, kRatedCurrentVersionKey);
    const QUrl page = appPageAddress();
    if (pages_.canOpenURL(page))
        pages_.openURL(page);
    else
        platform::log(platform::LogTag::Platform,
            "rating prompt: the app page address is not an https address");
}

void RatingPrompt::remindLater()
{
    promptShown_ = false;
    store_.setObject(secondsSinceEpoch(now()), kReminderRequestDateKey);
}

void RatingPrompt::declineToRate()
{
    promptShown_ = false;
    store_.setBool(true, kDeclinedToRateKey);
}

} // namespace platform_qt
