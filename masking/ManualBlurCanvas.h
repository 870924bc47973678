#pragma once

#include "engine/EffectSpec.h"
#include "engine/Picture.h"
#include "masking/BrushStroke.h"

#include <cairo.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {
class EditorManager;
} // namespace engine

namespace platform {
class Preferences;
} // namespace platform

namespace masking {

/// The texts of `currentTask`, used as they stand.
inline constexpr std::string_view kBlurAction = "blur_Action";
inline constexpr std::string_view kEraserAction = "eraser_Action";
inline constexpr std::string_view kResetAction = "reset_Action";

/// The picture the screen shows as the touch cursor, in the rectangle the canvas reports.
inline constexpr std::string_view kTouchImageName = "touch_image.png";

/// Both brush sliders run from 20 to 60 and start in the middle.
inline constexpr float kMinBrushSize = 20.0f;
inline constexpr float kMaxBrushSize = 60.0f;
inline constexpr float kDefaultBrushSize = 40.0f;
/// The painted point and the cursor sit this far left of and above the finger, in canvas units.
inline constexpr double kTouchOffset = 15.0;
/// How many steps undo can go back; beyond it the oldest step is dropped (its stroke stays in the
/// record). A stroke's step keeps only the rectangle its segments changed, so the history holds
/// at most this many canvas-size bitmaps (a Reset's step one whole picture), far less in practice.
inline constexpr std::size_t kUndoStepLimit = 64;

std::string_view taskText(Tool tool);

/// Where the container view (the view showing the bottom picture, parent of the top layer) sits
/// in the screen's root view: the user's zoom, its centre in root-view points and its anchor
/// point in unit coordinates of its bounds. At rest: zoom 1, anchor (0.5, 0.5), centre the
/// centre of `adjustedFrame`.
struct ContainerGeometry {
    double zoom = 1.0;
    PointF centre;
    PointF anchorPoint { 0.5, 0.5 };
};

/// The two-layer painting model of the manual editor.
///
/// The top picture (`effectiveImage`) starts as the auto-blurred photo; a brush stroke erases it
/// along its path so that the bottom picture shows through: the effect (`blurImage`) with Blur,
/// the sharp photo (`originalImage`) with Unblur. A flatten (`takeSnapshot`) merges the two into
/// a new opaque top picture. The alpha channel of the top picture is the mask.
///
/// Every picture the canvas produces is W×H pixels at scale 1, W×H being the size of
/// `adjustedFrame` (the photo as displayed on the screen). Pictures it hands out never change
/// afterwards: each painted segment, each flatten and each undo or redo of a stroke makes a new
/// bitmap.
///
/// The canvas records what is painted (`strokes`) in the working picture's pixels, so that the
/// editing can be replayed on the photo at any size, and keeps an undo history of steps: a
/// stroke, a tool change, a Reset.
///
/// The screen that owns the canvas must call `takeSnapshot` (and show its result as the top
/// picture) before every tool change and before leaving. Main thread only; nothing throws.
class ManualBlurCanvas {
public:
    /// Normalises both pictures (`workingPicture`: upright, at most 1024 pixels), renders
    /// `blurImage` through `session` at the intensity stored in `preferences`, and places the
    /// sharp picture as handed over in (0, 0, screen width, screen height). `session` and
    /// `preferences` must outlive the canvas; the session must read its intensity from the same
    /// preferences store.
    ManualBlurCanvas(engine::EditorManager& session, platform::Preferences& preferences,
        const engine::Picture& autoBlurred, const engine::Picture& original,
        engine::SizeF screenSize);
    ManualBlurCanvas(const ManualBlurCanvas&) = delete;
    ManualBlurCanvas& operator=(const ManualBlurCanvas&) = delete;

    /// The picture's display frame in `inRectAspectFit` (whose origin is ignored): the picture
    /// aspect-fitted and centred, computed in single precision, each value truncated toward zero.
    static RectF frameForImage(engine::SizeF image, RectF inRectAspectFit);

