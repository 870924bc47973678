#pragma once

#include <cstdio>
#include <cstdlib>

/// Stops the run when an input breaks a property every input must keep: the fuzzer then keeps the
/// input as a crash, and a replay of it fails.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);           \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
