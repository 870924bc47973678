/*
 * Checks the dispatcher's two queues: asyncMain, whose jobs run later on the application's thread
 * in the order sent, and asyncGlobal, whose jobs run on a thread pool. Jobs record what they saw
 * in local variables captured by reference, and the test waits for those records before it
 * compares them. Both queues must also outlive a job that throws.
 */
#include "platform/Log.h"
#include "platform/qt/QtDispatcher.h"
#include "support/Await.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>

using platform_qt::QtDispatcher;

namespace {

// The application's thread. The test runs without a GUI: the application is a plain
// QCoreApplication, never to be taken for a QApplication.
QThread* mainThread()
{
    return QCoreApplication::instance()->thread();
}

} // namespace

class tst_QtDispatcher : public QObject {
    Q_OBJECT

private slots:
    void mainJobsRunLaterOnTheMainThreadInOrder()
    {
        QtDispatcher dispatcher;
        std::mutex mutex;
        QList<int> order;
        // Atomic, like the lock around `order`, because a job that ran on the wrong thread would
        // otherwise race with the test while it reports just that.
        std::atomic<int> offMainThread = 0;
        const auto job = [&](int n) {
            return [&, n] {
                if (QThread::currentThread() != mainThread())
                    ++offMainThread;
                std::lock_guard lock(mutex);
                order.append(n);
            };
        };
        dispatcher.asyncMain(job(0));
        dispatcher.asyncMain(job(1));
        QVERIFY(order.isEmpty()); // never inside the call
        // Sent from another thread, after the two above.
        std::thread([&] {
            // The main thread is blocked in join() meanwhile, so asyncMain must queue the job and
            // return without waiting for it to run.
            dispatcher.asyncMain(job(2));
            dispatcher.asyncMain(job(3));
        }).join();
        AWAIT_COMPARE(order.size(), 4);
        QCOMPARE(order, (QList<int> { 0, 1, 2, 3 }));
        QCOMPARE(offMainThread.load(), 0);
    }

    void globalJobsRunConcurrentlyOffTheMainThreadAndHopBack()
    {
        // Each job waits for the other: they can only finish when they run side by side. The
        // pool comes after what its jobs use: it waits for them before that goes.
        std::binary_semaphore firstStarted(0), secondStarted(0);
        std::atomic<int> onMainThread = 0;
        std::atomic<bool> timedOut = false;
        QList<QThread*> completionThreads;
        QThreadPool pool;
        // Two threads are the least that works here: with one, the first job would wait for a job
        // that cannot start until it ends.
        pool.setMaxThreadCount(2);
        QtDispatcher dispatcher(&pool);
        const auto job = [&](std::binary_semaphore& mine, std::binary_semaphore& other) {
            return [&] {
                if (QThread::currentThread() == mainThread())
                    ++onMainThread;
                // Signals before it waits. The other way round, both jobs would wait for a signal
                // that neither has sent. The limit on the wait turns a failure into `timedOut`
                // instead of a hang.
                mine.release();
                if (!other.try_acquire_for(std::chrono::milliseconds(test::kAwaitMs)))
                    timedOut = true;
                dispatcher.asyncMain([&] { completionThreads.append(QThread::currentThread()); });
            };
        };
        dispatcher.asyncGlobal(job(firstStarted, secondStarted));
        dispatcher.asyncGlobal(job(secondStarted, firstStarted));
        AWAIT_COMPARE(completionThreads.size(), 2);
        QVERIFY(!timedOut);
        QCOMPARE(onMainThread.load(), 0);
        for (QThread* thread : std::as_const(completionThreads))
            QCOMPARE(thread, mainThread());
        QVERIFY(pool.waitForDone(test::kAwaitMs));
    }

    void aThrowingJobIsLoggedAndTheQueuesGoOn()
    {
        std::mutex mutex;
        QStringList lines;
        platform::ScopedLogSink sink([&](platform::LogTag, std::string_view text) {
            std::lock_guard lock(mutex);
            lines << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        });
        std::atomic<int> ran = 0;
        QThreadPool pool;
        QtDispatcher dispatcher(&pool);
        dispatcher.asyncMain([] { throw std::runtime_error("main failed"); });
        dispatcher.asyncMain([&] { ++ran; });
        dispatcher.asyncGlobal([] { throw 42; });
        dispatcher.asyncGlobal([&] { ++ran; });
        AWAIT_COMPARE(ran.load(), 2);
        // Both pool jobs may run at once, so the counting job can finish before the throwing one
        // has been logged. The lines are complete once the pool is idle.
        QVERIFY(pool.waitForDone(test::kAwaitMs));
        std::lock_guard lock(mutex);
        QCOMPARE(lines.size(), 2);
        // Looks the lines up by their text, since the two queues may log in either order.
        QVERIFY(lines.filter(QStringLiteral("main queue threw: main failed")).size() == 1);
        QVERIFY(
            lines.filter(QStringLiteral("global queue threw an unknown exception")).size() == 1);
    }
};

QTEST_GUILESS_MAIN(tst_QtDispatcher)
#include "tst_QtDispatcher.moc"
