/*
 * Hooks a replay of the painted steps into an export request as its `refineMask` callback, which
 * repaints them on the full-size mask it is given.
 */
#include "masking/StrokeExport.h"

#include "masking/StrokeReplay.h"

namespace masking {

engine::ExportRequest withStrokes(engine::ExportRequest request, std::span<const BrushStroke> steps)
{
    // Without steps, a `refineMask` already set on the request survives; otherwise it is replaced
    // below.
    if (steps.empty())
        return request;
    const cv::Size full = request.fullImage.pixelSize();
    const cv::Size working = request.workingImage.pixelSize();
    // A 4000-pixel width over a working 1000 gives 4; a zero working side falls back to 1 instead
    // of dividing by zero.
    const double scaleX = working.width > 0 ? static_cast<double>(full.width) / working.width : 1.0;
    const double scaleY
        = working.height > 0 ? static_cast<double>(full.height) / working.height : 1.0;
    request.refineMask = [record = std::vector<BrushStroke>(steps.begin(), steps.end()), scaleX,
                             scaleY](const cv::Mat& fullSizeMask) {
        return replayStrokes(fullSizeMask, record, scaleX, scaleY);
    };
    return request;
}

engine::Result<std::vector<std::uint8_t>> exportWithStrokes(const engine::ExportRequest& request,
    std::span<const BrushStroke> steps, const engine::ExportCancelled& cancelled)
{
    return engine::exportFullResolution(withStrokes(request, steps), cancelled);
}

} // namespace masking
