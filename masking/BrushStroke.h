#pragma once

#include <vector>

namespace masking {

/// A position in points; in canvas coordinates one point is one pixel. Origin top left, y down.
struct PointF {
    double x = 0;
    double y = 0;
    friend bool operator==(const PointF&, const PointF&) = default;
};

/// A rectangle in points: origin at its top-left corner.
struct RectF {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    PointF centre() const { return { x + width * 0.5, y + height * 0.5 }; }
    friend bool operator==(const RectF&, const RectF&) = default;
};

/// The painting tool; `currentTask` is its text.
enum class Tool { blur, unblur, reset };

/// One quadratic piece of a stroke: from `from` to `to`, bent towards `control`.
struct StrokeSegment {
    PointF from;
    PointF control;
    PointF to;
    friend bool operator==(const StrokeSegment&, const StrokeSegment&) = default;
};

/// One step of the manual editor's record, in the working picture's pixel coordinates (the
/// normalised photo, not the display canvas), so that it can be replayed on the photo at any
/// size by scaling.
///
/// A Blur stroke paints the effect in along its segments, an Unblur stroke the sharp photo back;
/// each segment is drawn with round caps, `width` pixels wide, anti-aliased, exactly as the
/// canvas draws it. A Reset step (no segments) brings back the automatic result everywhere.
struct BrushStroke {
    Tool tool = Tool::blur;
    double width = 0;
    std::vector<StrokeSegment> segments;
    friend bool operator==(const BrushStroke&, const BrushStroke&) = default;
};

} // namespace masking
