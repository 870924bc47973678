/*
 * Keeps one editing session and turns its picture into a subject mask and a composite with the
 * chosen effect behind the subject. An action or a pick runs the model on the global queue and
 * brings the results back to the main queue, where the mask is stored and, while the action is
 * blur, the background is rendered and the composite posted. The session picture must be set
 * first. Its pixels are then compared with those the mask, the full-resolution photo, the decoding
 * and the preview sources were made from, so that work for another picture is not reused. Export
 * and preview pack the same state into a request of their own.
 */
#include "engine/EditorManager.h"

#include "engine/CleanEdges.h"
#include "engine/Compositing.h"
#include "engine/EffectRendering.h"
#include "engine/EffectSpec.h"
#include "engine/ImageNormalization.h"
#include "engine/coreml/CoreML+Extensions.h"
#include "engine/coreml/DeepLabV3.h"
#include "engine/detail/Boundary.h"
#include "engine/subject/Subject.h"
#include "platform/Dispatcher.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace engine {
namespace {

    // Indexed by the enumerator's value in both directions, so the order here must stay that of
    // BackgroundActionType.
    constexpr std::array<std::string_view, 4> kBackgroundActionRawValues
        = { "none", "remove", "blur", "custom" };

    // A function-local static, made on first use: it can be filled in before any other code here
    // has run, and stays empty until setSharedServices or sharedInstance fills it.
    std::optional<EditorServices>& sharedServices()
    {
        static std::optional<EditorServices> services;
        return services;
    }

    // True when both bitmaps hold the same pixels: the same memory, or equal bytes.
    bool samePixels(const cv::Mat& a, const cv::Mat& b)
    {
        // An empty bitmap equals nothing, not even another empty one, so a source that was cleared
        // or never set reads as a different picture.
        if (a.empty() || b.empty() || a.size() != b.size() || a.type() != b.type())
            return false;
        // The usual case within a session: copied cv::Mat headers share their memory, and the
        // answer costs no pixel reads.
        if (a.data == b.data && a.step == b.step)
            return true;
        // Rows are compared one by one over their pixel bytes alone, because the steps may differ
        // and the padding after a row has no defined content.
        const std::size_t rowBytes = static_cast<std::size_t>(a.cols) * a.elemSize();
        for (int y = 0; y < a.rows; ++y)
            if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0)
                return false;
        return true;
    }

} // namespace

std::string_view rawValue(BackgroundActionType action)
{
    // `at` throws std::out_of_range for a value cast from outside the four actions, rather than
    // reading past the table.
    return kBackgroundActionRawValues.at(static_cast<std::size_t>(action));
}

std::optional<BackgroundActionType> backgroundActionFromRawValue(std::string_view text)
{
    // The match is exact and case-sensitive: "blur" gives its action, "Blur" gives nullopt.
    for (std::size_t i = 0; i < kBackgroundActionRawValues.size(); ++i)
        if (kBackgroundActionRawValues[i] == text)
            return static_cast<BackgroundActionType>(i);
    return std::nullopt;
}

EditorManager::EditorManager(EditorServices services)
    : services_(services)
    , filterName_(kDefaultEffectName)
{
}

void EditorManager::setSharedServices(EditorServices services)
{
    // Reaches the shared session only when called before the first sharedInstance(), which copies
    // the services into the manager once.
    sharedServices().emplace(services);
}

EditorManager& EditorManager::sharedInstance()
{
    // The initialiser of a local static runs once even when several threads arrive together, so
    // they all get the same manager.
    static EditorManager* const session = [] {
        if (!sharedServices()) {
            // Nobody chose services: a plain headless set that lives as long as the process.
            static platform::InMemoryPreferences preferences;
            static platform::RunLoopDispatcher dispatcher;
            sharedServices().emplace(EditorServices {
                preferences, platform::NotificationCenter::defaultCenter(), dispatcher });
        }
        return new EditorManager(*sharedServices()); // never destroyed
    }();
    return *session;
}

