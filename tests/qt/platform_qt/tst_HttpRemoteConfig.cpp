#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/qt/AddressPolicy.h"
#include "platform/qt/HttpRemoteConfig.h"
#include "platform/qt/PlistDefaults.h"
#include "platform/qt/ServiceSettings.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using platform_qt::HttpRemoteConfig;
using platform_qt::RemoteConfig;
using platform_qt::RemoteConfigValue;
using Source = RemoteConfigValue::Source;
using Status = RemoteConfig::FetchStatus;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// One fetch, waited for; the completion must not run inside the call.
struct FetchResult {
    bool done = false;
    Status status = Status::failure;
    QString error;
};

std::shared_ptr<FetchResult> fetch(RemoteConfig& config)
{
    auto result = std::make_shared<FetchResult>();
    config.fetchWithCompletionHandler([result](Status status, const QString& error) {
        result->done = true;
        result->status = status;
        result->error = error;
    });
    return result;
}

void activate(RemoteConfig& config)
{
    const auto activated = std::make_shared<bool>(false);
    config.activateWithCompletion([activated](bool, const QString&) { *activated = true; });
    AWAIT_VERIFY(*activated);
}

// Written as plain literals: moc reads "//" inside a raw string as a comment.
const QByteArray kPlist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n"
                          "<dict>\n"
                          "    <key>rateus_panel</key><string>2</string>\n"
                          "    <key>count</key><integer> 12 </integer>\n"
                          "    <key>ratio</key><real>0.5</real>\n"
                          "    <key>on</key><true/>\n"
                          "    <key>off</key><false/>\n"
                          "    <key>list</key><array><string>a</string></array>\n"
                          "    <key>nested</key><dict><key>x</key><string>y</string></dict>\n"
                          "</dict>\n"
                          "</plist>\n";

} // namespace

class tst_HttpRemoteConfig : public QObject {
    Q_OBJECT

private:
    platform::InMemoryPreferences settings_;
    QTemporaryDir resources_;

    void useAddress(const QUrl& url)
    {
        settings_.setObject(url.toString().toStdString(), platform_qt::settings::kRemoteConfigUrl);
    }

private slots:
    void init()
    {
        settings_.removeObjectForKey(platform_qt::settings::kRemoteConfigUrl);
        settings_.removeObjectForKey(platform_qt::settings::kRemoteConfigTimeoutMs);
    }

