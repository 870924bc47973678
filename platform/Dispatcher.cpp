/*
 * Keeps main and global jobs in two mutex-guarded queues and runs each job with the lock released,
 * so a job may queue further jobs. One dispatcher runs jobs only when its caller asks. The other
 * has worker threads for global jobs and a loop, run by a caller, for main ones, with condition
 * variables to wake them.
 */
#include "platform/Dispatcher.h"

#include <stdexcept>

namespace platform {

void ManualDispatcher::asyncMain(Job job)
{
    std::lock_guard lock(mutex_);
    main_.push_back(std::move(job));
}

void ManualDispatcher::asyncGlobal(Job job)
{
    std::lock_guard lock(mutex_);
    global_.push_back(std::move(job));
}

std::size_t ManualDispatcher::pendingMain() const
{
    std::lock_guard lock(mutex_);
    return main_.size();
}

std::size_t ManualDispatcher::pendingGlobal() const
{
    std::lock_guard lock(mutex_);
    return global_.size();
}

void ManualDispatcher::runGlobal(std::size_t index)
{
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (index >= global_.size())
            throw std::out_of_range("ManualDispatcher::runGlobal: no such job");
        job = std::move(global_[index]);
        // The remaining jobs keep their order: taking index 1 of A, B, C leaves A, C, and index 1
        // is then C.
        global_.erase(global_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    job();
}

void ManualDispatcher::drainMain()
{
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (main_.empty())
                return;
            job = std::move(main_.front());
            main_.pop_front();
        }
        job();
    }
}

void ManualDispatcher::drainAll()
{
    for (;;) {
        // Main jobs are drained before each global one, so what a global job posts is handled
        // before the next begins.
        drainMain();
        if (pendingGlobal() == 0 && pendingMain() == 0)
            return;
        if (pendingGlobal() > 0)
            runGlobal(0);
    }
}

RunLoopDispatcher::RunLoopDispatcher(unsigned workers)
{
    for (unsigned i = 0; i < workers; ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

RunLoopDispatcher::~RunLoopDispatcher()
{
    {
        // Set under the lock: a worker between testing its condition and falling asleep would
        // otherwise miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    globalReady_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

void RunLoopDispatcher::asyncMain(Job job)
{
    {
        std::lock_guard lock(mutex_);
        main_.push_back(std::move(job));
    }
    mainReady_.notify_one();
}

void RunLoopDispatcher::asyncGlobal(Job job)
{
    {
        std::lock_guard lock(mutex_);
        global_.push_back(std::move(job));
    }
    globalReady_.notify_one();
    // Without workers, `runUntil` waits on this condition for global jobs as well.
    mainReady_.notify_one();
}

bool RunLoopDispatcher::runUntil(
    const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Without workers of its own the loop runs the global jobs too, after the main ones.
    const bool servesGlobal = workers_.empty();
    while (!done()) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [&] { return !main_.empty() || (servesGlobal && !global_.empty()); };
            if (!mainReady_.wait_until(lock, deadline, ready))
                return done();
            // With workers, the wait succeeds only when `main_` has a job, so `global_` is chosen
            // only when there are none.
            std::deque<Job>& queue = main_.empty() ? global_ : main_;
            job = std::move(queue.front());
            queue.pop_front();
        }
        job();
    }
    return true;
}

void RunLoopDispatcher::workerLoop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            globalReady_.wait(lock, [this] { return stopping_ || !global_.empty(); });
            // An empty queue here means stopping, so global jobs already queued still run before
            // the threads end.
            if (global_.empty())
                return;
            job = std::move(global_.front());
            global_.pop_front();
        }
        job();
    }
}

} // namespace platform
