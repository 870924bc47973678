// CICMYKHalftone: the picture printed as cyan, magenta, yellow and black screens.
#include "engine/filters/Renderers.h"
#include "engine/filters/screen/Halftone.h"

namespace engine::filters::screen {

// Core Image reference: a colour halftone, cyan, magenta, yellow and black screens of period
// inputWidth (default 6) about inputCenter (default (150, 150)) at inputAngle (default 0)
// plus each ink's angle, sharpness 0.7, with gray component replacement inputGCR (default 1)
// and under colour removal inputUCR (default 0.5). Our choice for the separation: CmykInks.
std::optional<FilterImage> cmykHalftone(const FilterInputs& in)
{
    const CmykInks inks { .gcr = static_cast<float>(in.number(kCIInputGCRKey)),
        .ucr = static_cast<float>(in.number(kCIInputUCRKey)) };
    return halftone(ScreenInputs(in), inks);
}

} // namespace engine::filters::screen
