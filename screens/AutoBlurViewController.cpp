/*
 * Builds the first editing screen and turns taps, keys, touches and slider moves into requests to
 * the session. The first blur request runs in the background and its composite returns through a
 * notification to GetAutoBlurredImage; later renders go through updateBlurImage and return by the
 * same handler. The session reads the intensity from preferences, so the value is stored before a
 * render is asked for. shownImage_ holds the last full picture, the one Done passes on, while
 * slider previews and the Space comparison go to the view alone. Reset rebuilds the bottom
 * controls, which is why delayed callbacks check that their widget is still the current one.
 */
#include "screens/AutoBlurViewController.h"

#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "platform/Log.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "screens/EditorChrome.h"
#include "screens/Notifications.h"
#include "screens/SecondViewController.h"
#include "screens/TouchHold.h"
#include "screens/ZoomPanGestures.h"
#include "screens/ZoomableImageView.h"
#include "ui/CustomUI.h"
#include "ui/Fonts.h"
#include "ui/ImageBridge.h"
#include "ui/Images.h"
#include "ui/Palette.h"
#include "ui/QN_TabBar.h"
#include "ui/QN_TabBarItem.h"
#include "ui/Slider.h"
#include "ui/Utility.h"
#include "ui/ViewTag.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTouchEvent>
#include <QWheelEvent>
#include <any>
#include <cmath>
#include <cstdint>
#include <vector>

namespace screens {
namespace {

    /// A button of the effect strip: its image fitted into the square, centred.
    class EffectButton final : public QAbstractButton {
    public:
        EffectButton(QPixmap image, QWidget* parent)
            : QAbstractButton(parent)
            , image_(std::move(image))
        {
            setCursor(Qt::PointingHandCursor);
        }

