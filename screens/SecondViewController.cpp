/*
 * Runs the manual blur editor: it turns taps, strokes, keys and zooming into calls on a masking
 * canvas and shows the pictures the canvas gives back. Two stacked views display them, the bottom
 * picture in blurView_ and the top one in its child imgView_, so both move together. Tool taps
 * arrive in qnTabBar, pointer and touch input in the stroke methods, and undo or redo brings tabs
 * and panels back in line with the canvas. While the intensity slider moves the bottom picture is
 * a preview, so code that needs the full render calls intensityRested first. After a change of
 * zoom or position syncContainerGeometry must run before the next stroke, or points land in the
 * wrong place.
 */
#include "screens/SecondViewController.h"

#include "engine/EditorManager.h"
#include "engine/ImageFile.h"
#include "platform/Log.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "screens/Notifications.h"
#include "screens/TouchHold.h"
#include "screens/ZoomPanGestures.h"
#include "screens/ZoomableImageView.h"
#include "ui/CustomUI.h"
#include "ui/ImageBridge.h"
#include "ui/Images.h"
#include "ui/Palette.h"
#include "ui/QN_TabBar.h"
#include "ui/QN_TabBarItem.h"
#include "ui/Slider.h"
#include "ui/ViewTag.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>
#include <QTouchEvent>
#include <algorithm>
#include <system_error>

namespace screens {

/// The brush as a circle outline of its on-screen size under the mouse pointer.
class BrushOutline final : public QWidget {
public:
    // Transparent for mouse events, so presses go to what lies below and childAt() in isOnPicture
    // skips the ring. Without this the outline under the pointer would count as a control and
    // block strokes.
    explicit BrushOutline(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

    void showAt(QPointF centre, qreal diameter)
    {
        // The 4 extra pixels leave room for the 3 pixel pen, half of which falls outside the
        // circle. A diameter of 40 gives a side of 44, so the circle starts 2 pixels in and the
        // ring's outer edge stays 0.5 pixels inside the widget.
        const int side = static_cast<int>(std::ceil(diameter)) + 4;
        setGeometry(qRound(centre.x() - side / 2.0), qRound(centre.y() - side / 2.0), side, side);
        diameter_ = diameter;
        show();
        // Reset builds new bars and panels, which would otherwise stack above an outline created
        // earlier.
        raise();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(
            QPointF(width() - diameter_, height() - diameter_) / 2, QSizeF(diameter_, diameter_));
        // A dark ring under a light one: visible on any picture.
        painter.setPen(QPen(QColor(0, 0, 0, 140), 3));
        painter.drawEllipse(circle);
        painter.setPen(QPen(Qt::white, 1.2));
        painter.drawEllipse(circle);
    }

private:
    qreal diameter_ = 0;
};

namespace {

    // The picture that marks the brush during a touch stroke. The 40 x 40 frame is only a start:
    // applyBrushTip sets the real one before the tip is shown. It is transparent for mouse events
    // for the same reason as BrushOutline.
    QLabel* makeBrushTip(QWidget* parent)
    {
        auto* tip = new QLabel(parent);
        tip->setPixmap(ui::imageNamed(QString::fromUtf8(masking::kTouchImageName.data(),
            static_cast<qsizetype>(masking::kTouchImageName.size()))));
        tip->setScaledContents(true);
        tip->setAttribute(Qt::WA_TransparentForMouseEvents);
        tip->setGeometry(0, 0, 40, 40);
        tip->hide();
        return tip;
    }

    // Makes a brush slider set midway between the smallest and largest size. Callers connect
    // valueChanged after this returns, so building a slider sends no size to the canvas.
    ui::Slider* makeBrushSlider(QWidget* panel, const QRectF& frame)
    {
        ui::Slider* slider = ui::CustomUI::allocateCustomSlider(chrome::whole(frame));
        slider->setParent(panel);
        slider->setMaximumValue(masking::kMaxBrushSize);
        slider->setMinimumValue(masking::kMinBrushSize);
        slider->setValue((masking::kMaxBrushSize + masking::kMinBrushSize) / 2);
        slider->setContinuous(true);
        slider->setMinimumTrackTintColor(ui::palette::accent());
        return slider;
    }

    /// The app's data folder, where "blur_img.jpg" is written.
    std::filesystem::path appDataFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
    }

} // namespace

// Takes the automatically blurred picture first and the untouched one second. The canvas is made
// before the views and bars because they read their frame, pictures and slider percentage from it.
// Child widgets stack in order of creation, so the backdrop comes first, then the picture, then
// the bars.
SecondViewController::SecondViewController(const engine::Picture& image,
    const engine::Picture& original, ManualBlurServices services, const ui::DeviceProfile& device,
    QWidget* parent)
    : QWidget(parent)
    , services_(services)
    , device_(device)
    , layout_(chrome::editorLayoutFor(device.deviceClass))
    , selectedImage_(original)
    , autoBlurredImage_(image)
    , documents_(appDataFolder())
{
    const QRectF area = chrome::pictureArea(device_.mainScreenSize, layout_, device_.resizable);
    canvas_ = std::make_unique<masking::ManualBlurCanvas>(services_.session, services_.preferences,
        autoBlurredImage_, selectedImage_, engine::SizeF { area.width(), area.height() });

    resize(device_.mainScreenSize);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, ui::palette::screenBackground());
    setPalette(background);
    backdrop_ = new chrome::FilledView(this, ui::palette::screenBackground());
    backdrop_->setGeometry(rect());
    backdrop_->setMouseTracking(true);

