// The automatic blur's costs on a 1024×768 photo: the model (loading, which every request does,
// and the forward pass), one whole segmentation request, the completion that turns the model's
// array into the picture's mask, the blend with its JPEG, the whole automatic blur up to its
// first "GetBlurredIimage", and one re-render with the kept mask as a slider move asks for it
// (render + blend + JPEG, and the decoding the editor does), for every effect there is, with clean
// edges and without.
#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "engine/coreml/DeepLabV3.h"
#include "engine/coreml/SegmentationRequest.h"
#include "platform/PreferenceKeys.h"
#include "support/Fixtures.h"
#include "support/Segmentation.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <any>
#include <chrono>

namespace {

using engine::coreml::DeepLabV3;

// The slider's starting value.
constexpr float kIntensity = engine::kIntensity.initial;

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

// Two forward passes at once, as two inputs of a batch make them: through one network, whose
// copies take turns (0), or through a network each (1); with OpenCV's own threads as they are
// (0), or one per caller (1). Each iteration is one pass of one caller: the figure to compare
// is the rate of passes, items_per_second.
void ModelForwardPassTwoAtOnce(benchmark::State& state)
{
    static std::optional<DeepLabV3> shared;
    const bool ownNetwork = state.range(0) == 1;
    if (state.thread_index() == 0) {
        shared = loadModel(state);
        cv::setNumThreads(state.range(1) == 1 ? 1 : -1);
    }
    std::optional<DeepLabV3> own = ownNetwork ? loadModel(state) : std::nullopt;
    cv::Mat input;
    for (auto _ : state) {
        if (!shared)
            break;
        DeepLabV3& model = ownNetwork ? *own : *shared;
        if (input.empty())
            input = engine::coreml::ImageRequestHandler::modelInput(test::photo1024x768().pixels(),
                model.inputSize(), engine::coreml::ImageCropAndScaleOption::scaleFill);
        auto output = model.prediction(engine::coreml::DeepLabV3Input(input));
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        cv::setNumThreads(-1);
}
BENCHMARK(ModelForwardPassTwoAtOnce)
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Threads(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
        const auto performed = handler.performRequests(request);
        benchmark::DoNotOptimize(performed);
    }
}
BENCHMARK(SegmentationRequest1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

// The completion of a request for an action other than blur: the model's array becomes a mask,
// which is resized to the session picture and kept; no composite.
void VisionRequestDidFinish1024x768(benchmark::State& state)
{
    auto model = loadModel(state);
    if (!model)
        return;
    engine::coreml::SegmentationRequest request(std::move(*model), nullptr);
    request.setImageCropAndScaleOption(engine::coreml::ImageCropAndScaleOption::scaleFill);
    const engine::Picture photo = test::photo1024x768();
    const auto performed
        = engine::coreml::ImageRequestHandler(photo.pixels()).performRequests(request);
    if (!performed) {
        state.SkipWithError(performed.error().c_str());
        return;
    }
    test::SessionHarness h;
    h.session.setImageWithImage(photo);
    h.session.performAction(photo, engine::BackgroundActionType::none);
    h.dispatcher.drainAll();
    for (auto _ : state)
        h.session.visionRequestDidFinish(request.results());
    if (!h.session.maskImage() || !h.posted.empty())
        state.SkipWithError("the completion made no mask, or composited");
}
BENCHMARK(VisionRequestDidFinish1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

// A session holding the photo, its mask from the model and the effect, as after the first
// automatic blur, with clean edges as given; false (and the benchmark skipped) when that failed.
bool maskedSession(benchmark::State& state, test::SessionHarness& h, std::string_view effect,
    bool cleanEdges = true)
{
    if (!loadModel(state))
        return false;
    h.preferences.setBool(cleanEdges, platform::keys::kCleanEdges);
    h.preferences.setFloat(kIntensity, platform::keys::kBlurIntensity);
    h.session.setFilterWithFtlName(std::string(effect));
    const engine::Picture photo = test::photo1024x768();
    h.session.setImageWithImage(photo);
    h.session.DoImageBlurWithImage(photo);
    h.dispatcher.drainAll();
    if (h.posted.size() != 1 || !h.session.maskImage()) {
        state.SkipWithError("the automatic blur posted no composite");
        return false;
    }
    return true;
}

// The blend alone, with the photo's own mask: a re-render's cost beyond the effect; and the
// JPEG a Done or a save asks of the result later.
void BlendAndEncode1024x768(benchmark::State& state, bool encode)
{
    test::SessionHarness h;
    if (!maskedSession(state, h, engine::kDefaultEffectName))
        return;
    const engine::Picture& photo = *h.session.inputImage();
    const engine::Picture background = h.session.blurImageWithImage(photo);
    platform::NotificationCenter center;
    std::size_t bytes = 0;
    const platform::ScopedObserver observer(
        center, engine::kGetBlurredImageNotification, [&](const platform::Notification& n) {
            if (encode)
                bytes += std::any_cast<const engine::FinalImage&>(
                    n.userInfo.at(std::string(engine::kFinalImageKey)))
                             .jpegBytes()
                             .size();
        });
    for (auto _ : state) {
        const bool posted = static_cast<bool>(
            engine::blendWithMask(photo, *h.session.maskImage(), background, center));
        benchmark::DoNotOptimize(posted);
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK_CAPTURE(BlendAndEncode1024x768, blend, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BlendAndEncode1024x768, blend_and_jpeg, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// `DoImageBlurWithImage` to the first "GetBlurredIimage" (`Shown`), or to the end of the request
// (`Settled`: the detector's look for another subject too, and its composite when it finds one), as
// the program runs it: the models run on worker threads, the completions, render and blend on this
// one. In the photo the detector finds nothing and keeps the first subject; in the cat photo it
// finds the cat and composites again.
constexpr std::chrono::seconds kWait(30);

void AutomaticBlur(benchmark::State& state, const std::string& fixture, bool settled)
{
    if (!loadModel(state))
        return;
    const auto loaded = engine::loadPicture(test::fixturePath(fixture));
    if (!loaded) {
        state.SkipWithError(loaded.error().c_str());
        return;
    }
    const engine::Picture photo = engine::workingPicture(loaded.value());
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::RunLoopDispatcher dispatcher;
    engine::EditorManager session({ preferences, notifications, dispatcher });
    preferences.setFloat(kIntensity, platform::keys::kBlurIntensity);
    std::size_t posted = 0;
    const platform::ScopedObserver observer(notifications, engine::kGetBlurredImageNotification,
        [&](const platform::Notification&) { ++posted; });
    const auto idle = [&] { return session.segmentationsInFlight() == 0; };
    for (auto _ : state) {
        const std::size_t before = posted;
        session.setImageWithImage(photo);
        session.DoImageBlurWithImage(photo);
        const auto shown = [&] { return posted > before; };
        if (!dispatcher.runUntil(settled ? std::function<bool()>(idle) : shown, kWait)
            || posted == before) {
            state.SkipWithError("the automatic blur posted no composite");
            return;
        }
        state.PauseTiming(); // the next request starts with nothing left of this one
        (void)dispatcher.runUntil(idle, kWait);
        state.ResumeTiming();
    }
}

const bool automaticBlurRegistered = [] {
    for (const auto& [name, fixture] : { std::pair { "photo", "photo_1024x768.jpg" },
             std::pair { "cat", "segmentation/coco_000000000599.jpg" } })
        for (const bool settled : { false, true })
            benchmark::RegisterBenchmark(
                (std::string("AutomaticBlur/") + name + (settled ? "/Settled" : "/Shown")).c_str(),
                [fixture = std::string(fixture), settled](
                    benchmark::State& s) { AutomaticBlur(s, fixture, settled); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    return true;
}();

// One `blurWithImage_` with the photo's own mask from the model, at the slider's starting
// value, and the composite taken as the editor takes it on receipt (no JPEG round trip); with
// clean edges (the background rendered from its own pixels) and without.
void BlurWithImage1024x768(benchmark::State& state, std::string_view effect, bool cleanEdges)
{
    test::SessionHarness h;
    if (!maskedSession(state, h, effect, cleanEdges))
        return;
    const engine::Picture photo = *h.session.inputImage();
    std::size_t shown = 0;
    const platform::ScopedObserver editor(h.notifications, engine::kGetBlurredImageNotification,
        [&shown](const platform::Notification& n) {
            const auto& final = std::any_cast<const engine::FinalImage&>(
                n.userInfo.at(std::string(engine::kFinalImageKey)));
            benchmark::DoNotOptimize(final.picture().pixels().data);
            shown += final.picture().empty() ? 0 : 1;
        });
    for (auto _ : state) {
        h.session.blurWithImage_(photo);
        h.posted.clear(); // the harness keeps a copy of each; only the editor's decoding counts
    }
    if (shown != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a re-render posted nothing, or a picture that does not decode");
}

const bool registered = [] {
    for (std::string_view effect : engine::effectNames())
        for (const bool clean : { false, true })
            if (engine::filters::FilterRegistry::builtIn().definition(effect))
                benchmark::RegisterBenchmark(("BlurWithImage1024x768/" + std::string(effect)
                                                 + (clean ? "/clean_edges" : "/whole_picture"))
                                                 .c_str(),
                    [effect, clean](
                        benchmark::State& s) { BlurWithImage1024x768(s, effect, clean); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
    return true;
}();

} // namespace

BENCHMARK_MAIN();