    protected:
        // Fits by device-independent size, so a high-density pixmap is measured in the same units
        // as the button. A 100 by 50 image in a 50 by 50 button becomes 50 by 25 and is drawn from
        // y = 12.5.
        void paintEvent(QPaintEvent*) override
        {
            if (image_.isNull())
                return;
            QPainter painter(this);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QSizeF fitted
                = image_.deviceIndependentSize().scaled(size(), Qt::KeepAspectRatio);
            const QRectF target(
                QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
            // The target is in widget points but the source rectangle is in the pixmap's own
            // pixels, hence image_.rect() and not the fitted size.
            painter.drawPixmap(target, image_, QRectF(image_.rect()));
        }

    private:
        QPixmap image_;
    };

} // namespace

AutoBlurViewController::EffectStripLayout AutoBlurViewController::effectStripLayoutFor(
    ui::DeviceClass deviceClass)
{
    if (deviceClass == ui::DeviceClass::tablet)
        return { .height = 80,
            .buttonSide = 70,
            .buttonPitch = 85,
            .buttonTop = 2.5f,
            .contentHeight = 75 };
    return {
        .height = 60, .buttonSide = 50, .buttonPitch = 60, .buttonTop = 5, .contentHeight = 50
    };
}

// Compares the two aspect ratios to find the side that limits the fit, then derives the other
// side. A 1024 by 768 image in a 375 by 500 screen is limited by width: the height is
// trunc(281.25) = 281 and y is trunc(109.5) = 109.
QRectF AutoBlurViewController::frameForImage(QSizeF imageSize, QSizeF screenSize)
{
    const float iw = static_cast<float>(imageSize.width());
    const float ih = static_cast<float>(imageSize.height());
    const float sw = static_cast<float>(screenSize.width());
    const float sh = static_cast<float>(screenSize.height());
    // An empty image has no ratio to keep and would divide by zero below; it gets the whole
    // screen.
    if (iw <= 0 || ih <= 0)
        return QRectF(0, 0, sw, sh);
    float x = 0, y = 0, w = sw, h = sh;
    if (iw / ih < sw / sh) {
        w = std::trunc(iw * sh / ih);
        x = std::trunc((sw - w) / 2);
    } else {
        h = std::trunc(ih * sw / iw);
        y = std::trunc((sh - h) / 2);
    }
    return QRectF(x, y, w, h);
}

// The order matters: the size is set before the picture frame is computed from it, the picture
// views exist before the gesture helpers that use them, and the sample is loaded before the bottom
// bar, whose effect strip renders thumbnails from it.
AutoBlurViewController::AutoBlurViewController(const engine::Picture& image,
    AutoBlurServices services, const ui::DeviceProfile& device, QWidget* parent)
    : QWidget(parent)
    , services_(services)
    , device_(device)
    , layout_(chrome::editorLayoutFor(device.deviceClass))
    , strip_(effectStripLayoutFor(device.deviceClass))
{
    // The picture, normalised: upright, scale 1, at most 1024 pixels a side.
    selectedImage_ = image;
    originalImage_ = engine::workingPicture(image);
    blurImage_ = originalImage_;
    autoBlurImage_ = originalImage_;
    shownImage_ = originalImage_;

    services_.session.setImageWithImage(originalImage_);
    services_.session.setFilterWithFtlName(std::string(engine::kDefaultEffectName));

    // The view: background, a backdrop behind everything, the two observers.
    resize(device_.mainScreenSize);
    adjustedFrame_ = pictureFrame();
    setAutoFillBackground(true);
    setFocusPolicy(Qt::ClickFocus);
    QPalette background = palette();
    background.setColor(QPalette::Window, ui::palette::screenBackground());
    setPalette(background);
    backdrop_ = new chrome::FilledView(this, ui::palette::screenBackground());
    backdrop_->setGeometry(rect());
    blurredObserver_ = platform::ScopedObserver(services_.notifications,
        engine::kGetBlurredImageNotification,
        [this](const platform::Notification& notification) { GetAutoBlurredImage(notification); });
    noResultObserver_ = platform::ScopedObserver(services_.notifications,
        engine::kBlurRequestEndedWithoutResultNotification,
        [this](const platform::Notification&) { automaticBlurEndedWithoutResult(); });
    refreshObserver_ = platform::ScopedObserver(
        services_.notifications, kRefreshAdViewNotification, [this](const platform::Notification&) {
            services_.preferences.setBool(false, platform::keys::kPickedImageNumber);
        });

    const QImage shown = ui::toQImage(blurImage_);
    blurView_ = new ZoomableImageView(this);
    blurView_->setFrame(adjustedFrame_);
    blurView_->setImage(shown);
    // A child of blurView_, so it moves along with the view that the zoom and pan gestures are
    // given.
    autoBlurView_ = new ZoomableImageView(blurView_, true);
    autoBlurView_->setImage(shown);
    gestures_ = std::make_unique<ZoomPanGestures>(blurView_);
    // The point is mapped at the moment of the press, so it follows wherever zooming and panning
    // have put the picture by then.
    touchHold_ = std::make_unique<TouchHold>(
        [this](QPointF inScreen) { pickSubjectAt(autoBlurView_->mapFrom(this, inScreen)); });

    intensityRest_ = new QTimer(this);
    intensityRest_->setSingleShot(true);
    intensityRest_->setInterval(chrome::kIntensityRestMs);
    connect(intensityRest_, &QTimer::timeout, this, &AutoBlurViewController::intensityRested);

    const QPixmap sample = ui::imageNamed(kSampleImageName);
    sampleImage_ = ui::toPicture(sample.toImage());

    setUpTopToolBar();
    allocateToolBarForTopBar();
    allocateToolBarForBottomBar();
    enableGesture();
}

AutoBlurViewController::~AutoBlurViewController()
{
    // Leaving while the first result is computed must not keep the display awake.
    if (services_.screenSaver.isInhibited())
        services_.screenSaver.uninhibit();
}

// Takes the ratio from the picture as it was handed in. frameForImage centres from a zero origin,
// so the result is then moved to where the free area starts.
QRectF AutoBlurViewController::pictureFrame() const
{
    const engine::SizeF points = selectedImage_.size();
    const QRectF area = chrome::pictureArea(size(), layout_, device_.resizable);
    return frameForImage(QSizeF(points.width, points.height), area.size())
        .translated(area.topLeft());
}

void AutoBlurViewController::resizeEvent(QResizeEvent*)
{
    // A resize may come before the bars are built, and there is nothing to lay out then.
    if (!device_.resizable || !customTabBar_)
        return;
    device_ = device_.resizedTo(size());
    layout_ = chrome::editorLayoutFor(device_.deviceClass);
    strip_ = effectStripLayoutFor(device_.deviceClass);
    // Running animations aim at frames computed for the old size, so they are ended before
    // anything is placed.
    chrome::finishAnimations({ blurSliderBackGround_, effectsScrollView_ });

    const float w = static_cast<float>(width());
    backdrop_->setGeometry(rect());
    adjustedFrame_ = pictureFrame();
    blurView_->refit(adjustedFrame_);
    // The bars come before the panel, because placeIntensityPanel and intensityPanelFrame read the
    // tool bar's new y.
    chrome::placeBars({ topStrip_, topBar_, customTabbarback_, customTabBar_ }, size(), layout_);
    sliderBackView_->setGeometry(
        chrome::whole(QRectF(0, static_cast<float>(height()) - layout_.toolBarHeight - 5, w, 50)));
    placeIntensityPanel();
    placeEffectStrip();
}

void AutoBlurViewController::placeIntensityPanel()
{
    QWidget* panel = blurSliderBackGround_;
    // Hidden or without height both mean shut: the panel then waits flat on the bar's top edge,
    // ready to grow. An open panel is placed again at its full height, above the strip if that is
    // visible.
    if (panel->isHidden() || panel->height() == 0) {
        panel->setGeometry(0, customTabBar_->y(), width(), 0);
    } else {
        const float lift = effectsScrollView_->isHidden() ? 0 : strip_.height;
        panel->setGeometry(intensityPanelFrame(lift));
    }
    blurIntensityLable_->setGeometry(
        chrome::whole(QRectF(layout_.labelX, height_bar / 2 - 25, layout_.labelWidth, 50)));
    intensity_->place(QRectF(layout_.labelWidth + 30, 15, layout_.sliderWidth, 50));
}

// The lift is the room left between panel and bar. With the bar at y = 600 and a lift of 60, the
// panel's bottom edge lies at 540; with no lift it touches the bar.
QRect AutoBlurViewController::intensityPanelFrame(float lift) const
{
    const float barY = static_cast<float>(customTabBar_->y());
    return chrome::whole(
        QRectF(0, barY - height_bar - lift, static_cast<float>(width()), height_bar));
}

// Visibility decides the height: a hidden strip is laid out with height 0, so it has to be shown
// before this call if it is to open.
void AutoBlurViewController::placeEffectStrip()
{
    QScrollArea* strip = effectsScrollView_;
    const float w = static_cast<float>(width());
    const float top = static_cast<float>(height()) - layout_.toolBarHeight - strip_.height;
    strip->setGeometry(chrome::whole(QRectF(0, top, w, strip->isHidden() ? 0 : strip_.height)));
    const float pitch = strip_.buttonPitch;
    // The scroll area does not resize its content, so the width is set here for thirteen buttons,
    // the original and twelve effects. With a pitch of 60 that is 5 + 13 * 60 = 785, and the last
    // button starts at 725.
    if (QWidget* content = strip->widget())
        content->resize(chrome::whole(QRectF(0, 0, 5 + 13 * pitch, strip_.contentHeight)).size());
    for (int i = 0; i < effectButtons_.size(); ++i)
        effectButtons_[i]->setGeometry(chrome::whole(
            QRectF(5 + i * pitch, strip_.buttonTop, strip_.buttonSide, strip_.buttonSide)));
}

// ---- Building ------------------------------------------------------------------------------

void AutoBlurViewController::setUpTopToolBar()
{
    topStrip_
        = chrome::buildTopStrip(this, layout_.topStripHeight, layout_.topBandHeight, tr(kTitle));
}

void AutoBlurViewController::allocateToolBarForTopBar()
{
    topBar_ = chrome::buildTopBar(
        this, layout_, this, { .back = kBackTag, .blank = kBlankTag, .done = kDoneTag });
    topBar_->buttons().front()->setToolTip(tr("Back (Esc)"));
}

// Reset gets here from a tap on the very bar being discarded, so the widgets must outlive the call
// in progress. The button list and the label are plain pointers to children of those widgets and
// are cleared by hand; an empty intensity_ makes blurIntensitySlider() return null.
void AutoBlurViewController::discardBottomControls()
{
    chrome::discardLater({ customTabbarback_, customTabBar_, blurSliderBackGround_, sliderBackView_,
        effectsScrollView_ });
    effectButtons_.clear();
    intensity_.reset();
    blurIntensityLable_ = nullptr;
}

// Runs once from the constructor and again on each Reset, which puts the slider back to its
// initial value. All the controls start hidden or shut except the tool bar and its backing.
void AutoBlurViewController::allocateToolBarForBottomBar()
{
    discardBottomControls();
    const float w = static_cast<float>(device_.mainScreenSize.width());
    const float h = static_cast<float>(device_.mainScreenSize.height());
    const float barHeight = layout_.toolBarHeight;

    customTabbarback_ = chrome::buildBackingBar(this, layout_, this);

    customTabBar_
        = chrome::buildToolBar(this, layout_, this, { tr("AutoBlur"), tr("Filters"), tr("Reset") },
            { chrome::makeItem(QStringLiteral("auto_blur.png"),
                  QStringLiteral("auto_blur_active.png"), kAutoBlurTag),
                chrome::makeItem(
                    QStringLiteral("fx2.png"), QStringLiteral("fx_active2.png"), kFiltersTag),
                chrome::makeItem(
                    QStringLiteral("reset.png"), QStringLiteral("reset_active.png"), kResetTag) });
    const QRectF mainFrame = customTabBar_->geometry();

    blurSliderBackGround_ = new chrome::FilledView(this, ui::palette::bars());
    blurSliderBackGround_->setGeometry(chrome::whole(QRectF(0, mainFrame.y(), 380, 0)));
    ui::setViewTag(blurSliderBackGround_, kSliderPanelTag);

    sliderBackView_ = new chrome::FilledView(this, ui::palette::bars());
    sliderBackView_->setGeometry(chrome::whole(QRectF(0, h - barHeight - 5, w, 50)));
    sliderBackView_->hide();

    blurIntensityLable_ = chrome::makeLabel(blurSliderBackGround_, tr("Blur Intensity"), 16);
    blurIntensityLable_->setGeometry(
        chrome::whole(QRectF(layout_.labelX, height_bar / 2 - 25, layout_.labelWidth, 50)));
    ui::setViewTag(blurIntensityLable_, kPanelLabelTag);

    intensity_.emplace(blurSliderBackGround_,
        QRectF(layout_.labelWidth + 30, 15, layout_.sliderWidth, 50), engine::kIntensity.initial,
        kPercentLabelDrop, kPanelLabelTag);
    // Stored before the signal is connected, so the first render finds the initial intensity in
    // the preferences and setting up the slider starts no render.
    services_.preferences.setFloat(blurIntensitySlider()->value(), platform::keys::kBlurIntensity);
    connect(blurIntensitySlider(), &ui::Slider::valueChanged, this,
        &AutoBlurViewController::intensityChanged);
    sliderPercentage_ = intensity_->percentage();
    intensity_->placeLabel(sliderPercentage_);

    blurIntensitySlider()->hide();
    blurIntensityLable_->hide();
    blurSliderBackGround_->hide();

    buildEffectStrip();
}

void AutoBlurViewController::buildEffectStrip()
{
    auto* strip = new QScrollArea(this);
    effectsScrollView_ = strip;
    ui::setViewTag(strip, kEffectStripTag);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidgetResizable(false);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, ui::palette::bars());
    palette.setColor(QPalette::Base, ui::palette::bars());
    strip->setPalette(palette);
    strip->viewport()->setAutoFillBackground(true);
    // Wheel events over the strip arrive at the viewport, so the filter that turns them sideways
    // has to sit there.
    strip->viewport()->installEventFilter(this);