void EditorManager::setImageWithImage(const Picture& image)
{
    // Setting the same picture again, even from another buffer with equal bytes, keeps the
    // full-resolution photo and its metadata; different pixels drop both.
    if (!samePixels(image.pixels(), fullResolutionSource_)) {
        fullResolutionImage_.reset();
        photoMetadata_ = {};
        fullResolutionSource_ = cv::Mat();
    }
    if (!samePixels(image.pixels(), renderedLast_.sourceBitmap()))
        renderedLast_ = {}; // the last picture's decoding goes with it
    // The mask is not cleared here. Its users compare maskSource_ with the session pixels, so a
    // mask of the previous picture stays unused until a new one replaces it.
    inputImage_ = image;
    const SizeF points = image.size();
    // The centre is in points, not pixels: a picture of 400 × 300 points gives (200, 150). Effects
    // with a centre read it in getFilterWithFltName.
    inputCenter_ = filters::Vec2 { points.width * 0.5, points.height * 0.5 };
}

// Call after setImageWithImage: the photo is tied to the session picture of that moment, and
// without one it is ignored.
void EditorManager::setFullResolutionImage(const Picture& photo, PhotoMetadata metadata)
{
    ENGINE_EXPECT_OR_RETURN(inputImage_.has_value() && !photo.empty(), );
    // An exact permutation of the pixels: nothing is resampled.
    fullResolutionImage_ = Picture(uprightPixels(photo.pixels(), photo.orientation()));
    photoMetadata_ = std::move(metadata);
    // Records which session picture the photo belongs to; setImageWithImage drops the photo when
    // the next picture's pixels differ from these.
    fullResolutionSource_ = inputImage_->pixels();
}

// A snapshot of the session for rendering at full size. Pictures are turned upright here; without
// a full-resolution photo the working picture takes its place, and without a mask for the current
// pixels automaticMask stays empty.
std::optional<ExportRequest> EditorManager::exportRequest(int jpegQuality) const
{
    ENGINE_EXPECT_OR_RETURN(inputImage_.has_value(), std::nullopt);
    const Picture working(uprightPixels(inputImage_->pixels(), inputImage_->orientation()));
    ExportRequest request;
    request.workingImage = working;
    request.fullImage = fullResolutionImage_.value_or(working);
    request.metadata = photoMetadata_;
    // Empty when the filter name is unknown; the request is still made.
    request.effect = getFilterWithFltName(filterName_);
    if (maskImage_ && samePixels(maskSource_, inputImage_->pixels())) {
        // The mask was made at the session picture's size in points; the export needs its pixels.
        cv::Mat mask;
        // Channel 1 of BGRA is green, the byte that compositing reads as the subject's weight.
        cv::extractChannel(maskImage_->pixels(), mask, 1);
        // For example, a picture of 800 × 600 pixels at scale 2 has a mask of 400 × 300, which is
        // doubled here.
        if (mask.size() != working.pixelSize())
            cv::resize(mask, mask, working.pixelSize(), 0, 0, cv::INTER_LINEAR);
        request.automaticMask = mask;
    }
    request.jpegQuality = jpegQuality;
    request.cleanEdges = cleanEdgesEnabled(services_.preferences);
    return request;
}

void EditorManager::setFilterWithFtlName(std::string name)
{
    // The name is not checked here; an unknown one shows up when getFilterWithFltName looks it up
    // and returns nullopt.
    filterName_ = std::move(name);
}

std::optional<filters::Filter> EditorManager::getFilterWithFltName(std::string_view fltName) const
{
    auto filter = filters::FilterRegistry::builtIn().filterWithName(fltName);
    if (!filter) {
        platform::log(platform::LogTag::Engine, "no filter named " + std::string(fltName));
        return std::nullopt;
    }
    // Defaults go in first: set later, they would overwrite the intensity and the session values
    // below.
    filter->setDefaults();
    // Read from the preferences on every call, so each render uses the intensity as it stands now.
    const float intensity = services_.preferences.floatForKey(platform::keys::kBlurIntensity);

    const EffectSpec* spec = effectSpec(fltName);
    if (!spec)
        return filter; // not one of the twelve: its defaults only
    filter->setValue(intensity, spec->intensityKey);
    // The effect's table says which key takes which session value, so an effect that needs an
    // existing kind of value needs no new code here.
    for (const SessionInput& a : spec->session) {
        filters::FilterValue value;
        switch (a.source) {
        case SessionValue::Centre:
            if (inputCenter_)
                value = *inputCenter_; // absent stays absent and clears the centre
            break;
        case SessionValue::Angle:
            value = angle_;
            break;
        case SessionValue::RingAmount:
            value = ringAmount_;
            break;
        case SessionValue::RingSize:
            value = ringSize_;
            break;
        case SessionValue::Fixed:
            value = a.fixed;
            break;
        }
        filter->setValue(std::move(value), a.key);
    }
    return filter;
}

