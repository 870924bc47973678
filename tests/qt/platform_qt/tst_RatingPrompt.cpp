/*
 * Checks when the rating prompt appears and what the user's answers change, with simulated days
 * instead of real time. A launch of the app is a Run: it opens the preference file, builds a
 * prompt with fixed thresholds and sets the clock to a given day. Counts, dates and answers pass
 * from one Run to the next through the file alone, so a test plays a history by creating several
 * Runs on one path. Recording fakes take the place of the dialog and the browser.
 */
#include "platform/Log.h"
#include "platform/qt/Fakes.h"
#include "platform/qt/QSettingsPreferences.h"
#include "platform/qt/RatingPrompt.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using platform_qt::RatingPrompt;

namespace {

const QDateTime kDayZero = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);

// One run of the app: a prompt configured as the app configures it at launch, on the store in
// `file`, with the clock at `day` days after day zero.
struct Run {
    // The clock stands still during a run: day 0.5 is 43,200,000 ms after day zero, which is 21:00
    // on the same date. With the limits set below, a prompt needs one day since the first launch
    // plus two uses or two significant events.
    Run(const QString& file, double day, const QString& version = QStringLiteral("1.0"))
        : store(file)
        , prompt(store, presenter, pages,
              QUrl(QStringLiteral("https://mistlens.example/app/{appId}")), version,
              [day] { return kDayZero.addMSecs(static_cast<qint64>(day * 86400000.0)); })
    {
        // The blank is deliberate: it shows that the id is percent-encoded when it is put into the
        // page's address.
        prompt.setAppId(QStringLiteral("id 42"));
        prompt.setDaysUntilPrompt(1.0);
        prompt.setUsesUntilPrompt(2);
        prompt.setSignificantEventsUntilPrompt(2);
        prompt.setTimeBeforeReminding(2.0);
        prompt.setDebug(false);
    }
    platform_qt::QSettingsPreferences store;
    platform_qt::RecordingRatingPresenter presenter;
    platform_qt::RecordingWebPageOpener pages;
    // Declared last, so it is constructed after the store, presenter and page opener it is given,
    // and destroyed before them.
    RatingPrompt prompt;
};

} // namespace

class tst_RatingPrompt : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    int fileNumber_ = 0;
    QString freshFile() { return dir_.filePath(QStringLiteral("prefs%1.ini").arg(++fileNumber_)); }

