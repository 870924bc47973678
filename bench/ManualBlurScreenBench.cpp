// The manual editor as the user paints and drags its intensity slider, with the real session
// and canvas on a 1024×768 photo: one mouse move that paints a segment, to the new picture
// painted on the screen (phone and tablet sizes); one intensity change to the picture painted
// beneath the strokes, and with the rest that follows (every effect).
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "screens/SecondViewController.h"
#include "screens/ZoomableImageView.h"
#include "support/Fixtures.h"
#include "ui/DeviceProfile.h"
#include "ui/Slider.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <memory>
#include <string>

namespace {

struct Screen {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager session { { preferences, notifications, dispatcher } };
    std::unique_ptr<screens::SecondViewController> screen;

    explicit Screen(const char* device)
    {
        const engine::Picture photo = test::photo1024x768();
        preferences.setFloat(10, platform::keys::kBlurIntensity);
        session.setImageWithImage(photo);
        session.setFilterWithFtlName("CIGaussianBlur");
        screen = std::make_unique<screens::SecondViewController>(photo, photo,
            screens::ManualBlurServices { session, preferences, notifications },
            *ui::DeviceProfile::named(QString::fromLatin1(device)));
        screen->show();
    }

    void mouse(QEvent::Type type, QPointF at)
    {
        QMouseEvent event(type, at, screen->mapToGlobal(at),
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(screen.get(), &event);
    }
};

void segmentToPicture(benchmark::State& state, const char* device)
{
    Screen s(device);
    const QRectF picture = s.screen->blurView()->frame();
    const QPointF start(picture.left() + 30, picture.center().y());
    s.mouse(QEvent::MouseButtonPress, start);
    qreal x = start.x();
    qreal step = 3;
    for (auto _ : state) {
        // Back and forth across the picture, as a hand paints.
        if (x + step > picture.right() - 30 || x + step < picture.left() + 30)
            step = -step;
        x += step;
        s.mouse(QEvent::MouseMove, { x, start.y() });
        s.screen->imgView()->repaint();
    }
    s.mouse(QEvent::MouseButtonRelease, { x, start.y() });
}

/// The slider moves one step, as while dragging, and the screen repaints the picture beneath the
/// strokes; with `rest`, the slider then rests and the full render is painted too.
void intensityToPicture(benchmark::State& state, int effect, bool rest)
{
    static Screen* s = new Screen("other"); // shared by every effect; lives until the end
    s->session.setFilterWithFtlName(std::string(engine::effectNames()[effect]));
    ui::Slider* slider = s->screen->blurIntensitySlider();
    float value = 20;
    for (auto _ : state) {
        value = value == 20 ? 21 : 20;
        slider->setValue(value);
        emit slider->valueChanged(value);
        s->screen->blurView()->repaint();
        if (rest) {
            s->screen->intensityRested();
            s->screen->blurView()->repaint();
        }
    }
    s->screen->intensityRested();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (const char* device : { "other", "tablet" })
        benchmark::RegisterBenchmark(
            (std::string("SegmentToPicture/") + device).c_str(), segmentToPicture, device)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->MinTime(0.2);
    for (const bool rest : { false, true })
        for (int i = 0; i < static_cast<int>(engine::effectNames().size()); ++i)
            benchmark::RegisterBenchmark(((rest ? "IntensityRestToPicture/" : "IntensityToPicture/")
                                             + std::string(engine::effectNames()[i]))
                                             .c_str(),
                intensityToPicture, i, rest)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true)
                ->MinTime(0.2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
