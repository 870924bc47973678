#include "masking/ManualBlurCanvas.h"

#include "engine/EditorManager.h"
#include "engine/ImageNormalization.h"
#include "masking/StrokeReplay.h"
#include "masking/detail/CairoBitmap.h"
#include "platform/Log.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <utility>

namespace masking {
namespace {

    using detail::Context;
    using detail::newBitmap;
    using detail::Surface;
    using detail::surfaceOver;

    // Cairo keeps coordinates in 24.8 fixed point and limits image surfaces to this side.
    constexpr int kMaxCanvasSide = 32767;

    void logFailure(const std::string& what)
    {
        platform::log(platform::LogTag::Engine, "ManualBlurCanvas: " + what);
    }

    engine::Picture normalised(const engine::Picture& picture)
    {
        return engine::workingPicture(picture);
    }

    PointF offsetByTouchOffset(PointF p)
    {
        return { p.x - kTouchOffset, p.y - kTouchOffset };
    }
    PointF midpoint(PointF a, PointF b)
    {
        return { (a.x + b.x) * 0.5, (a.y + b.y) * 0.5 };
    }
    bool isFinite(PointF p)
    {
        return std::isfinite(p.x) && std::isfinite(p.y);
    }

    // value × 100 / maximum in single precision, truncated toward zero; 0 for a range of no
    // width (it would divide by zero).
    int percentageOf(float value, float maximum)
    {
        if (!(maximum > 0.0f) || !std::isfinite(value))
            return 0;
        const float percentage = value * 100.0f / maximum;
        if (!std::isfinite(percentage))
            return 0;
        // Far beyond any slider, but inside the range of an int.
        return static_cast<int>(std::clamp(percentage, -1e9f, 1e9f));
    }

    float clampedBrushSize(float size)
    {
        return std::clamp(size, kMinBrushSize, kMaxBrushSize);
    }

    // `upper` over `bottom` (source-over), both the same size, as a new bitmap.
    cv::Mat over(const cv::Mat& bottom, const cv::Mat& upper)
    {
        // The bottom picture onto a transparent canvas is an exact copy; the upper one goes over.
        cv::Mat canvas = newBitmap(bottom.size());
        bottom.copyTo(canvas);
        Surface target = surfaceOver(canvas);
        Surface source = surfaceOver(upper);
        if (target && source) {
            Context cr(cairo_create(target.get()));
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
            cairo_set_source_surface(cr.get(), source.get(), 0, 0);
            cairo_paint(cr.get());
            cairo_surface_flush(target.get());
        }
        return canvas;
    }

    // The pixels a segment `width` wide can touch: the curve lies inside the triangle of its
    // three points, the brush reaches half its width beyond, anti-aliasing one pixel more.
    cv::Rect2d reachOf(const StrokeSegment& s, double width)
    {
        const double margin = width * 0.5 + 1.0;
        const double left = std::min({ s.from.x, s.control.x, s.to.x }) - margin;
        const double top = std::min({ s.from.y, s.control.y, s.to.y }) - margin;
        const double right = std::max({ s.from.x, s.control.x, s.to.x }) + margin;
        const double bottom = std::max({ s.from.y, s.control.y, s.to.y }) + margin;
        return { left, top, right - left, bottom - top };
    }

