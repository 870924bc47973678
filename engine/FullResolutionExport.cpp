#include "engine/FullResolutionExport.h"

#include "engine/Compositing.h"
#include "engine/EffectRendering.h"
#include "engine/GuidedFilter.h"
#include "engine/detail/Boundary.h"

namespace engine {
namespace {

    // The guided filter that enlarges the automatic mask, in pixels of the working picture: a
    // window of a few pixels lets the mask's edge snap to the photo's edges within one working
    // pixel's worth of full-size pixels and more, and eps (in squared luminance) lets only clear
    // edges of the photo do so.
    constexpr int kMaskGuideRadius = 4;
    constexpr double kMaskGuideEps = 1e-3;

    using Failure = Result<Picture>;

    bool stop(const ExportCancelled& cancelled)
    {
        return cancelled && cancelled();
    }

    std::optional<std::string> incomplete(const ExportRequest& r)
    {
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
        return guidedUpscale(
            r.automaticMask, r.workingImage.pixels(), full, kMaskGuideRadius, kMaskGuideEps);
    }

    Result<Picture> render(const ExportRequest& r, const ExportCancelled& cancelled)
    {
        if (const auto reason = incomplete(r))
            return Failure::failure(*reason);
        const cv::Mat& full = r.fullImage.pixels();
        const cv::Size working = r.workingImage.pixelSize();
        const double scaleX = static_cast<double>(full.cols) / working.width;
        const double scaleY = static_cast<double>(full.rows) / working.height;
        // The working picture keeps the long side's ratio exactly and rounds the short side.
        const double lengthScale = full.cols >= full.rows ? scaleX : scaleY;
        const auto cancelledNow = [&] { return Failure::failure("the export was cancelled"); };

        if (stop(cancelled))
            return cancelledNow();
        filters::Filter effect = *r.effect;
        effect.scaleGeometry(scaleX, scaleY, lengthScale);
        auto background = renderEffectOnBitmap(full, std::move(effect));
        if (!background)
            return Failure::failure("the effect could not be rendered at full size");
        if (r.automaticMask.empty() && !r.refineMask)
            return Picture(std::move(background).value());

        if (stop(cancelled))
            return cancelledNow();
        cv::Mat mask = fullSizeMask(r);
        if (r.refineMask) {
            mask = r.refineMask(mask);
            if (mask.type() != CV_8UC1 || mask.size() != full.size())
                return Failure::failure("the refined mask does not fit the picture");
        }

        if (stop(cancelled))
            return cancelledNow();
        cv::Mat composite = std::move(background).value();
        blendOntoBackground(full, mask, composite);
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
    if (stop(cancelled))
        return Result<void>::failure("the export was cancelled");
    return writePhoto(path, picture.value(), request.jpegQuality, request.metadata);
}

} // namespace engine