    // The canvas was given only the area's size, so its frame counts from the area's own corner.
    // Translating it by that corner gives the position on the screen.
    const masking::RectF frame = canvas_->adjustedFrame();
    blurView_ = new ZoomableImageView(this);
    blurView_->setFrame(
        QRectF(frame.x, frame.y, frame.width, frame.height).translated(area.topLeft()));
    // Qt delivers moves without a pressed button only to widgets that track the mouse, and passes
    // them up only to parents that do too. The backdrop, both picture views and the screen
    // therefore all need it, or the brush outline would not follow a hovering pointer.
    blurView_->setMouseTracking(true);
    imgView_ = new ZoomableImageView(blurView_, true);
    imgView_->setMouseTracking(true);
    showCanvasPictures();

    // Fires once the intensity slider has been still for the interval; updateBlurIntensityValue
    // restarts it while a full render is owed.
    intensityRest_ = new QTimer(this);
    intensityRest_->setSingleShot(true);
    intensityRest_->setInterval(chrome::kIntensityRestMs);
    connect(intensityRest_, &QTimer::timeout, this, &SecondViewController::intensityRested);

    setUpTopToolBar();
    allocateToolBarForTopBar();
    allocateToolBarForBottomBar();
    enableGesture();
    brushTip_ = makeBrushTip(imgView_);
    brushOutline_ = new BrushOutline(this);
    if (device_.resizable)
        syncContainerGeometry(); // the picture sits below the top strip
}

// Lays the screen out again for a new size, on resizable devices only. The check of customTabBar_
// covers a resize that arrives before the bars exist.
void SecondViewController::resizeEvent(QResizeEvent*)
{
    if (!device_.resizable || !customTabBar_)
        return;
    device_ = device_.resizedTo(size());
    layout_ = chrome::editorLayoutFor(device_.deviceClass);
    // Ended before anything is placed, because placePanel below judges from a panel's visibility
    // and height whether it is open, and a half-run animation would give a passing height.
    chrome::finishAnimations({ blurSliderBackGround_, unblurBrushBg_ });

    const float w = static_cast<float>(width());
    backdrop_->setGeometry(rect());
    const QRectF area = chrome::pictureArea(size(), layout_, true);
    const masking::RectF fitted = masking::ManualBlurCanvas::frameForImage(
        canvas_->originalImage().size(), { 0, 0, area.width(), area.height() });
    blurView_->refit(
        QRectF(fitted.x, fitted.y, fitted.width, fitted.height).translated(area.topLeft()));
    syncContainerGeometry();
    // The tip and the outline were placed for the old geometry, so both go until the next stroke
    // or mouse move.
    applyBrushTip(std::nullopt);
    brushOutline_->hide();

    // The bars must be placed before the panels: blurPanelFrame, unblurPanelFrame and placePanel
    // read the tool bar's new y.
    chrome::placeBars(
        { topStrip_, customTabTop_, customTabbarback_, customTabBar_ }, size(), layout_);
    sliderBackView_->setGeometry(
        chrome::whole(QRectF(0, static_cast<float>(height()) - layout_.toolBarHeight - 20, w, 50)));
    const auto placePanel = [this](QWidget* panel, QRect open) {
        // A shut panel gets a frame of no height at the top edge of the tool bar, so its next
        // opening grows from there; an open one goes straight to its full frame.
        const bool shut = panel->isHidden() || panel->height() == 0;
        panel->setGeometry(shut ? QRect(0, customTabBar_->y(), width(), 0) : open);
    };
    placePanel(blurSliderBackGround_, blurPanelFrame());
    placePanel(unblurBrushBg_, unblurPanelFrame());
    placePanelControls();
}

// The open frame of the blur panel. It starts one and a half panel heights above the tool bar and
// reaches down behind it. Were the panel height 100 and the bar at y 700, it would span 550 to
// 900, which is why showPanelLater raises the bar.
QRect SecondViewController::blurPanelFrame() const
{
    const float b = chrome::kPanelHeight;
    return chrome::whole(QRectF(0, customTabBar_->y() - b - b / 2, width(), b + 250));
}

// The open frame of the unblur panel, which ends exactly at the top edge of the tool bar, as it
// holds one slider where the blur panel holds two.
QRect SecondViewController::unblurPanelFrame() const
{
    const float b = chrome::kPanelHeight;
    return chrome::whole(QRectF(0, customTabBar_->y() - b, width(), b));
}

