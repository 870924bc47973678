// The full-resolution export of a 4032×3024 photo, for each effect at intensity 5 and 50: the
// effect at full size, the mask enlarged by the guided filter, the blend and the JPEG with the
// photo's metadata. Reports the median time and, as the counter peak_MB, the process's peak
// resident memory during the export.
//
// The photo is the file named by MISTLENS_EXPORT_PHOTO when set (e.g. a 12-megapixel phone
// JPEG); otherwise the repository's 1024×768 fixture enlarged to 4032×3024.
#include "bench/EffectBenchmarks.h"
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "engine/FullResolutionExport.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "engine/PhotoMetadata.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/Fixtures.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr float kIntensities[] = { engine::kIntensity.initial, engine::kIntensity.maximum };
const cv::Size kPhotoSize(4032, 3024);

struct Photo {
    engine::Picture full;
    engine::PhotoMetadata metadata;
};

const Photo& photo()
{
    static const Photo loaded = [] {
        if (const char* path = std::getenv("MISTLENS_EXPORT_PHOTO")) {
            auto picture = engine::loadPicture(path);
            if (!picture)
                throw std::runtime_error(std::string(path) + ": " + picture.error());
            return Photo { picture.value(),
                engine::PhotoMetadata::read(std::filesystem::path(path)) };
        }
        cv::Mat enlarged;
        cv::resize(test::photo1024x768().pixels(), enlarged, kPhotoSize, 0, 0, cv::INTER_CUBIC);
        return Photo { engine::Picture(enlarged), {} };
    }();
    return loaded;
}

// A soft ellipse in the middle of the working picture: a subject mask with a model-like fade.
cv::Mat ellipseMask(cv::Size size)
{
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    cv::ellipse(mask, { size.width / 2, size.height / 2 }, { size.width / 5, size.height / 3 }, 0,
        0, 360, cv::Scalar(255), cv::FILLED);
    cv::GaussianBlur(mask, mask, cv::Size(), 2.0);
    return mask;
}

// The process's peak resident memory in MB since the last reset (VmHWM), and its reset.
double peakResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void exportPhoto(benchmark::State& state, std::string_view effect, float intensity)
{
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager session({ preferences, notifications, dispatcher });
    const Photo& original = photo();
    const engine::Picture working
        = engine::GpuOptimizedImage(engine::fixOrientation(original.full));
    session.setImageWithImage(working);
    session.setFullResolutionImage(original.full, original.metadata);
    session.setFilterWithFtlName(std::string(effect));
    preferences.setFloat(intensity, platform::keys::kBlurIntensity);
    engine::ExportRequest request = *session.exportRequest();
    request.automaticMask = ellipseMask(working.pixelSize());

    double peak = 0;
    for (auto _ : state) {
        resetPeakResident();
        auto jpeg = engine::exportFullResolution(request);
        peak = std::max(peak, peakResidentMegabytes());
        if (!jpeg)
            state.SkipWithError(jpeg.error().c_str());
        benchmark::DoNotOptimize(jpeg);
    }
    state.counters["peak_MB"] = peak;
}

const bool registered = bench::registerForEveryEffect(kIntensities, &exportPhoto);

} // namespace

BENCHMARK_MAIN();
