// CIDiscBlur: the mean over a disc of the radius.
#include "engine/filters/Renderers.h"
#include "engine/filters/blur/BlurSupport.h"

namespace engine::filters::blur {

// Core Image reference: inputRadius, a distance, default 8. Measured against Core Image
// renders: a uniform disc of the radius. Each tap weighs the part of its pixel inside the
// disc, so the result changes smoothly with the radius; below 0.5 only the centre remains.
std::optional<FilterImage> discBlur(const FilterInputs& in)
{
    const FilterImage& image = *in.image(kCIInputImageKey);
    const double radius = discRadius(in, image);
    if (radius < 0.5)
        return image;
    const int reach = static_cast<int>(std::ceil(radius + 0.5));
    return image.withPixels(discMean(Source(image), radius, reach));
}

} // namespace engine::filters::blur
