#pragma once

#include "engine/FullResolutionExport.h"
#include "engine/PhotoMetadata.h"
#include "engine/Picture.h"
#include "engine/Result.h"
#include "engine/coreml/DeepLabV3.h"
#include "engine/coreml/SegmentationRequest.h"
#include "engine/filters/FilterService.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Dispatcher;
class NotificationCenter;
class Preferences;
} // namespace platform

namespace engine {

/// The session's background action; its raw values are texts.
enum class BackgroundActionType { none, remove, blur, custom };

std::string_view rawValue(BackgroundActionType action);
/// Accepts exactly the four raw values.
std::optional<BackgroundActionType> backgroundActionFromRawValue(std::string_view text);

/// Posted on the main thread when an automatic blur request ends without posting a composite
/// (the model could not be loaded or run, its result was dropped or could not be composited),
/// with the reason as text under kRequestFailureReasonKey. Other requests may still be in flight
/// (`EditorManager::segmentationsInFlight`).
inline constexpr std::string_view kBlurRequestEndedWithoutResultNotification
    = "BlurRequestEndedWithoutResult";
inline constexpr std::string_view kRequestFailureReasonKey = "Reason";

/// The log line written when the segmentation model cannot be run; the reason follows it.
inline constexpr std::string_view kSegmentationErrorLog = "AI Error (`performImageSegmentation`): ";

/// Whether a preview fitted within `atMost` pixels is smaller than the picture of `full` pixels
/// along both sides; where the picture is shown at its full size or more, a preview saves
/// nothing and the full render is shown at once.
bool previewSavesWork(cv::Size atMost, cv::Size full);

/// The services a session works with.
struct EditorServices {
    platform::Preferences& preferences;
    platform::NotificationCenter& notifications;
    platform::Dispatcher& dispatcher;
};

/// The one editing session: the picture being edited, the current background effect and the
/// segmentation mask, and every image operation the screens need.
///
/// Main thread only: every field is read and written there. Operations never throw; one that
/// cannot complete returns its documented fallback or does nothing, and logs one line.
class EditorManager {
public:
    explicit EditorManager(EditorServices services);
    EditorManager(const EditorManager&) = delete;
    EditorManager& operator=(const EditorManager&) = delete;

    /// The process-wide session, created on first use with the services given to
    /// `setSharedServices` (in-memory preferences, the default notification centre and a run-loop
    /// dispatcher when none were given).
    static EditorManager& sharedInstance();
    /// Chooses the services of the shared session; call once, before the first `sharedInstance`.
    static void setSharedServices(EditorServices services);

    // The session's state.
    BackgroundActionType backgroundAction() const { return backgroundAction_; }
    const std::string& filterName() const { return filterName_; }
    const filters::FilterValue& angle() const { return angle_; }
    const filters::FilterValue& ringAmount() const { return ringAmount_; }
    const filters::FilterValue& ringSize() const { return ringSize_; }
    const std::optional<filters::Vec2>& inputCenter() const { return inputCenter_; }
    const std::optional<Picture>& inputImage() const { return inputImage_; }
    const std::optional<Picture>& maskImage() const { return maskImage_; }

    /// Makes `image` (already normalised) the session picture; the centre becomes the middle of
    /// its size in points. The full-resolution photo is let go unless `image` has the pixels of
    /// the session picture it was kept for.
    void setImageWithImage(const Picture& image);

    /// Keeps `photo` at full resolution, with `metadata`, as the original of the current session
    /// picture (call it after `setImageWithImage`): `photo` as loaded, its orientation tag baked
    /// into the pixels here, at no size limit. The export renders it.
    void setFullResolutionImage(const Picture& photo, PhotoMetadata metadata);
    /// The upright full-resolution photo of the session picture; nothing when none was given.
    const std::optional<Picture>& fullResolutionImage() const { return fullResolutionImage_; }
    const PhotoMetadata& photoMetadata() const { return photoMetadata_; }

    /// A snapshot of everything `renderFullResolution` and `exportFullResolution` need, taken now
    /// on the main thread: the full-resolution photo (the session picture itself when none was
    /// given) and its metadata, the session picture, the current effect configured as
    /// `getFilterWithFltName` configures it, the automatic mask when it was made for the session
    /// picture, and `jpegQuality`. Nothing without a session picture.
    std::optional<ExportRequest> exportRequest(int jpegQuality = kExportJpegQuality) const;
    /// (kept spelling) Sets the current effect ("set filter with filter name"). Any text is
    /// accepted; it matters when a filter is built.
    void setFilterWithFtlName(std::string name);

