// The working picture (upright, capped at 1024) of a 4032×3024 phone photo, for each
// orientation tag.
#include "engine/ImageNormalization.h"
#include "support/Fixtures.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

namespace {

const engine::Picture& phonePhoto()
{
    // The phone's full resolution, made from the fixture photo.
    static const engine::Picture photo = [] {
        cv::Mat big;
        cv::resize(
            test::photo1024x768().pixels(), big, cv::Size(4032, 3024), 0, 0, cv::INTER_LINEAR);
        return engine::Picture(big);
    }();
    return photo;
}

void normalize(benchmark::State& state)
{
    const auto orientation = static_cast<engine::Orientation>(state.range(0));
    const engine::Picture tagged(phonePhoto().pixels(), 1.0, orientation);
    for (auto _ : state) {
        engine::Picture out = engine::workingPicture(tagged);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel("orientation code " + std::to_string(engine::orientationCode(orientation)));
}

BENCHMARK(normalize)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