// Shared by the session and sample renders. The effect runs on the stored raster; the orientation
// is only attached to the intermediate picture, which is then resized to finalSize at finalScale.
Result<Picture> EditorManager::renderEffect(const Picture& source, std::string_view name,
    double intermediateScale, Orientation orientation, SizeF finalSize, double finalScale,
    const cv::Mat& subject) const
{
    using Rendered = Result<Picture>;
    return detail::guarded(
        "renderEffect",
        [&]() -> Rendered {
            if (source.empty())
                return Rendered::failure("there is no picture to render");
            auto effect = getFilterWithFltName(name);
            if (!effect)
                return Rendered::failure("no effect named " + std::string(name));
            // Without a subject the whole picture is rendered from the kept decoding. With one,
            // the 8-bit bitmap goes in directly, since its pixels must first be weighted by the
            // mask, which has to have the bitmap's size.
            auto bitmap = subject.empty()
                ? renderEffectOnBitmap(renderedPicture(source.pixels()), std::move(*effect))
                : renderBackgroundOnBitmap(source.pixels(), subject, std::move(*effect));
            if (!bitmap)
                return Rendered::failure(bitmap.error());
            const Picture intermediate(std::move(bitmap).value(), intermediateScale, orientation);
            return resized(intermediate, finalSize, finalScale);
        },
        [] { return Rendered::failure("the effect could not be rendered"); });
}

// Keeps a single decoded picture, so trying several effects on one bitmap decodes it once. It
// writes renderedLast_ although const, and the reference is to that member: a call with another
// bitmap changes what it refers to.
const filters::FilterImage& EditorManager::renderedPicture(const cv::Mat& bitmap) const
{
    if (!samePixels(renderedLast_.sourceBitmap(), bitmap))
        renderedLast_ = filters::FilterImage::fromBitmap(bitmap);
    return renderedLast_;
}

Result<Picture> EditorManager::renderSessionPicture(const Picture& image) const
{
    ENGINE_EXPECT_OR_RETURN(
        inputImage_.has_value(), Result<Picture>::failure("there is no session picture"));
    const Picture& session = *inputImage_;
    // Only the scale of `image` is used; the pixels, the orientation and the final size are the
    // session picture's.
    return renderEffect(session, filterName_, image.scale(), session.orientation(), session.size(),
        session.scale());
}

Picture EditorManager::blurImageWithImage(const Picture& image) const
{
    auto rendered = renderSessionPicture(image);
    // On failure the caller gets its own picture back and cannot tell; renderSessionPicture gives
    // the reason.
    return rendered ? std::move(rendered).value() : image;
}

Result<Picture> EditorManager::renderSample(const Picture& image, std::string_view effect) const
{
    // Renders the given picture at its own size and scale, while the centre, angle and ring values
    // still come from the session.
    return renderEffect(
        image, effect, image.scale(), image.orientation(), image.size(), image.scale());
}

Picture EditorManager::blurSampleWithImage(const Picture& image, std::string_view flt_Name) const
{
    auto rendered = renderSample(image, flt_Name);
    return rendered ? std::move(rendered).value() : image;
}

void EditorManager::DoImageBlurWithImage(const Picture& image)
{
    performAction(image, BackgroundActionType::blur);
}

