// Decoding a 4032×3024 phone photo in each format taken, beside OpenCV's own readers (with the
// same conversion to premultiplied BGRA) for comparison; and its JPEG to the working picture.
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "support/Fixtures.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <array>

namespace {

// The extension selects OpenCV's encoder, and `params` holds its settings as pairs of a key and a
// value; an empty list takes the defaults.
struct Format {
    const char* name;
    const char* extension;
    std::vector<int> params;
};

// The position in this table is the benchmark's argument. JPEG has to stay first, because
// jpegToWorkingPicture() asks for index 0.
const std::array<Format, 5> kFormats = { {
    { "JPEG", ".jpg", { cv::IMWRITE_JPEG_QUALITY, 90 } },
    { "progressive JPEG", ".jpg",
        { cv::IMWRITE_JPEG_QUALITY, 90, cv::IMWRITE_JPEG_PROGRESSIVE, 1 } },
    { "PNG", ".png", { cv::IMWRITE_PNG_COMPRESSION, 1 } },
    { "WebP", ".webp", { cv::IMWRITE_WEBP_QUALITY, 90 } },
    { "TIFF", ".tiff", {} },
} };

const std::vector<std::uint8_t>& phonePhoto(std::size_t format)
{
    // Built once, on the first call, for all formats together. The benchmarks call this before
    // their timed loops, so the encoding is not measured.
    static const auto files = [] {
        cv::Mat big;
        // Both sides grow by 3.9375 (1024 to 4032, 768 to 3024), so the proportions are kept.
        cv::resize(
            test::photo1024x768().pixels(), big, cv::Size(4032, 3024), 0, 0, cv::INTER_LINEAR);
        // Alpha is dropped, so the files hold three channels, as the BGR conversion in
        // openCvImdecode() expects.
        cv::cvtColor(big, big, cv::COLOR_BGRA2BGR);
        std::array<std::vector<std::uint8_t>, kFormats.size()> encoded;
        for (std::size_t i = 0; i < kFormats.size(); ++i)
            cv::imencode(kFormats[i].extension, big, encoded[i], kFormats[i].params);
        return encoded;
    }();
    return files[format];
}

void decodePicture(benchmark::State& state)
{
    const auto format = static_cast<std::size_t>(state.range(0));
    const auto& bytes = phonePhoto(format);
    for (auto _ : state) {
        auto picture = engine::decodePicture(bytes);
        if (!picture)
            state.SkipWithError(picture.error().c_str());
        benchmark::DoNotOptimize(picture);
    }
    state.SetLabel(kFormats[format].name);
}

void openCvImdecode(benchmark::State& state)
{
    const auto format = static_cast<std::size_t>(state.range(0));
    const auto& bytes = phonePhoto(format);
    for (auto _ : state) {
        cv::Mat bgra;
        // The added alpha is fully opaque, and for opaque pixels premultiplied and plain colour
        // are the same, so no multiplication is needed to match.
        cv::cvtColor(cv::imdecode(bytes, cv::IMREAD_UNCHANGED), bgra, cv::COLOR_BGR2BGRA);
        benchmark::DoNotOptimize(bgra);
    }
    state.SetLabel(kFormats[format].name);
}

// The photo's JPEG to the upright working picture, capped at 1024, rotated a quarter turn: with
// every pixel decoded (0), or at the reduction the cap allows (1).
void jpegToWorkingPicture(benchmark::State& state)
{
    // Argument 0 asks for no reduction; argument 1 passes the working cap as the least size the
    // decoder must deliver.
    const int atLeast = state.range(0) == 0 ? 0 : engine::kMaxWorkingSide;
    const auto& bytes = phonePhoto(0);
    for (auto _ : state) {
        auto picture = engine::decodePicture(bytes, atLeast);
        if (!picture) {
            state.SkipWithError(picture.error().c_str());
            // Leaves at once, since the code below reads the picture.
            return;
        }
        const engine::Picture rotated(picture->pixels(), 1.0, engine::Orientation::right);
        benchmark::DoNotOptimize(engine::workingPicture(rotated));
    }
    state.SetLabel(atLeast == 0 ? "every pixel" : "reduced for the cap");
}

// DenseRange includes both its ends, so the last index is one less than the count: 4 for five
// formats.
constexpr int kLastFormat = static_cast<int>(kFormats.size()) - 1;
// Timed by the wall clock, so work a decoder hands to other threads is counted as the time waited
// for it.
BENCHMARK(decodePicture)->DenseRange(0, kLastFormat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(openCvImdecode)->DenseRange(0, kLastFormat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(jpegToWorkingPicture)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
