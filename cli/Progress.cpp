/*
 * Keeps one line of standard error current by rewriting it in place: each draw rebuilds the text
 * from the count and elapsed time, and a message erases it, prints, then draws it again below.
 */
#include "cli/Progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace cli {
namespace {

    // The bar, the count, the rate and the time left after `done` of `total` inputs.
    std::string progressLine(int done, int total, std::chrono::duration<double> elapsed)
    {
        constexpr int width = 30;
        // Rounds down, so the bar fills only at the last input: 2 of 7 gives 60 / 7 = 8 marks.
        // `done` must not exceed `total`, or the dot count goes negative.
        const int filled = total > 0 ? width * done / total : width;
        std::string text = "[" + std::string(static_cast<std::size_t>(filled), '#')
            + std::string(static_cast<std::size_t>(width - filled), '.') + "] "
            + std::to_string(done) + "/" + std::to_string(total);
        // With nothing done the rate would be 0 and the time left a division by it.
        if (done == 0 || elapsed.count() <= 0)
            return text;
        const double rate = done / elapsed.count();
        const auto left = static_cast<long>(std::lround((total - done) / rate));
        char figures[64];
        std::snprintf(
            figures, sizeof figures, "  %.1f photos/s  %ld:%02ld left", rate, left / 60, left % 60);
        return text + figures;
    }

} // namespace

Progress::Progress(int total, bool wanted)
    : total_(total)
    , drawing_(wanted && total > 1 && ::isatty(STDERR_FILENO) == 1)
{
    draw();
}

Progress::~Progress()
{
    clear();
}

void Progress::step()
{
    ++done_;
    draw();
}

void Progress::say(const std::string& text)
{
    clear();
    std::fprintf(stderr, "%s\n", text.c_str());
    draw();
}

void Progress::draw()
{
    if (!drawing_)
        return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    // The erase after the text removes the tail of a longer earlier line.
    std::fprintf(stderr, "\r%s\033[K", progressLine(done_, total_, elapsed).c_str());
    std::fflush(stderr);
}

void Progress::clear()
{
    if (!drawing_)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

} // namespace cli