void EditorManager::performAction(const Picture& image, BackgroundActionType action)
{
    // Read again when the results arrive, so the latest action decides what happens to a mask
    // still being made: with any action but blur it is stored and no composite is posted.
    backgroundAction_ = action;

    // The model file is loaded once and kept; a changed file is loaded again.
    const auto modelFile = coreml::DeepLabV3::modelURL(services_.preferences);
    auto model = coreml::DeepLabV3::loadKept(modelFile);
    platform::Dispatcher& dispatcher = services_.dispatcher;
    // The queued lambdas may run after the manager is gone, so they test this before touching
    // `this`. The dispatcher is captured by itself for the same reason: the global queue must not
    // reach it through the manager.
    const std::weak_ptr<const bool> alive = alive_;
    if (!model) {
        platform::log(platform::LogTag::Model, "no segmentation: " + model.error());
        // Told on the main queue, after the caller has shown that the request is under way.
        if (action == BackgroundActionType::blur)
            dispatcher.asyncMain([this, alive, reason = model.error()] {
                if (!alive.expired())
                    announceNoResult(reason);
            });
        return;
    }

    const cv::Mat& segmented = image.pixels(); // the lambdas keep copies of the header
    // The serial is taken here, on the calling thread, when the request is made. A later action or
    // pick raises subjectRequests_, which marks this request as outdated for the detector's second
    // look.
    auto request = std::make_shared<coreml::SegmentationRequest>(model.value(),
        [this, alive, &dispatcher, segmented, segmenter = model.value(),
            serial = ++subjectRequests_](coreml::SegmentationRequest& done, std::string_view) {
            // Called on the global queue: only the results travel to the main queue.
            dispatcher.asyncMain(
                [this, alive, segmented, segmenter, serial, results = done.results()] {
                    if (!alive.expired())
                        automaticResultsArrived(segmented, results, segmenter, serial);
                });
        });
    // The whole picture stretched to the model's input: the mask then covers all of it.
    request->setImageCropAndScaleOption(coreml::ImageCropAndScaleOption::scaleFill);
    // Counted before the job is queued, so that its completion cannot take the count down first.
    ++segmentationsInFlight_;
    // The job holds its own copy of the picture and a share of the request, and does not capture
    // `this`.
    dispatcher.asyncGlobal([image, request] { performImageSegmentation(image, *request); });
}

// Looks for the subject at a point of the session picture, and switches the action to blur so that
// a mask found this way is composited at once.
void EditorManager::selectSubjectAt(cv::Point2f point)
{
    ENGINE_EXPECT_OR_RETURN(inputImage_.has_value(), );
    backgroundAction_ = BackgroundActionType::blur;
    auto model = coreml::DeepLabV3::loadKept(coreml::DeepLabV3::modelURL(services_.preferences));
    platform::Dispatcher& dispatcher = services_.dispatcher;
    const std::weak_ptr<const bool> alive = alive_;
    if (!model) {
        platform::log(platform::LogTag::Model, "no segmentation: " + model.error());
        dispatcher.asyncMain([this, alive, reason = model.error()] {
            if (!alive.expired())
                announceNoResult(reason);
        });
        return;
    }
    // A header that shares the session's pixels: it keeps them alive for the model and later shows
    // whether the picture was replaced meanwhile.
    const cv::Mat segmented = inputImage_->pixels();
    ++segmentationsInFlight_;
    ++subjectRequests_; // a pick outranks an automatic choice still on its way
    dispatcher.asyncGlobal([this, alive, &dispatcher, segmented, point,
                               segmenter = std::move(model).value()]() mutable {
        const auto detector = subject::bundledDetector();
        // Without a bundled detector a null pointer is passed, and the search has the segmentation
        // model alone.
        auto found
            = subject::subjectAt(segmenter, detector ? &*detector : nullptr, segmented, point);
        dispatcher.asyncMain([this, alive, segmented, point, found = std::move(found)] {
            if (alive.expired())
                return;
            if (found) {
                segmentationDidComplete(segmented, subject::resultsOf(*found));
                return;
            }
            // This path does not go through segmentationDidComplete, so it takes its own request
            // off the count.
            --segmentationsInFlight_;
            const std::string reason = "no subject at (" + std::to_string(std::lround(point.x))
                + ", " + std::to_string(std::lround(point.y)) + "): the mask stays as it was";
            platform::log(platform::LogTag::Model, reason);
            announceNoResult(reason);
        });
    });
}

// Runs on the global queue. A failure is only logged here; results travel through the completion
// handler that performAction gave the request.
void EditorManager::performImageSegmentation(
    const Picture& image, coreml::SegmentationRequest& request)
{
    const coreml::ImageRequestHandler handler(image.pixels());
    if (const auto performed = handler.performRequests(request); !performed)
        platform::log(
            platform::LogTag::Model, std::string(kSegmentationErrorLog) + performed.error());
}

