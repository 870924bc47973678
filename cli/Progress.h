#pragma once

#include <chrono>
#include <string>

namespace cli {

/// The progress line of a run over several inputs, drawn on standard error when that is a
/// terminal: a bar, the count, the rate and the time left, redrawn after each input. Elsewhere
/// (a pipe, a file, --quiet, a single input) it draws nothing, so logs get only the failures.
class Progress {
public:
    /// `total` inputs; `wanted` is false with --quiet.
    Progress(int total, bool wanted);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    /// Says one more input is done.
    void step();
    /// A line of its own (a failure) on standard error, with the progress line drawn again below.
    void say(const std::string& line);

private:
    void draw();
    void clear();

    int total_;
    int done_ = 0;
    bool drawing_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace cli