// Repeats the offsets that buildBlurPanel and buildUnblurPanel use, so a change in one place must
// be made in the other, or the controls jump at the first resize. It uses intensity_ unchecked:
// allocateToolBarForBottomBar empties and refills it within one call.
void SecondViewController::placePanelControls()
{
    // Labels in a column at the left, sliders beside them; the column widths follow the class.
    const float b = chrome::kPanelHeight;
    const QRectF sliderColumn(layout_.labelWidth + 30, 0, layout_.sliderWidth, 50);
    const auto label = [this](float top) {
        return chrome::whole(QRectF(layout_.labelX, top, layout_.labelWidth, 50));
    };
    blurIntensityLable_->setGeometry(label(b / 2 - 10));
    intensity_->place(sliderColumn.translated(0, 30));
    brushLable_->setGeometry(label(b / 2 - 50));
    slider_->setGeometry(chrome::whole(sliderColumn.translated(0, -5)));
    unBlurBrushLabel_->setGeometry(label(b / 2 - 30));
    unblurBrushSlider_->setGeometry(chrome::whole(sliderColumn.translated(0, 10)));
}

SecondViewController::~SecondViewController() = default;

std::filesystem::path SecondViewController::resultFilePath() const
{
    return documents_ / kResultFileName.toStdString();
}

// ---- Building ------------------------------------------------------------------------------

void SecondViewController::setUpTopToolBar()
{
    topStrip_
        = chrome::buildTopStrip(this, layout_.topStripHeight, layout_.topBandHeight, tr(kTitle));
}

void SecondViewController::allocateToolBarForTopBar()
{
    if (customTabTop_)
        customTabTop_->deleteLater();
    // Undo and redo take the outer two of the four empty slots, clear of the title.
    customTabTop_ = chrome::buildTopBar(this, layout_, this,
        { .back = kBackTag, .blank = kBlankTag, .done = kDoneTag },
        { chrome::makeItem(QStringLiteral("undo.png"), QStringLiteral("undo.png"), kUndoTag),
            nullptr, nullptr,
            chrome::makeItem(QStringLiteral("redo.png"), QStringLiteral("redo.png"), kRedoTag) });
    // The bar holds six items: Back, Undo, two blanks, Redo and Done. That puts Undo at index 1
    // and Redo at index 4.
    const QList<ui::QN_TabBarItem*>& items = customTabTop_->buttons();
    items.front()->setToolTip(tr("Back (Esc)"));
    items[1]->setToolTip(tr("Undo (Ctrl+Z)"));
    items[4]->setToolTip(tr("Redo (Ctrl+Shift+Z)"));
    items.back()->setToolTip(tr("Done (Ctrl+Enter)"));
}

// Removes the bottom bar and its panels before they are built anew. Reset gets here from inside a
// tap on customTabBar_ itself, so that bar must stay alive until the tap has been handled.
void SecondViewController::discardBottomControls()
{
    chrome::discardLater({ customTabbarback_, customTabBar_, blurSliderBackGround_, sliderBackView_,
        unblurBrushBg_ });
    intensity_.reset();
}

// Builds the bottom bar and both panels, at the start and again after each reset. The bar comes
// first because the panels start at its top edge.
void SecondViewController::allocateToolBarForBottomBar()
{
    discardBottomControls();
    customTabbarback_ = chrome::buildBackingBar(this, layout_, this);
    customTabBar_ = chrome::buildToolBar(this, layout_, this,
        { tr("Blur"), tr("Unblur"), tr("Reset") },
        { chrome::makeItem(QStringLiteral("blur.png"), QStringLiteral("blur_active.png"), kBlurTag),
            chrome::makeItem(
                QStringLiteral("unblur.png"), QStringLiteral("unblur_active.png"), kUnblurTag),
            chrome::makeItem(
                QStringLiteral("reset.png"), QStringLiteral("reset_active.png"), kResetTag) });
    const QList<ui::QN_TabBarItem*>& tools = customTabBar_->buttons();
    tools[0]->setToolTip(tr("Blur (B)"));
    tools[1]->setToolTip(tr("Unblur (U)"));
    tools[2]->setToolTip(tr("Reset (R)"));

    buildBlurPanel(static_cast<float>(customTabBar_->y()));
    buildUnblurPanel(static_cast<float>(customTabBar_->y()));
}

// Builds the blur panel shut: no height, hidden, at the bar's top edge. The width of 380 does not
// last, since opening gives the panel the frame from blurPanelFrame. Its tag is how
// HideIntensitySliderView finds it again.
void SecondViewController::buildBlurPanel(float barY)
{
    const float w = static_cast<float>(width());
    const float h = static_cast<float>(height());
    const float b = chrome::kPanelHeight;
    const QRectF sliderColumn(layout_.labelWidth + 30, 0, layout_.sliderWidth, 50);

    blurSliderBackGround_ = new chrome::FilledView(this, ui::palette::bars());
    blurSliderBackGround_->setGeometry(chrome::whole(QRectF(0, barY, 380, 0)));
    ui::setViewTag(blurSliderBackGround_, kBlurPanelTag);
    blurSliderBackGround_->hide();

    sliderBackView_ = new chrome::FilledView(this, ui::palette::bars());
    sliderBackView_->setGeometry(chrome::whole(QRectF(0, h - layout_.toolBarHeight - 20, w, 50)));
    sliderBackView_->hide();

    blurIntensityLable_ = chrome::makeLabel(blurSliderBackGround_, tr("Blur Intensity"), 16);
    blurIntensityLable_->setGeometry(
        chrome::whole(QRectF(layout_.labelX, b / 2 - 10, layout_.labelWidth, 50)));
    intensity_.emplace(blurSliderBackGround_, sliderColumn.translated(0, 30),
        services_.preferences.floatForKey(platform::keys::kBlurIntensity), sliderColumn.height(),
        kPercentLabelTag);
    // Connected after the control has its stored starting value, so setting that value up asks the
    // canvas for no preview.
    connect(blurIntensitySlider(), &ui::Slider::valueChanged, this,
        &SecondViewController::updateBlurIntensityValue);
    intensity_->label()->setGeometry(chrome::whole(QRectF(layout_.labelX, b / 2 - 25, 50, 50)));
    intensity_->placeLabel(canvas_->sliderPercentage());

    brushLable_ = chrome::makeLabel(blurSliderBackGround_, tr("Brush"), 16);
    brushLable_->setGeometry(
        chrome::whole(QRectF(layout_.labelX, b / 2 - 50, layout_.labelWidth, 50)));
    slider_ = makeBrushSlider(blurSliderBackGround_, sliderColumn.translated(0, -5));
    connect(slider_, &ui::Slider::valueChanged, this, &SecondViewController::updateSliderValue);

    // The controls have frames of full size inside a panel of no height, so they stay hidden until
    // the opening animation has ended.
    blurIntensityLable_->hide();
    blurIntensitySlider()->hide();
    brushLable_->hide();
    slider_->hide();
}

