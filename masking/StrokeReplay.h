#pragma once

#include "masking/BrushStroke.h"

#include <opencv2/core.hpp>

#include <cairo.h>

#include <span>

namespace masking {

/// Strokes `segments` on `context` as the brush paints them, each on its own and in order: a
/// quadratic curve from `from` to `to` bent towards `control`, `width` wide in the context's
/// user space, round caps, anti-aliased, with copy compositing: every pixel the segment covers
/// by the share c becomes destination × (1 − c) + source × c, so that overlapping segments
/// compound. Sets the line cap, width, anti-aliasing and operator; the caller sets the source and
/// the transform. The canvas paints with it and the replay below repeats it.
void paintSegments(cairo_t* context, std::span<const StrokeSegment> segments, double width);

/// The sharpness mask after the manual editor's steps: CV_8U at `automaticMask`'s size, 255 where
/// the sharp photo shows, 0 where the effect does.
///
/// It starts as `automaticMask` (CV_8U); each Blur stroke paints 0 and each Unblur stroke 255
/// along its segments, exactly as the canvas draws them, with the segments' points multiplied by
/// (`scaleX`, `scaleY`) and the brush by the same transform (a round brush becomes an ellipse when
/// the two differ); a Reset step brings back `automaticMask`. The steps are in working-picture
/// pixels (the record `ManualBlurCanvas::strokes` keeps), so the scales are the mask's size ÷ the
/// working picture's size. Any thread. A mask of another type, or a scale that is not a positive
/// finite number, gives `automaticMask` back unchanged and one log line.
[[nodiscard]] cv::Mat replayStrokes(
    const cv::Mat& automaticMask, std::span<const BrushStroke> steps, double scaleX, double scaleY);

} // namespace masking
