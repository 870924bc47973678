#pragma once

#include "engine/EffectSpec.h"
#include "engine/filters/FilterService.h"

#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <string_view>

namespace bench {

/// Registers `run(state, effect, intensity)` once per effect the filter service has and per
/// intensity, as "EFFECT/xN" timed in milliseconds of real time. Returns true, for a static
/// initialiser.
template <class Run> bool registerForEveryEffect(std::span<const float> intensities, Run run)
{
    const auto& registry = engine::filters::FilterRegistry::builtIn();
    for (std::string_view effect : engine::effectNames()) {
        if (!registry.definition(effect))
            continue;
        for (float x : intensities)
            benchmark::RegisterBenchmark(
                (std::string(effect) + "/x" + std::to_string(static_cast<int>(x))).c_str(),
                [run, effect, x](benchmark::State& s) { run(s, effect, x); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    return true;
}

} // namespace bench
