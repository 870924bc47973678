#pragma once

#include "engine/filters/FilterService.h"

#include <optional>

/// The renderers of the built-in filters, one file each, by family. FilterRegistry::builtIn()
/// registers them.
namespace engine::filters {

namespace utility {
    std::optional<FilterImage> affineClamp(const FilterInputs& in);
    std::optional<FilterImage> blendWithMask(const FilterInputs& in);
} // namespace utility

namespace blur {
    std::optional<FilterImage> gaussianBlur(const FilterInputs& in);
    std::optional<FilterImage> boxBlur(const FilterInputs& in);
    std::optional<FilterImage> discBlur(const FilterInputs& in);
    std::optional<FilterImage> bokehBlur(const FilterInputs& in);
    std::optional<FilterImage> motionBlur(const FilterInputs& in);
    std::optional<FilterImage> zoomBlur(const FilterInputs& in);
} // namespace blur

namespace mosaic {
    std::optional<FilterImage> pixellate(const FilterInputs& in);
    std::optional<FilterImage> hexagonalPixellate(const FilterInputs& in);
    std::optional<FilterImage> crystallize(const FilterInputs& in);
    std::optional<FilterImage> pointillize(const FilterInputs& in);
} // namespace mosaic

namespace screen {
    std::optional<FilterImage> dotScreen(const FilterInputs& in);
    std::optional<FilterImage> cmykHalftone(const FilterInputs& in);
} // namespace screen

} // namespace engine::filters