    // The pictures.
    const engine::Picture& originalImage() const { return originalImage_; }
    /// (kept spelling) The automatic composite the manual editor starts from.
    const engine::Picture& auto_BlurredImage() const { return auto_BlurredImage_; }
    const engine::Picture& blurImage() const { return blurImage_; }
    const engine::Picture& effectiveImage() const { return effectiveImage_; }
    /// What the top-layer view shows now.
    const engine::Picture& topPicture() const { return topPicture_; }
    /// What the container view shows now: the picture beneath the top layer for the tool.
    const engine::Picture& bottomPicture() const;

    RectF adjustedFrame() const { return adjustedFrame_; }
    /// The size of every picture the canvas produces, in pixels (at least 1×1).
    cv::Size canvasSize() const { return canvasSize_; }

    Tool tool() const { return tool_; }
    std::string_view currentTask() const { return taskText(tool_); }
    bool unblurSelected() const { return unblurSelected_; }
    int strokeMoveCount() const { return strokeMoveCount_; }
    /// The intensity as a whole percentage of the slider's range, for the "%d %%" label.
    int sliderPercentage() const { return sliderPercentage_; }

    /// Brush sizes in screen points; clamped to 20…60.
    float blurBrushSize() const { return blurBrushSize_; }
    float unblurBrushSize() const { return unblurBrushSize_; }
    void setBlurBrushSize(float size);
    void setUnblurBrushSize(float size);

    /// The container's zoom and pan; a geometry with a zoom that is not a positive finite number
    /// is refused and the previous one kept.
    const ContainerGeometry& containerGeometry() const { return container_; }
    void setContainerGeometry(const ContainerGeometry& geometry);
    /// A position in the screen's root view mapped to top-layer (canvas) coordinates through the
    /// container's zoom, centre and anchor point.
    PointF locationInTopLayer(PointF rootViewPoint) const;

    /// The touch callbacks of the top-layer view. Locations are in top-layer coordinates (use
    /// `locationInTopLayer` for root-view positions). A stroke counts only when it begins on
    /// the top layer (0 ≤ x < W, 0 ≤ y < H) while the tool is not Reset. Each returns the
    /// cursor: the rectangle where `kTouchImageName` is shown, in top-layer coordinates, or
    /// nothing when it is hidden.
    std::optional<RectF> strokeBegin(PointF location, PointF previousLocation);
    std::optional<RectF> strokeMove(PointF location, PointF previousLocation);
    std::optional<RectF> strokeEnd(PointF location, PointF previousLocation);
    std::optional<RectF> strokeCancel();
    /// The cursor now; nothing when hidden.
    const std::optional<RectF>& brushTip() const { return brushTip_; }

    /// Erases one smoothed segment (a quadratic curve from `from` to `to` whose control point is
    /// the stroke's previous point) from the top picture.
    void drawTheLineFrom(PointF from, PointF to);
    /// The stroke width in canvas pixels: the active brush size divided by the container's zoom,
    /// so that a stroke is always that many screen points wide. Also set on `context` if given.
    float setLineWidthForContext(cairo_t* context = nullptr) const;
    /// (kept spelling) Shows the cursor as a square of the active brush size centred on `touch`;
    /// returns it.
    RectF UpdateBrushPositionForTouch(PointF touch);

    /// Flattens the top picture onto the tool's bottom picture (Reset: the auto-blurred photo
    /// onto `blurImage`) and returns the new, opaque `effectiveImage`, which the top view shows.
    const engine::Picture& takeSnapshot();
    /// A W×H picture: `bottomImage` stretched to the canvas with `andUpperImage` stretched over it
    /// (source-over, opacity 1).
    engine::Picture mergeTwoImagesWithBottomImage(
        const engine::Picture& bottomImage, const engine::Picture& andUpperImage) const;