// Builds the unblur panel shut, in the same way as the blur panel but with a brush slider alone.
// Both brush sliders report to updateSliderValue.
void SecondViewController::buildUnblurPanel(float barY)
{
    const float b = chrome::kPanelHeight;
    unblurBrushBg_ = new chrome::FilledView(this, ui::palette::bars());
    unblurBrushBg_->setGeometry(chrome::whole(QRectF(0, barY, 380, 0)));
    ui::setViewTag(unblurBrushBg_, kUnblurPanelTag);
    unblurBrushBg_->hide();

    unBlurBrushLabel_ = chrome::makeLabel(unblurBrushBg_, tr("Brush"), 16);
    unBlurBrushLabel_->setGeometry(
        chrome::whole(QRectF(layout_.labelX, b / 2 - 30, layout_.labelWidth, 50)));
    unblurBrushSlider_ = makeBrushSlider(
        unblurBrushBg_, QRectF(layout_.labelWidth + 30, 10, layout_.sliderWidth, 50));
    connect(unblurBrushSlider_, &ui::Slider::valueChanged, this,
        &SecondViewController::updateSliderValue);
    unBlurBrushLabel_->hide();
    unblurBrushSlider_->hide();
}

// Sets up touch, zoom and the long press. Until it has run, event() hands touches to QWidget. The
// callback given to the gestures tells the canvas about a new zoom or position, which strokes need
// to find the right spot.
void SecondViewController::enableGesture()
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    gestures_ = std::make_unique<ZoomPanGestures>(blurView_, [this] { syncContainerGeometry(); });
    // A finger that goes down starts a stroke and this hold at the same time. If the hold wins,
    // the stroke is dropped and the screen shows the original until the finger lifts.
    longPress_ = std::make_unique<TouchHold>([this](QPointF) {
        canvas_->strokeCancel();
        touchStroke_ = false;
        applyBrushTip(std::nullopt);
        setComparing(true);
    });
}

// ---- Tools ---------------------------------------------------------------------------------

void SecondViewController::qnTabBar(ui::QN_TabBar*, ui::QN_TabBarItem* didSelectItem)
{
    // Handles a tap on the top or the bottom bar; the shortcuts for Done and the tools come
    // through here as well, by tapping the item.
    if (!didSelectItem)
        return;
    // Any owed full render is done before the snapshot and the chosen action, so neither works
    // with a preview.
    intensityRested();
    showTop(canvas_->takeSnapshot());
    switch (didSelectItem->tag()) {
    case kBackTag:
        backActionPerform();
        break;
    case kDoneTag:
        shareActionPerform();
        break;
    case kUndoTag:
        undo();
        break;
    case kRedoTag:
        redo();
        break;
    case kBlurTag:
        // The canvas changes tool before its bottom picture is read and shown.
        canvas_->selectBlur();
        HideUnblurBrushSliderView();
        blurAction();
        break;
    case kUnblurTag:
        canvas_->selectUnblur();
        HideBrushSliderView();
        // openBrush schedules a panel, which also shows sliderBackView_, while hideBackView
        // schedules hiding that view. Each waits for its own delay, so the later of the two
        // decides whether the view stays.
        openBrush();
        HideIntensitySliderView();
        showBottom(canvas_->bottomPicture());
        hideBackView();
        break;
    case kResetTag:
        resetAction();
        break;
    default:
        break;
    }
}

void SecondViewController::blurAction()
{
    HideBrushSliderView();
    showBottom(canvas_->bottomPicture());
    showPanelLater(&SecondViewController::showBlurIntensitySlider);
}

void SecondViewController::openBrush()
{
    HideIntensitySliderView();
    showPanelLater(&SecondViewController::showUnblurBrushSlider);
}