private slots:
    // Launches of the app on the given days (one run each); the last one may prompt.
    void whenTheLaunchPrompts_data()
    {
        QTest::addColumn<QList<double>>("launchDays");
        QTest::addColumn<bool>("canPrompt");
        QTest::addColumn<bool>("shown");
        QTest::newRow("first launch") << QList<double> { 0 } << true << false;
        // The waiting time starts at the first recorded launch and not at day zero, so a single
        // launch on day 5 has waited no time and is one use.
        QTest::newRow("first launch, days later") << QList<double> { 5 } << true << false;
        QTest::newRow("second launch, the same day") << QList<double> { 0, 0.9 } << true << false;
        // Both limits are met exactly, with two uses and 1.0 day, and that is enough. The row
        // above has the two uses but just 0.9 day.
        QTest::newRow("second launch, a day later") << QList<double> { 0, 1 } << true << true;
        QTest::newRow("third launch, a day later") << QList<double> { 0, 0.5, 1.5 } << true << true;
        QTest::newRow("due, but prompting not allowed") << QList<double> { 0, 1 } << false << false;
    }
    void whenTheLaunchPrompts()
    {
        QFETCH(QList<double>, launchDays);
        QFETCH(bool, canPrompt);
        QFETCH(bool, shown);
        const QString file = freshFile();
        for (qsizetype i = 0; i < launchDays.size(); ++i) {
            Run run(file, launchDays[i]);
            const bool last = i + 1 == launchDays.size();
            run.prompt.appLaunched(last ? canPrompt : true);
            // The use is counted even when prompting is not allowed. Each run has its own
            // presenter, so `shown` below covers this launch alone.
            QCOMPARE(
                run.store.integerForKey(RatingPrompt::kUseCountKey), static_cast<long long>(i + 1));
            QCOMPARE(run.presenter.shown, last && shown ? 1 : 0);
            QCOMPARE(run.prompt.isPromptShown(), last && shown);
        }
    }

    void significantEventsAloneCanPrompt()
    {
        const QString file = freshFile();
        Run(file, 0).prompt.appLaunched(true);
        Run run(file, 1);
        // Day 1 has no appLaunched call, so the use count stays at 1, below its limit of 2. The
        // second event reaches the event limit and prompts by itself.
        run.prompt.userDidSignificantEvent(true);
        QCOMPARE(run.presenter.shown, 0);
        run.prompt.userDidSignificantEvent(true);
        QCOMPARE(run.presenter.shown, 1);
        QCOMPARE(run.store.integerForKey(RatingPrompt::kUseCountKey), 1LL);
        QCOMPARE(run.store.integerForKey(RatingPrompt::kSignificantEventCountKey), 2LL);
    }

    void oneShownPromptAtATime()
    {
        const QString file = freshFile();
        Run(file, 0).prompt.appLaunched(true);
        Run run(file, 1);
        run.prompt.appLaunched(true);
        // This launch meets the conditions as well, with three uses, but the prompt from the call
        // before is still open and must not be shown twice.
        run.prompt.appLaunched(true);
        QCOMPARE(run.presenter.shown, 1);
        run.prompt.remindLater();
        QVERIFY(!run.prompt.isPromptShown());
    }

    // The user's answer decides the launches that follow.
    void answers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<double>("nextLaunchDay");
        QTest::addColumn<bool>("shownAgain");
        QTest::newRow("rate") << "rate" << 30.0 << false;
        QTest::newRow("no thanks") << "decline" << 30.0 << false;
        // The reminder is asked for on day 1 and the wait is 2.0 days. Day 2 is thus too early,
        // and day 3 in the next row is the first that prompts again.
        QTest::newRow("remind me later, a day on") << "remind" << 2.0 << false;
        QTest::newRow("remind me later, two days on") << "remind" << 3.0 << true;
    }
    void answers()
    {
        QFETCH(QString, answer);
        QFETCH(double, nextLaunchDay);
        QFETCH(bool, shownAgain);
        const QString file = freshFile();
        // Records the first use on day 0, so that the launch on day 1 is due and there is a prompt
        // to answer.
        Run(file, 0).prompt.appLaunched(true);
        {
            Run run(file, 1);
            run.prompt.appLaunched(true);
            QCOMPARE(run.presenter.shown, 1);
            if (answer == QLatin1String("rate"))
                run.prompt.rateApp();
            else if (answer == QLatin1String("decline"))
                run.prompt.declineToRate();
            else
                run.prompt.remindLater();
            // Only "rate" opens the app's page, with the app id filled in.
            const QList<QUrl> expected = answer == QLatin1String("rate")
                ? QList<QUrl> { QUrl(QStringLiteral("https://mistlens.example/app/id%2042")) }
                : QList<QUrl> {};
            QCOMPARE(run.pages.opened, expected);
        }
        Run next(file, nextLaunchDay);
        next.prompt.appLaunched(true);
        QCOMPARE(next.presenter.shown, shownAgain ? 1 : 0);
    }

    void aNewVersionCountsAfresh()
    {
        const QString file = freshFile();
        Run(file, 0).prompt.appLaunched(true);
        {
            Run run(file, 1);
            run.prompt.appLaunched(true);
            run.prompt.declineToRate();
        }
        // Version text that looks like a number must survive the store, or every launch
        // would count as a new version.
        Run update(file, 10, QStringLiteral("2.0"));
        update.prompt.appLaunched(true);
        QCOMPARE(update.store.integerForKey(RatingPrompt::kUseCountKey), 1LL);
        QCOMPARE(update.presenter.shown, 0);
        // Day 11 is one day after the first launch of 2.0 and its second use, so both limits are
        // met again, counted from day 10.
        Run next(file, 11, QStringLiteral("2.0"));
        next.prompt.appLaunched(true);
        QCOMPARE(next.store.integerForKey(RatingPrompt::kUseCountKey), 2LL);
        QCOMPARE(next.presenter.shown, 1); // declining the old version does not carry over
    }

    void debugPromptsAtOnce()
    {
        Run run(freshFile(), 0);
        // Overrides the false set by Run's constructor. This is a first launch on day 0, so
        // neither the waiting time nor the use count would allow a prompt.
        run.prompt.setDebug(true);
        run.prompt.appLaunched(true);
        QCOMPARE(run.presenter.shown, 1);
    }

    void anAppPageThatIsNotHttpsIsNotOpened()
    {
        const QString file = freshFile();
        platform_qt::QSettingsPreferences store(file);
        platform_qt::RecordingRatingPresenter presenter;
        platform_qt::RecordingWebPageOpener pages;
        // Built by hand because Run always uses an https address. No clock or limits are needed,
        // since rateApp() is called directly.
        RatingPrompt prompt(store, presenter, pages,
            QUrl(QStringLiteral("http://mistlens.example/app")), QStringLiteral("1.0"));
        int logged = 0;
        platform::ScopedLogSink sink([&logged](platform::LogTag, std::string_view) { ++logged; });
        prompt.rateApp();
        QVERIFY(pages.opened.isEmpty());
        QCOMPARE(logged, 1);
        // The answer is stored even though no page was opened, so the user counts as having rated
        // this version.
        QVERIFY(store.boolForKey(RatingPrompt::kRatedCurrentVersionKey));
    }
};

QTEST_GUILESS_MAIN(tst_RatingPrompt)
#include "tst_RatingPrompt.moc"
