// The brush canvas on the two display sizes it meets most: one painted segment (a move event of a
// stroke under way), one flatten (a tool change) and one undo with its redo, on a phone's 390×520
// canvas and a tablet's 834×1112 one. A 3:4 portrait photo fills both widths. Then the replay of
// a phone session's strokes on the mask of a 12-megapixel photo.
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "engine/ImageNormalization.h"
#include "masking/ManualBlurCanvas.h"
#include "masking/StrokeReplay.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/Fixtures.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct Screen {
    const char* name;
    engine::SizeF size; // points
};

constexpr Screen kScreens[]
    = { { "Phone390x520", { 390, 844 } }, { "Tablet834x1112", { 834, 1194 } } };

struct Setup {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager session { { preferences, notifications, dispatcher } };
    std::unique_ptr<masking::ManualBlurCanvas> canvas;

    explicit Setup(engine::SizeF screen)
    {
        cv::Mat portrait;
        cv::rotate(test::photo1024x768().pixels(), portrait, cv::ROTATE_90_CLOCKWISE);
        const engine::Picture photo(portrait);
        session.setImageWithImage(photo);
        preferences.setFloat(engine::kIntensity.initial, platform::keys::kBlurIntensity);
        const engine::Picture autoBlurred = session.blurImageWithImage(photo);
        canvas = std::make_unique<masking::ManualBlurCanvas>(
            session, preferences, autoBlurred, photo, screen);
        canvas->takeSnapshot(); // the top picture at canvas size, as after the first tool change
    }
};

// A finger wandering across the picture, about 8 points per event.
masking::PointF wander(int i, cv::Size canvas)
{
    const double span = canvas.width - 100.0;
    const double x = 50 + std::fmod(i * 8.0, span);
    const double y = canvas.height * 0.5 + 60 * std::sin(i * 0.2);
    return { x, y };
}

void paintSegment(benchmark::State& state, Screen screen)
{
    Setup s(screen.size);
    masking::ManualBlurCanvas& canvas = *s.canvas;
    const cv::Size size = canvas.canvasSize();
    int i = 0;
    canvas.strokeBegin(wander(i, size), wander(i, size));
    for (; i < 3; ++i) // the first three moves paint nothing
        canvas.strokeMove(wander(i + 1, size), wander(i, size));
    for (auto _ : state) {
        canvas.strokeMove(wander(i + 1, size), wander(i, size));
        ++i;
        benchmark::DoNotOptimize(canvas.effectiveImage().pixels().data);
    }
    state.counters["width"] = size.width;
    state.counters["height"] = size.height;
}

void flatten(benchmark::State& state, Screen screen)
{
    Setup s(screen.size);
    masking::ManualBlurCanvas& canvas = *s.canvas;
    for (auto _ : state) {
        const engine::Picture& flat = canvas.takeSnapshot();
        benchmark::DoNotOptimize(flat.pixels().data);
    }
}

// A touch along the wandering path from event `first` on, lifted after `events` moves.
void paintStroke(masking::ManualBlurCanvas& canvas, int first, int events)
{
    const cv::Size size = canvas.canvasSize();
    canvas.strokeBegin(wander(first, size), wander(first, size));
    for (int i = first; i < first + events; ++i)
        canvas.strokeMove(wander(i + 1, size), wander(i, size));
    canvas.strokeEnd(wander(first + events, size), wander(first + events, size));
}

// Taking back a stroke of about 40 segments and putting it back.
void undoAndRedo(benchmark::State& state, Screen screen)
{
    Setup s(screen.size);
    paintStroke(*s.canvas, 0, 40);
    for (auto _ : state) {
        s.canvas->undo();
        s.canvas->redo();
        benchmark::DoNotOptimize(s.canvas->topPicture().pixels().data);
    }
}

// Twenty strokes of 40 segments each, painted on the phone's canvas, replayed on the mask of the
// 3024×4032 photo the 768×1024 working picture was made from.
void replayOnTwelveMegapixels(benchmark::State& state)
{
    Setup s(kScreens[0].size);
    masking::ManualBlurCanvas& canvas = *s.canvas;
    for (int k = 0; k < 20; ++k) {
        // Five Blur strokes, five Unblur ones, and again.
        canvas.takeSnapshot();
        if (k % 10 < 5)
            canvas.selectBlur();
        else
            canvas.selectUnblur();
        paintStroke(canvas, k * 37, 40);
    }
    const std::vector<masking::BrushStroke> steps = canvas.strokes();
    const cv::Size working = canvas.originalImage().pixelSize();
    const cv::Mat automatic(4032, 3024, CV_8UC1, cv::Scalar(255));
    for (auto _ : state) {
        const cv::Mat mask = masking::replayStrokes(
            automatic, steps, 3024.0 / working.width, 4032.0 / working.height);
        benchmark::DoNotOptimize(mask.data);
    }
    state.counters["strokes"] = double(steps.size());
}

const bool registered = [] {
    for (const Screen& screen : kScreens) {
        benchmark::RegisterBenchmark((std::string("PaintSegment/") + screen.name).c_str(),
            [screen](benchmark::State& st) { paintSegment(st, screen); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Flatten/") + screen.name).c_str(),
            [screen](benchmark::State& st) { flatten(st, screen); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("UndoAndRedo/") + screen.name).c_str(),
            [screen](benchmark::State& st) { undoAndRedo(st, screen); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("Replay/20Strokes3024x4032", replayOnTwelveMegapixels)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

} // namespace

BENCHMARK_MAIN();
