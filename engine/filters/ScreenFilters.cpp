// Dot screen and CMYK halftone.
#include "engine/filters/FilterService.h"

namespace engine::filters {

void registerScreenFilters(FilterRegistry& /*registry*/) { }

} // namespace engine::filters
