// The auto-blur editor as the user drags its slider: from one slider value change to the
// preview painted on the screen, and to the full composite painted once the slider rests, for
// each effect, on a 1024×768 photo with the real session, after the first automatic blur has
// made the mask.
#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/qt/QtDispatcher.h"
#include "screens/AutoBlurViewController.h"
#include "screens/ZoomableImageView.h"
#include "support/Fixtures.h"
#include "ui/DeviceProfile.h"
#include "ui/Slider.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kSegmentationTimeoutMs = 60000;

/// One screen for every benchmark, its first result already in.
struct Screen {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform_qt::QtDispatcher dispatcher;
    engine::EditorManager session { { preferences, notifications, dispatcher } };
    screens::NoScreenSaverInhibitor screenSaver;
    std::unique_ptr<screens::AutoBlurViewController> screen;

    Screen()
    {
        const ui::DeviceProfile device = *ui::DeviceProfile::named(u"other");
        screen = std::make_unique<screens::AutoBlurViewController>(test::photo1024x768(),
            screens::AutoBlurServices { session, preferences, notifications, screenSaver }, device);
        screen->show();
        screen->autoBlurAction();
        QElapsedTimer waited;
        waited.start();
        while (!screen->segamentaionDone() && waited.elapsed() < kSegmentationTimeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!screen->segamentaionDone()) {
            std::fprintf(stderr, "no segmentation result: is the model there?\n");
            std::exit(1);
        }
    }
};

Screen& shared()
{
    static Screen* screen = new Screen; // lives until the process ends
    return *screen;
}

/// The slider moves one step, as while dragging, and the screen repaints the preview; with
/// `rest`, the slider then rests and the full composite is painted too.
void sliderToPicture(benchmark::State& state, int effect, bool rest)
{
    Screen& s = shared();
    s.screen->applyFilter(effect);
    ui::Slider* slider = s.screen->blurIntensitySlider();
    float value = 20;
    for (auto _ : state) {
        value = value == 20 ? 21 : 20;
        slider->setValue(value);
        emit slider->valueChanged(value);
        s.screen->autoBlurView()->repaint();
        if (rest) {
            s.screen->intensityRested();
            s.screen->autoBlurView()->repaint();
        }
    }
    s.screen->intensityRested();
}

/// The screen's own share: a result already encoded by the session, decoded and painted.
void resultToPicture(benchmark::State& state)
{
    Screen& s = shared();
    s.screen->applyFilter(0);
    platform::UserInfo result;
    platform::ScopedObserver keep(s.notifications, engine::kGetBlurredImageNotification,
        [&result](const platform::Notification& n) { result = n.userInfo; });
    s.screen->updateBlurImage();
    for (auto _ : state) {
        s.notifications.post(engine::kGetBlurredImageNotification, result);
        s.screen->autoBlurView()->repaint();
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (const bool rest : { false, true })
        for (int i = 0; i < static_cast<int>(engine::effectNames().size()); ++i)
            benchmark::RegisterBenchmark(((rest ? "SliderRestToPicture/" : "SliderToPicture/")
                                             + std::string(engine::effectNames()[i]))
                                             .c_str(),
                sliderToPicture, i, rest)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true)
                ->MinTime(0.2);
    benchmark::RegisterBenchmark("ResultToPicture/CIGaussianBlur", resultToPicture)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->MinTime(0.2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