    /// (kept spelling) "Get filter with filter name": the named effect reset to its defaults and
    /// given the session's values: the intensity read
    /// from the preferences now, the centre, the angle and the ring values. A name the filter
    /// service does not know gives nothing.
    std::optional<filters::Filter> getFilterWithFltName(std::string_view fltName) const;

    /// The whole session picture rendered with the current effect, at the session picture's size
    /// and scale; `image` only supplies the intermediate scale. A failure without a session
    /// picture, or when the effect is unknown or renders nothing.
    Result<Picture> renderSessionPicture(const Picture& image) const;
    /// `renderSessionPicture`, with `image` itself, unchanged, when the render fails.
    Picture blurImageWithImage(const Picture& image) const;
    /// `image` rendered with the named effect (an effect-strip sample), at its own size and scale.
    /// Centre-taking effects use the session's centre.
    Result<Picture> renderSample(const Picture& image, std::string_view effect) const;
    /// (kept spelling: `flt_Name` is the effect's name) `renderSample`, with `image` itself,
    /// unchanged, when the render fails.
    Picture blurSampleWithImage(const Picture& image, std::string_view flt_Name) const;

    /// The render pipeline: `source` through the clamp and effect `name`, cropped back to the
    /// source rectangle, tagged with scale `intermediateScale` and `orientation`, then redrawn to
    /// `finalSize` points at `finalScale`. With a `subject` (8-bit gray on the source's stored
    /// raster) only the background around it is rendered (`renderBackgroundOnBitmap`). A failure
    /// when the effect or the render yields nothing.
    Result<Picture> renderEffect(const Picture& source, std::string_view name,
        double intermediateScale, Orientation orientation, SizeF finalSize, double finalScale,
        const cv::Mat& subject = {}) const;

    // ---- The automatic blur ------------------------------------------------------------------

    /// (kept spelling) Starts the automatic blur of `image`, which should be the session picture
    /// just loaded with
    /// `setImageWithImage`: `performAction` with the action blur. Returns at once; the composite
    /// arrives later as "GetBlurredIimage", posted on the main thread. Requests are not
    /// serialised: each completion is handled in turn and the last to finish leaves its mask.
    void DoImageBlurWithImage(const Picture& image);

    /// An automatic request: sets the background action, loads the segmentation model anew
    /// (the file of `coreml::DeepLabV3::modelURL`) and sends `performImageSegmentation` to the
    /// global queue with a request that stretches the whole picture to the model's input. When
    /// the model cannot be loaded the request ends here: one log line, no mask, and with the action
    /// blur kBlurRequestEndedWithoutResultNotification is posted on the main queue. Only the
    /// action blur leads to a composite.
    ///
    /// The person model's mask is used at once; then, on the global queue again, the object
    /// detector may choose another subject (`subject::anotherSubject`: no clear person, the main
    /// object instead), which replaces the mask and composites a second time. That second step
    /// counts among `segmentationsInFlight` and is dropped when another request or a pick was
    /// made meanwhile, or the session picture changed.
    void performAction(const Picture& image, BackgroundActionType action);

    /// Makes the subject under `point` (in the session picture's pixels) the subject: on the
    /// global queue the smallest detected object holding the point, or the region around it, is
    /// segmented (`subject::subjectAt`); back on the main thread that becomes the mask and the
    /// action blur composites with it as the automatic blur does. When no subject lies there the
    /// mask stays as it was, one line is logged and kBlurRequestEndedWithoutResultNotification is
    /// posted. Counts among `segmentationsInFlight`.
    void selectSubjectAt(cv::Point2f point);

    /// The segmentation itself, on the global queue: runs `request` on `image`'s bitmap as it is
    /// stored. A failure writes the log line `kSegmentationErrorLog` + reason. Touches nothing
    /// but its arguments; the request's completion takes the results to the main queue.
    static void performImageSegmentation(
        const Picture& image, coreml::SegmentationRequest& request);

    /// The completion of a request, on the main thread: the first result's multi-array becomes
    /// a mask (`coreml::buildImage` with the session picture's orientation), which is resized to
    /// the session picture's size in points at scale 1 (with clean edges, `cleanEdgesEnabled`,
    /// along the picture's own edges) and kept as `maskImage`; with the action
    /// blur, `blurBackgroundWithImage` follows. Results that are missing, empty, without a
    /// multi-array or not convertible leave everything as it was.
    void visionRequestDidFinish(const coreml::SegmentationResults& results);
    /// The same, saying why no mask (or, with the action blur, no composite) came of `results`.
    Result<void> finishRequest(const coreml::SegmentationResults& results);

