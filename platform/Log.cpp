/*
 * Writes each log line to the installed sink or else to standard error, with one mutex guarding
 * both the choice and the output, so that lines from several threads do not mix.
 */
#include "platform/Log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace platform {
namespace {

    std::mutex& sinkMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    LogSink& currentSink()
    {
        static LogSink sink;
        return sink;
    }

} // namespace

std::string_view tagName(LogTag tag)
{
    switch (tag) {
    case LogTag::Engine:
        return "engine";
    case LogTag::Model:
        return "model";
    case LogTag::Platform:
        return "platform";
    case LogTag::Ui:
        return "ui";
    case LogTag::Cli:
        return "cli";
    }
    return "?";
}

void log(LogTag tag, std::string_view text)
{
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        // The sink runs with the mutex held, so it must not log or replace the sink itself.
        currentSink()(tag, text);
        return;
    }
    // A string view need not end in a zero byte, hence the explicit lengths.
    const std::string_view name = tagName(tag);
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(name.size()), name.data(),
        static_cast<int>(text.size()), text.data());
}

LogSink setLogSink(LogSink sink)
{
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace platform
