#pragma once

#include <opencv2/core.hpp>

#include <cairo.h>

#include <memory>

namespace masking::detail {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

/// A new bitmap of `size` and `type` (CV_8UC4 for colour, CV_8UC1 for a mask) whose rows have the
/// stride Cairo asks for, so that a surface can be made over its memory. Its contents are
/// undefined.
cv::Mat newBitmap(cv::Size size, int type = CV_8UC4);

/// An image surface over the bitmap's own memory: a CV_8UC4 bitmap is Cairo's ARGB32 (BGRA
/// premultiplied on a little-endian machine), a CV_8UC1 one its A8. The bitmap must outlive the
/// surface. Nothing, and one log line, when Cairo refuses it.
Surface surfaceOver(const cv::Mat& bitmap);

/// True when Cairo can draw on the bitmap's memory as it lies: a type above and rows starting on
/// 4-byte boundaries.
bool cairoCanUse(const cv::Mat& bitmap);

} // namespace masking::detail