    /// Renders the session picture with the current effect and composites it behind the session
    /// picture through `mask`, posting "GetBlurredIimage". With clean edges (`cleanEdgesEnabled`)
    /// the effect renders the background alone, weighed out by `mask`. Nothing is posted when the
    /// render or the composite fails.
    void blurBackgroundWithImage(const Picture& mask);
    /// The same, saying why nothing was posted.
    Result<void> compositeBehind(const Picture& mask);

    /// (kept spelling: the argument is ignored) The same with the kept mask: how intensity and
    /// effect changes are applied once a mask
    /// exists. No segmentation is run. Needs a mask made for the current session picture.
    void blurWithImage_(const Picture& ignored);

    /// The composite `blurWithImage_` would post, made small: the session picture reduced to fit
    /// within `atMost` pixels (never enlarged), the effect's lengths and centre scaled to match,
    /// the kept mask reduced alike. What a screen shows while the intensity slider moves, where
    /// the composite at full size would cost more than the screen can show. Nothing is posted.
    /// Fails without a mask made for the current session picture. Main thread.
    Result<Picture> renderPreview(cv::Size atMost) const;
    /// The whole session picture rendered with the current effect, as `renderSessionPicture`
    /// renders it, made small as `renderPreview` makes it: what the manual editor shows beneath
    /// its strokes while the intensity slider moves. Needs no mask; nothing is posted. Fails
    /// without a session picture. Main thread.
    Result<Picture> renderEffectPreview(cv::Size atMost) const;

    /// Automatic requests sent to the global queue whose completion has not yet run on the main
    /// thread, a request's choice of another subject included. A caller that waits for the
    /// final "GetBlurredIimage" of a request can stop waiting when this is 0.
    int segmentationsInFlight() const { return segmentationsInFlight_; }

private:
    // A request's results arrived on the main thread for the bitmap `segmented`.
    void segmentationDidComplete(
        const cv::Mat& segmented, const coreml::SegmentationResults& results);
    // The person model's results of automatic request `request` arrived: used at once, then the
    // detector's choice of subject is sought on the global queue (`subject::anotherSubject`).
    void automaticResultsArrived(const cv::Mat& segmented,
        const coreml::SegmentationResults& results, coreml::DeepLabV3 segmenter,
        std::uint64_t request);
    // The detector's subject of request `request`, back on the main thread: the mask when no
    // later request or pick was made and the picture is the same; nothing when it kept the
    // person model's.
    void anotherSubjectArrived(const cv::Mat& segmented, std::uint64_t request,
        const std::optional<coreml::SegmentationResults>& results);
    // Posts kBlurRequestEndedWithoutResultNotification with `reason`, now.
    void announceNoResult(const std::string& reason);
    // The session picture's mask made of the model's (`coreml::buildImage`): see finishRequest.
    Result<Picture> sessionMask(const Picture& modelMask) const;
    // The session picture rendered with the current effect to lie behind it through `mask`.
    Result<Picture> renderBehind(const Picture& mask) const;
    // The request that renders the session picture reduced to fit within `atMost`, with the
    // effect and settings as they are now; the reduced pictures are kept while they fit.
    Result<ExportRequest> previewRequest(cv::Size atMost) const;

    EditorServices services_;
    BackgroundActionType backgroundAction_ = BackgroundActionType::none;
    std::string filterName_;
    const filters::FilterValue angle_ = 1.5; // radians, a real number
    const filters::FilterValue ringAmount_ = 100; // a whole number, not 1.0
    const filters::FilterValue ringSize_ = 100; // a whole number
    std::optional<filters::Vec2> inputCenter_;
    std::optional<Picture> inputImage_;
    std::optional<Picture> maskImage_;
    cv::Mat maskSource_; // the session bitmap maskImage_ was made for
    std::optional<Picture> fullResolutionImage_;
    PhotoMetadata photoMetadata_;
    cv::Mat fullResolutionSource_; // the session bitmap fullResolutionImage_ is the original of
    int segmentationsInFlight_ = 0;
    std::uint64_t subjectRequests_ = 0; // automatic requests and picks made so far
    // Completions queued on the main thread check this, so that they do nothing once the
    // session they were made for is gone.
    // What renderPreview reduced last, and the session picture and mask it was made from (held,
    // so that their buffers cannot be freed and reused by new pixels at the same address).
    struct PreviewSources {
        cv::Mat session;
        cv::Mat mask;
        ExportRequest request;
    };
    mutable PreviewSources previewSources_;
    // The bitmap rendered last as a filter image, which decodes it to linear light once: every
    // slider move renders the session picture again. (Clean edges weigh the background into a
    // decoding of their own.)
    mutable filters::FilterImage renderedLast_;
    const filters::FilterImage& renderedPicture(const cv::Mat& bitmap) const;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace engine
