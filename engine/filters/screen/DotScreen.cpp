// CIDotScreen: the picture printed as one screen of black dots.
#include "engine/filters/Renderers.h"
#include "engine/filters/screen/Halftone.h"

namespace engine::filters::screen {

// Core Image reference: a monochrome halftone, dots of period inputWidth (default 6) at
// inputAngle (default 0) about inputCenter (default (150, 150)), sharpness 0.7. Our choice
// for the rest: black ink on white by the luminance tone t = 1 − Y, output grey 1 − coverage.
std::optional<FilterImage> dotScreen(const FilterInputs& in)
{
    return halftone(ScreenInputs(in), GreyInk {});
}

} // namespace engine::filters::screen
