#pragma once

#include "masking/BrushStroke.h"

#include <cairo.h>
#include <opencv2/core.hpp>

#include <span>

namespace masking {

/// Strokes `segments` on `context` as the brush paints them, each on its own and in order: a
/// quadratic curve from `from` to `to` bent towards `control`, `width` wide in the context's
/// user space, round caps, anti-aliased, with copy compositing: every pixel the segment covers
/// by the share c becomes destination × (1 − c) + source × c, so that overlapping segments
/// compound. Sets the line cap, width, anti-aliasing and operator; the caller sets the source and
/// the transform. The canvas paints with it.
void paintSegments(cairo_t* context, std::span<const StrokeSegment> segments, double width);

} // namespace masking
