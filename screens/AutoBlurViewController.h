#pragma once

#include "engine/Picture.h"
#include "platform/NotificationCenter.h"
#include "screens/EditorChrome.h"
#include "screens/ScreenSaverInhibitor.h"
#include "ui/DeviceProfile.h"
#include "ui/NavigationStack.h"
#include "ui/QN_TabBar.h"
#include "ui/QN_TabBarDelegate.h"
#include "ui/QN_TabBarItem.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QMouseEvent;
class QTimer;

namespace engine {
class EditorManager;
}
namespace platform {
class Preferences;
}
namespace ui {
class Slider;
}

namespace screens {

class TouchHold;
class ZoomableImageView;
class ZoomPanGestures;

/// What the auto-blur editor works with; everything must outlive the screen. `notifications`
/// must be the centre `session` posts its results on.
struct AutoBlurServices {
    engine::EditorManager& session;
    platform::Preferences& preferences;
    platform::NotificationCenter& notifications;
    ScreenSaverInhibitor& screenSaver;
};

/// The first editing screen. It shows the picked picture fitted to the screen under a top strip
/// ("Auto Blur", Back, Done) and over a bottom tool bar: AutoBlur segments the picture and
/// renders the current effect behind the subject, Filters opens a strip of the twelve effects
/// (each a sample thumbnail), Reset shows the untouched picture again. While AutoBlur or an
/// effect is active a panel carries the "Blur Intensity" slider, which re-renders on every
/// change. The picture zooms with a pinch (touch, touchpad or Ctrl+wheel) and moves with two
/// fingers (touch or touchpad scroll), about the fingers' point, without limits. A double-click
/// or a long press on the picture makes the subject there the subject.
///
/// All image work is the session's: the first AutoBlur or effect tap starts a segmentation in
/// the background and shows "Applying" until "GetBlurredIimage" brings the result; every later
/// render reuses the session's mask and arrives before the call returns. The intensity reaches
/// the session through the preference "BlurIntensity". Main thread only.
class AutoBlurViewController final : public QWidget,
                                     public ui::QN_TabBarDelegate,
                                     public ui::BackNavigable {
    Q_OBJECT
public:
    // Item tags of the two bars.
    static constexpr int kBackTag = 100;
    static constexpr int kBlankTag = 101;
    static constexpr int kDoneTag = 200;
    static constexpr int kAutoBlurTag = 1000;
    static constexpr int kResetTag = 2000;
    static constexpr int kFiltersTag = 3000;
    // View tags. The panel's label shares 101 with the blank item on purpose: one is an item of
    // the top bar, the other a view of the panel, and each is looked up only among its own kind.
    static constexpr int kSliderPanelTag = 124;
    static constexpr int kPanelLabelTag = 101;
    static constexpr int kEffectStripTag = 4000;
    /// The tag of the original-picture button of the strip; effect buttons carry their index.
    static constexpr int kOriginalSampleTag = -1;

    static constexpr int kAnimationMs = chrome::kAnimationMs;
    static constexpr const char* kTitle = QT_TR_NOOP("Auto Blur");
    static constexpr const char* kApplyingMessage = QT_TR_NOOP("Applying");
    static inline const QString kSampleImageName = QStringLiteral("sample.png");

    /// Where the percentage label's centre sits below the intensity slider's top edge.
    static constexpr qreal kPercentLabelDrop = 2;

    /// The effect strip's sizes, in points, by device class.
    struct EffectStripLayout {
        float height;
        float buttonSide;
        float buttonPitch; ///< from one button's left edge to the next one's
        float buttonTop;
        float contentHeight;
    };
    static EffectStripLayout effectStripLayoutFor(ui::DeviceClass deviceClass);
    static constexpr float kSliderPanelHeight = chrome::kPanelHeight; // `height_bar`

    /// `frameForImage:inRectAspectFit:`: `imageSize` fitted into a screen of `screenSize`,
    /// centred, in 32-bit floats with every value truncated to a whole number.
    static QRectF frameForImage(QSizeF imageSize, QSizeF screenSize);

    /// Makes the screen that Done pushes, from the picture shown and the normalised original.
    using NextScreenFactory
        = std::function<QWidget*(const engine::Picture& shown, const engine::Picture& original)>;

    /// `initWith_Image:`: builds the whole screen for `device`'s main screen.
    AutoBlurViewController(const engine::Picture& image, AutoBlurServices services,
        const ui::DeviceProfile& device, QWidget* parent = nullptr);
    ~AutoBlurViewController() override;

    /// Replaces what Done pushes (a manual editor that leads nowhere further, by default).
    void setNextScreenFactory(NextScreenFactory factory) { nextScreen_ = std::move(factory); }

    // The actions, as the controls call them.
    void qnTabBar(ui::QN_TabBar* bar, ui::QN_TabBarItem* didSelectItem) override;
    void autoBlurAction();
    void applyFilter(int tag);
    void showOriginalImage();
    /// Renders the composite at full size now, with the current effect and intensity.
    void updateBlurImage();
    /// The slider moved: a preview now, the full composite once it rests
    /// (`chrome::kIntensityRestMs`).
    void intensityChanged();
    /// The slider rests: the full composite replaces the preview. Nothing when none is waiting.
    void intensityRested();
    /// Makes the subject under `inView` (a point of `autoBlurView`) the subject, showing
    /// "Applying" until the new composite arrives or the session finds no subject there (the
    /// picture then stays as it was). A double-click and a long press (`touchHold`) on the
    /// picture call it. Nothing while a result is awaited.
    void pickSubjectAt(QPointF inView);
    void resetAction();
    void backActionPerform();
    void doneActionPerform();
    void navigateBack() override { backActionPerform(); }

    // State and views, for the shell and the tests.
    const engine::Picture& selectedImage() const { return selectedImage_; }
    const engine::Picture& originalImage() const { return originalImage_; }
    /// The picture `autoBlurView` shows (empty after a result that did not decode).
    const engine::Picture& shownImage() const { return shownImage_; }
    /// (kept spelling) "Segmentation done": an automatic result has arrived, so later effect and
    /// intensity changes re-blend the kept mask instead of segmenting again.
    bool segamentaionDone() const { return segamentaionDone_; }
    int sliderPercentage() const { return sliderPercentage_; }
    QRectF adjustedFrame() const { return adjustedFrame_; }
    float toolBarHeight() const { return layout_.toolBarHeight; }
    ZoomableImageView* blurView() const { return blurView_; }
    ZoomableImageView* autoBlurView() const { return autoBlurView_; }
    QWidget* topStrip() const { return topStrip_; }
    ui::QN_TabBar* topBar() const { return topBar_; }
    ui::QN_TabBar* customTabBar() const { return customTabBar_; }
    /// (kept spelling) "Custom tab bar back": the strip behind the bottom bar.
    ui::QN_TabBar* customTabbarback() const { return customTabbarback_; }
    /// (kept spelling) "Background": the intensity slider's panel.
    QWidget* blurSliderBackGround() const { return blurSliderBackGround_; }
    QWidget* sliderBackView() const { return sliderBackView_; }
    ui::Slider* blurIntensitySlider() const { return intensity_ ? intensity_->slider() : nullptr; }
    /// (kept spelling) The intensity slider's percentage label.
    QLabel* blurIntensityLable() const { return blurIntensityLable_; }
    /// (kept spelling) "Intensity percent": the same label, as the intensity control holds it.
    QLabel* intensitypercent() const { return intensity_ ? intensity_->label() : nullptr; }
    QScrollArea* effectsScrollView() const { return effectsScrollView_; }
    /// The strip's buttons: the original picture first, then the twelve effects in order.
    const QList<QAbstractButton*>& effectButtons() const { return effectButtons_; }
    /// True while Space is held: the sharp photo shows in place of the result.
    bool isComparing() const { return comparing_; }
    /// A preview is shown and the full composite has yet to replace it.
    bool isIntensityRestPending() const { return fullRenderOwed_; }
    /// The long press on the picture that picks the subject under the finger.
    TouchHold& touchHold() const { return *touchHold_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// A resizable window's editor lays itself out again for each size, panels as they are.
    void resizeEvent(QResizeEvent* event) override;
    /// Space held shows the sharp photo; letting go shows the result again.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    /// A double-click on the picture picks the subject under it.
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Where the views sit on the screen as it is now.
    QRectF pictureFrame() const;
    QRect intensityPanelFrame(float lift) const;
    void placeIntensityPanel();
    void placeEffectStrip();

    void setUpTopToolBar();
    void allocateToolBarForTopBar();
    void allocateToolBarForBottomBar();
    void discardBottomControls();
    void buildEffectStrip();
    void enableGesture();

    void startBlurOrRender();
    void showLoadingForBlur();
    // A request ended without a composite: once none is left in flight, the indicator goes.
    void automaticBlurEndedWithoutResult();
    /// (kept spelling) Shows the composite a "GetBlurredIimage" carries.
    void GetAutoBlurredImage(const platform::Notification& notification);
    void showPicture(const engine::Picture& picture);
    // The preview for the picture view's size in device pixels; false when the view shows the
    // picture at its full size or more, where a preview would save nothing.
    bool showIntensityPreview();

    void showBlurIntensitySlider(float lift);
    /// (kept spelling) Hides the intensity slider's panel.
    void HideIntensitySliderView();
    /// (kept spelling) Shows the effect strip.
    void ShowFilters();

    AutoBlurServices services_;
    ui::DeviceProfile device_;
    chrome::EditorLayout layout_;
    EffectStripLayout strip_;
    /// (kept spelling) "Bar height": the height of the intensity slider's panel.
    float height_bar = kSliderPanelHeight;
    engine::Picture selectedImage_;
    engine::Picture originalImage_;
    engine::Picture blurImage_;
    engine::Picture autoBlurImage_;
    engine::Picture shownImage_;
    engine::Picture sampleImage_;
    QRectF adjustedFrame_;
    bool segamentaionDone_ = false;
    bool comparing_ = false;
    int sliderPercentage_ = 0;
    NextScreenFactory nextScreen_;
    QTimer* intensityRest_ = nullptr;
    bool fullRenderOwed_ = false; // a preview shows; the full composite is to replace it

    QWidget* backdrop_ = nullptr;
    ZoomableImageView* blurView_ = nullptr;
    ZoomableImageView* autoBlurView_ = nullptr;
    QWidget* topStrip_ = nullptr;
    ui::QN_TabBar* topBar_ = nullptr;
    QPointer<ui::QN_TabBar> customTabbarback_;
    QPointer<ui::QN_TabBar> customTabBar_;
    QPointer<QWidget> blurSliderBackGround_;
    QPointer<QWidget> sliderBackView_;
    std::optional<chrome::IntensityControl> intensity_;
    QLabel* blurIntensityLable_ = nullptr;
    QPointer<QScrollArea> effectsScrollView_;
    QList<QAbstractButton*> effectButtons_;

    std::unique_ptr<ZoomPanGestures> gestures_;
    std::unique_ptr<TouchHold> touchHold_;

    platform::ScopedObserver blurredObserver_;
    platform::ScopedObserver refreshObserver_;
    platform::ScopedObserver noResultObserver_;
};

} // namespace screens