    // The whole pixels of `area` that lie on a canvas of `size`.
    cv::Rect pixelsWithin(const cv::Rect2d& area, cv::Size size)
    {
        const auto clampTo = [](double v, int limit) {
            return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
        };
        const int left = clampTo(std::floor(area.x), size.width);
        const int top = clampTo(std::floor(area.y), size.height);
        const int right = clampTo(std::ceil(area.x + area.width), size.width);
        const int bottom = clampTo(std::ceil(area.y + area.height), size.height);
        return { left, top, right - left, bottom - top };
    }

} // namespace

std::string_view taskText(Tool tool)
{
    switch (tool) {
    case Tool::blur:
        return kBlurAction;
    case Tool::unblur:
        return kEraserAction;
    case Tool::reset:
        return kResetAction;
    }
    return kBlurAction;
}

ManualBlurCanvas::ManualBlurCanvas(engine::EditorManager& session,
    platform::Preferences& preferences, const engine::Picture& autoBlurred,
    const engine::Picture& original, engine::SizeF screenSize)
    : session_(session)
    , preferences_(preferences)
    , originalImage_(normalised(original))
    , auto_BlurredImage_(normalised(autoBlurred))
    , blurImage_(session_.blurImageWithImage(originalImage_))
    , effectiveImage_(auto_BlurredImage_)
    , topPicture_(auto_BlurredImage_)
    , adjustedFrame_(frameForImage(original.size(), { 0, 0, screenSize.width, screenSize.height }))
{
    // A frame that truncates to nothing (a needle of a picture) still gets one pixel, so that
    // every operation has a bitmap to work on.
    canvasSize_
        = cv::Size(static_cast<int>(std::clamp(adjustedFrame_.width, 1.0, double(kMaxCanvasSide))),
            static_cast<int>(std::clamp(adjustedFrame_.height, 1.0, double(kMaxCanvasSide))));
    container_.centre = adjustedFrame_.centre();
    originalAtCanvasSize_ = atCanvasSize(originalImage_);
    autoBlurredAtCanvasSize_ = atCanvasSize(auto_BlurredImage_);
    refreshBlurAtCanvasSize();
    // The percentage label shows the stored intensity from the start, not 0.
    sliderPercentage_ = percentageOf(
        preferences_.floatForKey(platform::keys::kBlurIntensity), engine::kIntensity.maximum);
}

RectF ManualBlurCanvas::frameForImage(engine::SizeF image, RectF inRectAspectFit)
{
    const double iw = image.width;
    const double ih = image.height;
    const double W = inRectAspectFit.width;
    const double H = inRectAspectFit.height;
    if (!(iw > 0 && ih > 0 && W > 0 && H > 0) || !std::isfinite(iw * ih * W * H))
        return {};

    // Single precision throughout, as the editor has always computed it: the truncation below
    // depends on it (4000×3000 in 390×844 gives a height of 292.5, not 292.499…).
    const float imageRatio = static_cast<float>(iw / ih);
    const float rectRatio = static_cast<float>(W / H);
    double x = 0, y = 0, w = W, h = H;
    if (imageRatio < rectRatio) {
        const float k = static_cast<float>(H / ih);
        const float fw = static_cast<float>(iw * k);
        w = fw;
        x = static_cast<float>((W - fw) * 0.5);
    } else {
        const float k = static_cast<float>(W / iw);
        const float fh = static_cast<float>(ih * k);
        h = fh;
        y = static_cast<float>((H - fh) * 0.5);
    }
    return { std::trunc(x), std::trunc(y), std::trunc(w), std::trunc(h) };
}

const engine::Picture& ManualBlurCanvas::bottomPicture() const
{
    switch (tool_) {
    case Tool::unblur:
        return originalImage_;
    case Tool::reset:
        return auto_BlurredImage_;
    case Tool::blur:
        break;
    }
    return blurPreview_ ? *blurPreview_ : blurImage_;
}

void ManualBlurCanvas::setBlurBrushSize(float size)
{
    if (!std::isnan(size))
        blurBrushSize_ = clampedBrushSize(size);
}

void ManualBlurCanvas::setUnblurBrushSize(float size)
{
    if (!std::isnan(size))
        unblurBrushSize_ = clampedBrushSize(size);
}

void ManualBlurCanvas::setContainerGeometry(const ContainerGeometry& geometry)
{
    // A zoom of 0 would make the stroke infinitely wide and the touch mapping divide by zero.
    if (!(geometry.zoom > 0.0) || !std::isfinite(geometry.zoom) || !isFinite(geometry.centre)
        || !isFinite(geometry.anchorPoint))
        return;
    container_ = geometry;
}

PointF ManualBlurCanvas::locationInTopLayer(PointF rootViewPoint) const
{
    const ContainerGeometry& g = container_;
    return { g.anchorPoint.x * canvasSize_.width + (rootViewPoint.x - g.centre.x) / g.zoom,
        g.anchorPoint.y * canvasSize_.height + (rootViewPoint.y - g.centre.y) / g.zoom };
}

float ManualBlurCanvas::activeBrushSize() const
{
    return unblurSelected_ ? unblurBrushSize_ : blurBrushSize_;
}

float ManualBlurCanvas::setLineWidthForContext(cairo_t* context) const
{
    // The container's frame is its bounds scaled by the zoom.
    const double boundsWidth = canvasSize_.width;
    const double frameWidth = boundsWidth * container_.zoom;
    const float width = activeBrushSize() * static_cast<float>(boundsWidth / frameWidth);
    if (context)
        cairo_set_line_width(context, width);
    return width;
}

RectF ManualBlurCanvas::UpdateBrushPositionForTouch(PointF touch)
{
    const double s = activeBrushSize();
    brushTip_ = RectF { touch.x - s * 0.5, touch.y - s * 0.5, s, s };
    return *brushTip_;
}

std::optional<RectF> ManualBlurCanvas::strokeBegin(PointF location, PointF previousLocation)
{
    settleBlurIntensity();
    closeStroke();
    // The touch belongs to the top layer when it lands inside its bounds; later events of the
    // same touch stay with it wherever the finger goes. A touch that begins while Reset is the
    // tool never paints, even if the tool changes under it.
    strokeOnTopLayer_ = location.x >= 0 && location.x < canvasSize_.width && location.y >= 0
        && location.y < canvasSize_.height && tool_ != Tool::reset;
    if (!strokeOnTopLayer_)
        return brushTip_;

    offsetTouchPoint_ = offsetByTouchOffset(location);
    UpdateBrushPositionForTouch(offsetTouchPoint_);
    offsetLastTouch_ = offsetByTouchOffset(previousLocation);
    previousToPreviousPoint_ = offsetLastTouch_;
    previousPoint_ = offsetLastTouch_;
    currentPoint_ = offsetTouchPoint_;
    strokeMoveCount_ = 0;
    return brushTip_;
}

void ManualBlurCanvas::advanceHistory(PointF location, PointF previousLocation)
{
    offsetTouchPoint_ = offsetByTouchOffset(location);
    offsetLastTouch_ = offsetByTouchOffset(previousLocation);
    previousToPreviousPoint_ = previousPoint_;
    previousPoint_ = offsetLastTouch_;
    currentPoint_ = offsetTouchPoint_;
}

std::optional<RectF> ManualBlurCanvas::strokeMove(PointF location, PointF previousLocation)
{
    if (!strokeApplies())
        return brushTip_;
    advanceHistory(location, previousLocation);
    const int n = strokeMoveCount_;
    if (strokeMoveCount_ < INT_MAX)
        ++strokeMoveCount_;
    // The first three moves only fill the history: a tap or a twitch paints nothing.
    if (n >= 3) {
        UpdateBrushPositionForTouch(offsetTouchPoint_);
        drawTheLineFrom(midpoint(previousPoint_, previousToPreviousPoint_),
            midpoint(previousPoint_, currentPoint_));
    }
    return brushTip_;
}

std::optional<RectF> ManualBlurCanvas::strokeEnd(PointF location, PointF previousLocation)
{
    // The last move may paint; the cursor hides either way.
    if (strokeApplies()) {
        strokeMove(location, previousLocation);
        advanceHistory(location, previousLocation);
    }
    endTouch();
    return brushTip_;
}

std::optional<RectF> ManualBlurCanvas::strokeCancel()
{
    endTouch();
    return brushTip_;
}

void ManualBlurCanvas::endTouch()
{
    closeStroke();
    brushTip_.reset();
    strokeOnTopLayer_ = false;
}

cv::Mat ManualBlurCanvas::atCanvasSize(const engine::Picture& picture) const
{
    const auto transparent = [this] {
        cv::Mat clear = newBitmap(canvasSize_);
        clear.setTo(cv::Scalar::all(0));
        return clear;
    };
    if (picture.empty())
        return transparent();
    cv::Mat bitmap = picture.pixels();
    if (picture.pixelSize() != canvasSize_ || picture.orientation() != engine::Orientation::up) {
        const auto stretched = engine::resized(
            picture, { double(canvasSize_.width), double(canvasSize_.height) }, 1.0);
        if (!stretched) {
            logFailure("cannot stretch a picture to the canvas: " + stretched.error());
            return transparent();
        }
        bitmap = stretched->pixels();
    }
    if (!detail::cairoCanUse(bitmap)) {
        cv::Mat copy = newBitmap(canvasSize_);
        bitmap.copyTo(copy);
        return copy;
    }
    return bitmap;
}

void ManualBlurCanvas::refreshBlurAtCanvasSize()
{
    blurAtCanvasSize_ = atCanvasSize(blurImage_);
}

void ManualBlurCanvas::drawTheLineFrom(PointF from, PointF to)
{
    const StrokeSegment segment { from, previousPoint_, to };
    if (!isFinite(from) || !isFinite(to) || !isFinite(segment.control))
        return;

    // A new canvas holding the top picture: drawing it onto a transparent canvas with
    // source-over is an exact copy. Cairo then touches only the pixels under the stroke.
    const double width = setLineWidthForContext();
    cv::Mat canvas = newBitmap(canvasSize_);
    atCanvasSize(effectiveImage_).copyTo(canvas);
    if (Surface surface = surfaceOver(canvas)) {
        Context cr(cairo_create(surface.get()));
        // Copy compositing with transparent black: each covered pixel keeps (1 − coverage) of
        // its premultiplied channels.
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 0);
        paintSegments(cr.get(), { &segment, 1 }, width);
        cairo_surface_flush(surface.get());
    }
    const engine::Picture before
        = std::exchange(effectiveImage_, engine::Picture(std::move(canvas)));
    topPicture_ = effectiveImage_;
    recordSegment(segment, width, before);
}

