/*
 * Fetches a JSON configuration over HTTP and serves its values by key, with plist defaults behind
 * it. A fetch passes the interval and address checks, issues a GET, and ends in finishFetch, which
 * parks the parsed payload in fetched_. Values become visible only when activateWithCompletion
 * moves that payload into active_, so a fetch alone changes no lookup. Outcomes are reported
 * through queued calls, so a completion never runs inside the call that caused it.
 */
#include "platform/qt/HttpRemoteConfig.h"

#include "platform/Log.h"
#include "platform/qt/AddressPolicy.h"
#include "platform/qt/ServiceSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace platform_qt {
namespace {

    void logLine(const QString& text)
    {
        platform::log(platform::LogTag::Platform, "remote configuration: " + text.toStdString());
    }

    // Why a reply was cut short by us, kept on the reply itself.
    constexpr const char* kAbortReason = "mistlensAbortReason";

} // namespace

RemoteConfigPayload parseRemoteConfigPayload(const QByteArray& body)
{
    RemoteConfigPayload payload;
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Valid JSON that is not an object, such as [1], has no parse error, hence the second test and
    // its own message.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        payload.unreadable = true;
        payload.problem = parseError.error != QJsonParseError::NoError
            ? parseError.errorString()
            : QStringLiteral("another JSON value");
        return payload;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // {"a":"x","b":3} gives a the text "x" and b a nullopt: b stays present, which later keeps
        // its in-app default from being used.
        if (it.value().isString())
            payload.values.insert(it.key(), it.value().toString());
        else
            payload.values.insert(it.key(), std::nullopt);
    }
    return payload;
}

HttpRemoteConfig::HttpRemoteConfig(
    const platform::Preferences& settings, QString resourceFolder, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , resourceFolder_(std::move(resourceFolder))
    , network_(new QNetworkAccessManager(this))
{
    // Replies stay alive until finishFetch has read them and calls deleteLater itself.
    network_->setAutoDeleteReplies(false);
}

HttpRemoteConfig::~HttpRemoteConfig() = default;

void HttpRemoteConfig::setMinimumFetchInterval(std::chrono::seconds interval)
{
    // A negative interval becomes 0, which turns the throttle off.
    minimumFetchInterval_ = std::max(interval, std::chrono::seconds(0));
}

void HttpRemoteConfig::setDefaultsFromPlistFileName(const QString& name)
{
    // Cleared before reading, so a missing or malformed file leaves no defaults rather than the
    // previous ones.
    defaults_.clear();
    QFile file(resourceFolder_ + QLatin1Char('/') + name + QStringLiteral(".plist"));
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("no in-app defaults: cannot read %1").arg(file.fileName()));
        return;
    }
    QString error;
    if (auto values = parsePlist(file.read(kMaxAnswerBytes), &error))
        defaults_ = std::move(*values);
    else
        logLine(QStringLiteral("no in-app defaults: %1 is not a property list (%2)")
                    .arg(file.fileName(), error));
}

void HttpRemoteConfig::complete(FetchCompletion completion, FetchStatus status, QString error)
{
    if (!completion)
        return;
    // The queued call has this object as its context, so it is dropped if the object is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [completion = std::move(completion), status, error = std::move(error)] {
            completion(status, error);
        },
        Qt::QueuedConnection);
}

void HttpRemoteConfig::fetchWithCompletionHandler(FetchCompletion completion)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // With an interval of 3600 s and a success 600 s ago, this reports success without any request
    // and leaves fetched_ and active_ as they are. Failed fetches do not count, so they can be
    // retried at once.
    if (minimumFetchInterval_.count() > 0 && lastSuccessfulFetch_.isValid()
        && lastSuccessfulFetch_.secsTo(now) < minimumFetchInterval_.count()) {
        complete(std::move(completion), FetchStatus::success, {});
        return;
    }

    const QUrl url = settings::address(settings_, settings::kRemoteConfigUrl);
    if (url.isEmpty()) {
        // An empty address can mean unset or unusable; the raw text of the setting decides which
        // message is given.
        const bool set = !settings::text(settings_, settings::kRemoteConfigUrl).isEmpty();
        complete(std::move(completion), FetchStatus::failure,
            set ? QStringLiteral("the remote configuration address is not valid")
                : QStringLiteral("no remote configuration address is set"));
        return;
    }
    if (!isSecureOrLoopback(url)) {
        complete(std::move(completion), FetchStatus::failure,
            QStringLiteral("refused %1: only https, or http to this machine")
                .arg(url.toDisplayString()));
        return;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(settings::remoteConfigTimeoutMs(settings_));
    // Under this policy a redirect is followed only once redirectAllowed is emitted, which lets
    // the handler below judge each target first.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(
        QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = network_->get(request);

    // A redirect must obey the same rule as the address itself.
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        // Resolving turns a relative target into a full address, so the rule sees its scheme and
        // host.
        const QUrl resolved = reply->url().resolved(target);
        if (isAllowedRedirect(reply->request().url(), resolved)) {
            emit reply->redirectAllowed();
            return;
        }
        // The reason must be stored before abort(), because aborting finishes the reply and
        // finishFetch then looks for it.
        reply->setProperty(kAbortReason,
            QStringLiteral("refused a redirect to %1").arg(resolved.toDisplayString()));
        reply->abort();
    });
    const auto abortIfTooLarge = [reply](qint64 bytes) {
        // 65536 bytes pass and 65537 abort. The property test keeps the first reason and prevents
        // a second abort.
        if (bytes > kMaxAnswerBytes && !reply->property(kAbortReason).isValid()) {
            reply->setProperty(kAbortReason,
                QStringLiteral("the answer is larger than %1 bytes").arg(kMaxAnswerBytes));
            reply->abort();
        }
    };
    // A declared length that is too large stops the transfer early; a missing header reads as 0
    // and passes, leaving the progress check below to catch the excess.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, abortIfTooLarge] {
        abortIfTooLarge(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, reply,
        [abortIfTooLarge](qint64 received, qint64) { abortIfTooLarge(received); });
    connect(reply, &QNetworkReply::finished, this,
        [this, reply, completion = std::move(completion)] { finishFetch(reply, completion); });
}

