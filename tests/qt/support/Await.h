#pragma once

#include <QtTest>

namespace test {

/// The longest a test waits for a state the event loop brings about: a deferred call, an
/// animation's end, an answer from a server on this machine. A ceiling for a slow or loaded
/// machine, never a pace: each wait ends as soon as the state is reached.
inline constexpr int kAwaitMs = 20000;

} // namespace test

/// QTRY_VERIFY and QTRY_COMPARE with that ceiling.
#define AWAIT_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, test::kAwaitMs)
#define AWAIT_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, test::kAwaitMs)
