/*
 * Makes the edited photo at full size from a request that holds all it needs. The request is
 * checked first; then the mask is enlarged and refined, the effect is scaled and rendered, and the
 * photo is blended over it through that mask. The mask has to come before the background, because
 * clean edges need to know where the subject is. The encoding and writing functions both start
 * from the same rendering, and cancellation is polled between the stages.
 */
#include "engine/FullResolutionExport.h"

#include "engine/CleanEdges.h"
#include "engine/Compositing.h"
#include "engine/EffectRendering.h"
#include "engine/GuidedFilter.h"
#include "engine/detail/Boundary.h"

#include <opencv2/imgproc.hpp>

namespace engine {
namespace {

    using Failure = Result<Picture>;

    bool stop(const ExportCancelled& cancelled)
    {
        // An empty std::function tests false, so the default argument means the export cannot be
        // cancelled. Calling it without this test would throw.
        return cancelled && cancelled();
    }

    std::optional<std::string> incomplete(const ExportRequest& r)
    {
        // These checks come before any work because later steps rely on them: the scale divides by
        // the working size, and the effect is dereferenced without another test.
        if (r.fullImage.empty() || r.workingImage.empty())
            return "no picture to export";
        if (r.fullImage.orientation() != Orientation::up
            || r.workingImage.orientation() != Orientation::up)
            return "the pictures to export must be upright";
        if (!r.effect)
            return "no effect to export";
        if (!r.automaticMask.empty()
            && (r.automaticMask.type() != CV_8UC1
                || r.automaticMask.size() != r.workingImage.pixelSize()))
            return "the mask does not fit the working picture";
        return std::nullopt;
    }

    // The automatic mask at full size; all background when there is none.
    cv::Mat fullSizeMask(const ExportRequest& r)
    {
        const cv::Mat& full = r.fullImage.pixels();
        if (r.automaticMask.empty())
            return cv::Mat(full.size(), CV_8UC1, cv::Scalar(0));
        if (r.automaticMask.size() == full.size())
            return r.automaticMask; // the photo is its own working picture
        // Both sides must be smaller for this path; otherwise the guided enlargement runs.
        if (full.cols < r.automaticMask.cols && full.rows < r.automaticMask.rows) {
            cv::Mat reduced; // a preview: smaller than the working picture, nothing to follow
            cv::resize(r.automaticMask, reduced, full.size(), 0, 0, cv::INTER_AREA);
            return reduced;
        }
        return guidedUpscale(
            r.automaticMask, r.workingImage.pixels(), full, kMaskGuideRadius, kMaskGuideEps);
    }

    // The mask the full picture is blended through: the automatic one at full size, then
    // refined.
    Result<cv::Mat> finalMask(const ExportRequest& r)
    {
        // At equal sizes this shares its pixels with the request's automaticMask, so refineMask
        // should return a new mask and not draw into the one it is given.
        cv::Mat mask = fullSizeMask(r);
        if (r.refineMask) {
            // This runs without an automatic mask too: it then receives all zeros, and strokes
            // alone can mark a subject.
            mask = r.refineMask(mask);
            if (mask.type() != CV_8UC1 || mask.size() != r.fullImage.pixelSize())
                return Result<cv::Mat>::failure("the refined mask does not fit the picture");
        }
        return mask;
    }

    // The effect at full size, behind `mask` (empty: none).
    Result<cv::Mat> renderBackground(const ExportRequest& r, const cv::Mat& mask)
    {
        const cv::Mat& full = r.fullImage.pixels();
        const cv::Size working = r.workingImage.pixelSize();
        // A working picture of 1600 × 1067 and a photo of 6000 × 4000 give 3.75 across and about
        // 3.749 down. Lengths use the long side's 3.75, so a radius of 5 becomes 18.75; an upright
        // format takes the vertical ratio.
        const double scaleX = static_cast<double>(full.cols) / working.width;
        const double scaleY = static_cast<double>(full.rows) / working.height;
        // The working picture keeps the long side's ratio exactly and rounds the short side.
        const double lengthScale = full.cols >= full.rows ? scaleX : scaleY;
        filters::Filter effect = *r.effect;
        effect.scaleGeometry(scaleX, scaleY, lengthScale);
        if (r.cleanEdges && !mask.empty())
            return renderBackgroundOnBitmap(full, mask, std::move(effect));
        return renderEffectOnBitmap(full, std::move(effect));
    }

    Result<Picture> render(const ExportRequest& r, const ExportCancelled& cancelled)
    {
        if (const auto reason = incomplete(r))
            return Failure::failure(*reason);
        const auto cancelledNow = [&] { return Failure::failure("the export was cancelled"); };
        // Without a mask and without a refinement nothing marks a subject, so the effect is
        // returned as the whole picture and no blend takes place.
        const bool masked = !r.automaticMask.empty() || r.refineMask;

        cv::Mat mask;
        if (masked) {
            if (stop(cancelled))
                return cancelledNow();
            auto made = finalMask(r);
            if (!made)
                return Failure::failure(made.error());
            mask = std::move(made).value();
        }
        // Rendering the background takes no cancel callback, so this is the last chance to stop
        // before it runs.
        if (stop(cancelled))
            return cancelledNow();
        auto background = renderBackground(r, mask);
        if (!background)
            return Failure::failure("the effect could not be rendered at full size");
        if (!masked)
            return Picture(std::move(background).value());

        if (stop(cancelled))
            return cancelledNow();
        // The background's pixels become the result: the blend writes the photo over them in
        // place, sparing a third full-size buffer.
        cv::Mat composite = std::move(background).value();
        blendOntoBackground(r.fullImage.pixels(), mask, composite);
        return Picture(std::move(composite));
    }

} // namespace

Result<Picture> renderFullResolution(const ExportRequest& request, const ExportCancelled& cancelled)
{
    return detail::guarded(
        "renderFullResolution", [&] { return render(request, cancelled); },
        [] { return Failure::failure("the full-resolution picture could not be made"); });
}

Result<std::vector<std::uint8_t>> exportFullResolution(
    const ExportRequest& request, const ExportCancelled& cancelled)
{
    using Bytes = Result<std::vector<std::uint8_t>>;
    auto picture = renderFullResolution(request, cancelled);
    if (!picture)
        return Bytes::failure(picture.error());
    // A cancel that arrives during the last stage is noticed here, before time goes into encoding.
    if (stop(cancelled))
        return Bytes::failure("the export was cancelled");
    return encodeJpegWithMetadata(picture.value(), request.jpegQuality, request.metadata);
}

Result<void> writeFullResolution(const std::filesystem::path& path, const ExportRequest& request,
    const ExportCancelled& cancelled)
{
    auto picture = renderFullResolution(request, cancelled);
    if (!picture)
        return Result<void>::failure(picture.error());
    // The path is first used below, so a cancel seen here leaves an existing file as it was.
    if (stop(cancelled))
        return Result<void>::failure("the export was cancelled");
    return writePhoto(path, picture.value(), request.jpegQuality, request.metadata);
}

} // namespace engine