// Puts the automatic result back into both layers, closes the panels and builds the bottom
// controls again.
void SecondViewController::resetAction()
{
    HideBrushSliderView();
    HideIntensitySliderView();
    HideUnblurBrushSliderView();
    const engine::Picture& automatic = canvas_->selectReset();
    hideBackView();
    showTop(automatic);
    showBottom(automatic);
    // New sliders: brush sizes back at 40, the intensity at the stored value. The canvas keeps
    // the Reset tool, so strokes wait for Blur or Unblur.
    allocateToolBarForBottomBar();
}

// Opens a panel after a short delay. The screen is the timer's context object, so nothing runs
// once it is destroyed. The bar and the backing view are looked up when the timer fires, because a
// reset in between may have replaced them.
void SecondViewController::showPanelLater(void (SecondViewController::*open)())
{
    QTimer::singleShot(kPanelShowDelayMs, this, [this, open] {
        if (sliderBackView_)
            sliderBackView_->show();
        // The panels are created after the bar and would cover it; raised, it lets them slide out
        // from behind.
        if (customTabBar_)
            customTabBar_->raise();
        (this->*open)();
    });
}

void SecondViewController::hideBackView()
{
    QTimer::singleShot(kBackViewHideDelayMs, this, [this] {
        if (sliderBackView_)
            sliderBackView_->hide();
    });
}

void SecondViewController::showBlurIntensitySlider()
{
    QWidget* panel = blurSliderBackGround_;
    if (!panel || !customTabBar_)
        return;
    panel->show();
    chrome::animateFrame(panel, blurPanelFrame(), [this, panel] {
        // A reset during the animation swaps in a new, shut panel, and the control members then
        // belong to that one. Showing them for the old panel's sake would break the rule that
        // controls of a shut panel are hidden.
        if (panel != blurSliderBackGround_)
            return;
        for (QWidget* control : { static_cast<QWidget*>(blurIntensityLable_),
                 static_cast<QWidget*>(blurIntensitySlider()), static_cast<QWidget*>(slider_),
                 static_cast<QWidget*>(brushLable_) })
            if (control)
                control->show();
    });
}

void SecondViewController::showUnblurBrushSlider()
{
    QWidget* panel = unblurBrushBg_;
    if (!panel || !customTabBar_)
        return;
    panel->show();
    chrome::animateFrame(panel, unblurPanelFrame(), [this, panel] {
        if (panel != unblurBrushBg_)
            return;
        unBlurBrushLabel_->show();
        unblurBrushSlider_->show();
    });
}

// Hides the blur panel and its controls at once, then moves the hidden panel to a frame of no
// height on the bar's edge, where the next opening starts.
void SecondViewController::HideIntensitySliderView()
{
    for (QWidget* control : { static_cast<QWidget*>(blurIntensityLable_),
             static_cast<QWidget*>(blurIntensitySlider()), static_cast<QWidget*>(slider_),
             static_cast<QWidget*>(brushLable_), static_cast<QWidget*>(blurSliderBackGround_) })
        if (control)
            control->hide();
    if (QWidget* panel = ui::viewWithTag(this, kBlurPanelTag); panel && customTabBar_)
        chrome::animateFrame(
            panel, QRect(0, customTabBar_->y(), width(), 0), [panel] { panel->hide(); });
}

// Hides the unblur panel with its controls at once and leaves the collapsing of its frame to
// HideBrushSliderView.
void SecondViewController::HideUnblurBrushSliderView()
{
    for (QWidget* control : { static_cast<QWidget*>(unBlurBrushLabel_),
             static_cast<QWidget*>(unblurBrushSlider_), static_cast<QWidget*>(unblurBrushBg_) })
        if (control)
            control->hide();
    HideBrushSliderView();
}

// Collapses the unblur panel, not the blur one. Called by itself it hides nothing up front, so the
// panel shrinks into the bar and is hidden when the animation ends.
void SecondViewController::HideBrushSliderView()
{
    if (QWidget* panel = ui::viewWithTag(this, kUnblurPanelTag); panel && customTabBar_)
        chrome::animateFrame(
            panel, QRect(0, customTabBar_->y(), width(), 0), [panel] { panel->hide(); });
}

// Runs for each slider change. The canvas renders a preview for the pixels now on screen and
// returns true when a full render is still owed. Starting a running timer begins its wait again,
// so a steady drag keeps putting the full render off; a false result cancels it.
void SecondViewController::updateBlurIntensityValue()
{
    if (!intensity_)
        return;
    if (canvas_->previewBlurIntensityValue(
            blurIntensitySlider()->value(), chrome::shownPixels(*blurView_)))
        intensityRest_->start();
    else
        intensityRest_->stop();
    showBottom(canvas_->bottomPicture());
    intensity_->placeLabel(canvas_->sliderPercentage());
}

// Pays the owed full render now, if there is one. The timer calls it, and so do tab taps, undo,
// redo, sharing and the start of a stroke. Calling it with nothing owed does no harm: the bottom
// view is reloaded only when the canvas reports a change.
void SecondViewController::intensityRested()
{
    intensityRest_->stop();
    if (canvas_->settleBlurIntensity())
        showBottom(canvas_->bottomPicture());
}

// Sends both brush sizes whichever slider moved, so the two sliders can share it.
void SecondViewController::updateSliderValue()
{
    // The canvas takes the brush sizes now, so the next segment uses them.
    if (slider_)
        canvas_->setBlurBrushSize(slider_->value());
    if (unblurBrushSlider_)
        canvas_->setUnblurBrushSize(unblurBrushSlider_->value());
}

