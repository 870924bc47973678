#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class LogTag { Engine, Model, Platform, Ui, Cli };

/// Free-form log lines. By default they go to standard error as "[tag] text"; a test may install
/// a sink to capture them. Safe from any thread.
void log(LogTag tag, std::string_view text);

using LogSink = std::function<void(LogTag, std::string_view)>;
/// Installs `sink` (an empty function restores standard error) and returns the previous one.
LogSink setLogSink(LogSink sink);
std::string_view tagName(LogTag tag);

/// Sends the log to `sink` for as long as it lives.
class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink sink)
        : previous_(setLogSink(std::move(sink)))
    {
    }
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;
    ~ScopedLogSink() { setLogSink(std::move(previous_)); }

private:
    LogSink previous_;
};

} // namespace platform
