#pragma once

#include "engine/FullResolutionExport.h"
#include "masking/BrushStroke.h"

#include <cstdint>
#include <span>
#include <vector>

namespace masking {

/// `request` with the manual editor's record replayed on its full-size mask: each step scaled
/// from the working picture to the full one (`replayStrokes`), Blur strokes painting the effect
/// in, Unblur strokes the sharp photo, Reset bringing back the automatic mask. The request keeps
/// its own copy of the steps, so it may travel to another thread.
[[nodiscard]] engine::ExportRequest withStrokes(
    engine::ExportRequest request, std::span<const BrushStroke> steps);

/// `engine::exportFullResolution` of the request with the steps replayed. Any thread.
engine::Result<std::vector<std::uint8_t>> exportWithStrokes(const engine::ExportRequest& request,
    std::span<const BrushStroke> steps, const engine::ExportCancelled& cancelled = {});

} // namespace masking
