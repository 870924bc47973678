// The automatic blur's costs on a 1024×768 photo: the model (loading, which every request does,
// and the forward pass), one whole segmentation request, and one re-render with the kept mask
// as a slider move asks for it (render + blend + JPEG).
#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/EffectCatalog.h"
#include "engine/coreml/DeepLabV3.h"
#include "engine/coreml/SegmentationRequest.h"
#include "platform/PreferenceKeys.h"
#include "support/Fixtures.h"
#include "support/Segmentation.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

namespace {

using engine::coreml::DeepLabV3;

std::optional<DeepLabV3> loadModel(benchmark::State& state)
{
    if (!test::modelIsPresent()) {
        state.SkipWithError("the segmentation model is missing: run ./test, or "
                            "tools/model/fetch_model.sh resources/model/DeepLabV3.onnx");
        return std::nullopt;
    }
    auto model = DeepLabV3::load(test::modelPath());
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return std::nullopt;
    }
    return std::move(model).value();
}

void ModelLoad(benchmark::State& state)
{
    if (!loadModel(state))
        return;
    for (auto _ : state) {
        auto model = DeepLabV3::load(test::modelPath());
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(ModelLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void ModelForwardPass(benchmark::State& state)
{
    auto model = loadModel(state);
    if (!model)
        return;
    const cv::Mat input
        = engine::coreml::ImageRequestHandler::modelInput(test::photo1024x768().pixels(),
            model->inputSize(), engine::coreml::ImageCropAndScaleOption::scaleFill);
    const engine::coreml::DeepLabV3Input features(input);
    for (auto _ : state) {
        auto output = model->prediction(features);
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(ModelForwardPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scale-fill of the photo to the model's input, the forward pass, and the output array.
void SegmentationRequest1024x768(benchmark::State& state)
{
    auto model = loadModel(state);
    if (!model)
        return;
    engine::coreml::SegmentationRequest request(std::move(*model), nullptr);
    request.setImageCropAndScaleOption(engine::coreml::ImageCropAndScaleOption::scaleFill);
    const engine::coreml::ImageRequestHandler handler(test::photo1024x768().pixels());
    for (auto _ : state) {
        const std::string error = handler.performRequests(request);
        benchmark::DoNotOptimize(error);
    }
}
BENCHMARK(SegmentationRequest1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

// One `blurWithImage_` with the photo's own mask from the model, at the slider's starting value.
void BlurWithImage1024x768(benchmark::State& state, std::string_view effect)
{
    if (!loadModel(state))
        return;
    test::SessionHarness h;
    h.preferences.setFloat(5, platform::keys::kBlurIntensity);
    h.session.setFilterWithFtlName(std::string(effect));
    const engine::Picture photo = test::photo1024x768();
    h.session.setImageWithImage(photo);
    h.session.DoImageBlurWithImage(photo);
    h.dispatcher.drainAll();
    if (h.posted.size() != 1) {
        state.SkipWithError("the automatic blur posted no composite");
        return;
    }
    for (auto _ : state)
        h.session.blurWithImage_(photo);
    if (h.posted.size() != 1 + static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a re-render posted nothing");
}

// The blend and the JPEG alone: a re-render's cost beyond the effect.
void BlendAndEncode1024x768(benchmark::State& state)
{
    const engine::Picture photo = test::photo1024x768();
    cv::Mat half(photo.pixelSize(), CV_8UC4, cv::Scalar(0, 0, 0, 255));
    half.colRange(0, half.cols / 2).setTo(cv::Scalar::all(255));
    const engine::Picture mask(half);
    cv::Mat blurred;
    cv::GaussianBlur(photo.pixels(), blurred, cv::Size(), 5);
    const engine::Picture background(blurred);
    platform::NotificationCenter center;
    for (auto _ : state) {
        const bool posted = engine::blendWithMask(photo, mask, background, center);
        benchmark::DoNotOptimize(posted);
    }
}
BENCHMARK(BlendAndEncode1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool registered = [] {
    // The default effect, and one of each family when they are built.
    for (std::string_view effect : {"CIGaussianBlur", "CIPixellate", "CICMYKHalftone"})
        if (engine::filters::FilterRegistry::builtIn().definition(effect))
            benchmark::RegisterBenchmark(("BlurWithImage1024x768/" + std::string(effect)).c_str(),
                [effect](benchmark::State& s) { BlurWithImage1024x768(s, effect); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    return true;
}();

} // namespace

BENCHMARK_MAIN();
