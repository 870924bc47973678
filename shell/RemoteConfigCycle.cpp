/*
 * Carries one number from the remote configuration into the preferences store.
 * remoteConfigurationSetUp() has to come first, because fetchConfig() refuses to run without the
 * service it takes in. From there control passes through completion handlers: fetch, activate,
 * convert the text, write the store, then finish(). observeApplicationState() adds further cycles
 * as the application returns.
 */
#include "shell/RemoteConfigCycle.h"

#include "platform/Log.h"
#include "platform/PreferenceKeys.h"

#include <QGuiApplication>
#include <QPointer>
#include <limits>

namespace shell {
namespace {

    void logLine(const QString& text)
    {
        platform::log(platform::LogTag::Ui, "remote switch: " + text.toStdString());
    }

    // The value of the remote key as the store's integer; anything unusable is 0, logged.
    long long switchValue(const platform_qt::RemoteConfigValue& value, const QString& key)
    {
        using Source = platform_qt::RemoteConfigValue::Source;
        if (value.source == Source::none) {
            logLine(QStringLiteral("no value for \"%1\"; reading 0").arg(key));
            return 0;
        }
        if (value.source == Source::inAppDefault)
            logLine(
                QStringLiteral("the fetched configuration lacks \"%1\"; using the in-app default")
                    .arg(key));
        if (!value.text) {
            logLine(QStringLiteral("the value of \"%1\" is not text; reading 0").arg(key));
            return 0;
        }
        const LeadingInteger number = parseLeadingInteger(*value.text);
        if (!number.found)
            logLine(
                QStringLiteral("the value of \"%1\" has no leading integer; reading 0").arg(key));
        if (number.clamped)
            logLine(QStringLiteral("the value of \"%1\" is out of range; reading %2")
                        .arg(key)
                        .arg(number.value));
        // Without digits the parser left 0 here, and on overflow the nearest limit, so both logged
        // cases share this return.
        return number.value;
    }

} // namespace

LeadingInteger parseLeadingInteger(QStringView text)
{
    // For example, " -12abc" gives -12, while "+-5" gives 0 with found unset, since only one sign
    // is taken.
    LeadingInteger result;
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Accumulate towards the sign's side, so the most negative number fits as well.
    constexpr long long kMax = std::numeric_limits<long long>::max();
    constexpr long long kMin = std::numeric_limits<long long>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            break;
        const int digit = c - u'0';
        result.found = true;
        // Tested before multiplying, as signed overflow is undefined. After 922337203685477580 a
        // digit 7 passes, because (kMax - 7) / 10 is that same number; 8 lowers the bound by one
        // and clamps. On the negative side 8 still fits and 9 clamps.
        if (negative ? result.value < (kMin + digit) / 10 : result.value > (kMax - digit) / 10) {
            result.value = negative ? kMin : kMax;
            result.clamped = true;
            return result;
        }
        result.value = negative ? result.value * 10 - digit : result.value * 10 + digit;
    }
    return result;
}

RemoteConfigCycle::RemoteConfigCycle(
    platform_qt::RemoteConfig& sharedInstance, platform::Preferences& store, QObject* parent)
    : QObject(parent)
    , sharedInstance_(sharedInstance)
    , store_(store)
{
}

void RemoteConfigCycle::remoteConfigurationSetUp()
{
    remoteConfig_ = &sharedInstance_;
    remoteConfig_->setMinimumFetchInterval(std::chrono::seconds(0));
    // Set before the first cycle, so a key missing from the fetched configuration already has a
    // default to fall back on.
    remoteConfig_->setDefaultsFromPlistFileName(kDefaultsResource);
    fetchConfig();
}

void RemoteConfigCycle::fetchConfig()
{
    if (!remoteConfig_) {
        logLine(QStringLiteral("fetchConfig before remoteConfigurationSetUp; nothing fetched"));
        return;
    }
    // Counted before the call, so the count holds even if the handler runs at once.
    ++inFlight_;
    // The handlers may run after this object is gone; the guarded pointer is null then and they
    // return.
    const QPointer<RemoteConfigCycle> self(this);
    using Status = platform_qt::RemoteConfig::FetchStatus;
    remoteConfig_->fetchWithCompletionHandler([self](Status status, const QString& error) {
        if (!self)
            return;
        if (status != Status::success) {
            logLine(QStringLiteral("Config not fetched: %1").arg(error));
            // A failed fetch keeps the old number but still writes it, so the cycle ends with a
            // write like a successful one.
            const long long stored = self->store_.integerForKey(platform::keys::kRateUsModeCount);
            self->rateUsRemoteCount_ = stored;
            self->store_.setObject(stored, platform::keys::kRateUsModeCount);
            self->finish(stored);
            return;
        }
        // Both results of the activation are ignored: the key is read whatever they say.
        self->remoteConfig_->activateWithCompletion([self](bool, const QString&) {
            if (!self)
                return;
            self->rateUsRemoteCount_
                = switchValue(self->remoteConfig_->configValueForKey(kRemoteKey), kRemoteKey);
            self->store_.setObject(self->rateUsRemoteCount_, platform::keys::kRateUsModeCount);
            self->finish(self->rateUsRemoteCount_);
        });
    });
}

void RemoteConfigCycle::finish(long long value)
{
    // Lowered before the signal, so a slot that asks cyclesInFlight() no longer counts this cycle.
    --inFlight_;
    emit cycleFinished(value);
}

void RemoteConfigCycle::observeApplicationState()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // The signal carries only the new state, so the one before it must be remembered from the
    // start.
    lastApplicationState_ = static_cast<int>(QGuiApplication::applicationState());
    connect(
        app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            const auto previous = static_cast<Qt::ApplicationState>(lastApplicationState_);
            lastApplicationState_ = static_cast<int>(state);
            if (state != Qt::ApplicationActive || previous == Qt::ApplicationActive)
                return;
            // Hidden to active runs two cycles, inactive to active one. Hidden, then inactive,
            // then active also runs one, since only the state just before counts.
            if (previous == Qt::ApplicationHidden || previous == Qt::ApplicationSuspended)
                fetchConfig(); // will enter the foreground
            fetchConfig(); // did become active
        });
}

} // namespace shell
