// CIBokehBlur: a disc with a soft rim and a brighter ring, as a lens renders what is out of focus.
#include "engine/filters/Renderers.h"
#include "engine/filters/blur/BlurSupport.h"

namespace engine::filters::blur {
namespace {

    struct BokehShape {
        double radius, ringAmount, ringSize, softness;
        double weight(int dx, int dy) const
        {
            const double rho = std::hypot(dx, dy);
            const double rim = 1.0 + 2.0 * softness; // pixels over which the disc fades out
            const double edge = std::clamp((radius - rho) / rim, 0.0, 1.0);
            const double band = std::clamp(rho - radius * (1.0 - ringSize) + 0.5, 0.0, 1.0);
            return edge * (1.0 + ringAmount * band);
        }
    };

} // namespace

// Core Image reference: inputRadius 20 (0–500), inputRingAmount 0 (0–1), inputRingSize 0.1
// (0–0.2), inputSoftness 1 (0–10). Apple gives no formula; ours fits its renders: a disc fading
// out over 1 + 2·softness pixels, with `ringAmount` extra weight on the outer `ringSize` of
// the radius. Measured against Core Image renders: out-of-range ring values are used as given
// (a ring size of 7 gives a plain disc), so they are not clamped.
std::optional<FilterImage> bokehBlur(const FilterInputs& in)
{
    const FilterImage& image = *in.image(kCIInputImageKey);
    const double radius = discRadius(in, image);
    if (radius < 0.5)
        return image;
    const BokehShape shape { radius, in.number(kCIInputRingAmountKey),
        in.number(kCIInputRingSizeKey), in.number(kCIInputSoftnessKey) };
    const int reach = static_cast<int>(std::ceil(radius));
    double total = 0;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            total += shape.weight(dx, dy);
    const Source src(image);
    if (total <= 1e-6) // ring amount −1 over the whole disc: fall back to the uniform disc
        return image.withPixels(discMean(src, radius, reach + 1));
    return image.withPixels(
        radialBlur(src, radius, reach, [&shape](int dx, int dy) { return shape.weight(dx, dy); }));
}

} // namespace engine::filters::blur