// Remembers the tool from before the step, since undoing can also bring back another tool, which
// showRestoredState then has to display.
void SecondViewController::undo()
{
    intensityRested();
    const masking::Tool before = canvas_->tool();
    if (canvas_->undo())
        showRestoredState(before);
}

void SecondViewController::redo()
{
    intensityRested();
    const masking::Tool before = canvas_->tool();
    if (canvas_->redo())
        showRestoredState(before);
}

void SecondViewController::showRestoredState(masking::Tool before)
{
    applyBrushTip(std::nullopt);
    showCanvasPictures();
    const masking::Tool tool = canvas_->tool();
    // With the same tool as before, the selected tab and the open panel already fit, so new
    // pictures are enough.
    if (tool == before || !customTabBar_)
        return;
    // The tab and panel of the tool the step brought back.
    const int tag = tool == masking::Tool::blur ? kBlurTag
        : tool == masking::Tool::unblur         ? kUnblurTag
                                                : kResetTag;
    // Marks the tab without tapping it. A tap would go through qnTabBar, which takes a snapshot
    // and selects the tool again, though the canvas already has it.
    for (ui::QN_TabBarItem* item : customTabBar_->buttons())
        if (item->tag() == tag)
            customTabBar_->showSelectedItem(item);
    HideIntensitySliderView();
    HideUnblurBrushSliderView();
    if (tool == masking::Tool::blur)
        showPanelLater(&SecondViewController::showBlurIntensitySlider);
    else if (tool == masking::Tool::unblur)
        showPanelLater(&SecondViewController::showUnblurBrushSlider);
    else
        hideBackView();
}

// Steps the size of the brush in use; with Blur or Reset selected that is the blur brush. The
// explicit update passes on the value the slider ended up with, whether or not setValue signals a
// change.
void SecondViewController::changeBrushSize(float by)
{
    ui::Slider* brush = canvas_->unblurSelected() ? unblurBrushSlider_.data() : slider_.data();
    if (!brush)
        return;
    brush->setValue(brush->value() + by);
    updateSliderValue();
}

// ---- Leaving -------------------------------------------------------------------------------

void SecondViewController::backActionPerform()
{
    intensityRest_->stop(); // the screen goes: no render is owed to it
    // The same message and order as Back on the photo preview; without a navigation stack only the
    // message goes out.
    services_.notifications.post(kRefreshAdViewNotification);
    if (ui::NavigationStack* stack = ui::navigationStackOf(this))
        stack->popViewControllerAnimated(true);
}

// Finishes the edit: it settles the intensity, shows and saves the final picture, then opens the
// next screen with the picture and its path.
void SecondViewController::shareActionPerform()
{
    intensityRested();
    const engine::Picture finalOutput = canvas_->takeSnapshot();
    showTop(finalOutput);
    const std::filesystem::path path = resultFilePath();
    // Written beside the old file and renamed over it: a failed write leaves the old one.
    std::error_code ignored;
    // The error is dropped here because a folder that could not be made shows up as a failed write
    // just below. That failure is logged and does not stop the next screen from opening.
    std::filesystem::create_directories(documents_, ignored);
    if (const auto written = engine::writePicture(path, finalOutput, engine::Replace::allowed, 100);
        !written)
        platform::log(
            platform::LogTag::Ui, "cannot write " + path.string() + ": " + written.error());
    if (!nextScreen_)
        return;
    QWidget* next = nextScreen_(finalOutput, QString::fromStdString(path.string()));
    if (!next)
        return;
    // The new screen goes to the navigation stack. Without a stack nobody would take it over, so
    // it is deleted here.
    if (ui::NavigationStack* stack = ui::navigationStackOf(this))
        stack->pushViewController(next, true);
    else
        delete next;
}

// ---- Pictures and strokes ------------------------------------------------------------------

void SecondViewController::showTop(const engine::Picture& picture)
{
    // During a comparison the top view holds the original and must keep it. Nothing is lost, as
    // setComparing(false) loads the canvas's current top picture.
    if (!comparing_)
        imgView_->setImage(ui::toQImage(picture));
}

void SecondViewController::showBottom(const engine::Picture& picture)
{
    blurView_->setImage(ui::toQImage(picture));
}

void SecondViewController::showCanvasPictures()
{
    showBottom(canvas_->bottomPicture());
    showTop(canvas_->topPicture());
}

// Switches the top view between the original and the edited picture. Asking for the current state
// returns early, so the end of each touch can call it without converting a picture again.
void SecondViewController::setComparing(bool on)
{
    if (on == comparing_)
        return;
    comparing_ = on;
    imgView_->setImage(ui::toQImage(on ? canvas_->originalImage() : canvas_->topPicture()));
}

// Tells the canvas the zoom, centre and anchor of the picture view, from which locationInTopLayer
// maps screen points. It has to follow each change of these, as it does after a gesture and in
// resizeEvent.
void SecondViewController::syncContainerGeometry()
{
    const QPointF anchor = blurView_->anchorPoint();
    const QPointF centre = blurView_->center();
    canvas_->setContainerGeometry({ .zoom = blurView_->transformScale(),
        .centre = { centre.x(), centre.y() },
        .anchorPoint = { anchor.x(), anchor.y() } });
}

