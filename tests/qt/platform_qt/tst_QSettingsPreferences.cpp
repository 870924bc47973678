/*
 * Checks the file-backed preference store by writing values through one store object and reading
 * them through another, or by writing raw file text and seeing what the getters make of it. The
 * conversion rules between integer, boolean, float and text are spelled out as table rows, with
 * one stored value and the expected result of the getters in a row. Tests that share no keys on
 * purpose take a new path from freshFile(); the test of the default location points
 * XDG_CONFIG_HOME at a temporary folder instead. The last test has several threads share one file.
 */
#include "platform/PreferenceKeys.h"
#include "platform/qt/QSettingsPreferences.h"
#include "platform/qt/ServiceSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>
#include <thread>
#include <vector>

using platform::PreferenceValue;
using platform_qt::QSettingsPreferences;

// Makes the variant known to Qt's meta-type system, which addColumn and QFETCH use to store a
// PreferenceValue in a table. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(PreferenceValue)

namespace {

// What each getter gives for one stored value.
struct Reads {
    long long integer;
    bool boolean;
    float number;
    std::string text;
};

// Asks all four getters for the same key, whatever kind was stored there, so a row also pins down
// what the getters of the other kinds return.
Reads readAll(const platform::Preferences& store, std::string_view key)
{
    return { store.integerForKey(key), store.boolForKey(key), store.floatForKey(key),
        store.stringForKey(key) };
}

} // namespace

class tst_QSettingsPreferences : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    // Counts up before use, so the first path ends in store1.ini. One test object serves all rows
    // of all tests, so no path comes up twice.
    int fileNumber_ = 0;

    // A fresh file for each case.
    QString freshFile() { return dir_.filePath(QStringLiteral("store%1.ini").arg(++fileNumber_)); }

