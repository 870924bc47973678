/*
 * Follows a remote switch from the text of an HTTP answer to the integer in the preferences. The
 * parsing of the text is checked by itself; the other tests run RemoteConfigCycle over
 * HttpRemoteConfig against a loopback server whose address is passed through the preferences.
 * Address and timeout are stored before the service is created, and results are read after
 * cycleFinished. The recording store keeps each write, so the tests check how often a cycle writes
 * as well as what is left at the end.
 */
#include "platform/Log.h"
#include "platform/PreferenceKeys.h"
#include "platform/qt/HttpRemoteConfig.h"
#include "platform/qt/ServiceSettings.h"
#include "shell/RemoteConfigCycle.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingPreferences.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>

using platform::keys::kRateUsModeCount;
using shell::RemoteConfigCycle;

namespace {

constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();
// No row uses -999 as a real stored value, so it is free to serve as this marker.
constexpr long long kAbsent = -999; // a "stored before" that means: nothing stored

// The in-app defaults the cycle registers, with a default for the remote switch.
constexpr const char* kDefaults = "<?xml version=\"1.0\"?><plist><dict>"
                                  "<key>rateus_panel</key><string>5</string>"
                                  "</dict></plist>";

} // namespace

class tst_RemoteConfigCycle : public QObject {
    Q_OBJECT

private:
    // Holds the defaults file that initTestCase writes; each service is given this directory's
    // path.
    QTemporaryDir resources_;

