#pragma once

// The halftone both screen filters print: the picture as screens of round ink dots on white paper.
// An ink model says which inks a picture needs where (their tones) and what paper printed with a
// coverage of each ink looks like; the halftone does the rest.
#include "engine/filters/FilterService.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include <array>
#include <cstddef>

namespace engine::filters::screen {

constexpr double kPi = 3.14159265358979323846;

// Four pixels' straight colour (each channel ÷ alpha; 0 where alpha is 0) and alpha.
struct Colours {
    cv::v_float32x4 b, g, r, a;
};

// Up to four inks of four pixels: tones (0 … 1) or coverage.
using Inks = std::array<cv::v_float32x4, 4>;

// Four pixels' straight colour (b, g, r).
using Bgr = std::array<cv::v_float32x4, 3>;

inline cv::v_float32x4 clamp01(const cv::v_float32x4& v)
{
    return cv::v_min(cv::v_max(v, cv::v_setzero_f32()), cv::v_setall_f32(1.f));
}

// Linear luminance (Rec. 709 weights).
inline cv::v_float32x4 luminance(const Colours& c)
{
    return cv::v_setall_f32(0.2126f) * c.r + cv::v_setall_f32(0.7152f) * c.g
        + cv::v_setall_f32(0.0722f) * c.b;
}

// The inputs both screen filters take.
struct ScreenInputs {
    const FilterImage* image = nullptr;
    Vec2 centre;
    double angle = 0;
    double width = 0;
    double sharpness = 0;

    explicit ScreenInputs(const FilterInputs& in)
        : image(in.image(kCIInputImageKey))
        // An absent centre reads as the origin, the bottom-left corner. Ours.
        , centre(in.vector(kCIInputCenterKey).value_or(Vec2 {}))
        , angle(in.number(kCIInputAngleKey))
        // Width 0, the least, renders the fine-screen limit.
        , width(in.number(kCIInputWidthKey))
        , sharpness(in.number(kCIInputSharpnessKey))
    {
    }
};

// Black ink on white by the luminance tone t = 1 − Y; paper grey 1 − coverage.
struct GreyInk {
    static constexpr std::size_t kInks = 1;
    static constexpr std::array<double, kInks> kAngles = { 0.0 };

    Inks tones(const Colours& c) const { return { clamp01(cv::v_setall_f32(1.f) - luminance(c)) }; }
    Bgr paper(const Inks& coverage) const
    {
        const cv::v_float32x4 grey = cv::v_setall_f32(1.f) - coverage[0];
        return { grey, grey, grey };
    }
};

// Cyan, magenta, yellow and black: C = 1 − R, M = 1 − G, Y = 1 − B, K = GCR·min(C, M, Y),
// C' = max(0, C − UCR·K) and likewise, all clamped to [0, 1]; the inks printed ideally over white.
struct CmykInks {
    static constexpr std::size_t kInks = 4;
    // Screen angles relative to inputAngle, in the order cyan, magenta, yellow, black: 75°, 15°,
    // 0° and 45°, as the Core Image reference gives them.
    static constexpr std::array<double, kInks> kAngles
        = { 75.0 * kPi / 180.0, 15.0 * kPi / 180.0, 0.0, 45.0 * kPi / 180.0 };

    float gcr = 1.f; // gray component replacement
    float ucr = 0.5f; // under colour removal

    Inks tones(const Colours& c) const
    {
        const cv::v_float32x4 one = cv::v_setall_f32(1.f), zero = cv::v_setzero_f32();
        const cv::v_float32x4 cyan = clamp01(one - c.r), magenta = clamp01(one - c.g),
                              yellow = clamp01(one - c.b);
        const cv::v_float32x4 black
            = cv::v_setall_f32(gcr) * cv::v_min(cyan, cv::v_min(magenta, yellow));
        const cv::v_float32x4 removed = cv::v_setall_f32(ucr) * black;
        return { cv::v_max(zero, cyan - removed), cv::v_max(zero, magenta - removed),
            cv::v_max(zero, yellow - removed), black };
    }
    Bgr paper(const Inks& coverage) const
    {
        const cv::v_float32x4 one = cv::v_setall_f32(1.f);
        const cv::v_float32x4 white = one - coverage[3];
        return { (one - coverage[2]) * white, (one - coverage[1]) * white,
            (one - coverage[0]) * white };
    }
};

// The halftone of the inputs' picture with the screens of an ink model, at the input angle plus
// each ink's own.
FilterImage halftone(const ScreenInputs& inputs, const GreyInk& ink);
FilterImage halftone(const ScreenInputs& inputs, const CmykInks& ink);

} // namespace engine::filters::screen