private slots:
    // Written by one store, read by another on the same file: the next launch of the app.
    void typedValuesSurviveTheFile_data()
    {
        QTest::addColumn<PreferenceValue>("written");
        QTest::addColumn<long long>("integer");
        QTest::addColumn<bool>("boolean");
        QTest::addColumn<float>("number");
        QTest::addColumn<QString>("text");
        constexpr long long kMax = std::numeric_limits<long long>::max();
        QTest::newRow("integer") << PreferenceValue(42LL) << 42LL << true << 42.f << "";
        QTest::newRow("negative integer") << PreferenceValue(-3LL) << -3LL << true << -3.f << "";
        QTest::newRow("zero") << PreferenceValue(0LL) << 0LL << false << 0.f << "";
        // As a float, 9223372036854775807 rounds up to 2^63, so the float column expects the
        // rounded value. The integer must come back exact, which a detour through a double would
        // spoil.
        QTest::newRow("largest integer")
            << PreferenceValue(kMax) << kMax << true << static_cast<float>(kMax) << "";
        QTest::newRow("float, truncated as an integer")
            << PreferenceValue(17.5) << 17LL << true << 17.5f << "";
        QTest::newRow("whole float") << PreferenceValue(5.0) << 5LL << true << 5.f << "";
        QTest::newRow("YES") << PreferenceValue(true) << 1LL << true << 1.f << "";
        QTest::newRow("NO") << PreferenceValue(false) << 0LL << false << 0.f << "";
        QTest::newRow("text") << PreferenceValue(std::string("https://mistlens.example/")) << 0LL
                              << false << 0.f << "https://mistlens.example/";
        // Text spelled like another kind stays text.
        QTest::newRow("text like a float")
            << PreferenceValue(std::string("1.0")) << 0LL << false << 0.f << "1.0";
        QTest::newRow("text like an integer")
            << PreferenceValue(std::string("12")) << 0LL << false << 0.f << "12";
        QTest::newRow("text like YES")
            << PreferenceValue(std::string("true")) << 0LL << false << 0.f << "true";
        // In an INI file an unquoted comma separates the items of a list, so the text has to come
        // back as one string with its comma and blank.
        QTest::newRow("text with a comma")
            << PreferenceValue(std::string("a, b")) << 0LL << false << 0.f << "a, b";
        // QSettings marks its own encoded types with a leading @, so plain text that starts with
        // one must be escaped to come back unchanged.
        QTest::newRow("text starting with @")
            << PreferenceValue(std::string("@Variant(x)")) << 0LL << false << 0.f << "@Variant(x)";
        QTest::newRow("empty text") << PreferenceValue(std::string()) << 0LL << false << 0.f << "";
    }
    void typedValuesSurviveTheFile()
    {
        QFETCH(PreferenceValue, written);
        QFETCH(long long, integer);
        QFETCH(bool, boolean);
        QFETCH(float, number);
        QFETCH(QString, text);
        const QString file = freshFile();
        // The writing store is a temporary that is destroyed at the end of this statement, before
        // `next` is constructed. The two have just the path in common.
        QSettingsPreferences(file).setObject(written, "key");
        const QSettingsPreferences next(file);
        const Reads reads = readAll(next, "key");
        QCOMPARE(reads.integer, integer);
        QCOMPARE(reads.boolean, boolean);
        QCOMPARE(reads.number, number);
        QCOMPARE(QString::fromStdString(reads.text), text);
    }

    void theAppsKeysWithTheirOwnSetters()
    {
        const QString file = freshFile();
        {
            QSettingsPreferences store(file);
            store.setFloat(12.25f, platform::keys::kBlurIntensity);
            store.setInteger(1, platform::keys::kPhotoLibraryPermission);
            store.setBool(false, platform::keys::kPickedImageNumber);
            // The 7LL selects the integer alternative of the variant, so integerForKey must find
            // it just as if setInteger had written it.
            store.setObject(7LL, platform::keys::kRateUsModeCount);
        }
        const QSettingsPreferences store(file);
        QCOMPARE(store.floatForKey(platform::keys::kBlurIntensity), 12.25f);
        QCOMPARE(store.integerForKey(platform::keys::kPhotoLibraryPermission), 1LL);
        QCOMPARE(store.boolForKey(platform::keys::kPickedImageNumber), false);
        QCOMPARE(store.integerForKey(platform::keys::kRateUsModeCount), 7LL);
        QCOMPARE(store.integerForKey(platform::keys::kRateUsValue), 0LL); // never written
    }

    void absentKeysReadZeroAndReadingCreatesNoFile()
    {
        // freshFile() makes up a path and creates nothing, so the existence check below shows
        // whether reading alone made a file. It has to come before the first write.
        const QString file = freshFile();
        QSettingsPreferences store(file);
        const Reads reads = readAll(store, platform::keys::kBlurIntensity);
        QCOMPARE(reads.integer, 0LL);
        QCOMPARE(reads.boolean, false);
        QCOMPARE(reads.number, 0.f);
        QVERIFY(reads.text.empty());
        QVERIFY(std::holds_alternative<std::monostate>(store.objectForKey("anything")));
        QVERIFY(!QFile::exists(file));

        // Writes and then removes a key; a second store on the same file must then report
        // std::monostate, the variant's "no value", and not a stored zero.
        store.setInteger(3, platform::keys::kRateUsValue);
        store.removeObjectForKey(platform::keys::kRateUsValue);
        QVERIFY(std::holds_alternative<std::monostate>(
            QSettingsPreferences(file).objectForKey(platform::keys::kRateUsValue)));
    }

    // What a person or another program may leave in the file.
    void handEditedAndCorruptValues_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<long long>("integer");
        QTest::addColumn<float>("number");
        QTest::addColumn<QString>("text");
        constexpr long long kMax = std::numeric_limits<long long>::max();
        QTest::newRow("integer") << QByteArray("key=7") << 7LL << 7.f << "";
        QTest::newRow("blanks around") << QByteArray("key =  7  ") << 7LL << 7.f << "";
        QTest::newRow("float") << QByteArray("key=12.5") << 12LL << 12.5f << "";
        QTest::newRow("YES") << QByteArray("key=true") << 1LL << 1.f << "";
        QTest::newRow("words") << QByteArray("key=abc") << 0LL << 0.f << "abc";
        // The whole text has to be a number: "5px" gives 0 and not 5, and stays readable as text.
        QTest::newRow("number with trailing text") << QByteArray("key=5px") << 0LL << 0.f << "5px";
        // The value is about 1e20, above the largest long long of about 9.2e18. The integer getter
        // stops at that limit, while the float getter still returns 1e20.
        QTest::newRow("beyond the integers")
            << QByteArray("key=99999999999999999999") << kMax << 1e20f << "";
        // 1e999 is too large for a double. It counts as text, so the numeric getters return 0
        // rather than infinity.
        QTest::newRow("infinite") << QByteArray("key=1e999") << 0LL << 0.f << "1e999";
        QTest::newRow("unquoted comma") << QByteArray("key=a,b") << 0LL << 0.f << "a,b";
        // The line sets another key, so "key" is absent and reads as zero and empty text. The
        // setting itself is checked at the end of the test.
        QTest::newRow("a number as a store id")
            << QByteArray("AppStoreID=1234567") << 0LL << 0.f << "";
        QTest::newRow("broken variant")
            << QByteArray("key=@Variant(\\0\\0\\0\\x7f)") << 0LL << 0.f << "";
        QTest::newRow("not a key=value line") << QByteArray("key") << 0LL << 0.f << "";
    }
    void handEditedAndCorruptValues()
    {
        QFETCH(QByteArray, line);
        QFETCH(long long, integer);
        QFETCH(float, number);
        QFETCH(QString, text);
        const QString path = freshFile();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // QSettings keeps keys without a group in the [General] section, so a line under this
        // heading is found under its bare name.
        file.write("[General]\n" + line + "\n");
        file.close();
        const QSettingsPreferences store(path);
        QCOMPARE(store.integerForKey("key"), integer);
        QCOMPARE(store.floatForKey("key"), number);
        QCOMPARE(QString::fromStdString(store.stringForKey("key")), text);
        // A numeric store id is still the setting's text.
        if (line.startsWith("AppStoreID"))
            QCOMPARE(platform_qt::settings::text(store, platform_qt::settings::kAppStoreId),
                QStringLiteral("1234567"));
    }

    void defaultFileIsInTheUsersConfigurationFolder()
    {
        QTemporaryDir config;
        // An unset variable gives a null array and an empty one a merely empty array. The isNull()
        // check below relies on this to restore the exact state.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        {
            QSettingsPreferences store;
            store.setInteger(1, platform::keys::kPhotoLibraryPermission);
        }
        // Restores the variable before the first check, because a failing QVERIFY returns from the
        // test at once and would leave later tests with the temporary folder.
        if (saved.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", saved);
        const QString expected = config.filePath(QStringLiteral("Mistlens/Mistlens.ini"));
        QVERIFY(QFile::exists(expected));
        QCOMPARE(
            QSettingsPreferences(expected).integerForKey(platform::keys::kPhotoLibraryPermission),
            1LL);
    }

    void safeFromSeveralThreads()
    {
        // Each thread writes and reads its own keys in the one file; nothing is lost.
        const QString file = freshFile();
        constexpr int kThreads = 4;
        constexpr int kKeys = 25;
        // One counter per thread, sized before the threads start. No two threads touch the same
        // element, so the counting needs no lock.
        std::vector<int> mismatches(kThreads, 0);
        {
            // A std::jthread joins when destroyed, so the closing brace of this block waits for
            // all threads. The counters and the file are checked after that.
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    QSettingsPreferences store(file);
                    for (int k = 0; k < kKeys; ++k) {
                        const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
                        // The value names its writer: thread 3 stores 3007 under "t3k7". As k
                        // stays below 1000, no two keys share a value and a mix-up between threads
                        // would show.
                        store.setInteger(t * 1000 + k, key);
                        if (store.integerForKey(key) != t * 1000 + k)
                            ++mismatches[static_cast<std::size_t>(t)];
                    }
                });
        }
        const QSettingsPreferences store(file);
        for (int t = 0; t < kThreads; ++t) {
            QCOMPARE(mismatches[static_cast<std::size_t>(t)], 0);
            for (int k = 0; k < kKeys; ++k)
                QCOMPARE(store.integerForKey("t" + std::to_string(t) + "k" + std::to_string(k)),
                    t * 1000LL + k);
        }
    }
};

QTEST_GUILESS_MAIN(tst_QSettingsPreferences)
#include "tst_QSettingsPreferences.moc"
