// The screen-saver inhibition against a session bus of the test's own (dbus-daemon), with a
// stand-in for the desktop's screen-saver service on it.

#include "shell/DesktopScreenSaver.h"
#include "support/Await.h"

#include <QDBusConnection>
#include <QProcess>
#include <QtTest>
#include <cstdint>

namespace {

const QString kServiceName = QStringLiteral("org.freedesktop.ScreenSaver");

// The desktop's service: hands out cookies and records what comes back.
class ScreenSaverService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // One entry for each Inhibit call; its length also determines the next cookie.
    QStringList inhibitedBy;
    QList<uint> released;

public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        // Application and reason are joined, so that one comparison checks both arguments.
        inhibitedBy << application + QStringLiteral(": ") + reason;
        // Taken after the append, so the first call on an empty list returns 41 and the second 42.
        return 40 + static_cast<uint>(inhibitedBy.size());
    }
    // D-Bus knows the argument's type by its Qt name.
    void UnInhibit(uint cookie) { released << cookie; }
};

} // namespace

// One private bus serves the whole run, and the service object stays registered on it. The service
// name is claimed before each test and given up after it, so a test can also run with the name
// absent.
class tst_DesktopScreenSaver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void inhibitsUntilReleasedWithTheDesktopsCookie();
    void releasesACookieThatArrivesAfterUninhibit();
    void withoutTheServiceOrABusOnlyKeepsItsState();

private:
    // Opens a separate connection on each call, under the prefix plus a running number.
    QDBusConnection connection(const QString& name);

    QProcess bus_;
    QString address_;
    // QDBusConnection has no default constructor, so this is a placeholder until initTestCase
    // knows the bus address.
    QDBusConnection desktop_ { QString() };
    ScreenSaverService service_;
    // Not reset between tests, so connection names do not repeat within the run.
    int connections_ = 0;
};

void tst_DesktopScreenSaver::initTestCase()
{
    // Without forking, the daemon stays the process that bus_ holds, so terminate() reaches it.
    // The printed address is how the tests find this bus.
    bus_.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"),
            QStringLiteral("--print-address") });
    QVERIFY2(bus_.waitForStarted(), "dbus-daemon is missing");
    // The address comes through the process's output, so it can be read only once a whole line has
    // arrived.
    AWAIT_VERIFY(bus_.canReadLine());
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    QVERIFY(!address_.isEmpty());
    desktop_ = QDBusConnection::connectToBus(address_, QStringLiteral("desktop"));
    QVERIFY(desktop_.isConnected());
    // Exporting the slots makes Inhibit and UnInhibit callable over the bus. The name they are
    // reached by is claimed separately, in init().
    QVERIFY(desktop_.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &service_,
        QDBusConnection::ExportAllSlots));
}

void tst_DesktopScreenSaver::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
    bus_.terminate();
    bus_.waitForFinished();
}

QDBusConnection tst_DesktopScreenSaver::connection(const QString& name)
{
    // The increment comes first, so the first "app" connection is "app1", which is where the loop
    // in cleanup() starts.
    return QDBusConnection::connectToBus(address_, name + QString::number(++connections_));
}

void tst_DesktopScreenSaver::init()
{
    // Emptying this list also restarts the cookies at 41.
    service_.inhibitedBy.clear();
    service_.released.clear();
    QVERIFY(desktop_.registerService(kServiceName));
}

void tst_DesktopScreenSaver::cleanup()
{
    desktop_.unregisterService(kServiceName);
    // Covers earlier tests' names again, which does nothing for those already gone. It relies on
    // callers of connection() using the prefix "app".
    for (int i = 1; i <= connections_; ++i)
        QDBusConnection::disconnectFromBus(QStringLiteral("app") + QString::number(i));
}

void tst_DesktopScreenSaver::inhibitsUntilReleasedWithTheDesktopsCookie()
{
    shell::DesktopScreenSaver screenSaver(connection(QStringLiteral("app")),
        QStringLiteral("Mistlens"), QStringLiteral("Applying a blur to a photo"));
    screenSaver.inhibit();
    screenSaver.inhibit(); // a second one asks for nothing more
    QVERIFY(screenSaver.isInhibited());
    AWAIT_COMPARE(service_.inhibitedBy,
        QStringList { QStringLiteral("Mistlens: Applying a blur to a photo") });

    screenSaver.uninhibit();
    QVERIFY(!screenSaver.isInhibited());
    // 41 is the cookie of the first Inhibit call, so the client returned what it was given.
    AWAIT_COMPARE(service_.released, QList<uint> { 41 });
    // The cookie has already been handed back, so this must not send a second release.
    screenSaver.uninhibit();
    QTest::qWait(0);
    QCOMPARE(service_.released.size(), 1);
}

void tst_DesktopScreenSaver::releasesACookieThatArrivesAfterUninhibit()
{
    {
        shell::DesktopScreenSaver screenSaver(
            connection(QStringLiteral("app")), QStringLiteral("Mistlens"), {});
        // The answer to Inhibit cannot arrive before the event loop runs.
        screenSaver.inhibit();
        // The cookie is still unknown here, so the release has to wait for the answer.
        screenSaver.uninhibit();
        AWAIT_COMPARE(service_.released, QList<uint> { 41 });
    }
    {
        // Gone while inhibiting, before the cookie came: it is handed back too.
        auto screenSaver = std::make_unique<shell::DesktopScreenSaver>(
            connection(QStringLiteral("app")), QStringLiteral("Mistlens"), QString());
        screenSaver->inhibit();
        // Destroys the object with its Inhibit call still unanswered.
        screenSaver.reset();
        // The list carries on from the block above, as init() does not run in between: the second
        // Inhibit call gets 40 + 2 = 42.
        AWAIT_COMPARE(service_.released, (QList<uint> { 41, 42 }));
    }
}

void tst_DesktopScreenSaver::withoutTheServiceOrABusOnlyKeepsItsState()
{
    // Leaves the bus running with nobody behind the service name.
    desktop_.unregisterService(kServiceName);
    // First a live bus without the service, then a connection name that was never opened.
    for (QDBusConnection bus :
        { connection(QStringLiteral("app")), QDBusConnection(QStringLiteral("none")) }) {
        shell::DesktopScreenSaver screenSaver(bus, QStringLiteral("Mistlens"), QString());
        screenSaver.inhibit();
        QVERIFY(screenSaver.isInhibited());
        // Time for an error reply to come in before the release.
        QTest::qWait(50);
        screenSaver.uninhibit();
        QVERIFY(!screenSaver.isInhibited());
    }
    // The service object is still registered on the bus, so an empty list shows that no call got
    // through to it.
    QVERIFY(service_.inhibitedBy.isEmpty());
}

// No widgets are involved, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(tst_DesktopScreenSaver)
#include "tst_DesktopScreenSaver.moc"