// Turns a finished reply into one outcome. The order of the tests matters, since several causes
// share an error code; every failure returns before fetched_ and lastSuccessfulFetch_ are touched,
// so an earlier payload survives.
void HttpRemoteConfig::finishFetch(QNetworkReply* reply, const FetchCompletion& completion)
{
    reply->deleteLater();
    const QVariant abortReason = reply->property(kAbortReason);
    if (abortReason.isValid()) {
        complete(completion, FetchStatus::failure, abortReason.toString());
        return;
    }
    // Our own aborts carry this error too, but they were handled above by their reason; what is
    // left is treated as the transfer timeout.
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        complete(completion, FetchStatus::failure,
            QStringLiteral("no answer within %1 ms")
                .arg(settings::remoteConfigTimeoutMs(settings_)));
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the general error because Qt also reports an error for statuses such as 404,
    // and the number makes the clearer message.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        complete(completion, FetchStatus::failure,
            QStringLiteral("the service answered HTTP %1").arg(status.toInt()));
        return;
    }
    if (reply->error() != QNetworkReply::NoError || !status.isValid()) {
        complete(completion, FetchStatus::failure, reply->errorString());
        return;
    }

    // Asking for one byte over the limit tells an answer of exactly the limit from a longer one.
    const QByteArray body = reply->read(kMaxAnswerBytes + 1);
    if (body.size() > kMaxAnswerBytes) {
        complete(completion, FetchStatus::failure,
            QStringLiteral("the answer is larger than %1 bytes").arg(kMaxAnswerBytes));
        return;
    }
    RemoteConfigPayload config = parseRemoteConfigPayload(body);
    if (config.unreadable)
        logLine(QStringLiteral("the answer is not a JSON object (%1); every key reads as not text")
                    .arg(config.problem));
    // Replaces a payload that was fetched but not yet activated; an unreadable one is stored as
    // well and counts as a success.
    fetched_ = std::move(config);
    lastSuccessfulFetch_ = QDateTime::currentDateTimeUtc();
    complete(completion, FetchStatus::success, {});
}

void HttpRemoteConfig::activateWithCompletion(ActivateCompletion completion)
{
    // True means a fetched payload was waiting, not that any value differs. Activating twice after
    // one fetch reports true, then false.
    const bool changed = fetched_.has_value();
    if (fetched_) {
        active_ = std::move(*fetched_);
        fetched_.reset();
    }
    if (!completion)
        return;
    QMetaObject::invokeMethod(
        this, [completion = std::move(completion), changed] { completion(changed, QString()); },
        Qt::QueuedConnection);
}

// Looks in the activated payload first, then in the defaults. A key the payload holds as non-text
// still answers as remote; only a key absent from it falls through.
RemoteConfigValue HttpRemoteConfig::configValueForKey(const QString& key) const
{
    if (active_) {
        // An unreadable payload answers for all keys, so the defaults are hidden too.
        if (active_->unreadable)
            return { RemoteConfigValue::Source::remote, std::nullopt };
        if (const auto it = active_->values.constFind(key); it != active_->values.constEnd())
            return { RemoteConfigValue::Source::remote, *it };
    }
    if (const auto it = defaults_.constFind(key); it != defaults_.constEnd())
        return { RemoteConfigValue::Source::inAppDefault, *it };
    return {};
}

} // namespace platform_qt