    /// Tool changes; call `takeSnapshot` first. Blur and Unblur return the picture the container
    /// must show; Reset returns the picture both views must show, ignores strokes until another
    /// tool is chosen and brings both brush sizes back to 40.
    const engine::Picture& selectBlur();
    const engine::Picture& selectUnblur();
    const engine::Picture& selectReset();

    /// Stores `value` as the intensity, renders `blurImage` again through the session and sets
    /// `sliderPercentage` to value × 100 / `sliderMaximum` (single precision, truncated).
    /// Strokes painted since the last flatten show the new intensity at once.
    void updateBlurIntensityValue(float value, float sliderMaximum = engine::kIntensity.maximum);
    /// The slider moves: stores `value` and sets `sliderPercentage` as `updateBlurIntensityValue`
    /// does, but renders the effect only at a size that fits `shownPixels`, the container's size
    /// on the screen in device pixels (`EditorManager::renderEffectPreview`). The container
    /// shows that preview (`bottomPicture`) until `settleBlurIntensity`; `blurImage` keeps the
    /// previous intensity meanwhile. Where a preview saves nothing (the container shows the
    /// picture at its working size or more, or the tool is not Blur) or cannot be made,
    /// `blurImage` is rendered at once instead. Returns whether a preview stands in.
    bool previewBlurIntensityValue(
        float value, cv::Size shownPixels, float sliderMaximum = engine::kIntensity.maximum);
    /// Renders `blurImage` at the stored intensity when a preview stands in for it; returns
    /// whether one did. A stroke, a flatten, a tool change, undo and redo settle first, so that
    /// none of them acts on the preview.
    bool settleBlurIntensity();
    /// A preview stands in for `blurImage`.
    bool isBlurIntensityPending() const { return blurPreview_.has_value(); }

    /// The steps in force, oldest first: each stroke painted with Blur or Unblur (its tool, width
    /// and the segments `drawTheLineFrom` drew, in `originalImage` pixel coordinates: canvas
    /// positions times working size ÷ canvas size per axis, the width times the geometric mean
    /// of the two ratios) and each Reset (tool reset, no segments). The stroke under way is the
    /// last entry and grows with each segment; a change of brush width during a touch (a zoom,
    /// a slider) starts a new entry and step. Undone steps are not in it.
    const std::vector<BrushStroke>& strokes() const { return strokes_; }

    /// Undo and redo. A step is a stroke (a touch that painted at least one segment), a tool
    /// change (a select that changes the tool; Reset included) or a Reset; brush sizes, zoom and
    /// intensity are settings, not steps. `undo` ends a touch under way (its painting so far is
    /// a step) and takes the last step back; `redo` puts back the last step undone; each returns
    /// false when there is none. A new step drops the steps that could be redone. Up to
    /// `kUndoStepLimit` steps can be undone.
    ///
    /// Each restores what the screen shows exactly: afterwards the screen must show `topPicture`
    /// in the top view and `bottomPicture` in the container, select the tab of `tool` (with the
    /// Blur panel for Blur, the Unblur panel for Unblur, no panel for Reset), and hide the brush
    /// tip (`brushTip` is empty). `effectiveImage`, `unblurSelected` and `strokes` are those of
    /// the restored state; areas painted since the last flatten stay open to intensity changes as
    /// before. No `takeSnapshot` is needed around them.
    bool canUndo() const { return !undoSteps_.empty() || openStroke_.has_value(); }
    bool canRedo() const { return !redoSteps_.empty() && !openStroke_; }
    bool undo();
    bool redo();
    /// The pixel memory the undo history holds, in bytes; for tests and diagnostics.
    std::size_t historyBytes() const;

