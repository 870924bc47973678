/*
 * Holds one table that declares the effects, and answers lookups from it. Small helpers build the
 * input declarations that several effects share, and declareEffects puts them together, one entry
 * per effect. The table is built on the first call of effectSpecs() and only read afterwards; the
 * name list, the search by name and the filter definitions all derive from it. A new effect or a
 * changed default therefore needs an edit in the table alone, plus a render function passed to
 * effectDefinition.
 */
#include "engine/EffectSpec.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace engine {

using namespace engine::filters;

namespace {

    // As a limit, infinity leaves a finite number as it is, so inputs without a natural end need
    // no special case.
    constexpr double kUnbounded = std::numeric_limits<double>::infinity();
    // The default centre of every centre-taking effect, in filter space.
    const Vec2 kDefaultCentre { 150, 150 };

    // Declarations shared by several effects.
    InputSpec centre(std::string_view meaning
        = "the point the grid is anchored at, in pixels from the bottom-left corner")
    {
        // The default meaning suits the grid effects. Crystallize, pointillize and zoom blur pass
        // their own, since their centre anchors seeds or attracts streaks.
        return { .key = kCIInputCenterKey,
            .defaultValue = kDefaultCentre,
            .unit = InputUnit::position,
            .minimum = -kUnbounded,
            .maximum = kUnbounded,
            .meaning = meaning };
    }
    InputSpec angle(std::string_view meaning)
    {
        return { .key = kCIInputAngleKey,
            .defaultValue = 0.0,
            .unit = InputUnit::none,
            .minimum = -kUnbounded,
            .maximum = kUnbounded,
            .meaning = meaning };
    }
    InputSpec radius(
        double defaultValue, std::string_view meaning, InputUnit unit = InputUnit::length)
    {
        // Zero is a valid radius, because the intensity slider starts its range at 0. The unit is
        // a parameter for the box blur's sake, whose value is a side in whole odd pixels and not a
        // plain length.
        return { .key = kCIInputRadiusKey,
            .defaultValue = defaultValue,
            .unit = unit,
            .minimum = 0,
            .maximum = kUnbounded,
            .meaning = meaning };
    }
    InputSpec cellSize(std::string_view meaning)
    {
        return { .key = kCIInputScaleKey,
            .defaultValue = 8.0,
            .unit = InputUnit::length,
            .minimum = 0,
            .maximum = kUnbounded,
            .meaning = meaning };
    }
    InputSpec fraction(std::string_view key, double defaultValue, std::string_view meaning)
    {
        // The key is a parameter because sharpness, grey replacement and colour removal share the
        // range 0 to 1. A value of 1.4 is used as 1, and -0.2 as 0.
        return { .key = key,
            .defaultValue = defaultValue,
            .unit = InputUnit::none,
            .minimum = 0,
            .maximum = 1,
            .meaning = meaning };
    }
    InputSpec screenWidth()
    {
        return { .key = kCIInputWidthKey,
            .defaultValue = 6.0,
            .unit = InputUnit::length,
            .minimum = 0,
            .maximum = kUnbounded,
            .meaning = "the distance between dot centres, in pixels" };
    }

    // The session's dot-screen sharpness, a real number.
    constexpr double kSessionDotSharpness = 0.7;
    // The session's bokeh softness, the whole number 1.
    constexpr int kSessionBokehSoftness = 1;
    // An effect that averages the picture's pixels (EffectSpec::averages).
    constexpr bool kAverages = true;

