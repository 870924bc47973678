// Every registered filter on odd sizes and odd values: right size, no NaN, no crash, and the
// same pixels twice. New filters are covered without edits.
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "engine/filters/FilterService.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace engine::filters;

namespace {

// In one-pixel rows and columns, neighbours on both sides fall outside the picture. 97 and 61 are
// primes, so no whole cell size above 1 divides them and the last cells are cut off.
const std::vector<cv::Size> kSizes = { { 1, 1 }, { 2, 3 }, { 1, 7 }, { 7, 1 }, { 97, 61 } };

// The slider's ends, its starting value, 2 (the smallest cells) and one middle value.
const float kSliderValues[] = { engine::kIntensity.minimum, 2.f, engine::kIntensity.initial, 25.f,
    engine::kIntensity.maximum };

// Catches more than NaN: checkRange also rejects infinities and values beyond ±1e30. The quiet
// flag makes it return false instead of throwing.
bool hasNaN(const cv::Mat& m)
{
    return cv::checkRange(m, true, nullptr, -1e30, 1e30) == false;
}

} // namespace

TEST(FilterSweep, EveryEffectOfTheSessionAtTheSliderValuesKeepsTheSizeAndIsDeterministic)
{
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    // One session runs through all effects, sizes and intensities, so anything left over from an
    // earlier render would show up in a later one.
    engine::EditorManager session({ preferences, notifications, dispatcher });
    for (std::string_view effect : engine::effectNames()) {
        SCOPED_TRACE(effect);
        // Checked up front because an effect that is not built would otherwise only show as a
        // failed render.
        ASSERT_TRUE(FilterRegistry::builtIn().definition(effect)) << "not built";
        session.setFilterWithFtlName(std::string(effect));
        for (const cv::Size size : kSizes) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
            const engine::Picture picture = test::noisePicture(size.width, size.height);
            session.setImageWithImage(picture);
            for (float x : kSliderValues) {
                SCOPED_TRACE(x);
                preferences.setFloat(x, platform::keys::kBlurIntensity);
                const engine::Picture first = session.blurImageWithImage(picture);
                // A failed render returns the argument, which would pass the size, scale and
                // repeat checks below, so the loop has to stop here.
                ASSERT_FALSE(first.isSameAs(picture)) << "the render failed";
                EXPECT_EQ(first.pixelSize(), size);
                EXPECT_EQ(first.scale(), 1.0);
                // Nothing is set between the two renders, so any difference comes from the effect
                // itself, such as an unseeded random choice or memory that was not filled.
                const engine::Picture second = session.blurImageWithImage(picture);
                EXPECT_EQ(test::maxDifference(first.pixels(), second.pixels()), 0.0);
            }
        }
    }
}

TEST(FilterSweep, EveryFilterSurvivesInvalidValuesAndKeepsTheSize)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto& registry = FilterRegistry::builtIn();
    for (std::string_view name : registry.names()) {
        SCOPED_TRACE(name);
        for (const cv::Size size : { cv::Size(1, 1), cv::Size(3, 2), cv::Size(40, 30) }) {
            const auto image
                = FilterImage::fromBitmap(test::noisePicture(size.width, size.height).pixels())
                      .withEdgeMode(EdgeMode::Replicate);
            // Covers a negative value, values near zero, one just below the smallest cell size of
            // 2, one larger than any of the pictures, and values that are not finite.
            for (double value : { -5.0, 0.001, 0.5, 1.999, 1000.0, nan, inf }) {
                SCOPED_TRACE(value);
                // A new filter for each value, so that nothing set in the previous round remains.
                auto filter = registry.filterWithName(name);
                ASSERT_TRUE(filter);
                for (std::string_view key : filter->inputKeys()) {
                    // The kind of input is read from its current value. Image inputs are usually
                    // absent at first, so the key's name has to identify them. A centre gets
                    // (value, -value), or an absent value in the round for 1000. Other inputs are
                    // set only if they hold a number.
                    if (std::holds_alternative<FilterImage>(filter->valueForKey(key))
                        || key.find("Image") != std::string_view::npos)
                        filter->setValue(image, key);
                    else if (key == kCIInputCenterKey)
                        filter->setValue(value == 1000.0 ? FilterValue {}
                                                         : FilterValue { Vec2 { value, -value } },
                            key);
                    else if (numberValue(filter->valueForKey(key)))
                        filter->setValue(value, key);
                }
                const auto out = filter->outputImage();
                // Bad numbers must not cost the output: with all images present, each filter still
                // has to give one.
                ASSERT_TRUE(out);
                EXPECT_EQ(out->pixels().size(), size);
                EXPECT_FALSE(hasNaN(out->pixels()));
            }
        }
    }
}

// A number beyond either end of an effect input's declared range renders as that end.
TEST(FilterSweep, EveryEffectInputBeyondItsRangeRendersAsItsEnd)
{
    const auto image = FilterImage::fromBitmap(test::noisePicture(24, 18).pixels())
                           .withEdgeMode(EdgeMode::Replicate);
    // The tested value is set last, so it wins over the fixed inputs before it. Effects without a
    // centre ignore that key. An empty matrix stands for no output, and the callers check for it.
    const auto render = [&](std::string_view effect, std::string_view key, double value) {
        auto filter = FilterRegistry::builtIn().filterWithName(effect);
        filter->setValue(image, kCIInputImageKey);
        filter->setValue(Vec2 { 5, 7 }, kCIInputCenterKey);
        filter->setValue(value, key);
        const auto out = filter->outputImage();
        return out ? out->pixels() : cv::Mat();
    };
    // Counts the range ends that were really compared, for the check after the loops.
    int ends = 0;
    for (const engine::EffectSpec& spec : engine::effectSpecs())
        for (const InputSpec& input : spec.inputs) {
            SCOPED_TRACE(std::string(spec.name) + " " + std::string(input.key));
            EXPECT_FALSE(input.meaning.empty());
            ASSERT_TRUE(FilterRegistry::builtIn().definition(spec.name));
            // An end that is not finite means no limit on that side, so there is nothing to go
            // beyond.
            if (std::isfinite(input.minimum)) {
                ++ends;
                const cv::Mat atEnd = render(spec.name, input.key, input.minimum);
                // Without this check, two failed renders would be compared as two empty matrices.
                ASSERT_FALSE(atEnd.empty());
                EXPECT_EQ(
                    test::maxDifference(render(spec.name, input.key, input.minimum - 3), atEnd),
                    0.0);
            }
            // The added 3 matters for a maximum of 0, where doubling alone would stay on the end;
            // a maximum of 1 is tested with 5.
            if (std::isfinite(input.maximum)) {
                ++ends;
                const cv::Mat atEnd = render(spec.name, input.key, input.maximum);
                ASSERT_FALSE(atEnd.empty());
                EXPECT_EQ(
                    test::maxDifference(render(spec.name, input.key, 2 * input.maximum + 3), atEnd),
                    0.0);
            }
        }
    // Keeps the test from passing with nothing compared, as it would if the specs were empty or
    // declared no finite ranges.
    EXPECT_GT(ends, 12);
}