engine::Picture ManualBlurCanvas::mergeTwoImagesWithBottomImage(
    const engine::Picture& bottomImage, const engine::Picture& andUpperImage) const
{
    return engine::Picture(over(atCanvasSize(bottomImage), atCanvasSize(andUpperImage)));
}

const engine::Picture& ManualBlurCanvas::takeSnapshot()
{
    settleBlurIntensity();
    closeStroke();
    switch (tool_) {
    case Tool::blur:
        flattenOnto(blurAtCanvasSize_);
        break;
    case Tool::unblur:
        flattenOnto(originalAtCanvasSize_);
        break;
    case Tool::reset:
        effectiveImage_ = engine::Picture(over(blurAtCanvasSize_, autoBlurredAtCanvasSize_));
        break;
    }
    topPicture_ = effectiveImage_;
    return effectiveImage_;
}

void ManualBlurCanvas::flattenOnto(const cv::Mat& bottom)
{
    effectiveImage_ = engine::Picture(over(bottom, atCanvasSize(effectiveImage_)));
    // Pixels taken since the last flatten may be open (transparent); put back as they are, they
    // would reveal whatever lies beneath at that time. Flattened like the picture around them,
    // they come back exactly as they were shown.
    const auto flatten = [&](Step& step) {
        if (!step.patch.empty() && step.flattens == flattens_)
            step.patch = over(bottom(step.rect), step.patch);
    };
    std::for_each(undoSteps_.begin(), undoSteps_.end(), flatten);
    std::for_each(redoSteps_.begin(), redoSteps_.end(), flatten);
    ++flattens_;
}