    // A table, one entry per effect in strip order: its length is the number of effects.
    std::vector<EffectSpec> declareEffects() // NOLINT(readability-function-size)
    {
        using enum SessionValue;
        // Shared by the effects whose centre follows the session. The fixed value stays empty, as
        // it counts only for SessionValue::Fixed.
        const SessionInput sessionCentre { kCIInputCenterKey, Centre };
        // Each entry gives, by position, the name, the inputs, the input the slider drives, the
        // other session inputs and whether the effect averages; leaving out the last means false.
        // Entry order is strip order, so moving an entry moves its index in effectNames() too. An
        // input missing from both the slider key and the session list keeps its default: the CMYK
        // halftone has a centre and an angle but an empty list, so they stay at (150, 150) and 0.
        // With the slider at its end, 50, the zoom blur streaks 50 ÷ 67, about three quarters of
        // the way to the centre.
        return {
            { "CIGaussianBlur", { radius(10, "the Gaussian's standard deviation, in pixels") },
                kCIInputRadiusKey, {}, kAverages },
            { "CICMYKHalftone",
                { centre(), screenWidth(), angle("the screen's angle, in radians"),
                    fraction(
                        kCIInputSharpnessKey, 0.7, "how hard the dot edges are: 0 soft, 1 hard"),
                    fraction(kCIInputGCRKey, 1.0, "how much of the grey is printed in black"),
                    fraction(
                        kCIInputUCRKey, 0.5, "how much of the colour under the black is removed") },
                kCIInputWidthKey, {} },
            { "CIHexagonalPixellate", { centre(), cellSize("the hexagons' width, in pixels") },
                kCIInputScaleKey, { sessionCentre } },
            { "CICrystallize",
                { radius(20, "the spacing of the crystal seeds, in pixels"),
                    centre("the point the seed grid is anchored at, in pixels from the bottom-left "
                           "corner") },
                kCIInputRadiusKey, { sessionCentre } },
            { "CIMotionBlur",
                { radius(20, "the smear's standard deviation along the angle, in pixels"),
                    angle("the smear's direction, in radians") },
                kCIInputRadiusKey, { { kCIInputAngleKey, Angle } }, kAverages },
            // Positive amounts streak each pixel towards the centre, a whole streak at
            // kZoomAmountPerWholeStreak; negative ones outwards, beyond 64 times the distance
            // no longer visibly different, and the limit keeps coordinates finite.
            { "CIZoomBlur",
                { centre(
                      "the point the streaks run towards, in pixels from the bottom-left corner"),
                    { .key = kCIInputAmountKey,
                        .defaultValue = 20.0,
                        .unit = InputUnit::none,
                        .minimum = -64 * kZoomAmountPerWholeStreak,
                        .maximum = kZoomAmountPerWholeStreak,
                        .meaning = "how far each pixel streaks towards the centre" } },
                kCIInputAmountKey, { sessionCentre }, kAverages },
            { "CIPixellate", { centre(), cellSize("the squares' side, in pixels") },
                kCIInputScaleKey, { sessionCentre } },
            { "CIPointillize",
                { radius(20, "the dots' radius, in pixels"),
                    centre("the point the seed grid is anchored at, in pixels from the bottom-left "
                           "corner") },
                kCIInputRadiusKey, { sessionCentre } },
            { "CIBoxBlur",
                { radius(10, "the box's side, rounded down to an odd number of pixels",
                    InputUnit::oddSide) },
                kCIInputRadiusKey, {}, kAverages },
            { "CIDiscBlur", { radius(8, "the disc's radius, in pixels") }, kCIInputRadiusKey, {},
                kAverages },
            // Ring values beyond their usual ranges (0-1, 0-0.2) are used as given; the limits
            // only keep the weights finite.
            { "CIBokehBlur",
                { radius(20, "the disc's radius, in pixels"),
                    { .key = kCIInputRingAmountKey,
                        .defaultValue = 0.0,
                        .unit = InputUnit::none,
                        .minimum = -1,
                        .maximum = 1e6,
                        .meaning = "the extra weight of the disc's rim" },
                    { .key = kCIInputRingSizeKey,
                        .defaultValue = 0.1,
                        .unit = InputUnit::none,
                        .minimum = 0,
                        .maximum = 1e6,
                        .meaning = "the rim's width, as a fraction of the radius" },
                    { .key = kCIInputSoftnessKey,
                        .defaultValue = 1.0,
                        .unit = InputUnit::length,
                        .minimum = 0,
                        .maximum = 10,
                        .meaning = "the rim fades out over 1 + 2 × softness pixels" } },
                kCIInputRadiusKey,
                { { kCIInputRingAmountKey, RingAmount }, { kCIInputRingSizeKey, RingSize },
                    { kCIInputSoftnessKey, Fixed, kSessionBokehSoftness } },
                kAverages },
            { "CIDotScreen",
                { centre(), angle("the screen's angle, in radians"), screenWidth(),
                    fraction(
                        kCIInputSharpnessKey, 0.7, "how hard the dot edges are: 0 soft, 1 hard") },
                kCIInputWidthKey,
                { sessionCentre, { kCIInputAngleKey, Angle },
                    { kCIInputSharpnessKey, Fixed, kSessionDotSharpness } } },
        };
    }

} // namespace

const std::vector<EffectSpec>& effectSpecs()
{
    // A local static is built once, on the first call, even when several threads arrive together.
    // It is const and lives until the program ends, which keeps the pointers handed out by
    // effectSpec() valid.
    static const std::vector<EffectSpec> specs = declareEffects();
    return specs;
}

const std::vector<std::string_view>& effectNames()
{
    // Taken from the table, so index i names the same effect in both lists. The views refer to
    // string literals and stay valid without owning any text.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> n;
        for (const EffectSpec& spec : effectSpecs())
            n.push_back(spec.name);
        return n;
    }();
    return names;
}

const EffectSpec* effectSpec(std::string_view name)
{
    const auto& specs = effectSpecs();
    // A linear search is enough for a table this short. The match is exact, including case:
    // "CIBoxBlur" is found, "ciboxblur" is not.
    const auto it = std::find_if(
        specs.begin(), specs.end(), [&](const EffectSpec& s) { return s.name == name; });
    // The result points into the shared table, so the caller must not delete it, and must test for
    // null when the name comes from outside.
    return it == specs.end() ? nullptr : &*it;
}

bool isEffectName(std::string_view name)
{
    return effectSpec(name) != nullptr;
}

FilterDefinition effectDefinition(std::string_view name, RenderFn render)
{
    const EffectSpec* spec = effectSpec(name);
    // The assert vanishes in builds with NDEBUG. The test below then keeps an unknown name from
    // dereferencing null, and the definition has the picture input alone.
    assert(spec && "only a declared effect has a declaration");
    // The picture comes first and has no default value, since the pipeline sets it for each
    // rendering.
    FilterDefinition definition { name, { { kCIInputImageKey, {} } }, render };
    // Appending keeps the declared order, shifted by one: the bokeh blur's four inputs become
    // positions 1 to 4, behind the picture at 0.
    if (spec)
        definition.inputs.insert(definition.inputs.end(), spec->inputs.begin(), spec->inputs.end());
    return definition;
}

} // namespace engine
