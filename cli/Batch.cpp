/*
 * Worker threads claim input indexes from a shared counter and store each outcome in that input's
 * slot, while the calling thread waits on the slots in order and reports them; one mutex guards
 * counter and slots.
 */
#include "cli/Batch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace cli {

unsigned defaultJobs()
{
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1U, std::thread::hardware_concurrency());
}

void runBatch(std::size_t count, unsigned jobs, const std::function<Outcome(std::size_t)>& process,
    const std::function<void(const Outcome&)>& report)
{
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::optional<Outcome>> outcomes(count);
    std::size_t next = 0; // the next input a thread takes
    const auto work = [&] {
        for (;;) {
            std::size_t input = 0;
            {
                const std::lock_guard lock(mutex);
                if (next == count)
                    return;
                input = next++;
            }
            Outcome outcome = process(input);
            {
                const std::lock_guard lock(mutex);
                outcomes[input] = std::move(outcome);
            }
            done.notify_one();
        }
    };
    // Declared after the state the threads use, so they are joined before it is destroyed, even if
    // report throws.
    std::vector<std::jthread> threads;
    // 8 jobs for 3 inputs start 3 threads; 0 jobs start one.
    const std::size_t threadCount = std::min<std::size_t>(std::max(1U, jobs), count);
    for (std::size_t i = 0; i < threadCount; ++i)
        threads.emplace_back(work);

    for (std::size_t reported = 0; reported < count; ++reported) {
        Outcome outcome;
        {
            std::unique_lock lock(mutex);
            done.wait(lock, [&] { return outcomes[reported].has_value(); });
            outcome = std::move(*outcomes[reported]);
            outcomes[reported].reset();
        }
        report(outcome);
    }
}

} // namespace cli
