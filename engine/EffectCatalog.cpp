/*
 * Ties effect names to the filter inputs they take and the kind of value that feeds each input, in
 * one constant table searched by exact, case-sensitive name.
 */
#include "engine/EffectCatalog.h"

#include "engine/filters/CoreImageKeys.h"

#include <algorithm>

namespace engine {

using namespace engine::filters;

const std::vector<EffectRule>& effectRules()
{
    using enum ValueSource;
    // Built once, on the first call. Every row takes Intensity, but under the key its effect uses:
    // radius for CIGaussianBlur, width for CIDotScreen, scale for CIPixellate, amount for
    // CIZoomBlur.
    static const std::vector<EffectRule> rules = {
        {"CIGaussianBlur", {{kCIInputRadiusKey, Intensity}}},
        {"CIBoxBlur", {{kCIInputRadiusKey, Intensity}}},
        {"CIDiscBlur", {{kCIInputRadiusKey, Intensity}}},
        {"CICMYKHalftone", {{kCIInputWidthKey, Intensity}}},
        {"CIHexagonalPixellate", {{kCIInputCenterKey, Centre}, {kCIInputScaleKey, Intensity}}},
        {"CIPixellate", {{kCIInputCenterKey, Centre}, {kCIInputScaleKey, Intensity}}},
        {"CICrystallize", {{kCIInputRadiusKey, Intensity}, {kCIInputCenterKey, Centre}}},
        {"CIPointillize", {{kCIInputRadiusKey, Intensity}, {kCIInputCenterKey, Centre}}},
        {"CIMotionBlur", {{kCIInputRadiusKey, Intensity}, {kCIInputAngleKey, Angle}}},
        {"CIZoomBlur", {{kCIInputCenterKey, Centre}, {kCIInputAmountKey, Intensity}}},
        {"CIBokehBlur",
            {{kCIInputRadiusKey, Intensity}, {kCIInputRingAmountKey, RingAmount},
                {kCIInputRingSizeKey, RingSize}, {kCIInputSoftnessKey, WholeOne}}},
        {"CIDotScreen",
            {{kCIInputCenterKey, Centre}, {kCIInputAngleKey, Angle}, {kCIInputWidthKey, Intensity},
                {kCIInputSharpnessKey, Sharpness}}},
    };
    return rules;
}

const EffectRule* effectRule(std::string_view effect)
{
    const auto& rules = effectRules();
    const auto it = std::find_if(rules.begin(), rules.end(),
        [&](const EffectRule& r) { return r.effect == effect; });
    // The pointer leads into the static table, so it outlives the call and must not be freed; an
    // unknown name gives null.
    return it == rules.end() ? nullptr : &*it;
}

bool isEffectName(std::string_view name)
{
    // Searches kEffectNames, not the rule table, so adding a rule alone does not make its name
    // pass here.
    return std::find(kEffectNames.begin(), kEffectNames.end(), name) != kEffectNames.end();
}

} // namespace engine