// The end of a request on the main queue, for automatic results and for picks. Each call takes one
// request off the count, so it must be matched by one increment.
void EditorManager::segmentationDidComplete(
    const cv::Mat& segmented, const coreml::SegmentationResults& results)
{
    // Taken down before anything is posted, so that an observer of the composite or of the failure
    // no longer counts this request.
    --segmentationsInFlight_;
    Result<void> finished;
    // A mask is only good for the picture it was made from. When another picture was loaded
    // while the model ran, the result would mask the wrong picture: drop it.
    if (results && !(inputImage_ && samePixels(segmented, inputImage_->pixels()))) {
        platform::log(platform::LogTag::Model,
            "segmentation result dropped: the session picture changed while the model ran");
        finished = Result<void>::failure("the picture changed while the model ran");
    } else {
        // Missing results come here too, even when the picture has changed, since finishRequest
        // gives the reason for them.
        finished = finishRequest(results);
    }
    // Only a blur request has someone waiting for a composite; for the other actions the failure
    // ends here.
    if (!finished && backgroundAction_ == BackgroundActionType::blur)
        announceNoResult(finished.error());
}

void EditorManager::automaticResultsArrived(const cv::Mat& segmented,
    const coreml::SegmentationResults& results, coreml::DeepLabV3 segmenter, std::uint64_t request)
{
    // The detector's look is a second step of the same request: counted from before the first
    // composite is posted, so that whoever it tells sees the request still going on.
    const bool choosing
        = request == subjectRequests_ && subject::mayChooseAnotherSubject(segmented, results);
    // With one request running the count goes 1 → 2, segmentationDidComplete takes it to 1 while
    // its observers run, and the end of the second look takes it to 0.
    if (choosing)
        ++segmentationsInFlight_;
    segmentationDidComplete(segmented, results);
    if (!choosing)
        return;
    // segmentationDidComplete returns nothing, so the session itself is asked whether it has a
    // mask for this bitmap.
    if (!(maskImage_ && samePixels(maskSource_, segmented))) {
        --segmentationsInFlight_; // the person model's results made no mask: nothing to improve
        return;
    }
    platform::Dispatcher& dispatcher = services_.dispatcher;
    // The second look runs the model again, hence the global queue; it works on captured copies
    // and leaves the session alone until it is back on the main queue.
    dispatcher.asyncGlobal([this, alive = std::weak_ptr<const bool>(alive_), &dispatcher, segmented,
                               results, segmenter, request]() mutable {
        auto chosen = subject::anotherSubject(segmenter, segmented, results);
        dispatcher.asyncMain([this, alive, segmented, request, chosen = std::move(chosen)] {
            if (!alive.expired())
                anotherSubjectArrived(segmented, request, chosen);
        });
    });
}

void EditorManager::anotherSubjectArrived(const cv::Mat& segmented, std::uint64_t request,
    const std::optional<coreml::SegmentationResults>& results)
{
    // Every path below ends the second look, so the count goes down first, and before
    // finishRequest may post a composite.
    --segmentationsInFlight_;
    // The detector had nothing else to offer: the first mask and its composite stand.
    if (!results)
        return;
    // The serial catches a newer action or pick on the same picture, the pixels a change of
    // picture; either would make this result replace something more recent.
    if (request != subjectRequests_ || !inputImage_
        || !samePixels(segmented, inputImage_->pixels())) {
        platform::log(platform::LogTag::Model,
            "the detector's subject dropped: another subject was asked for, or the picture "
            "changed");
        return;
    }
    // Logged but not announced: the first mask already answered the request, so it did not end
    // without a result.
    if (const auto finished = finishRequest(*results); !finished)
        platform::log(platform::LogTag::Model,
            "the detector's subject could not be used: " + finished.error());
}

// Tells observers that no composite will follow, with the reason as text. They run on the calling
// thread, which is why the failures found early are first sent to the main queue.
void EditorManager::announceNoResult(const std::string& reason)
{
    platform::UserInfo info;
    info.emplace(std::string(kRequestFailureReasonKey), reason);
    services_.notifications.post(kBlurRequestEndedWithoutResultNotification, std::move(info));
}

// Applies results to the current session picture directly. Unlike segmentationDidComplete it
// neither changes the count of running requests nor checks which picture they came from.
void EditorManager::visionRequestDidFinish(const coreml::SegmentationResults& results)
{
    (void)finishRequest(results);
}