masking::PointF SecondViewController::toCanvas(QPointF inScreen, bool fromMouse) const
{
    masking::PointF p = canvas_->locationInTopLayer({ inScreen.x(), inScreen.y() });
    // The canvas paints a little above and left of a finger, so that the finger does not hide
    // the paint; a mouse pointer hides nothing, so it paints right under the pointer.
    if (fromMouse) {
        // Cancels the shift the canvas applies. Were the offset 20, a mouse at canvas point (100,
        // 100) would be passed on as (120, 120) and painted at (100, 100).
        p.x += masking::kTouchOffset;
        p.y += masking::kTouchOffset;
    }
    return p;
}

// Places the touch tip, or hides it when the canvas gives none. Mouse strokes have the outline
// instead, so for them the tip stays hidden.
void SecondViewController::applyBrushTip(const std::optional<masking::RectF>& tip)
{
    if (!tip || mouseStroke_) {
        brushTip_->hide();
        return;
    }
    // The tip lives in the top layer, which shows the canvas scaled by the zoom.
    const qreal zoom = blurView_->transformScale();
    // At zoom 2 a tip at (10, 20) of size 40 x 40 becomes (20, 40) with size 80 x 80.
    brushTip_->setGeometry(
        chrome::whole(QRectF(tip->x * zoom, tip->y * zoom, tip->width * zoom, tip->height * zoom)));
    brushTip_->show();
}

void SecondViewController::beginStroke(QPointF at, bool fromMouse)
{
    intensityRested(); // the stroke reveals the full render, never the preview
    // Set before applyBrushTip, which reads mouseStroke_ to decide whether a tip may show.
    mouseStroke_ = fromMouse;
    touchStroke_ = !fromMouse;
    lastStrokePoint_ = at;
    // A stroke that begins has no earlier point, so the same one serves as both the current and
    // the previous.
    const masking::PointF p = toCanvas(at, fromMouse);
    applyBrushTip(canvas_->strokeBegin(p, p));
}

void SecondViewController::moveStroke(QPointF at, bool fromMouse)
{
    // Kept for comparison: the top view is reloaded, with its conversion to a QImage, only when
    // the segment changed the picture.
    const engine::Picture before = canvas_->topPicture();
    applyBrushTip(
        canvas_->strokeMove(toCanvas(at, fromMouse), toCanvas(lastStrokePoint_, fromMouse)));
    // Stored in screen coordinates and mapped by toCanvas at the next segment, so both ends of a
    // segment use the same geometry.
    lastStrokePoint_ = at;
    if (!canvas_->topPicture().isSameAs(before))
        showTop(canvas_->topPicture());
}

void SecondViewController::endStroke(QPointF at, bool fromMouse)
{
    const engine::Picture before = canvas_->topPicture();
    applyBrushTip(
        canvas_->strokeEnd(toCanvas(at, fromMouse), toCanvas(lastStrokePoint_, fromMouse)));
    if (!canvas_->topPicture().isSameAs(before))
        showTop(canvas_->topPicture());
    // Cleared last, because applyBrushTip above still needs to know that this was a mouse stroke.
    mouseStroke_ = touchStroke_ = false;
}

bool SecondViewController::isOnPicture(QPointF at) const
{
    // The picture fills the screen behind the bars: what lies under a control is the control's.
    const QWidget* hit = childAt(at.toPoint());
    // An overlay added over the picture must be transparent for mouse events or be listed here, or
    // strokes cannot start beneath it.
    return !hit || hit == backdrop_ || hit == blurView_ || hit == imgView_;
}

// Shows the ring only where a stroke could paint: over the picture, with Blur or Unblur selected
// and no comparison running.
void SecondViewController::updateBrushOutline(QPointF at)
{
    const bool overPicture = isOnPicture(at) && blurView_->geometry().contains(at.toPoint());
    if (!overPicture || canvas_->tool() == masking::Tool::reset || comparing_) {
        brushOutline_->hide();
        unsetCursor();
        return;
    }
    setCursor(Qt::CrossCursor);
    const float brush
        = canvas_->unblurSelected() ? canvas_->unblurBrushSize() : canvas_->blurBrushSize();
    // The size is passed on without the zoom, so the ring keeps its size on screen however far the
    // picture is enlarged.
    brushOutline_->showAt(at, brush);
}

// ---- Input ---------------------------------------------------------------------------------

void SecondViewController::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        middleDragging_ = true;
        middleDragFrom_ = event->position();
    } else if (event->button() == Qt::LeftButton && !comparing_ && isOnPicture(event->position())) {
        // Only a press that starts here sets mouseStroke_; after a press on a control or during a
        // comparison, later moves and the release paint nothing.
        beginStroke(event->position(), true);
    }
    event->accept();
}

void SecondViewController::mouseMoveEvent(QMouseEvent* event)
{
    // Panning goes before painting while the middle button is down. Each move passes on just the
    // step since the last one: going from x 100 to 110 and then 130 pans by 10 and then by 20.
    if (middleDragging_) {
        gestures_->moveBy(event->position() - middleDragFrom_);
        middleDragFrom_ = event->position();
    } else if (mouseStroke_) {
        moveStroke(event->position(), true);
    }
    updateBrushOutline(event->position());
    event->accept();
}