const engine::Picture& ManualBlurCanvas::selectBlur()
{
    chooseTool({ Tool::blur, false });
    return bottomPicture();
}

const engine::Picture& ManualBlurCanvas::selectUnblur()
{
    chooseTool({ Tool::unblur, true });
    return bottomPicture();
}

const engine::Picture& ManualBlurCanvas::selectReset()
{
    settleBlurIntensity();
    closeStroke();
    if (tool_ != Tool::reset) {
        // The one step that keeps a whole picture: the flatten under Reset replaces it.
        Step step;
        step.tool = ToolState { tool_, unblurSelected_ };
        step.layer = effectiveImage_;
        step.recorded = true;
        pushStep(std::move(step));
        strokes_.push_back({ Tool::reset, 0, {} });
    }
    tool_ = Tool::reset;
    // The screen rebuilds its bottom bar, and with it both brush sliders at their start value.
    blurBrushSize_ = kDefaultBrushSize;
    unblurBrushSize_ = kDefaultBrushSize;
    strokeOnTopLayer_ = false;
    brushTip_.reset();
    topPicture_ = auto_BlurredImage_;
    return auto_BlurredImage_;
}

void ManualBlurCanvas::chooseTool(ToolState state)
{
    settleBlurIntensity();
    closeStroke();
    if (state.tool != tool_) {
        Step step;
        step.tool = ToolState { tool_, unblurSelected_ };
        pushStep(std::move(step));
    }
    tool_ = state.tool;
    unblurSelected_ = state.unblurSelected;
}

void ManualBlurCanvas::recordSegment(
    const StrokeSegment& segment, double width, const engine::Picture& before)
{
    // A segment painted outside a touch while Reset is the tool is gone at the next flatten.
    if (tool_ == Tool::reset)
        return;
    const cv::Size working = originalImage_.pixelSize();
    const double sx = double(working.width) / canvasSize_.width;
    const double sy = double(working.height) / canvasSize_.height;
    const double workingWidth = width * std::sqrt(sx * sy);
    // One entry has one tool and one width: a zoom or a brush size changed mid-touch opens another.
    if (openStroke_ && (strokes_.back().tool != tool_ || strokes_.back().width != workingWidth))
        closeStroke();
    const cv::Rect2d reach = reachOf(segment, width);
    if (openStroke_) {
        openStroke_->bounds |= reach;
    } else {
        openStroke_ = OpenStroke { before, reach };
        strokes_.push_back({ tool_, workingWidth, {} });
    }
    const auto toWorking = [&](PointF p) { return PointF { p.x * sx, p.y * sy }; };
    strokes_.back().segments.push_back(
        { toWorking(segment.from), toWorking(segment.control), toWorking(segment.to) });
}