    // The stroke history, for the screen and for tests.
    PointF offsetTouchPoint() const { return offsetTouchPoint_; }
    PointF offsetLastTouch() const { return offsetLastTouch_; }
    PointF previousToPreviousPoint() const { return previousToPreviousPoint_; }
    PointF previousPoint() const { return previousPoint_; }
    PointF currentPoint() const { return currentPoint_; }

private:
    /// The tool as the tab bar shows it.
    struct ToolState {
        Tool tool = Tool::blur;
        bool unblurSelected = false;
    };
    /// One step of the undo history, holding the canvas's state on its other side: undoing or
    /// redoing it exchanges that state with the canvas's own, so one step serves both ways.
    struct Step {
        std::optional<ToolState> tool; // a tool change or a Reset
        engine::Picture layer; // a Reset: the whole top picture
        cv::Rect rect; // a stroke: the rectangle of the canvas it changed,
        cv::Mat patch; // and the top picture's pixels there
        int flattens = 0; // `flattens_` when the patch was taken
        bool recorded = false; // the step is an entry of `strokes_` while in force
        std::optional<BrushStroke> entry; // that entry while the step is undone
    };
    /// The stroke being painted; its entry is the last of `strokes_`.
    struct OpenStroke {
        engine::Picture before; // the top picture before its first segment
        cv::Rect2d bounds; // what its segments can have touched, in canvas pixels
    };

    float activeBrushSize() const;
    bool strokeApplies() const { return strokeOnTopLayer_ && tool_ != Tool::reset; }
    /// Moves the stroke history on by one touch event.
    void advanceHistory(PointF location, PointF previousLocation);
    /// `picture` stretched to the canvas; shares the picture's pixels when it already fits.
    cv::Mat atCanvasSize(const engine::Picture& picture) const;
    void refreshBlurAtCanvasSize();
    /// Renders `blurImage` through the session at the stored intensity; no preview stands in.
    void renderBlurImage();
    /// Stores the slider's value and its percentage; false (and nothing stored) when `value` is
    /// not a number.
    bool storeIntensity(float value, float sliderMaximum);
    /// The top picture flattened onto `bottom`, with the steps' pixels taken since the last
    /// flatten, so that undo and redo put back pixels of the same kind as their surroundings.
    void flattenOnto(const cv::Mat& bottom);
    void chooseTool(ToolState state);
    /// Adds the segment just painted (canvas pixels) to the stroke under way, or opens one;
    /// `before` is the top picture before the segment.
    void recordSegment(const StrokeSegment& segment, double width, const engine::Picture& before);
    /// Makes the stroke under way a step of the history.
    void closeStroke();
    void endTouch();
    void pushStep(Step step);
    /// Takes the last step of `from`, exchanges its state with the canvas's and puts it on `to`.
    bool moveStep(std::deque<Step>& from, std::deque<Step>& to, bool undoing);
    void exchange(Step& step, bool undoing);
    void exchangePixels(Step& step);

    engine::EditorManager& session_;
    platform::Preferences& preferences_;

    engine::Picture originalImage_;
    engine::Picture auto_BlurredImage_;
    engine::Picture blurImage_;
    std::optional<engine::Picture> blurPreview_; // the effect at the container's size, for now
    engine::Picture effectiveImage_;
    engine::Picture topPicture_;
    // The three source pictures stretched to the canvas once, for the flattens.
    cv::Mat originalAtCanvasSize_;
    cv::Mat autoBlurredAtCanvasSize_;
    cv::Mat blurAtCanvasSize_;

    RectF adjustedFrame_;
    cv::Size canvasSize_;
    ContainerGeometry container_;

    Tool tool_ = Tool::blur;
    bool unblurSelected_ = false;
    float blurBrushSize_ = kDefaultBrushSize;
    float unblurBrushSize_ = kDefaultBrushSize;
    int sliderPercentage_ = 0;

    bool strokeOnTopLayer_ = false;
    PointF offsetTouchPoint_;
    PointF offsetLastTouch_;
    PointF previousToPreviousPoint_;
    PointF previousPoint_;
    PointF currentPoint_;
    int strokeMoveCount_ = 0;
    std::optional<RectF> brushTip_;

    std::vector<BrushStroke> strokes_;
    std::optional<OpenStroke> openStroke_;
    std::deque<Step> undoSteps_;
    std::deque<Step> redoSteps_;
    int flattens_ = 0;
};

} // namespace masking
