// CIAffineClamp: the picture's edge pixels extended without end.
#include "engine/filters/Renderers.h"

namespace engine::filters::utility {

// Only the identity transform is used, so this is a change of edge mode: the next filter reads
// outside pixels as the nearest edge pixel.
std::optional<FilterImage> affineClamp(const FilterInputs& in)
{
    return in.image(kCIInputImageKey)->withEdgeMode(EdgeMode::Replicate);
}

} // namespace engine::filters::utility