// Turns model results into the session's mask and, for blur, into a posted composite. A failure
// before the mask is stored leaves the previous mask as it was.
Result<void> EditorManager::finishRequest(const coreml::SegmentationResults& results)
{
    using Finished = Result<void>;
    ENGINE_EXPECT_OR_RETURN(
        inputImage_.has_value(), Finished::failure("there is no session picture"));
    return detail::guarded(
        "visionRequestDidFinish",
        [&]() -> Finished {
            // Two cases: no results at all, or a list with nothing in it, whose front() must not
            // be read.
            if (!results || results->empty())
                return Finished::failure("the model gave no results");
            const coreml::MultiArray* labels = results->front().featureValue.multiArrayValue();
            if (!labels)
                return Finished::failure("the model's result is not an array");
            // The model saw the stored, unturned bitmap, so its mask carries the session's
            // orientation to line up with the picture as it is seen.
            const auto mask = coreml::buildImage(*labels, inputImage_->orientation());
            if (!mask)
                return Finished::failure("the model's result could not be made a mask");
            auto sized = sessionMask(*mask);
            if (!sized)
                return Finished::failure(sized.error());
            // The mask and its source are set together, as every later use of the mask relies on
            // the pair. They are set before compositing, so a failed composite still leaves a mask
            // for export and preview.
            maskImage_ = std::move(sized).value();
            maskSource_ = inputImage_->pixels();
            if (backgroundAction_ == BackgroundActionType::blur)
                return compositeBehind(*maskImage_);
            return {};
        },
        [] { return Finished::failure("the mask could not be made"); });
}

void EditorManager::blurBackgroundWithImage(const Picture& mask)
{
    (void)compositeBehind(mask);
}

// Renders what lies behind the subject, then blends and posts. When either step fails nothing is
// posted, and the reason goes back to the caller.
Result<void> EditorManager::compositeBehind(const Picture& mask)
{
    ENGINE_EXPECT_OR_RETURN(
        inputImage_.has_value(), Result<void>::failure("there is no session picture"));
    const auto background = renderBehind(mask);
    if (!background)
        return Result<void>::failure(background.error());
    return blendWithMask(*inputImage_, mask, background.value(), services_.notifications);
}

// Composites again with the kept mask, for example after the intensity has changed, without
// running the model. Does nothing when the mask belongs to another picture.
void EditorManager::blurWithImage_(const Picture& /*ignored*/)
{
    ENGINE_EXPECT_OR_RETURN(inputImage_.has_value(), );
    ENGINE_EXPECT_OR_RETURN(
        maskImage_.has_value() && samePixels(maskSource_, inputImage_->pixels()), );
    (void)compositeBehind(*maskImage_);
}

// Brings the model's mask to the session's size in points at scale 1. The session picture must be
// set; finishRequest checks that before calling.
Result<Picture> EditorManager::sessionMask(const Picture& modelMask) const
{
    const Picture& session = *inputImage_;
    if (!cleanEdgesEnabled(services_.preferences))
        return resized(modelMask, session.size(), 1.0);
    // On the segmented bitmap's raster, then turned as the picture is.
    cv::Mat gray, refined;
    cv::extractChannel(modelMask.pixels(), gray, 1);
    // Gray is copied into blue, green and red with alpha 255, so readers of the green byte find
    // the refined weight.
    cv::cvtColor(maskAlongEdges(gray, session.pixels()), refined, cv::COLOR_GRAY2BGRA);
    return resized(Picture(refined, session.scale(), modelMask.orientation()), session.size(), 1.0);
}

// Renders the effect for the composite's background. The session picture must be set, which
// compositeBehind checks; with clean edges off the subject stays empty and the whole picture is
// rendered.
Result<Picture> EditorManager::renderBehind(const Picture& mask) const
{
    const Picture& session = *inputImage_;
    cv::Mat subject;
    if (cleanEdgesEnabled(services_.preferences)) {
        // The weights the composite gives the subject (Compositing.h), on the stored raster.
        const cv::Mat upright = uprightPixels(session.pixels(), session.orientation());
        cv::extractChannel(mask.pixels(), subject, 1);
        // The same linear stretch as in compositeWithMask, so that the pixels weighed out of the
        // background are those the foreground will cover.
        if (subject.size() != upright.size())
            cv::resize(subject, subject, upright.size(), 0, 0, cv::INTER_LINEAR);
        // The effect runs on the stored pixels, so the upright weights are turned back: for a
        // picture stored as 800 × 600 and seen as 600 × 800, they return to 800 × 600.
        subject = storedPixels(subject, session.orientation());
    }
    return renderEffect(session, filterName_, mask.scale(), session.orientation(), session.size(),
        session.scale(), subject);
}

