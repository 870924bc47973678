#pragma once

#include "platform/Preferences.h"
#include "platform/qt/PlistDefaults.h"
#include "platform/qt/RemoteConfig.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace platform_qt {

/// A fetched answer read as a configuration: the members of a JSON object are the keys; text
/// members are values, members of any other kind are present but not text. An answer that is
/// not a JSON object is unreadable, and `problem` says why.
struct RemoteConfigPayload {
    PlistValues values;
    bool unreadable = false;
    QString problem;
};
[[nodiscard]] RemoteConfigPayload parseRemoteConfigPayload(const QByteArray& body);

/// The remote configuration over HTTP: a GET of the address in the setting "RemoteConfigURL"
/// answers a JSON object, read by `parseRemoteConfigPayload`.
///
/// The payload is not trusted: only https is used, except plain http to a loopback host (for
/// local testing); redirects must obey the same rule and never step down from https to http;
/// answers over 64 KiB, a status other than
/// 2xx and a timeout (setting "RemoteConfigTimeoutMs") fail the fetch. A 2xx answer that is not
/// a JSON object is a successful fetch of an unreadable configuration: after activation every
/// key reads as present but not text, and the problem is logged. No address means every fetch
/// fails at once. Nothing here holds a credential.
///
/// Main thread only; completions run on the main thread.
class HttpRemoteConfig final : public QObject, public RemoteConfig {
    Q_OBJECT
public:
    /// The settings are read from `settings` at every fetch. In-app defaults are looked up as
    /// `<resourceFolder>/<name>.plist` (the app's resources by default).
    explicit HttpRemoteConfig(const platform::Preferences& settings,
        QString resourceFolder = QStringLiteral(":"), QObject* parent = nullptr);
    ~HttpRemoteConfig() override;

    void setMinimumFetchInterval(std::chrono::seconds interval) override;
    void setDefaultsFromPlistFileName(const QString& name) override;
    void fetchWithCompletionHandler(FetchCompletion completion) override;
    void activateWithCompletion(ActivateCompletion completion) override;
    RemoteConfigValue configValueForKey(const QString& key) const override;

    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

private:
    void finishFetch(QNetworkReply* reply, const FetchCompletion& completion);
    void complete(FetchCompletion completion, FetchStatus status, QString error);

    const platform::Preferences& settings_;
    QString resourceFolder_;
    QNetworkAccessManager* network_;
    std::chrono::seconds minimumFetchInterval_ { 0 };
    QDateTime lastSuccessfulFetch_;
    PlistValues defaults_;
    std::optional<RemoteConfigPayload> fetched_;
    std::optional<RemoteConfigPayload> active_;
};

} // namespace platform_qt