void SecondViewController::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton)
        middleDragging_ = false;
    else if (event->button() == Qt::LeftButton && mouseStroke_)
        endStroke(event->position(), true);
    event->accept();
}

void SecondViewController::leaveEvent(QEvent* event)
{
    // No more moves arrive once the pointer has left, so the ring would stay behind at the edge.
    brushOutline_->hide();
    QWidget::leaveEvent(event);
}

// Sorts a touch in a fixed order: one that starts on a control is refused, then the zoom and pan
// gestures may claim it, and what remains with a single finger is a stroke or a long press.
bool SecondViewController::handleTouch(QEvent* event)
{
    auto* touch = static_cast<QTouchEvent*>(event);
    if (event->type() == QEvent::TouchBegin && !touch->points().isEmpty()) {
        // Touches that start on a control are the control's (as mouse presses).
        if (!isOnPicture(touch->points().first().position())) {
            // Qt sends no further events of a touch whose begin was refused, so checking the first
            // event is enough.
            event->ignore();
            return false;
        }
    }
    if (gestures_->handle(event)) {
        // A second finger turns a stroke into a pinch.
        if (touchStroke_) {
            applyBrushTip(canvas_->strokeCancel());
            touchStroke_ = false;
        }
        longPress_->cancel();
        event->accept();
        return true;
    }
    const QList<QEventPoint>& points = touch->points();
    // Several fingers that the gestures did not claim are swallowed, so they never paint.
    if (points.size() != 1) {
        event->accept();
        return true;
    }
    const QPointF at = points.first().position();
    switch (event->type()) {
    case QEvent::TouchBegin:
        // A comparison may already be running, for instance with Space held down; the finger then
        // starts neither a stroke nor a hold.
        if (!comparing_) {
            beginStroke(at, false);
            longPress_->handle(touch);
        }
        break;
    case QEvent::TouchUpdate:
        longPress_->handle(touch); // a stroke once it moves
        if (touchStroke_)
            moveStroke(at, false);
        break;
    case QEvent::TouchEnd:
        longPress_->cancel();
        if (touchStroke_)
            endStroke(at, false);
        // Lifting the finger ends a comparison begun by the long press. In that case the stroke
        // was cancelled earlier, so endStroke is not reached.
        setComparing(false);
        break;
    // A touch taken away by the system drops its stroke instead of ending it, and also ends any
    // comparison.
    default: // cancelled
        longPress_->cancel();
        applyBrushTip(canvas_->strokeCancel());
        touchStroke_ = false;
        setComparing(false);
        break;
    }
    event->accept();
    return true;
}

bool SecondViewController::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return gestures_ ? handleTouch(event) : QWidget::event(event);
    case QEvent::Wheel:
    case QEvent::NativeGesture:
        // Accepted whether or not the gestures used it, so wheel turns do not travel on to a
        // parent.
        if (gestures_)
            gestures_->handle(event);
        event->accept();
        return true;
    case QEvent::Show:
        // Takes the keyboard focus whenever the screen appears, so the shortcuts work without a
        // click first.
        setFocus(Qt::OtherFocusReason);
        return QWidget::event(event);
    default:
        return QWidget::event(event);
    }
}

// The order of the tests matters. Ctrl combinations are tried first and the rest of them go to
// QWidget, so Ctrl+B does not select Blur. Undo is refused with Shift held, which leaves
// Ctrl+Shift+Z to redo. Done and the tools tap their bar items and so take the same path as a
// finger.
void SecondViewController::keyPressEvent(QKeyEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (event->matches(QKeySequence::Undo) || (ctrl && !shift && event->key() == Qt::Key_Z))
        undo();
    else if (event->matches(QKeySequence::Redo) || (ctrl && event->key() == Qt::Key_Y)
        || (ctrl && shift && event->key() == Qt::Key_Z))
        redo();
    else if (ctrl && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
        customTabTop_->tapItemWithTag(kDoneTag);
    else if (ctrl)
        QWidget::keyPressEvent(event);
    else if (event->key() == Qt::Key_Space && !event->isAutoRepeat())
        setComparing(true);
    else if (event->key() == Qt::Key_B)
        customTabBar_->tapItemWithTag(kBlurTag);
    else if (event->key() == Qt::Key_U)
        customTabBar_->tapItemWithTag(kUnblurTag);
    else if (event->key() == Qt::Key_R)
        customTabBar_->tapItemWithTag(kResetTag);
    else if (event->key() == Qt::Key_BracketLeft)
        changeBrushSize(-kBrushStep);
    else if (event->key() == Qt::Key_BracketRight)
        changeBrushSize(kBrushStep);
    else
        QWidget::keyPressEvent(event);
}

void SecondViewController::keyReleaseEvent(QKeyEvent* event)
{
    // A held key can send repeated releases as well as presses. Ignoring the repeats keeps the
    // original on screen until Space is really let go.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat())
        setComparing(false);
    else
        QWidget::keyReleaseEvent(event);
}

} // namespace screens