bool previewSavesWork(cv::Size atMost, cv::Size full)
{
    // Both sides must be strictly smaller: 800 × 600 against 1600 × 600 gives false, as does a
    // preview without a size.
    return atMost.width > 0 && atMost.height > 0 && atMost.width < full.width
        && atMost.height < full.height;
}

// A preview is an export request whose full image is the session picture reduced to fit `atMost`.
Result<ExportRequest> EditorManager::previewRequest(cv::Size atMost) const
{
    using Failure = Result<ExportRequest>;
    ENGINE_EXPECT_OR_RETURN(
        atMost.width > 0 && atMost.height > 0, Failure::failure("the preview has no size"));
    ENGINE_EXPECT_OR_RETURN(
        inputImage_.has_value(), Failure::failure("there is no session picture"));
    const cv::Size working = inputImage_->pixelSize();
    // The smaller ratio keeps the proportions and the 1.0 prevents enlarging: 4000 × 3000 into
    // 1000 × 1000 gives 0.25, so 1000 × 750.
    const double fit = std::min({ 1.0, static_cast<double>(atMost.width) / working.width,
        static_cast<double>(atMost.height) / working.height });
    // A very narrow picture could round to nothing: 4000 × 10 into 100 × 100 has a height of 0.25,
    // which is raised to 1.
    const cv::Size size(std::max(1, static_cast<int>(std::lround(working.width * fit))),
        std::max(1, static_cast<int>(std::lround(working.height * fit))));

    // While the slider moves only the effect changes: the pictures are reduced once.
    PreviewSources& kept = previewSources_;
    const cv::Mat mask = maskImage_ ? maskImage_->pixels() : cv::Mat();
    // Addresses are enough here and cost nothing per slider step: the kept headers hold their
    // memory, so a new picture or mask cannot turn up at the same address.
    if (kept.session.data != inputImage_->pixels().data || kept.mask.data != mask.data
        || kept.request.fullImage.pixelSize() != size) {
        auto request = exportRequest();
        if (!request)
            return Failure::failure("there is no session picture");
        if (size != working) {
            cv::Mat reduced;
            // INTER_AREA averages the pixels each reduced pixel covers, which avoids moiré. Only
            // fullImage shrinks; the working image and the mask keep their size.
            cv::resize(request->workingImage.pixels(), reduced, size, 0, 0, cv::INTER_AREA);
            request->fullImage = Picture(std::move(reduced));
        } else {
            // Replaces the full-resolution photo that exportRequest may have put there, which a
            // preview has no use for.
            request->fullImage = request->workingImage;
        }
        request->metadata = {};
        kept = { inputImage_->pixels(), mask, std::move(*request) };
    }
    // The settings as they are now, not as they were when the pictures were reduced.
    kept.request.effect = getFilterWithFltName(filterName_);
    kept.request.cleanEdges = cleanEdgesEnabled(services_.preferences);
    // Returned as a copy, so renderEffectPreview can clear the mask in its own without losing the
    // kept one.
    return kept.request;
}

Result<Picture> EditorManager::renderPreview(cv::Size atMost) const
{
    // previewRequest succeeds without a mask, so a missing or outdated one has to be refused here.
    ENGINE_EXPECT_OR_RETURN(inputImage_.has_value() && maskImage_.has_value()
            && samePixels(maskSource_, inputImage_->pixels()),
        Result<Picture>::failure("there is no mask for the session picture"));
    const auto request = previewRequest(atMost);
    if (!request)
        return Result<Picture>::failure(request.error());
    return renderFullResolution(request.value());
}

Result<Picture> EditorManager::renderEffectPreview(cv::Size atMost) const
{
    auto request = previewRequest(atMost);
    if (!request)
        return Result<Picture>::failure(request.error());
    ExportRequest effectOnly = std::move(request).value();
    effectOnly.automaticMask = cv::Mat(); // the whole picture, as renderSessionPicture renders it
    return renderFullResolution(effectOnly);
}

} // namespace engine