    // Created without a parent because setWidget hands it to the scroll area, which owns it from
    // then on.
    auto* content = new chrome::FilledView(nullptr, ui::palette::bars());
    const auto addButton = [&](QPixmap image, int tag) {
        auto* button = new EffectButton(std::move(image), content);
        ui::setViewTag(button, tag);
        // An explicitly hidden child stays hidden when its parent is shown, so the buttons appear
        // only when ShowFilters shows them.
        button->hide();
        effectButtons_.append(button);
        return button;
    };

    const QPixmap sample = ui::imageNamed(kSampleImageName);
    // Showing the original changes only the displayed picture; the session keeps its effect and
    // its mask.
    connect(addButton(sample, kOriginalSampleTag), &QAbstractButton::clicked, this,
        &AutoBlurViewController::showOriginalImage);
    // The index serves as view tag and as argument of applyFilter. In effectButtons_ the original
    // comes first, so effect 0 is at position 1. The thumbnails are rendered here and now, each
    // time the strip is built.
    for (int i = 0; i < static_cast<int>(engine::effectNames().size()); ++i) {
        const engine::Picture thumbnail
            = services_.session.blurSampleWithImage(sampleImage_, engine::effectNames()[i]);
        QAbstractButton* button = addButton(QPixmap::fromImage(ui::toQImage(thumbnail)), i);
        connect(button, &QAbstractButton::clicked, this, [this, i] { applyFilter(i); });
    }
    strip->setWidget(content);
    strip->hide();
    placeEffectStrip(); // shut, above the bar; the buttons in a row
}

void AutoBlurViewController::enableGesture()
{
    // Two-finger touches and long presses on the picture and the backdrop; wheels and touchpad
    // gestures reach the screen from every child that leaves them.
    setAttribute(Qt::WA_AcceptTouchEvents);
}

// ---- Actions -------------------------------------------------------------------------------

void AutoBlurViewController::qnTabBar(ui::QN_TabBar*, ui::QN_TabBarItem* didSelectItem)
{
    if (!didSelectItem)
        return;
    // The bars share this one delegate, so their item tags must stay distinct. The blank item has
    // no case and does nothing.
    switch (didSelectItem->tag()) {
    case kBackTag:
        backActionPerform();
        break;
    case kDoneTag:
        doneActionPerform();
        break;
    case kAutoBlurTag:
        autoBlurAction();
        break;
    case kResetTag:
        resetAction();
        break;
    case kFiltersTag:
        // Hiding comes first because HideIntensitySliderView also hides the effect strip, which
        // ShowFilters then opens again.
        HideIntensitySliderView();
        ShowFilters();
        break;
    default:
        break;
    }
}

// Sets no effect of its own: the render uses the one last chosen, or the default if none was. The
// strip is hidden, so the panel needs no lift.
void AutoBlurViewController::autoBlurAction()
{
    if (effectsScrollView_)
        effectsScrollView_->hide();
    showBlurIntensitySlider(0);
    startBlurOrRender();
}

// The effect is handed to the session before the render that is to use it. The panel is lifted by
// the strip's height so that the strip stays visible below it. An index outside the effect list is
// ignored.
void AutoBlurViewController::applyFilter(int tag)
{
    if (tag < 0 || tag >= static_cast<int>(engine::effectNames().size()))
        return;
    services_.session.setFilterWithFtlName(std::string(engine::effectNames()[tag]));
    showBlurIntensitySlider(strip_.height);
    startBlurOrRender();
}

// Once a result has arrived the kept mask is blended again straight away. Until then each call
// starts a background request, and the picture changes only when its notification comes in.
void AutoBlurViewController::startBlurOrRender()
{
    if (segamentaionDone_) {
        updateBlurImage();
        return;
    }
    services_.session.setImageWithImage(originalImage_);
    services_.session.DoImageBlurWithImage(originalImage_);
    showLoadingForBlur();
}

void AutoBlurViewController::showLoadingForBlur()
{
    // A second request may start while the first is still running. The check keeps it to a single
    // inhibit, which the single uninhibit at the end matches.
    if (!services_.screenSaver.isInhibited())
        services_.screenSaver.inhibit();
    ui::Utility::addActivityIndicatotTo(this, tr(kApplyingMessage));
}

// The loading indicator doubles as the sign that a result is awaited; without it there is nothing
// to undo. segamentaionDone_ is left alone, so after a failed first request the next tap segments
// again.
void AutoBlurViewController::automaticBlurEndedWithoutResult()
{
    // Another request may still bring a result; the indicator stays until the last one ends.
    if (!ui::viewWithTag(this, ui::kLoadingIndicatorTag)
        || services_.session.segmentationsInFlight() > 0)
        return;
    platform::log(platform::LogTag::Ui, "the automatic blur ended without a result");
    ui::Utility::removeActivityIndicatorFrom(this);
    if (services_.screenSaver.isInhibited())
        services_.screenSaver.uninhibit();
}

// Receives both background results and later renders. A notification without the image key, or
// with another type under it, leaves the picture empty, and the view is then cleared.
void AutoBlurViewController::GetAutoBlurredImage(const platform::Notification& notification)
{
    // The composite's own pixels: no JPEG round trip on the way to the screen.
    engine::Picture picture;
    const auto found = notification.userInfo.find(engine::kFinalImageKey);
    if (found != notification.userInfo.end())
        if (const auto* final = std::any_cast<engine::FinalImage>(&found->second))
            picture = final->picture();
    autoBlurImage_ = picture;
    if (comparing_)
        shownImage_ = picture; // shown when Space is let go
    else
        showPicture(picture);
    // Must be read before the removal. Focus is taken only if an indicator was up, so a plain
    // re-render does not pull it away from the slider.
    const bool hadIndicator = ui::viewWithTag(this, ui::kLoadingIndicatorTag) != nullptr;
    ui::Utility::removeActivityIndicatorFrom(this);
    if (hadIndicator && isVisible())
        setFocus(Qt::OtherFocusReason); // the keyboard focus the indicator held comes back here
    if (services_.screenSaver.isInhibited())
        services_.screenSaver.uninhibit();
    segamentaionDone_ = true;
}

// Keeps shownImage_ and the view in step. Previews and the comparison set the view's image
// directly instead, so that Done never passes them on.
void AutoBlurViewController::showPicture(const engine::Picture& picture)
{
    shownImage_ = picture;
    autoBlurView_->setImage(picture.empty() ? QImage() : ui::toQImage(picture));
}

void AutoBlurViewController::showOriginalImage()
{
    showPicture(originalImage_);
}

void AutoBlurViewController::updateBlurImage()
{
    if (!intensity_)
        return;
    // This render settles what was owed, so the timer is stopped first; otherwise it would fire
    // later and render the same thing again.
    intensityRest_->stop();
    fullRenderOwed_ = false;
    const float value = blurIntensitySlider()->value();
    services_.preferences.setFloat(value, platform::keys::kBlurIntensity);
    // Without a mask there is nothing to re-render yet; the value is used by the first result.
    if (segamentaionDone_)
        services_.session.blurWithImage_(blurImage_);
    sliderPercentage_ = intensity_->percentage();
    intensity_->placeLabel(sliderPercentage_);
}

// Before the first result, or while Space is held, no preview may be shown and updateBlurImage
// takes over. Otherwise the value is stored first, since the preview has to use it, and then the
// preview is drawn.
void AutoBlurViewController::intensityChanged()
{
    if (!intensity_ || !segamentaionDone_ || comparing_) {
        updateBlurImage();
        return;
    }
    services_.preferences.setFloat(blurIntensitySlider()->value(), platform::keys::kBlurIntensity);
    sliderPercentage_ = intensity_->percentage();
    intensity_->placeLabel(sliderPercentage_);
    if (!showIntensityPreview()) {
        updateBlurImage();
        return;
    }
    // Starting a running timer restarts it, so a drag with many small moves ends in one full
    // render, after the slider has been still for the whole interval.
    fullRenderOwed_ = true;
    intensityRest_->start();
}

// Also called by Done, when the timer may not have fired yet or nothing may be waiting; the flag
// covers both.
void AutoBlurViewController::intensityRested()
{
    if (fullRenderOwed_)
        updateBlurImage();
}

// Sets only the view's image. shownImage_ still holds the composite from before the move, which is
// why the caller then notes a full render as owed. False, also on a failed preview, makes the
// caller render in full.
bool AutoBlurViewController::showIntensityPreview()
{
    const cv::Size atMost = chrome::shownPixels(*autoBlurView_);
    if (!engine::previewSavesWork(atMost, originalImage_.pixelSize()))
        return false;
    const auto preview = services_.session.renderPreview(atMost);
    if (!preview) {
        platform::log(platform::LogTag::Ui, "no preview: " + preview.error());
        return false;
    }
    autoBlurView_->setImage(ui::toQImage(preview.value()));
    return true;
}

// A waiting full render is dropped first, or it would soon put the composite back over the
// original. The mask and the effect are kept, so the next AutoBlur blends at once, at the initial
// intensity of the rebuilt slider.
void AutoBlurViewController::resetAction()
{
    intensityRest_->stop();
    fullRenderOwed_ = false;
    HideIntensitySliderView();
    showPicture(originalImage_);
    allocateToolBarForBottomBar();
}

void AutoBlurViewController::backActionPerform()
{
    intensityRest_->stop();
    services_.notifications.post(kRefreshAdViewNotification);
    services_.preferences.setBool(false, platform::keys::kPickedImageNumber);
    if (ui::NavigationStack* stack = ui::navigationStackOf(this))
        stack->popViewControllerAnimated(true);
}

void AutoBlurViewController::doneActionPerform()
{
    // The render returns its result before the call ends, so shownImage_ read below is already up
    // to date, even while Space is held.
    intensityRested(); // what goes on is the full composite, never a preview
    if (intensity_)
        services_.preferences.setFloat(
            blurIntensitySlider()->value(), platform::keys::kBlurIntensity);
    // A result that did not decode shows nothing; the next screen gets the original then.
    const engine::Picture& shown = shownImage_.empty() ? originalImage_ : shownImage_;
    QWidget* next = nextScreen_
        ? nextScreen_(shown, originalImage_)
        : new SecondViewController(shown, originalImage_,
            { services_.session, services_.preferences, services_.notifications }, device_);
    if (!next)
        return;
    // The stack takes the new screen. Without a stack nobody would own it, so it is deleted.
    if (ui::NavigationStack* stack = ui::navigationStackOf(this))
        stack->pushViewController(next, true);
    else
        delete next;
}

// ---- Panel and strip animations -------------------------------------------------------------

void AutoBlurViewController::showBlurIntensitySlider(float lift)
{
    QWidget* panel = blurSliderBackGround_;
    if (!panel || !customTabBar_)
        return;
    chrome::animateFrame(panel, QRect(0, customTabBar_->y(), width(), 0), [this, panel, lift] {
        panel->show();
        if (sliderBackView_)
            sliderBackView_->show();
        if (!customTabBar_)
            return;
        // The bar is raised so that the panel seems to slide out from behind it.
        customTabBar_->raise();
        // The open frame as the screen is now: it may have been resized meanwhile.
        chrome::animateFrame(panel, intensityPanelFrame(lift), [this, panel] {
            // Reset may have built a new panel during the animation. The slider and label now
            // belong to that one, which must stay shut.
            if (panel != blurSliderBackGround_)
                return;
            blurIntensitySlider()->show();
            blurIntensityLable_->show();
        });
    });
}

// The contents vanish at once and the panel shrinks after them. It is hidden only when shut, and a
// hidden panel counts as shut when the screen is laid out again.
void AutoBlurViewController::HideIntensitySliderView()
{
    if (effectsScrollView_)
        effectsScrollView_->hide();
    if (sliderBackView_)
        sliderBackView_->hide();
    if (intensity_)
        blurIntensitySlider()->hide();
    if (blurIntensityLable_)
        blurIntensityLable_->hide();
    QWidget* panel = blurSliderBackGround_;
    if (!panel || !customTabBar_)
        return;
    chrome::animateFrame(
        panel, QRect(0, customTabBar_->y(), width(), 0), [panel] { panel->hide(); });
}

void AutoBlurViewController::ShowFilters()
{
    QScrollArea* strip = effectsScrollView_;
    if (!strip)
        return;
    const float w = static_cast<float>(width());
    const float top = static_cast<float>(height()) - layout_.toolBarHeight - strip_.height;
    // Shown before the animation because placeEffectStrip, called at its end, gives a hidden strip
    // no height.
    strip->show();
    strip->raise();
    for (QAbstractButton* button : std::as_const(effectButtons_))
        button->hide();
    chrome::animateFrame(strip, chrome::whole(QRectF(0, top, w, 0)), [this, strip] {
        // A strip replaced by Reset in the meantime is left alone; the button list already belongs
        // to its successor.
        if (strip != effectsScrollView_)
            return;
        placeEffectStrip();
        for (QAbstractButton* button : std::as_const(effectButtons_))
            button->show();
    });
}

void AutoBlurViewController::pickSubjectAt(QPointF inView)
{
    const QSizeF view = autoBlurView_->size();
    // One pick at a time: nothing happens while a result is awaited. The empty check also protects
    // the divisions below.
    if (ui::viewWithTag(this, ui::kLoadingIndicatorTag) || view.isEmpty()
        || !QRectF(QPointF(), view).contains(inView))
        return;
    // The view shows the whole session picture stretched over it.
    const cv::Size picture = originalImage_.pixelSize();
    // Each coordinate is scaled by its share of the view. With a 300 by 400 view and a 768 by 1024
    // picture, the point (150, 100) becomes (384, 256).
    const cv::Point2f point(static_cast<float>(inView.x() / view.width() * picture.width),
        static_cast<float>(inView.y() / view.height() * picture.height));
    intensityRest_->stop(); // the new composite takes the intensity as it stands
    fullRenderOwed_ = false;
    services_.session.selectSubjectAt(point);
    showLoadingForBlur();
}

void AutoBlurViewController::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPointF inView = autoBlurView_->mapFrom(this, event->position());
    if (event->button() != Qt::LeftButton || !autoBlurView_->rect().contains(inView.toPoint())) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    pickSubjectAt(inView);
}

