#include "masking/StrokeReplay.h"

namespace masking {

void paintSegments(cairo_t* context, std::span<const StrokeSegment> segments, double width)
{
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(context, width);
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_set_antialias(context, CAIRO_ANTIALIAS_GRAY);
    for (const StrokeSegment& s : segments) {
        // The quadratic curve as the cubic Cairo draws: control points 2/3 of the way to it.
        const PointF c = s.control;
        cairo_move_to(context, s.from.x, s.from.y);
        cairo_curve_to(context, s.from.x + 2.0 / 3.0 * (c.x - s.from.x),
            s.from.y + 2.0 / 3.0 * (c.y - s.from.y), s.to.x + 2.0 / 3.0 * (c.x - s.to.x),
            s.to.y + 2.0 / 3.0 * (c.y - s.to.y), s.to.x, s.to.y);
        // One stroke per segment: each composites on its own, so overlaps compound.
        cairo_stroke(context);
    }
}

} // namespace masking
