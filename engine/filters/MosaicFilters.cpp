// Pixellate, hexagonal pixellate, crystallize and pointillize.
#include "engine/filters/FilterService.h"

namespace engine::filters {

void registerMosaicFilters(FilterRegistry& /*registry*/) { }

} // namespace engine::filters
