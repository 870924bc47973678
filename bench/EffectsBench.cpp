// One whole-picture render of each effect, as a slider move asks for it, on a 1024×768 photo.
#include "engine/EditorManager.h"
#include "engine/EffectCatalog.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/Fixtures.h"

#include <benchmark/benchmark.h>

namespace {

// The slider's ends, its starting value, one middle value, and 2: the smallest cells.
constexpr float kIntensities[] = {0, 2, 5, 25, 50};

void renderEffect(benchmark::State& state, std::string_view effect, float intensity)
{
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager session({preferences, notifications, dispatcher});
    const engine::Picture photo = test::photo1024x768();
    session.setImageWithImage(photo);
    session.setFilterWithFtlName(std::string(effect));
    preferences.setFloat(intensity, platform::keys::kBlurIntensity);
    for (auto _ : state) {
        engine::Picture out = session.blurImageWithImage(photo);
        benchmark::DoNotOptimize(out);
    }
}

const bool registered = [] {
    const auto& registry = engine::filters::FilterRegistry::builtIn();
    for (std::string_view effect : engine::kEffectNames) {
        if (!registry.definition(effect))
            continue;
        for (float x : kIntensities)
            benchmark::RegisterBenchmark(
                (std::string(effect) + "/x" + std::to_string(static_cast<int>(x))).c_str(),
                [effect, x](benchmark::State& s) { renderEffect(s, effect, x); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