    void addressRule_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://config.mistlens.example/v1" << true;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080/c" << true;
        QTest::newRow("http to 127.1.2.3") << "http://127.1.2.3/c" << true;
        QTest::newRow("http to localhost") << "http://LocalHost/c" << true;
        QTest::newRow("http to ::1") << "http://[::1]:9/c" << true;
        QTest::newRow("http elsewhere") << "http://config.mistlens.example/" << false;
        QTest::newRow("http to a private address") << "http://10.0.0.1/c" << false;
        QTest::newRow("loopback look-alike host") << "http://127.0.0.1.mistlens.example/" << false;
        QTest::newRow("credentials in the address")
            << "https://user:secret@mistlens.example/" << false;
        QTest::newRow("file") << "file:///etc/hostname" << false;
        QTest::newRow("ftp to loopback") << "ftp://127.0.0.1/c" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("no host") << "https:///c" << false;
        QTest::newRow("empty") << "" << false;
    }
    void addressRule()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(platform_qt::isSecureOrLoopback(QUrl(address)), allowed);
    }

    void redirectRule_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https to https") << "https://a.example/c"
                                        << "https://b.example/c" << true;
        QTest::newRow("https down to http") << "https://a.example/c"
                                            << "http://b.example/c" << false;
        QTest::newRow("https down to http on this machine") << "https://a.example/c"
                                                            << "http://127.0.0.1/c" << false;
        QTest::newRow("loopback http to loopback http") << "http://127.0.0.1:1/c"
                                                        << "http://localhost:2/c" << true;
        QTest::newRow("loopback http up to https") << "http://127.0.0.1/c"
                                                   << "https://a.example/c" << true;
        QTest::newRow("loopback http out to http") << "http://127.0.0.1/c"
                                                   << "http://a.example/c" << false;
    }
    void redirectRule()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);
        QCOMPARE(platform_qt::isAllowedRedirect(QUrl(from), QUrl(to)), allowed);
    }

    void plistValuesAsText_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("string") << "rateus_panel" << std::optional<QString>(QStringLiteral("2"));
        QTest::newRow("integer, trimmed")
            << "count" << std::optional<QString>(QStringLiteral("12"));
        QTest::newRow("real") << "ratio" << std::optional<QString>(QStringLiteral("0.5"));
        QTest::newRow("true") << "on" << std::optional<QString>(QStringLiteral("1"));
        QTest::newRow("false") << "off" << std::optional<QString>(QStringLiteral("0"));
        QTest::newRow("array: not text") << "list" << std::optional<QString>();
        QTest::newRow("dict: not text") << "nested" << std::optional<QString>();
    }
    void plistValuesAsText()
    {
        QFETCH(QString, key);
        QFETCH(std::optional<QString>, expected);
        QString error;
        const auto values = platform_qt::parsePlist(kPlist, &error);
        QVERIFY2(values, qPrintable(error));
        QCOMPARE(values->size(), 7);
        QVERIFY(values->contains(key));
        QCOMPARE(values->value(key), expected);
    }

    void malformedPlistGivesNoDefaults_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("not XML") << QByteArray("rateus_panel = 1");
        QTest::newRow("no plist element")
            << QByteArray("<dict><key>a</key><string>1</string></dict>");
        QTest::newRow("no dict") << QByteArray("<plist><array/></plist>");
        QTest::newRow("key without value")
            << QByteArray("<plist><dict><key>a</key></dict></plist>");
        QTest::newRow("value without key")
            << QByteArray("<plist><dict><string>1</string></dict></plist>");
        QTest::newRow("unclosed") << QByteArray("<plist><dict><key>a</key><string>1</string>");
    }
    void malformedPlistGivesNoDefaults()
    {
        QFETCH(QByteArray, document);
        QString error;
        QVERIFY(!platform_qt::parsePlist(document, &error));
        QVERIFY(!error.isEmpty());

        // As a resource: no defaults, a log line, and no crash.
        QFile file(resources_.filePath(QStringLiteral("Broken.plist")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(document);
        file.close();
        HttpRemoteConfig config(settings_, resources_.path());
        int logged = 0;
        platform::ScopedLogSink sink([&logged](platform::LogTag, std::string_view) { ++logged; });
        config.setDefaultsFromPlistFileName(QStringLiteral("Broken"));
        QCOMPARE(logged, 1);
        QCOMPARE(config.configValueForKey(QStringLiteral("a")).source, Source::none);
    }

    void defaultsAnswerUntilAFetchProvidesTheKey()
    {
        QFile file(resources_.filePath(QStringLiteral("RemoteConfigDefaults.plist")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kPlist);
        file.close();
        LoopbackHttpServer server;
        server.setAnswer(QStringLiteral("/config"), { 200, R"({"count": "99"})", {} });
        useAddress(server.url());

        HttpRemoteConfig config(settings_, resources_.path());
        config.setDefaultsFromPlistFileName(QStringLiteral("RemoteConfigDefaults"));
        QCOMPARE(config.configValueForKey(QStringLiteral("count")).source, Source::inAppDefault);
        QCOMPARE(config.configValueForKey(QStringLiteral("count")).text, QStringLiteral("12"));

        const auto result = fetch(config);
        AWAIT_VERIFY(result->done);
        QCOMPARE(result->status, Status::success);
        // Fetched but not yet active: still the default.
        QCOMPARE(config.configValueForKey(QStringLiteral("count")).text, QStringLiteral("12"));
        activate(config);
        const RemoteConfigValue count = config.configValueForKey(QStringLiteral("count"));
        QCOMPARE(count.source, Source::remote);
        QCOMPARE(count.text, QStringLiteral("99"));
        // A key the answer lacks falls back to its default; one nobody has is none.
        QCOMPARE(
            config.configValueForKey(QStringLiteral("rateus_panel")).source, Source::inAppDefault);
        QCOMPARE(config.configValueForKey(QStringLiteral("unknown")).source, Source::none);
        QCOMPARE(server.requestHeader(0, "accept"), QByteArray("application/json"));
    }

    void answersAreReadAsText_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("source");
        QTest::addColumn<std::optional<QString>>("expected");
        const auto remote = static_cast<int>(Source::remote);
        const auto none = static_cast<int>(Source::none);
        QTest::newRow("text") << QByteArray(R"({"rateus_panel": "1"})") << remote
                              << std::optional<QString>(QStringLiteral("1"));
        QTest::newRow("text kept as it stands")
            << QByteArray(R"({"rateus_panel": "  42xyz"})") << remote
            << std::optional<QString>(QStringLiteral("  42xyz"));
        QTest::newRow("a number is not text")
            << QByteArray(R"({"rateus_panel": 1})") << remote << std::optional<QString>();
        QTest::newRow("null is not text")
            << QByteArray(R"({"rateus_panel": null})") << remote << std::optional<QString>();
        QTest::newRow("missing key")
            << QByteArray(R"({"other": "1"})") << none << std::optional<QString>();
        QTest::newRow("not JSON: unreadable")
            << QByteArray("rateus_panel=1") << remote << std::optional<QString>();
        QTest::newRow("a JSON array: unreadable")
            << QByteArray(R"(["rateus_panel", "1"])") << remote << std::optional<QString>();
        QTest::newRow("empty body: unreadable")
            << QByteArray() << remote << std::optional<QString>();
    }
    void answersAreReadAsText()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, source);
        QFETCH(std::optional<QString>, expected);
        LoopbackHttpServer server;
        server.setAnswer(QStringLiteral("/config"), { 200, body, {} });
        useAddress(server.url());
        HttpRemoteConfig config(settings_, resources_.path());
        const auto result = fetch(config);
        AWAIT_VERIFY(result->done);
        QCOMPARE(result->status, Status::success);
        activate(config);
        const RemoteConfigValue value = config.configValueForKey(QStringLiteral("rateus_panel"));
        QCOMPARE(static_cast<int>(value.source), source);
        QCOMPARE(value.text, expected);
    }

    void failuresKeepTheActiveValues_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("HTTP 500") << "/config" << 500 << QByteArray(R"({"rateus_panel": "9"})")
                                  << QByteArray() << "answered HTTP 500";
        QTest::newRow("HTTP 404") << "/missing" << 404 << QByteArray() << QByteArray()
                                  << "answered HTTP 404";
        QTest::newRow("over 64 KiB")
            << "/config" << 200
            << QByteArray(R"({"rateus_panel": ")") + QByteArray(70 * 1024, '9') + "\"}"
            << QByteArray() << "larger than 65536 bytes";
        // Qt itself never follows these two; whoever refuses, the fetch fails.
        QTest::newRow("redirect to a file")
            << "/config" << 302 << QByteArray() << QByteArray("file:///etc/hostname") << "";
        QTest::newRow("redirect to another scheme")
            << "/config" << 302 << QByteArray() << QByteArray("ftp://127.0.0.1/config") << "";
        // Qt would follow this one (it stays on this machine); the address rule refuses it.
        QTest::newRow("redirect carrying credentials")
            << "/config" << 307 << QByteArray() << QByteArray("CREDENTIALS")
            << "refused a redirect";
    }
    void failuresKeepTheActiveValues()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, location);
        QFETCH(QString, errorPart);
        LoopbackHttpServer server;
        server.setAnswer(QStringLiteral("/good"), { 200, R"({"rateus_panel": "3"})", {} });
        LoopbackHttpServer::Answer answer { status, body, {} };
        if (location == "CREDENTIALS") {
            QUrl target = server.url(QStringLiteral("/good"));
            target.setUserInfo(QStringLiteral("user:secret"));
            location = target.toEncoded();
        }
        if (!location.isEmpty())
            answer.headers.append({ "Location", location });
        server.setAnswer(QStringLiteral("/config"), answer);

        HttpRemoteConfig config(settings_, resources_.path());
        useAddress(server.url(QStringLiteral("/good")));
        auto result = fetch(config);
        AWAIT_VERIFY(result->done);
        activate(config);

        useAddress(server.url(path));
        result = fetch(config);
        AWAIT_VERIFY(result->done);
        QCOMPARE(result->status, Status::failure);
        QVERIFY2(result->error.contains(errorPart), qPrintable(result->error));
        activate(config);
        QCOMPARE(
            config.configValueForKey(QStringLiteral("rateus_panel")).text, QStringLiteral("3"));
    }

    void redirectWithinTheRuleIsFollowed()
    {
        LoopbackHttpServer server;
        server.setAnswer(QStringLiteral("/moved"), { 200, R"({"rateus_panel": "5"})", {} });
        server.setAnswer(QStringLiteral("/config"),
            { 301, {}, { { "Location", server.url(QStringLiteral("/moved")).toEncoded() } } });
        useAddress(server.url());
        HttpRemoteConfig config(settings_, resources_.path());
        const auto result = fetch(config);
        AWAIT_VERIFY(result->done);
        QCOMPARE(result->status, Status::success);
        activate(config);
        QCOMPARE(
            config.configValueForKey(QStringLiteral("rateus_panel")).text, QStringLiteral("5"));
        QCOMPARE(server.requestCount(), 2);
    }

    void failsWithoutAnAnswer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("no address") << QString() << "no remote configuration address";
        QTest::newRow("plain http elsewhere") << "http://config.mistlens.example/c"
                                              << "refused";
        QTest::newRow("not an address") << "https://bad host/c"
                                        << "not valid";
        QTest::newRow("nothing listening") << LoopbackHttpServer::closedPortUrl().toString() << "";
    }
    void failsWithoutAnAnswer()
    {
        QFETCH(QString, address);
        QFETCH(QString, errorPart);
        if (!address.isEmpty())
            settings_.setObject(address.toStdString(), platform_qt::settings::kRemoteConfigUrl);
        HttpRemoteConfig config(settings_, resources_.path());
        const auto result = fetch(config);
        QVERIFY2(!result->done, "the completion must run after fetch returns");
        AWAIT_VERIFY(result->done);
        QCOMPARE(result->status, Status::failure);
        QVERIFY(result->error.contains(errorPart));
    }

    void timeoutComesFromTheSetting()
    {
        LoopbackHttpServer server;
        server.holdRequests();
        useAddress(server.url());
        settings_.setInteger(150, platform_qt::settings::kRemoteConfigTimeoutMs);
        HttpRemoteConfig config(settings_, resources_.path());
        const auto result = fetch(config);
        AWAIT_VERIFY(result->done);
        QCOMPARE(result->status, Status::failure);
        QVERIFY2(result->error.contains(QStringLiteral("150 ms")), qPrintable(result->error));
        // On a loaded machine the time may run out before the request has reached the server;
        // it is never sent twice.
        QVERIFY(server.requestCount() <= 1);
    }

    void minimumFetchIntervalThrottlesOnlyWhenSet_data()
    {
        QTest::addColumn<int>("intervalSeconds");
        QTest::addColumn<int>("requests");
        QTest::newRow("0: every fetch asks") << 0 << 3;
        QTest::newRow("an hour: answered from the last fetch") << 3600 << 1;
    }
    void minimumFetchIntervalThrottlesOnlyWhenSet()
    {
        QFETCH(int, intervalSeconds);
        QFETCH(int, requests);
        LoopbackHttpServer server;
        server.setAnswer(QStringLiteral("/config"), { 200, R"({"rateus_panel": "1"})", {} });
        useAddress(server.url());
        HttpRemoteConfig config(settings_, resources_.path());
        config.setMinimumFetchInterval(std::chrono::seconds(intervalSeconds));
        for (int i = 0; i < 3; ++i) {
            const auto result = fetch(config);
            AWAIT_VERIFY(result->done);
            QCOMPARE(result->status, Status::success);
        }
        QCOMPARE(server.requestCount(), requests);
    }
};

QTEST_MAIN(tst_HttpRemoteConfig)
#include "tst_HttpRemoteConfig.moc"