    static void useAddress(platform::Preferences& store, const QUrl& url)
    {
        store.setObject(url.toString().toStdString(), platform_qt::settings::kRemoteConfigUrl);
    }

private slots:
    void initTestCase()
    {
        QFile file(resources_.filePath(QStringLiteral("RemoteConfigDefaults.plist")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when it goes out of scope, before the tests that need it
        // run.
        file.write(kDefaults);
    }

    // The rows describe the grammar: optional blanks, at most one sign directly before the digits,
    // then digits up to the first other character. Without digits the result is 0, and values out
    // of range are clamped.
    void leadingInteger_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<long long>("expected");
        QTest::newRow("one") << "1" << 1LL;
        QTest::newRow("zero") << "0" << 0LL;
        QTest::newRow("negative") << "-3" << -3LL;
        QTest::newRow("plus sign") << "+12" << 12LL;
        QTest::newRow("leading zeros") << "007" << 7LL;
        QTest::newRow("blanks, then trailing text") << "  42xyz" << 42LL;
        QTest::newRow("tab and newline first") << "\t\n9z" << 9LL;
        // Cut off, not rounded: 1.9 gives 1.
        QTest::newRow("stops at the decimal point") << "1.9" << 1LL;
        QTest::newRow("stops at an exponent") << "2e5" << 2LL;
        QTest::newRow("letters") << "abc" << 0LL;
        QTest::newRow("empty") << "" << 0LL;
        QTest::newRow("blanks only") << "   " << 0LL;
        QTest::newRow("sign only") << "-" << 0LL;
        QTest::newRow("two signs") << "--1" << 0LL;
        QTest::newRow("blank after the sign") << "- 1" << 0LL;
        // A digit in Unicode, but only ASCII digits count, so the text has no leading number.
        QTest::newRow("non-ASCII digits") << QString::fromUtf8("\u0663") << 0LL;
        QTest::newRow("largest") << "9223372036854775807" << kMax;
        // Clamped to the largest value instead of wrapping round to a negative one.
        QTest::newRow("one past the largest") << "9223372036854775808" << kMax;
        QTest::newRow("huge") << "99999999999999999999999999999" << kMax;
        QTest::newRow("smallest") << "-9223372036854775808" << kMin;
        QTest::newRow("one past the smallest") << "-9223372036854775809" << kMin;
        // Trailing text after an overflowing number does not undo the clamping.
        QTest::newRow("huge negative") << "-99999999999999999999999999999x" << kMin;
    }
    void leadingInteger()
    {
        QFETCH(QString, text);
        QFETCH(long long, expected);
        QCOMPARE(shell::leadingInteger(text), expected);
    }

    // One cycle against a real server on 127.0.0.1, ending in the stored switch.
    void cycleEndsInTheStoredSwitch_data()
    {
        QTest::addColumn<QString>("server"); // "answer", "hold" (no answer), "closed", "none"
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<long long>("storedBefore");
        QTest::addColumn<long long>("expected");
        QTest::addColumn<bool>("logged");
        // Pastes the value in unquoted, so the row decides its JSON type: "\"1\"" becomes a
        // string, while 7 becomes a number.
        const auto json
            = [](const char* value) { return QByteArray(R"({"rateus_panel": )") + value + "}"; };
        QTest::newRow("\"1\"") << "answer" << 200 << json(R"("1")") << 0LL << 1LL << false;
        QTest::newRow("\"0\"") << "answer" << 200 << json(R"("0")") << 1LL << 0LL << false;
        QTest::newRow("\"-3\"") << "answer" << 200 << json(R"("-3")") << 1LL << -3LL << false;
        // A successful answer that holds no number still replaces the stored 1 with 0, and is
        // logged.
        QTest::newRow("\"abc\"") << "answer" << 200 << json(R"("abc")") << 1LL << 0LL << true;
        QTest::newRow("\"  42xyz\"")
            << "answer" << 200 << json(R"("  42xyz")") << 0LL << 42LL << false;
        QTest::newRow("huge, clamped")
            << "answer" << 200 << json(R"("123456789012345678901234567890")") << 0LL << kMax
            << true;
        // Only text is parsed: the JSON number 7 ends as 0, not as 7.
        QTest::newRow("a number, not text") << "answer" << 200 << json("7") << 1LL << 0LL << true;
        // The 5 comes from kDefaults; the in-app default wins over the stored 1 when the fetch
        // itself succeeded.
        QTest::newRow("key missing: in-app default")
            << "answer" << 200 << QByteArray("{}") << 1LL << 5LL << true;
        // The body breaks off after the colon. A 200 that cannot be parsed ends in 0, unlike a
        // failed request, which keeps the stored value.
        QTest::newRow("malformed document")
            << "answer" << 200 << QByteArray(R"({"rateus_panel": )") << 1LL << 0LL << true;
        // The body of a failed answer is ignored: 9 is not used and the stored 4 stays.
        QTest::newRow("500 keeps the stored value")
            << "answer" << 500 << json(R"("9")") << 4LL << 4LL << true;
        QTest::newRow("500, nothing stored: 0")
            << "answer" << 500 << QByteArray() << kAbsent << 0LL << true;
        // The server takes the request but stays silent, so the cycle can end only through its
        // timeout.
        QTest::newRow("timeout") << "hold" << 0 << QByteArray() << 7LL << 7LL << true;
        QTest::newRow("no network") << "closed" << 0 << QByteArray() << 2LL << 2LL << true;
        QTest::newRow("no address") << "none" << 0 << QByteArray() << 3LL << 3LL << true;
        QTest::newRow("first launch, no network")
            << "none" << 0 << QByteArray() << kAbsent << 0LL << true;
    }
    void cycleEndsInTheStoredSwitch()
    {
        QFETCH(QString, server);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(long long, storedBefore);
        QFETCH(long long, expected);
        QFETCH(bool, logged);

        RecordingPreferences store;
        // This preset is itself a recorded write, which the count of writes below allows for.
        if (storedBefore != kAbsent)
            store.setInteger(storedBefore, kRateUsModeCount);
        LoopbackHttpServer http;
        http.setAnswer(QStringLiteral("/config"), { status, body, {} });
        if (server == QLatin1String("answer") || server == QLatin1String("hold"))
            useAddress(store, http.url());
        if (server == QLatin1String("hold")) {
            http.holdRequests();
            // A timeout of 200 ms, so that the unanswered row ends quickly.
            store.setInteger(200, platform_qt::settings::kRemoteConfigTimeoutMs);
        }
        if (server == QLatin1String("closed"))
            useAddress(store, LoopbackHttpServer::closedPortUrl());

        QStringList lines;
        // Set up before the service and the cycle, so that it also catches what they log while
        // being created. The sink writes into lines, which is declared first and so outlives it.
        platform::ScopedLogSink sink([&lines](platform::LogTag, std::string_view text) {
            lines.append(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        });
        platform_qt::HttpRemoteConfig service(store, resources_.path());
        RemoteConfigCycle cycle(service, store);
        // Attached before the cycle starts, so that no signal can be missed.
        QSignalSpy finished(&cycle, &RemoteConfigCycle::cycleFinished);
        cycle.remoteConfigurationSetUp();
        // Holds even without an address: the cycle does not finish inside this call, but later
        // from the event loop.
        QCOMPARE(cycle.cyclesInFlight(), 1);
        AWAIT_COMPARE(finished.size(), 1);

        QCOMPARE(cycle.cyclesInFlight(), 0);
        QCOMPARE(cycle.rateUsRemoteCount(), expected);
        QCOMPARE(store.integerForKey(kRateUsModeCount), expected);
        // Written once by the cycle, as a number object.
        const auto writes = store.writesOf(kRateUsModeCount);
        // The cycle adds exactly one write: 1 in all when nothing was stored before, 2 with the
        // preset.
        QCOMPARE(writes.size(), storedBefore == kAbsent ? 1u : 2u);
        // Guards the stored type; the text from the answer must not be stored as a string.
        QVERIFY(std::holds_alternative<long long>(writes.back()));
        QCOMPARE(std::get<long long>(writes.back()), expected);
        QCOMPARE(finished.at(0).at(0).toLongLong(), expected);
        // Passes when something was logged exactly in the rows that expect it; on failure the
        // collected lines are printed.
        QVERIFY2(lines.isEmpty() != logged, qPrintable(lines.join(QLatin1Char('\n'))));
    }

    void overlappingCyclesEachWriteOnceAndTheLaterWriteStands()
    {
        RecordingPreferences store;
        LoopbackHttpServer http;
        // Keeps both requests open, so the test decides the order in which they are answered.
        http.holdRequests();
        useAddress(store, http.url());
        platform_qt::HttpRemoteConfig service(store, resources_.path());
        // Two controllers share the service, as the launch and the home screen do.
        RemoteConfigCycle launch(service, store);
        RemoteConfigCycle home(service, store);
        QSignalSpy launchDone(&launch, &RemoteConfigCycle::cycleFinished);
        QSignalSpy homeDone(&home, &RemoteConfigCycle::cycleFinished);
        launch.remoteConfigurationSetUp();
        home.remoteConfigurationSetUp();
        // Both requests must have arrived before they can be answered by index: 0 is the earlier
        // one, 1 the later.
        AWAIT_COMPARE(http.requestCount(), 2);

        // The later request is answered first.
        http.answer(1, { 200, R"({"rateus_panel": "0"})", {} });
        AWAIT_COMPARE(homeDone.size(), 1);
        QCOMPARE(store.integerForKey(kRateUsModeCount), 0);
        // Finishing one cycle must not finish the other, though both use the same service.
        QCOMPARE(launchDone.size(), 0);

        http.answer(0, { 200, R"({"rateus_panel": "1"})", {} });
        AWAIT_COMPARE(launchDone.size(), 1);
        QCOMPARE(store.integerForKey(kRateUsModeCount), 1);
        // Each controller keeps the result of its own cycle, even after the store has moved on to
        // 1.
        QCOMPARE(home.rateUsRemoteCount(), 0);
        QCOMPARE(launch.rateUsRemoteCount(), 1);

        const auto writes = store.writesOf(kRateUsModeCount);
        // No preset here, so these are the two cycles' own writes, in the order of the answers.
        QCOMPARE(writes.size(), 2u);
        QCOMPARE(std::get<long long>(writes[0]), 0LL);
        QCOMPARE(std::get<long long>(writes[1]), 1LL);
    }

    void overlappingCyclesWhenOneFails()
    {
        // A failed cycle writes back what it finds in the store when it ends.
        RecordingPreferences store;
        // Differs from the fetched value, to show which one the failing cycle writes back: 6 would
        // mean the value from its start, 1 the value at its end.
        store.setInteger(6, kRateUsModeCount);
        LoopbackHttpServer http;
        http.holdRequests();
        useAddress(store, http.url());
        platform_qt::HttpRemoteConfig service(store, resources_.path());
        RemoteConfigCycle cycle(service, store);
        QSignalSpy done(&cycle, &RemoteConfigCycle::cycleFinished);
        cycle.remoteConfigurationSetUp();
        // After the setup, this starts a second cycle on the same object while the first is still
        // open.
        cycle.fetchConfig();
        AWAIT_COMPARE(http.requestCount(), 2);
        QCOMPARE(cycle.cyclesInFlight(), 2);

        http.answer(0, { 200, R"({"rateus_panel": "1"})", {} });
        AWAIT_COMPARE(done.size(), 1);
        http.answer(1, { 503, {}, {} });
        AWAIT_COMPARE(done.size(), 2);
        // The failed cycle found the 1 that the first had just written, and wrote it again.
        QCOMPARE(store.integerForKey(kRateUsModeCount), 1);
        QCOMPARE(store.writesOf(kRateUsModeCount).size(), 3u); // the preset and one per cycle
    }

    void fetchBeforeSetUpDoesNothing()
    {
        RecordingPreferences store;
        LoopbackHttpServer http;
        useAddress(store, http.url());
        platform_qt::HttpRemoteConfig service(store, resources_.path());
        RemoteConfigCycle cycle(service, store);
        int logged = 0;
        platform::ScopedLogSink sink([&logged](platform::LogTag, std::string_view) { ++logged; });
        // Called without remoteConfigurationSetUp(), so there is no configuration to fetch with:
        // one line is logged and no cycle begins.
        cycle.fetchConfig();
        QCOMPARE(cycle.remoteConfig(), nullptr);
        QCOMPARE(cycle.cyclesInFlight(), 0);
        QCOMPARE(logged, 1);
        // Gives a request that was queued by mistake the chance to show up before the count is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(http.requestCount(), 0);
        // Not even a fallback value is written, because no cycle ran.
        QVERIFY(store.writesOf(kRateUsModeCount).empty());
    }
};

QTEST_MAIN(tst_RemoteConfigCycle)
#include "tst_RemoteConfigCycle.moc"
