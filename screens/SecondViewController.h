#pragma once

#include "engine/Picture.h"
#include "masking/ManualBlurCanvas.h"
#include "platform/NotificationCenter.h"
#include "screens/EditorChrome.h"
#include "ui/DeviceProfile.h"
#include "ui/NavigationStack.h"
#include "ui/QN_TabBar.h"
#include "ui/QN_TabBarDelegate.h"
#include "ui/QN_TabBarItem.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace engine {
class EditorManager;
}
namespace platform {
class Preferences;
}

namespace screens {

class BrushOutline;
class TouchHold;
class ZoomPanGestures;
class ZoomableImageView;

/// What the manual editor works with; everything must outlive the screen.
struct ManualBlurServices {
    engine::EditorManager& session;
    platform::Preferences& preferences;
    platform::NotificationCenter& notifications;
};

/// The screen on which the user refines the automatic result by hand. The picture fills the
/// space between the "Manual Blur" strip (Back, undo, redo, Done) and a bottom bar of three
/// tools: Blur paints the effect in, Unblur paints the sharp photo back, Reset returns to the
/// automatic result. Blur opens a panel with the intensity and brush-size sliders, Unblur one
/// with its brush size. One finger or the left mouse button paints; the picture zooms and moves
/// about the fingers (pinch, Ctrl+wheel, two-finger drag, the middle mouse button) without
/// limits. Done writes "blur_img.jpg" into the app's data folder and opens the next screen.
///
/// The painting itself is the canvas's (`masking::ManualBlurCanvas`): this screen builds the
/// views and hands them the canvas's pictures. Keyboard: B, U and R choose the tools, [ and ]
/// the brush size, Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, Space held shows the sharp
/// photo, Ctrl+Enter is Done and Escape Back. Main thread only.
class SecondViewController final : public QWidget,
                                   public ui::QN_TabBarDelegate,
                                   public ui::BackNavigable {
    Q_OBJECT
public:
    // Item tags of the two bars.
    static constexpr int kBackTag = 100;
    static constexpr int kBlankTag = 101;
    static constexpr int kUndoTag = 102;
    static constexpr int kRedoTag = 103;
    static constexpr int kDoneTag = 200;
    static constexpr int kBlurTag = 1000;
    static constexpr int kUnblurTag = 3000;
    static constexpr int kResetTag = 4000;
    // View tags. The percentage label shares 101 with the blank items, which are items, not views.
    static constexpr int kBlurPanelTag = 124;
    static constexpr int kUnblurPanelTag = 555;
    static constexpr int kPercentLabelTag = 101;

    static constexpr const char* kTitle = QT_TR_NOOP("Manual Blur");
    static inline const QString kResultFileName = QStringLiteral("blur_img.jpg");
    /// The steps of the delayed panel show and of `hideBackView`.
    static constexpr int kPanelShowDelayMs = 250;
    static constexpr int kBackViewHideDelayMs = 150;
    /// [ and ] change the brush by this much.
    static constexpr float kBrushStep = 5;

    /// Makes the screen Done pushes, from the flattened picture and the path it was written to.
    using NextScreenFactory
        = std::function<QWidget*(const engine::Picture& finalOutput, const QString& imgPath)>;

    /// `initWithImage:original:`: builds the whole screen for `device`'s main screen from the
    /// auto-blurred picture and the sharp, normalised photo. The session must hold that photo.
    SecondViewController(const engine::Picture& image, const engine::Picture& original,
        ManualBlurServices services, const ui::DeviceProfile& device, QWidget* parent = nullptr);
    ~SecondViewController() override;

    /// Replaces what Done pushes (nothing by default).
    void setNextScreenFactory(NextScreenFactory factory) { nextScreen_ = std::move(factory); }
    /// The folder "blur_img.jpg" goes to (the app's data folder by default).
    void setDocumentsFolder(std::filesystem::path folder) { documents_ = std::move(folder); }
    std::filesystem::path resultFilePath() const;

    // The actions, as the controls call them.
    void qnTabBar(ui::QN_TabBar* bar, ui::QN_TabBarItem* didSelectItem) override;
    void backActionPerform();
    void shareActionPerform();
    /// The intensity slider moved: the effect beneath the strokes is rendered at the size the
    /// picture is shown, and in full once the slider rests (`chrome::kIntensityRestMs`).
    void updateBlurIntensityValue();
    /// The slider rests: the full render replaces the preview. Nothing when none is waiting.
    /// Strokes, tabs, undo, redo and Done come here first; Back drops the rest instead.
    void intensityRested();
    void updateSliderValue();
    void undo();
    void redo();
    void navigateBack() override { backActionPerform(); }
    /// Shows the sharp photo while `on` (Space held, or a long press).
    void setComparing(bool on);

    // State and views, for the shell and the tests.
    const engine::Picture& selectedImage() const { return selectedImage_; }
    const engine::Picture& autoBlurredImage() const { return autoBlurredImage_; }
    masking::ManualBlurCanvas& canvas() { return *canvas_; }
    const masking::ManualBlurCanvas& canvas() const { return *canvas_; }
    const chrome::EditorLayout& layout() const { return layout_; }
    /// (kept spelling) "Bar height": the height of the slider panels.
    float height_bar() const { return chrome::kPanelHeight; }
    ZoomableImageView* blurView() const { return blurView_; }
    ZoomableImageView* imgView() const { return imgView_; }
    QLabel* brushTip() const { return brushTip_; }
    QWidget* topStrip() const { return topStrip_; }
    ui::QN_TabBar* customTabTop() const { return customTabTop_; }
    ui::QN_TabBar* customTabBar() const { return customTabBar_; }
    /// (kept spelling) "Custom tab bar back": the strip behind the bottom bar.
    ui::QN_TabBar* customTabbarback() const { return customTabbarback_; }
    QWidget* sliderBackView() const { return sliderBackView_; }
    /// (kept spelling) "Background": the intensity slider's panel.
    QWidget* blurSliderBackGround() const { return blurSliderBackGround_; }
    QWidget* unblurBrushBg() const { return unblurBrushBg_; }
    ui::Slider* blurIntensitySlider() const { return intensity_ ? intensity_->slider() : nullptr; }
    /// (kept spelling) "Intensity percent": the intensity slider's percentage label.
    QLabel* intensitypercent() const { return intensity_ ? intensity_->label() : nullptr; }
    ui::Slider* slider() const { return slider_; }
    ui::Slider* unblurBrushSlider() const { return unblurBrushSlider_; }
    bool isComparing() const { return comparing_; }
    /// A preview shows beneath the strokes and the full render has yet to replace it.
    bool isIntensityRestPending() const { return canvas_->isBlurIntensityPending(); }
    /// The long press on the picture that shows the sharp photo until the finger lifts.
    TouchHold& longPress() const { return *longPress_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    /// A resizable window's editor lays itself out again for each size, panels as they are.
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where the views sit on the screen as it is now.
    QRect blurPanelFrame() const;
    QRect unblurPanelFrame() const;
    void placePanelControls();
    void setUpTopToolBar();
    void allocateToolBarForTopBar();
    void allocateToolBarForBottomBar();
    void discardBottomControls();
    void buildBlurPanel(float barY);
    void buildUnblurPanel(float barY);
    void enableGesture();

    // The tools and their panels.
    void blurAction();
    void openBrush();
    void resetAction();
    void showBlurIntensitySlider();
    void showUnblurBrushSlider();
    /// (kept spelling) Hide the intensity panel; the unblur brush panel's controls, then
    /// `HideBrushSliderView`, which slides that panel away.
    void HideIntensitySliderView();
    void HideUnblurBrushSliderView();
    void HideBrushSliderView();
    void showPanelLater(void (SecondViewController::*open)());
    void hideBackView();
    void changeBrushSize(float by);
    /// After an undo or redo: the canvas's pictures, and the tab and panel of its tool.
    void showRestoredState(masking::Tool before);

    // Strokes and the pictures shown.
    void showTop(const engine::Picture& picture);
    void showBottom(const engine::Picture& picture);
    void showCanvasPictures();
    void applyBrushTip(const std::optional<masking::RectF>& tip);
    void syncContainerGeometry();
    masking::PointF toCanvas(QPointF inScreen, bool fromMouse) const;
    bool handleTouch(QEvent* event);
    void beginStroke(QPointF at, bool fromMouse);
    void moveStroke(QPointF at, bool fromMouse);
    void endStroke(QPointF at, bool fromMouse);
    void updateBrushOutline(QPointF at);
    bool isOnPicture(QPointF at) const;

    ManualBlurServices services_;
    ui::DeviceProfile device_;
    chrome::EditorLayout layout_;
    engine::Picture selectedImage_;
    engine::Picture autoBlurredImage_;
    std::unique_ptr<masking::ManualBlurCanvas> canvas_;
    NextScreenFactory nextScreen_;
    std::filesystem::path documents_;

    QWidget* backdrop_ = nullptr;
    ZoomableImageView* blurView_ = nullptr;
    ZoomableImageView* imgView_ = nullptr;
    QLabel* brushTip_ = nullptr;
    BrushOutline* brushOutline_ = nullptr;
    QWidget* topStrip_ = nullptr;
    QPointer<ui::QN_TabBar> customTabTop_;
    QPointer<ui::QN_TabBar> customTabBar_;
    QPointer<ui::QN_TabBar> customTabbarback_;
    QPointer<QWidget> sliderBackView_;
    QPointer<QWidget> blurSliderBackGround_;
    QPointer<QWidget> unblurBrushBg_;
    /// (kept spelling) The intensity slider's percentage label, and the brush slider's label.
    QPointer<QLabel> blurIntensityLable_;
    QPointer<QLabel> brushLable_;
    /// (kept spelling) The unblur brush slider's label.
    QPointer<QLabel> unBlurBrushLabel_;
    std::optional<chrome::IntensityControl> intensity_;
    QPointer<ui::Slider> slider_;
    QPointer<ui::Slider> unblurBrushSlider_;

    std::unique_ptr<ZoomPanGestures> gestures_;
    QPointF middleDragFrom_;
    bool middleDragging_ = false;
    bool mouseStroke_ = false;
    bool touchStroke_ = false;
    bool comparing_ = false;
    QTimer* intensityRest_ = nullptr;
    std::unique_ptr<TouchHold> longPress_; // shows the sharp photo
    QPointF lastStrokePoint_;
};

} // namespace screens
