#pragma once

#include "platform/Log.h"

#include <exception>
#include <string>
#include <string_view>

namespace engine::detail {

/// Runs `fn`; if it throws (OpenCV reports failures by exception), logs one line tagged with
/// `where` and returns `fallback()` instead. Engine operations never throw to their callers.
template <class Fn, class Fallback>
auto guarded(std::string_view where, Fn&& fn, Fallback&& fallback) -> decltype(fn())
{
    try {
        return fn();
    } catch (const std::exception& e) {
        platform::log(platform::LogTag::Engine, std::string(where) + ": " + e.what());
        return fallback();
    }
}

} // namespace engine::detail

/// A caller's precondition: logs and returns `value` when it does not hold.
#define ENGINE_EXPECT_OR_RETURN(cond, value)                                                       \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            ::platform::log(::platform::LogTag::Engine,                                            \
                std::string("precondition failed: " #cond " (") + __FILE__ + ":"                   \
                    + std::to_string(__LINE__) + ")");                                             \
            return value;                                                                          \
        }                                                                                          \
    } while (false)
