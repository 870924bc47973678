// Gaussian, box, disc, motion, zoom and bokeh blur.
#include "engine/filters/FilterService.h"

namespace engine::filters {

void registerBlurFilters(FilterRegistry& /*registry*/) { }

} // namespace engine::filters
