// One whole-picture render of each effect, as a slider move asks for it, on a 1024×768 photo.
#include "bench/EffectBenchmarks.h"
#include "engine/EditorManager.h"
#include "engine/filters/LinearLight.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/Fixtures.h"

#include <benchmark/benchmark.h>

namespace {

// The slider's ends, its starting value, one middle value, and 2: the smallest cells.
constexpr float kIntensities[]
    = { engine::kIntensity.minimum, 2, engine::kIntensity.initial, 25, engine::kIntensity.maximum };

void renderEffect(benchmark::State& state, std::string_view effect, float intensity)
{
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager session({ preferences, notifications, dispatcher });
    const engine::Picture photo = test::photo1024x768();
    session.setImageWithImage(photo);
    session.setFilterWithFtlName(std::string(effect));
    preferences.setFloat(intensity, platform::keys::kBlurIntensity);
    for (auto _ : state) {
        engine::Picture out = session.blurImageWithImage(photo);
        benchmark::DoNotOptimize(out);
    }
}

const bool registered = bench::registerForEveryEffect(kIntensities, &renderEffect);

// What every render that averages pixels ends with: its linear-light picture as bytes.
void encodePicture(benchmark::State& state)
{
    const cv::Mat linear = engine::filters::decodeToLinear(test::photo1024x768().pixels());
    for (auto _ : state) {
        cv::Mat bytes = engine::filters::encodeFromLinear(linear);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(encodePicture)->Name("EncodeFromLinear")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
