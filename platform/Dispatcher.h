#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

/// The main queue and the global concurrent queue. Jobs sent to the main queue run one at a
/// time, in order, on the main thread; jobs sent to the global queue run on some other thread.
/// Both calls may be made from any thread and return at once.
class Dispatcher {
public:
    using Job = std::function<void()>;
    virtual ~Dispatcher() = default;
    virtual void asyncMain(Job job) = 0;
    virtual void asyncGlobal(Job job) = 0;
};

/// A dispatcher for tests: nothing runs until the test says so, so the order of completions is
/// the test's choice.
class ManualDispatcher final : public Dispatcher {
public:
    void asyncMain(Job job) override;
    void asyncGlobal(Job job) override;

    std::size_t pendingMain() const;
    std::size_t pendingGlobal() const;
    /// Runs global job `index` (0 = the oldest waiting) on the calling thread.
    void runGlobal(std::size_t index = 0);
    /// Runs the main jobs waiting now and those they add, in order.
    void drainMain();
    /// Runs everything, global jobs oldest first, until both queues are empty.
    void drainAll();

private:
    mutable std::mutex mutex_;
    std::deque<Job> main_;
    std::deque<Job> global_;
};

/// The command-line tool's dispatcher: the main queue is served by whoever calls
/// `runUntil`, global jobs run on `workers` threads of its own; with none, `runUntil` runs them
/// too, once the main queue is empty, so that everything runs on the one thread.
class RunLoopDispatcher final : public Dispatcher {
public:
    explicit RunLoopDispatcher(unsigned workers = 2);
    ~RunLoopDispatcher() override;
    RunLoopDispatcher(const RunLoopDispatcher&) = delete;
    RunLoopDispatcher& operator=(const RunLoopDispatcher&) = delete;

    void asyncMain(Job job) override;
    void asyncGlobal(Job job) override;

    /// Serves the main queue on the calling thread until `done()` is true after a job, or the
    /// timeout passes. Returns `done()`.
    [[nodiscard]] bool runUntil(
        const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    void workerLoop();

    std::mutex mutex_;
    std::condition_variable mainReady_;
    std::condition_variable globalReady_;
    std::deque<Job> main_;
    std::deque<Job> global_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace platform
