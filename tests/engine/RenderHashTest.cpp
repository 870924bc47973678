// Every effect's pixels, as hashes recorded from a known-good build: a refactor of the filters or
// of the session's effect table that changes any byte of any render fails here.
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "engine/filters/FilterService.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

using namespace engine::filters;

namespace {

// 64-bit FNV-1a over every byte of the matrix, row by row.
std::uint64_t pixelHash(const cv::Mat& m)
{
    // The FNV offset basis, which is also the hash of a matrix without rows. The multiplication
    // below wraps modulo 2^64, as the algorithm wants. Only bytes enter the hash, not the size or
    // type, so two matrices of different shape with the same byte sequence hash alike.
    std::uint64_t h = 14695981039346656037ull;
    for (int y = 0; y < m.rows; ++y) {
        // The pointer is fetched anew for each row because a matrix may have padding between rows.
        // Those bytes are not pixels and would make the hash vary.
        const auto* row = m.ptr<unsigned char>(y);
        // elemSize() counts all channels at their depth, so a row of 128 four-channel pixels is
        // 512 bytes in 8-bit and 2048 in float. Float results are thus compared bit for bit, with
        // no tolerance.
        for (size_t i = 0; i < m.cols * m.elemSize(); ++i)
            h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

// The test photo, small enough that sixty renders stay quick.
engine::Picture smallPhoto()
{
    // Both tables depend on this size and this interpolation; changing either means recording them
    // again. From 1024 × 768 the factor is exactly 8 each way, so INTER_AREA averages whole 8 × 8
    // blocks.
    cv::Mat small;
    cv::resize(test::photo1024x768().pixels(), small, cv::Size(128, 96), 0, 0, cv::INTER_AREA);
    return engine::Picture(small);
}

using HashTable = std::map<std::string, std::uint64_t>;

// Prints the table in the form this file keeps it, for recording.
void expectHashes(const HashTable& expected, const HashTable& actual)
{
    // Non-fatal checks, so one run lists each render that changed. A name that is not in the
    // recorded table counts as a mismatch too.
    for (const auto& [name, hash] : actual) {
        const auto it = expected.find(name);
        EXPECT_TRUE(it != expected.end() && it->second == hash)
            << "render " << name << " now hashes to 0x" << std::hex << hash;
    }
    // The loop above can't see a recorded render that was no longer produced. When each actual
    // name was found and the sizes agree, the two sets of names are the same.
    EXPECT_EQ(expected.size(), actual.size());
    // HasFailure() covers the whole current test, so an earlier failed check also triggers the
    // printout. The full table is printed, not just the changed rows, so it can replace the old
    // one as it is. The %016 keeps leading zeros, as in 0x0dbe33eb29910f7a.
    if (::testing::Test::HasFailure())
        for (const auto& [name, hash] : actual)
            std::printf("    {\"%s\", 0x%016" PRIx64 "ull},\n", name.c_str(), hash);
}

// Keys are the effect name, "/x" and the slider value, in the map's string order, which puts x25
// before x5. Ten of the twelve effects share one hash at x0, and the box blur still has it at x2.
// The dot screen and the CMYK halftone differ, since they change the picture even at zero.
const HashTable kSessionRenders = {
    { "CIBokehBlur/x0", 0xccf72b59b927a31dull },
    { "CIBokehBlur/x2", 0x0dbe33eb29910f7aull },
    { "CIBokehBlur/x25", 0x4689cc4637ba7cb4ull },
    { "CIBokehBlur/x5", 0x344a9261516c0a62ull },
    { "CIBokehBlur/x50", 0x8232b91fffdf9bd6ull },
    { "CIBoxBlur/x0", 0xccf72b59b927a31dull },
    { "CIBoxBlur/x2", 0xccf72b59b927a31dull },
    { "CIBoxBlur/x25", 0x30904174709091ceull },
    { "CIBoxBlur/x5", 0xeb084abad0218e0eull },
    { "CIBoxBlur/x50", 0xb984b67affa282fbull },
    { "CICMYKHalftone/x0", 0x7ddbff068648f42cull },
    { "CICMYKHalftone/x2", 0x379b83d24a1d5d95ull },
    { "CICMYKHalftone/x25", 0xbfe3d72c9419c3baull },
    { "CICMYKHalftone/x5", 0xff0704e7202420dcull },
    { "CICMYKHalftone/x50", 0xec132cba9476a535ull },
    { "CICrystallize/x0", 0xccf72b59b927a31dull },
    { "CICrystallize/x2", 0x702d8b7439e64c7dull },
    { "CICrystallize/x25", 0x20fd7f078bb2d0b1ull },
    { "CICrystallize/x5", 0x503731ae3d0fa883ull },
    { "CICrystallize/x50", 0x1e424456f17e1d4eull },
    { "CIDiscBlur/x0", 0xccf72b59b927a31dull },
    { "CIDiscBlur/x2", 0x375c47a2ae83d25full },
    { "CIDiscBlur/x25", 0xbd634442f3fd88adull },
    { "CIDiscBlur/x5", 0xb97b3308dfe78a92ull },
    { "CIDiscBlur/x50", 0xdaa516283bda6165ull },
    { "CIDotScreen/x0", 0x77dec4ab7afd465eull },
    { "CIDotScreen/x2", 0x8d9b822354125e83ull },
    { "CIDotScreen/x25", 0x244a9e9a8a5d6ddfull },
    { "CIDotScreen/x5", 0xb9d5417d75dc957eull },
    { "CIDotScreen/x50", 0x195d9f49958ca432ull },
    { "CIGaussianBlur/x0", 0xccf72b59b927a31dull },
    { "CIGaussianBlur/x2", 0xa24dcd66cfcf78e0ull },
    { "CIGaussianBlur/x25", 0xcb5aa3ab2d5a8f66ull },
    { "CIGaussianBlur/x5", 0x0d21436236057571ull },
    { "CIGaussianBlur/x50", 0x34bca18a2d44026full },
    { "CIHexagonalPixellate/x0", 0xccf72b59b927a31dull },
    { "CIHexagonalPixellate/x2", 0xae9b606b4ead8ceeull },
    { "CIHexagonalPixellate/x25", 0x644f040591d39c54ull },
    { "CIHexagonalPixellate/x5", 0x57bbcdc74a22ff0full },
    { "CIHexagonalPixellate/x50", 0xdfc83d1772828c6dull },
    { "CIMotionBlur/x0", 0xccf72b59b927a31dull },
    { "CIMotionBlur/x2", 0xfc65b17dd723365bull },
    { "CIMotionBlur/x25", 0x41136f92b16c69b8ull },
    { "CIMotionBlur/x5", 0x500b96153e039ec0ull },
    { "CIMotionBlur/x50", 0x51ef9fe78cb11764ull },
    { "CIPixellate/x0", 0xccf72b59b927a31dull },
    { "CIPixellate/x2", 0x0a7f4744e96281b2ull },
    { "CIPixellate/x25", 0xa96f0194d51615abull },
    { "CIPixellate/x5", 0x4c97b1321005db9bull },
    { "CIPixellate/x50", 0xb1d6223748a7f654ull },
    { "CIPointillize/x0", 0xccf72b59b927a31dull },
    { "CIPointillize/x2", 0x03f8dc08f8093142ull },
    { "CIPointillize/x25", 0x75923ba42a76e97dull },
    { "CIPointillize/x5", 0x7e1fbb162c553b69ull },
    { "CIPointillize/x50", 0xd208d732af325f1eull },
    { "CIZoomBlur/x0", 0xccf72b59b927a31dull },
    { "CIZoomBlur/x2", 0xa4caaf624ea7ca4eull },
    { "CIZoomBlur/x25", 0xe70592d03fc159fdull },
    { "CIZoomBlur/x5", 0x9ea4fc7369dc4e77ull },
    { "CIZoomBlur/x50", 0x9361199a78d16befull },
};

// Keys are filter, input and value, the value with six decimals as std::to_string writes it. Equal
// hashes show where inputs are clamped: −5 gives 0x1a074d69fdbe5ed8 for each radius and scale
// input, and 0.5 gives it too, except in the Gaussian and motion blurs, which tell the two apart.
// Within one filter, nan gives the same hash whichever input receives it; for the halftone that is
// also the hash of inputUCR=0.5 and inputGCR=1000.
const HashTable kOutOfRangeInputs = {
    { "CIBokehBlur/inputRadius=-5.000000", 0x1a074d69fdbe5ed8ull },
    { "CIBokehBlur/inputRadius=0.500000", 0x1a074d69fdbe5ed8ull },
    { "CIBokehBlur/inputRadius=1000.000000", 0xf0a0fd78b017e926ull },
    { "CIBokehBlur/inputRadius=nan", 0x52f5d3b31c3c484aull },
    { "CIBokehBlur/inputRingAmount=-5.000000", 0x4790a4b121e42b05ull },
    { "CIBokehBlur/inputRingAmount=0.500000", 0xf5796adff431b0efull },
    { "CIBokehBlur/inputRingAmount=1000.000000", 0xb01381e89b052accull },
    { "CIBokehBlur/inputRingAmount=nan", 0x52f5d3b31c3c484aull },
    { "CIBokehBlur/inputRingSize=-5.000000", 0x52f5d3b31c3c484aull },
    { "CIBokehBlur/inputRingSize=0.500000", 0x52f5d3b31c3c484aull },
    { "CIBokehBlur/inputRingSize=1000.000000", 0x52f5d3b31c3c484aull },
    { "CIBokehBlur/inputRingSize=nan", 0x52f5d3b31c3c484aull },
    { "CIBokehBlur/inputSoftness=-5.000000", 0xad25d1db8c3c3994ull },
    { "CIBokehBlur/inputSoftness=0.500000", 0x63ec0ea906a36c9eull },
    { "CIBokehBlur/inputSoftness=1000.000000", 0xe764670fe3a037dfull },
    { "CIBokehBlur/inputSoftness=nan", 0x52f5d3b31c3c484aull },
    { "CIBoxBlur/inputRadius=-5.000000", 0x1a074d69fdbe5ed8ull },
    { "CIBoxBlur/inputRadius=0.500000", 0x1a074d69fdbe5ed8ull },
    { "CIBoxBlur/inputRadius=1000.000000", 0xdc0a3788213a4150ull },
    { "CIBoxBlur/inputRadius=nan", 0x31adc4f9404f9b54ull },
    { "CICMYKHalftone/inputAngle=-5.000000", 0xf61a3c295dff0e52ull },
    { "CICMYKHalftone/inputAngle=0.500000", 0x3e8169ff2df8ff29ull },
    { "CICMYKHalftone/inputAngle=1000.000000", 0x5bbef74341b38013ull },
    { "CICMYKHalftone/inputAngle=nan", 0xaca176ad6be92d25ull },
    { "CICMYKHalftone/inputGCR=-5.000000", 0x9eb26d4e0c04eb96ull },
    { "CICMYKHalftone/inputGCR=0.500000", 0xf70d06cbc621733full },
    { "CICMYKHalftone/inputGCR=1000.000000", 0xaca176ad6be92d25ull },
    { "CICMYKHalftone/inputGCR=nan", 0xaca176ad6be92d25ull },
    { "CICMYKHalftone/inputSharpness=-5.000000", 0x6fedfc2974ace16dull },
    { "CICMYKHalftone/inputSharpness=0.500000", 0x4c58d07077457f6full },
    { "CICMYKHalftone/inputSharpness=1000.000000", 0x75ef3dee0eaa1b9cull },
    { "CICMYKHalftone/inputSharpness=nan", 0xaca176ad6be92d25ull },
    { "CICMYKHalftone/inputUCR=-5.000000", 0xeec63236d241dd45ull },
    { "CICMYKHalftone/inputUCR=0.500000", 0xaca176ad6be92d25ull },
    { "CICMYKHalftone/inputUCR=1000.000000", 0xcea2a4430fb2f493ull },
    { "CICMYKHalftone/inputUCR=nan", 0xaca176ad6be92d25ull },
    { "CICMYKHalftone/inputWidth=-5.000000", 0x03c9712b89676fc2ull },
    { "CICMYKHalftone/inputWidth=0.500000", 0x03c9712b89676fc2ull },
    { "CICMYKHalftone/inputWidth=1000.000000", 0x7ea72ef50ecda514ull },
    { "CICMYKHalftone/inputWidth=nan", 0xaca176ad6be92d25ull },
    { "CICrystallize/inputRadius=-5.000000", 0x1a074d69fdbe5ed8ull },
    { "CICrystallize/inputRadius=0.500000", 0x1a074d69fdbe5ed8ull },
    { "CICrystallize/inputRadius=1000.000000", 0x31fc52e777ef36c9ull },
    { "CICrystallize/inputRadius=nan", 0xad7e08e4ec789949ull },
    { "CIDiscBlur/inputRadius=-5.000000", 0x1a074d69fdbe5ed8ull },
    { "CIDiscBlur/inputRadius=0.500000", 0x1a074d69fdbe5ed8ull },
    { "CIDiscBlur/inputRadius=1000.000000", 0x26e5049d29455d50ull },
    { "CIDiscBlur/inputRadius=nan", 0xa1bca384e511e735ull },
    { "CIDotScreen/inputAngle=-5.000000", 0x1d031dc503e983adull },
    { "CIDotScreen/inputAngle=0.500000", 0xfb05b8a4470195f2ull },
    { "CIDotScreen/inputAngle=1000.000000", 0xbe1bb5207b82743cull },
    { "CIDotScreen/inputAngle=nan", 0xba8891802dadd85bull },
    { "CIDotScreen/inputSharpness=-5.000000", 0x73318651d5abdab4ull },
    { "CIDotScreen/inputSharpness=0.500000", 0x7d7d67efb834f6dcull },
    { "CIDotScreen/inputSharpness=1000.000000", 0xc776cc32dc90ddd5ull },
    { "CIDotScreen/inputSharpness=nan", 0xba8891802dadd85bull },
    { "CIDotScreen/inputWidth=-5.000000", 0xde52176b0cd2d783ull },
    { "CIDotScreen/inputWidth=0.500000", 0xde52176b0cd2d783ull },
    { "CIDotScreen/inputWidth=1000.000000", 0xade30f3796174f80ull },
    { "CIDotScreen/inputWidth=nan", 0xba8891802dadd85bull },
    { "CIGaussianBlur/inputRadius=-5.000000", 0x1a074d69fdbe5ed8ull },
    { "CIGaussianBlur/inputRadius=0.500000", 0xbd19ae38f7eb615full },
    { "CIGaussianBlur/inputRadius=1000.000000", 0xc92091c5a3688ebaull },
    { "CIGaussianBlur/inputRadius=nan", 0xbd8f0fcd022a2ac7ull },
    { "CIHexagonalPixellate/inputScale=-5.000000", 0x1a074d69fdbe5ed8ull },
    { "CIHexagonalPixellate/inputScale=0.500000", 0x1a074d69fdbe5ed8ull },
    { "CIHexagonalPixellate/inputScale=1000.000000", 0x44086966fbeb4481ull },
    { "CIHexagonalPixellate/inputScale=nan", 0xfa4dd975cd5ff156ull },
    { "CIMotionBlur/inputAngle=-5.000000", 0x66b245e990b24fc3ull },
    { "CIMotionBlur/inputAngle=0.500000", 0xa102260fafc5d4f0ull },
    { "CIMotionBlur/inputAngle=1000.000000", 0xb777c1ff47ff5fb6ull },
    { "CIMotionBlur/inputAngle=nan", 0x75751068fdac0adbull },
    { "CIMotionBlur/inputRadius=-5.000000", 0x1a074d69fdbe5ed8ull },
    { "CIMotionBlur/inputRadius=0.500000", 0xd5ec2ba4331626bfull },
    { "CIMotionBlur/inputRadius=1000.000000", 0xef402cb9ba3685cfull },
    { "CIMotionBlur/inputRadius=nan", 0x75751068fdac0adbull },
    { "CIPixellate/inputScale=-5.000000", 0x1a074d69fdbe5ed8ull },
    { "CIPixellate/inputScale=0.500000", 0x1a074d69fdbe5ed8ull },
    { "CIPixellate/inputScale=1000.000000", 0x743aedb85cef9a1aull },
    { "CIPixellate/inputScale=nan", 0x65ba25d1ec7b7c3dull },
    { "CIPointillize/inputRadius=-5.000000", 0x1a074d69fdbe5ed8ull },
    { "CIPointillize/inputRadius=0.500000", 0x1a074d69fdbe5ed8ull },
    { "CIPointillize/inputRadius=1000.000000", 0x175fe4912d804785ull },
    { "CIPointillize/inputRadius=nan", 0x37d4af1aceb5ee4cull },
    { "CIZoomBlur/inputAmount=-5.000000", 0x16600e0c7f4f2de2ull },
    { "CIZoomBlur/inputAmount=0.500000", 0x832b25a0eb24930bull },
    { "CIZoomBlur/inputAmount=1000.000000", 0xf25fb10b2ff3a2b1ull },
    { "CIZoomBlur/inputAmount=nan", 0x956deec816a70e9cull },
};

} // namespace

TEST(RenderHash, EveryEffectOfTheSessionAtTheSliderValues)
{
    // The three services are declared before the session that is given them, so they are destroyed
    // after it.
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager session({ preferences, notifications, dispatcher });
    const engine::Picture photo = smallPhoto();
    // The session needs its own picture besides the one passed to each render: the dot screen, for
    // one, is laid out from the session picture's centre.
    session.setImageWithImage(photo);
    HashTable actual;
    for (std::string_view effect : engine::effectNames()) {
        session.setFilterWithFtlName(std::string(effect));
        for (float x : { 0.f, 2.f, 5.f, 25.f, 50.f }) {
            // The intensity reaches the render through this preference and not as an argument, so
            // it has to be set before the blur call. The effect stays selected while the value
            // changes, which also checks that the session takes up a new value without the filter
            // being set again.
            preferences.setFloat(x, platform::keys::kBlurIntensity);
            const engine::Picture out = session.blurImageWithImage(photo);
            // The cast makes 2.f into "x2". It loses nothing for these five whole values, but a
            // 2.5 would also become "x2" and overwrite that entry.
            actual[std::string(effect) + "/x" + std::to_string(static_cast<int>(x))]
                = pixelHash(out.pixels());
        }
    }
    // Compared once at the end, so that a printed table holds all the renders.
    expectHashes(kSessionRenders, actual);
}

// Each number input of each filter at values outside any sensible range: the clamps must stay.
TEST(RenderHash, EveryFilterWithEachNumberInputOutOfRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto& registry = FilterRegistry::builtIn();
    // One image serves all the filters. Replicated edges matter here because a radius of 1000
    // reaches far past a 128 × 96 picture, and what is sampled out there goes into the hash.
    const auto image
        = FilterImage::fromBitmap(smallPhoto().pixels()).withEdgeMode(EdgeMode::Replicate);
    HashTable actual;
    for (std::string_view name : registry.names()) {
        // The probe is never rendered. It keeps its initial values and only tells which inputs
        // exist and which of them hold numbers.
        auto probe = registry.filterWithName(name);
        ASSERT_TRUE(probe);
        for (std::string_view key : probe->inputKeys()) {
            // Inputs whose initial value is not a number, such as images and centre points, are
            // passed over. A new number input is picked up by itself and then fails the comparison
            // until its rows are recorded.
            if (!numberValue(probe->valueForKey(key)))
                continue;
            // One value below zero, one below a single pixel, one far larger than the picture, and
            // one for which every ordered comparison is false, so that a clamp written with < or >
            // alone may let it through.
            for (double value : { -5.0, 0.5, 1000.0, nan }) {
                // A fresh filter for each value keeps the other inputs at their initial values; a
                // reused one would carry over the number set before.
                auto filter = registry.filterWithName(name);
                // Image inputs are recognised by "Image" in the key, so a filter with more than
                // one gets the same picture in each of them.
                for (std::string_view imageKey : filter->inputKeys())
                    if (imageKey.find("Image") != std::string_view::npos)
                        filter->setValue(image, imageKey);
                filter->setValue(value, key);
                const auto out = filter->outputImage();
                // Even nan must yield an image. This check is fatal, because out is dereferenced
                // next, and a failure ends the test before any table is compared or printed.
                ASSERT_TRUE(out);
                actual[std::string(name) + "/" + std::string(key) + "=" + std::to_string(value)]
                    = pixelHash(out->pixels());
            }
        }
    }
    expectHashes(kOutOfRangeInputs, actual);
}
