#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace engine {

/// The twelve background effects, in the order of the effect strip (index = strip position).
inline constexpr std::array<std::string_view, 12> kEffectNames = {
    "CIGaussianBlur", "CICMYKHalftone", "CIHexagonalPixellate", "CICrystallize",
    "CIMotionBlur", "CIZoomBlur", "CIPixellate", "CIPointillize",
    "CIBoxBlur", "CIDiscBlur", "CIBokehBlur", "CIDotScreen"};

inline constexpr std::string_view kDefaultEffectName = "CIGaussianBlur";

/// Where the session takes the value of an effect input from.
enum class ValueSource {
    Intensity, // "BlurIntensity", a 32-bit float, unchanged
    Centre, // the session's inputCenter (absent clears the input)
    Angle, // the session's angle
    RingAmount, // the session's ringAmount
    RingSize, // the session's ringSize
    WholeOne, // the whole number 1
    Sharpness, // the real number 0.7
};

struct Assignment {
    std::string_view key;
    ValueSource source;
};

struct EffectRule {
    std::string_view effect;
    std::vector<Assignment> assignments;
};

/// Which inputs each effect takes from the session, in the order they are set. A name not
/// listed keeps its defaults.
const std::vector<EffectRule>& effectRules();
const EffectRule* effectRule(std::string_view effect);

bool isEffectName(std::string_view name);

} // namespace engine