void ManualBlurCanvas::closeStroke()
{
    if (!openStroke_)
        return;
    Step step;
    step.rect = pixelsWithin(openStroke_->bounds, canvasSize_);
    step.flattens = flattens_;
    step.recorded = true;
    if (!step.rect.empty())
        step.patch = atCanvasSize(openStroke_->before)(step.rect).clone();
    openStroke_.reset();
    pushStep(std::move(step));
}

void ManualBlurCanvas::pushStep(Step step)
{
    redoSteps_.clear();
    undoSteps_.push_back(std::move(step));
    if (undoSteps_.size() > kUndoStepLimit)
        undoSteps_.pop_front();
}

bool ManualBlurCanvas::undo()
{
    return moveStep(undoSteps_, redoSteps_, true);
}

bool ManualBlurCanvas::redo()
{
    return moveStep(redoSteps_, undoSteps_, false);
}

bool ManualBlurCanvas::moveStep(std::deque<Step>& from, std::deque<Step>& to, bool undoing)
{
    settleBlurIntensity();
    endTouch();
    if (from.empty())
        return false;
    Step step = std::move(from.back());
    from.pop_back();
    exchange(step, undoing);
    to.push_back(std::move(step));
    return true;
}

std::size_t ManualBlurCanvas::historyBytes() const
{
    const auto bytes = [](std::size_t sum, const Step& step) {
        const cv::Mat& layer = step.layer.pixels();
        return sum + step.patch.total() * step.patch.elemSize() + layer.total() * layer.elemSize();
    };
    return std::accumulate(undoSteps_.begin(), undoSteps_.end(), std::size_t { 0 }, bytes)
        + std::accumulate(redoSteps_.begin(), redoSteps_.end(), std::size_t { 0 }, bytes);
}

void ManualBlurCanvas::exchange(Step& step, bool undoing)
{
    if (step.tool) {
        const ToolState current { tool_, unblurSelected_ };
        tool_ = step.tool->tool;
        unblurSelected_ = step.tool->unblurSelected;
        step.tool = current;
    }
    if (!step.layer.empty())
        std::swap(step.layer, effectiveImage_);
    if (!step.patch.empty())
        exchangePixels(step);
    if (step.recorded && undoing) {
        step.entry = std::move(strokes_.back());
        strokes_.pop_back();
    } else if (step.recorded) {
        strokes_.push_back(std::move(*step.entry));
        step.entry.reset();
    }
    topPicture_ = tool_ == Tool::reset ? auto_BlurredImage_ : effectiveImage_;
}

void ManualBlurCanvas::exchangePixels(Step& step)
{
    // A new bitmap: pictures already handed out never change.
    cv::Mat layer = newBitmap(canvasSize_);
    atCanvasSize(effectiveImage_).copyTo(layer);
    cv::Mat region = layer(step.rect);
    cv::Mat shown = region.clone();
    step.patch.copyTo(region);
    step.patch = std::move(shown);
    step.flattens = flattens_;
    effectiveImage_ = engine::Picture(std::move(layer));
}

bool ManualBlurCanvas::storeIntensity(float value, float sliderMaximum)
{
    if (!std::isfinite(value))
        return false;
    preferences_.setFloat(value, platform::keys::kBlurIntensity);
    sliderPercentage_ = percentageOf(value, sliderMaximum);
    return true;
}

void ManualBlurCanvas::renderBlurImage()
{
    blurPreview_.reset();
    blurImage_ = session_.blurImageWithImage(originalImage_);
    refreshBlurAtCanvasSize();
}

void ManualBlurCanvas::updateBlurIntensityValue(float value, float sliderMaximum)
{
    if (storeIntensity(value, sliderMaximum))
        renderBlurImage();
}

bool ManualBlurCanvas::previewBlurIntensityValue(
    float value, cv::Size shownPixels, float sliderMaximum)
{
    if (!storeIntensity(value, sliderMaximum))
        return isBlurIntensityPending();
    if (tool_ == Tool::blur && engine::previewSavesWork(shownPixels, originalImage_.pixelSize())) {
        auto preview = session_.renderEffectPreview(shownPixels);
        if (preview) {
            blurPreview_ = std::move(preview).value();
            return true;
        }
        logFailure("no preview of the intensity: " + preview.error());
    }
    renderBlurImage();
    return false;
}

bool ManualBlurCanvas::settleBlurIntensity()
{
    if (!blurPreview_)
        return false;
    renderBlurImage();
    return true;
}

} // namespace masking
