#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace cli {

/// What one input of a batch left to say once it was done.
struct Outcome {
    std::vector<std::string> lines; // for standard error, in order
    bool failed = false;
};

/// How many inputs are processed at once when the user does not say: one per core.
unsigned defaultJobs();

/// Runs `process(i)` for every input i in [0, count), `jobs` at a time: each of at most `jobs`
/// threads takes the next input once it is done with one, so no more than `jobs` inputs are
/// ever in flight. `report` is called on the calling thread with each input's outcome in input
/// order, as soon as that input and every one before it are done. `process` must not throw.
void runBatch(std::size_t count, unsigned jobs, const std::function<Outcome(std::size_t)>& process,
    const std::function<void(const Outcome&)>& report);

} // namespace cli
