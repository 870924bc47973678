#pragma once

#include "engine/filters/FilterService.h"

#include <string_view>
#include <vector>

/// The twelve background effects, each declared once: its place in the effect strip, every input
/// it takes with default, range and meaning, the input the intensity slider drives, and what the
/// session sets. The filter service builds its filters from these declarations, and the editor
/// screens, the command-line tool, the tests and the benchmarks read them.
namespace engine {

/// The intensity slider: its range and the value the editors start at. Every effect reads the
/// slider's value, unchanged, as the input its `intensityKey` names.
struct IntensityRange {
    float minimum;
    float maximum;
    float initial;
};
inline constexpr IntensityRange kIntensity { .minimum = 0, .maximum = 50, .initial = 5 };

/// Where the session takes the value of an effect input from.
enum class SessionValue {
    Centre, // the session's inputCenter (absent clears the input)
    Angle, // the session's angle
    RingAmount, // the session's ringAmount
    RingSize, // the session's ringSize
    Fixed, // the value the effect's declaration gives, always the same
};

/// An input the session sets besides the intensity.
struct SessionInput {
    std::string_view key;
    SessionValue source;
    filters::FilterValue fixed = {}; // the value, for SessionValue::Fixed; its type is kept
};

struct EffectSpec {
    std::string_view name;
    /// The inputs besides the picture, in declaration order. A number outside [minimum, maximum]
    /// is used as the nearer end.
    std::vector<filters::InputSpec> inputs;
    /// The input the intensity slider drives, given the slider's value as a 32-bit float.
    std::string_view intensityKey;
    /// The other inputs the session sets, in the order it sets them.
    std::vector<SessionInput> session;
    /// True when each output pixel is a weighted mean of the picture's pixels, the same weights
    /// for all four channels (the blurs): rendering a picture multiplied by weights and the
    /// weights themselves then gives the mean over the weighted pixels alone.
    bool averages = false;
};

/// The twelve effects, in the order of the effect strip (index = strip position).
const std::vector<EffectSpec>& effectSpecs();
/// The declaration of the named effect; nothing for any other name.
[[nodiscard]] const EffectSpec* effectSpec(std::string_view name);

/// The effect names in strip order.
const std::vector<std::string_view>& effectNames();

inline constexpr std::string_view kDefaultEffectName = "CIGaussianBlur";

[[nodiscard]] bool isEffectName(std::string_view name);

/// The zoom blur's streak reaches amount ÷ this of the way to the centre.
inline constexpr double kZoomAmountPerWholeStreak = 67.0;

/// The filter of a declared effect: its picture input followed by its declared inputs, rendered
/// by `render`. `name` must be one of effectNames().
filters::FilterDefinition effectDefinition(std::string_view name, filters::RenderFn render);

} // namespace engine
