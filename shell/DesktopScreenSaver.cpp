/*
 * Holds off the desktop's screen saver through asynchronous D-Bus calls. What the caller wants is
 * kept in inhibited_, apart from the progress of the request: pending_ while the reply is awaited,
 * cookie_ once it is held. The reply handler compares the two and keeps the cookie or returns it.
 */
#include "shell/DesktopScreenSaver.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace shell {
namespace {

    const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
    const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
    const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

    QDBusMessage call(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        message.setArguments(arguments);
        return message;
    }

    void release(QDBusConnection& bus, std::uint32_t cookie)
    {
        // Sent without waiting for an answer, so a failure goes unnoticed.
        bus.call(call(QStringLiteral("UnInhibit"), { cookie }), QDBus::NoBlock);
    }

} // namespace

DesktopScreenSaver::DesktopScreenSaver(QDBusConnection bus, QString applicationName, QString reason)
    : bus_(std::move(bus))
    , applicationName_(std::move(applicationName))
    , reason_(std::move(reason))
{
}

DesktopScreenSaver::~DesktopScreenSaver()
{
    if (cookie_) {
        release(bus_, *cookie_);
    } else if (pending_) {
        // The cookie is still on its way: it is handed back when it comes.
        pending_->disconnect(this);
        // Without a parent the watcher survives this object. The handler uses its own copy of the
        // bus and deletes the watcher itself.
        pending_->setParent(nullptr);
        QObject::connect(pending_, &QDBusPendingCallWatcher::finished,
            [bus = bus_](QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                const QDBusPendingReply<std::uint32_t> reply = *finished;
                if (!reply.isError())
                    release(bus, reply.value());
            });
    }
}

void DesktopScreenSaver::inhibit()
{
    if (inhibited_)
        return;
    inhibited_ = true;
    // If inhibition is dropped and requested again before the reply, the first request still
    // serves and no second is sent.
    if (!bus_.isConnected() || cookie_ || pending_)
        return;
    pending_ = new QDBusPendingCallWatcher(
        bus_.asyncCall(call(QStringLiteral("Inhibit"), { applicationName_, reason_ })), this);
    connect(pending_, &QDBusPendingCallWatcher::finished, this,
        [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            pending_ = nullptr;
            const QDBusPendingReply<std::uint32_t> reply = *finished;
            // The state stays inhibited, so another inhibit() does not retry until uninhibit() has
            // been called.
            if (reply.isError())
                return; // no screen-saver service: nothing to hold
            if (inhibited_)
                cookie_ = reply.value();
            else
                release(bus_, reply.value());
        });
}

void DesktopScreenSaver::uninhibit()
{
    if (!inhibited_)
        return;
    inhibited_ = false;
    // With the request still pending there is no cookie yet; the reply handler returns it.
    if (cookie_) {
        release(bus_, *cookie_);
        cookie_.reset();
    }
}

} // namespace shell
