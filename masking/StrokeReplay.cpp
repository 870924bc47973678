#include "masking/StrokeReplay.h"

#include "masking/detail/CairoBitmap.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>

namespace masking {
namespace {

    bool isPositiveFinite(double v)
    {
        return std::isfinite(v) && v > 0;
    }

    // The steps that still count: those after the last Reset, which starts again from the
    // automatic mask.
    std::span<const BrushStroke> sinceLastReset(std::span<const BrushStroke> steps)
    {
        const auto reset = std::find_if(steps.rbegin(), steps.rend(),
            [](const BrushStroke& s) { return s.tool == Tool::reset; });
        return steps.subspan(static_cast<std::size_t>(steps.rend() - reset));
    }

} // namespace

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

cv::Mat replayStrokes(
    const cv::Mat& automaticMask, std::span<const BrushStroke> steps, double scaleX, double scaleY)
{
    if (automaticMask.type() != CV_8UC1 || !isPositiveFinite(scaleX) || !isPositiveFinite(scaleY)) {
        platform::log(platform::LogTag::Engine,
            "replayStrokes: needs a CV_8U mask and positive scales; the mask stays as it is");
        return automaticMask.clone();
    }
    const std::span<const BrushStroke> strokes = sinceLastReset(steps);
    if (strokes.empty() || automaticMask.empty())
        return automaticMask.clone();

    cv::Mat mask = detail::newBitmap(automaticMask.size(), CV_8UC1);
    automaticMask.copyTo(mask);
    if (detail::Surface surface = detail::surfaceOver(mask)) {
        detail::Context cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), scaleX, scaleY);
        for (const BrushStroke& stroke : strokes) {
            // On an alpha-only surface the source's alpha is the value painted.
            cairo_set_source_rgba(cr.get(), 0, 0, 0, stroke.tool == Tool::unblur ? 1.0 : 0.0);
            paintSegments(cr.get(), stroke.segments, stroke.width);
        }
        cairo_surface_flush(surface.get());
    }
    // Rows padded for Cairo are packed again, so that callers get an ordinary continuous mask.
    return mask.isContinuous() ? mask : mask.clone();
}

} // namespace masking