void AutoBlurViewController::keyPressEvent(QKeyEvent* event)
{
    // A held key sends repeated presses and releases; these are passed on, so that one hold is one
    // comparison. Other keys go to the base class as well.
    if (event->key() != Qt::Key_Space || event->isAutoRepeat()) {
        QWidget::keyPressEvent(event);
        return;
    }
    comparing_ = true;
    // shownImage_ is not touched, so releasing Space can bring the result back and Done still
    // passes on the result.
    autoBlurView_->setImage(ui::toQImage(originalImage_));
}

void AutoBlurViewController::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Space || event->isAutoRepeat() || !comparing_) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    // Cleared before rendering, because GetAutoBlurredImage only stores the picture while
    // comparing_ is set.
    comparing_ = false;
    // With a render owed, shownImage_ is older than the slider's value, so a fresh composite is
    // made instead of showing the stale one.
    if (fullRenderOwed_)
        updateBlurImage();
    else
        showPicture(shownImage_);
}

// ---- Zoom, pan and long press --------------------------------------------------------------

bool AutoBlurViewController::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
        if (const auto& points = static_cast<QTouchEvent*>(event)->points(); !points.isEmpty()) {
            // Touches that start on a control are the control's (as mouse presses).
            QWidget* hit = childAt(points.first().position().toPoint());
            // Refusing the first touch leaves the rest of the sequence to the control. Only the
            // backdrop, the picture views and bare screen count as picture area.
            if (hit && hit != backdrop_ && hit != blurView_ && hit != autoBlurView_) {
                event->ignore();
                return false;
            }
        }
        [[fallthrough]];
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // Touches feed both helpers: the hold detector here, then, by falling through, the zoom
        // and pan gestures. Wheel and touchpad events reach only the latter.
        if (touchHold_)
            touchHold_->handle(static_cast<QTouchEvent*>(event));
        [[fallthrough]];
    case QEvent::Wheel:
    case QEvent::NativeGesture:
        if (gestures_)
            gestures_->handle(event);
        // Accepting the first touch is what makes Qt deliver the updates and the end that follow.
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

bool AutoBlurViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The strip scrolls sideways: a plain vertical wheel moves it too.
    if (effectsScrollView_ && watched == effectsScrollView_->viewport()
        && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Touchpads report pixels, which are used as they are. A plain wheel reports angles: one
        // notch of 120 becomes 30.
        const QPoint delta
            = wheel->pixelDelta().isNull() ? wheel->angleDelta() / 4 : wheel->pixelDelta();
        // The larger movement wins, whatever its axis. A delta of (3, -30) gives -30, so the bar's
        // value rises by 30; the scroll bar itself keeps it within its range.
        const int along = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        QScrollBar* bar = effectsScrollView_->horizontalScrollBar();
        bar->setValue(bar->value() - along);
        // Swallows the event, so the scroll area does not handle the same wheel step a second
        // time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace screens
