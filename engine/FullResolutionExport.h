#pragma once

#include "engine/PhotoMetadata.h"
#include "engine/Picture.h"
#include "engine/Result.h"
#include "engine/filters/FilterService.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace engine {

/// The quality a full-resolution export is encoded at unless the request says otherwise.
inline constexpr int kExportJpegQuality = 95;

/// Everything an export needs, taken from the session on the main thread so that the export
/// itself can run on any thread without touching the session.
struct ExportRequest {
    /// The photo at full resolution, upright (orientation up).
    Picture fullImage;
    /// The session picture the effect and the mask were made for: the same photo, upright, at
    /// the working size.
    Picture workingImage;
    /// The effect as configured for the working picture (intensity, centre, …); nothing when the
    /// session's effect is not one the filter service knows.
    std::optional<filters::Filter> effect;
    /// The automatic mask at the working size, 8-bit gray, 255 = the sharp subject. Empty when
    /// there is none: the effect then covers the whole picture.
    cv::Mat automaticMask;
    /// Changes the mask once it has the full size, e.g. with the manual editor's strokes: takes
    /// and returns 8-bit gray of the full picture's size. None: the automatic mask as it is.
    std::function<cv::Mat(const cv::Mat& fullSizeMask)> refineMask;
    /// Whether the effect renders the background alone, around the subject the mask marks
    /// (`renderBackgroundOnBitmap`), as the session's composites do with clean edges.
    bool cleanEdges = true;
    /// The original photo's metadata, written into the exported file.
    PhotoMetadata metadata;
    int jpegQuality = kExportJpegQuality;
};

/// Polled between the stages of an export and inside its long loops; returns true once the export
/// should stop. Called on the export's thread.
using ExportCancelled = std::function<bool()>;

/// The edited photo at full resolution: the effect rendered on the full picture with its lengths
/// and centre scaled by full size ÷ working size, so that it looks as the working picture does;
/// the automatic mask enlarged with edges that follow the photo's (`guidedUpscale`; a full
/// picture smaller than the working one, as a preview is, gets it reduced by area), then
/// `refineMask`; the full picture blended over the effect through it (`blendOntoBackground`).
/// With `cleanEdges` the effect renders the background around that mask's subject alone.
/// An upright picture of the full picture's size, scale 1.
///
/// A pure function of the request: any thread. Fails with a one-line reason when the request is
/// incomplete, a stage fails or `cancelled` answers true.
Result<Picture> renderFullResolution(
    const ExportRequest& request, const ExportCancelled& cancelled = {});

/// The rendered picture encoded as JPEG at the request's quality with the request's metadata
/// (`encodeJpegWithMetadata`). Same thread rules and failures.
Result<std::vector<std::uint8_t>> exportFullResolution(
    const ExportRequest& request, const ExportCancelled& cancelled = {});

/// The rendered picture written to `path` by its extension (`writePhoto`: JPEG at the request's
/// quality, or PNG, with the request's metadata). Nothing is written when the export fails or is
/// cancelled, and an existing file is replaced only by a complete one.
Result<void> writeFullResolution(const std::filesystem::path& path, const ExportRequest& request,
    const ExportCancelled& cancelled = {});

} // namespace engine
