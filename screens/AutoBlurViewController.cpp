#include "screens/AutoBlurViewController.h"

#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/EffectCatalog.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "platform/Log.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "screens/Notifications.h"
#include "screens/PhotoPreviewViewController.h"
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
#include <QLineF>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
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

    /// How often the screen looks whether a segmentation ended without a result.
    constexpr int kRequestCheckMs = 100;
    /// Ctrl+wheel: one notch (120 units) zooms by 2^(1/4).
    constexpr qreal kWheelZoomUnitsPerDoubling = 480;
    /// A wheel without pixel deltas pans this many points per notch.
    constexpr qreal kWheelPanPointsPerNotch = 40;
    constexpr int kTopBarDrop = 8;
    constexpr qreal kTopStripCornerRadius = 20;

    /// A plain coloured view, optionally with rounded corners.
    class FilledView final : public QWidget {
    public:
        FilledView(QWidget* parent, QColor colour, qreal cornerRadius = 0)
            : QWidget(parent)
            , colour_(std::move(colour))
            , cornerRadius_(cornerRadius)
        {
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            if (cornerRadius_ <= 0) {
                painter.fillRect(rect(), colour_);
                return;
            }
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
            painter.fillPath(path, colour_);
        }

    private:
        QColor colour_;
        qreal cornerRadius_;
    };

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
        void paintEvent(QPaintEvent*) override
        {
            if (image_.isNull())
                return;
            QPainter painter(this);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QSizeF fitted = image_.deviceIndependentSize().scaled(size(), Qt::KeepAspectRatio);
            const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                fitted);
            painter.drawPixmap(target, image_, QRectF(image_.rect()));
        }

    private:
        QPixmap image_;
    };

    QRect whole(const QRectF& frame)
    {
        // Round the edges, so frames with half points (a tablet's bar halves) still meet.
        const int left = static_cast<int>(std::lround(frame.left()));
        const int top = static_cast<int>(std::lround(frame.top()));
        return QRect(left, top, static_cast<int>(std::lround(frame.right())) - left,
            static_cast<int>(std::lround(frame.bottom())) - top);
    }

    QLabel* makeLabel(QWidget* parent, const QString& text, qreal points)
    {
        auto* label = new QLabel(text, parent);
        label->setFont(ui::fontNamed(ui::kHelveticaNeue, points));
        label->setAlignment(Qt::AlignCenter);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ui::palette::text());
        label->setPalette(palette);
        label->setAttribute(Qt::WA_TranslucentBackground);
        return label;
    }

    ui::QN_TabBarItem* makeItem(const QString& image, const QString& selected, int tag)
    {
        const QPixmap normal = image.isEmpty() ? QPixmap() : ui::imageNamed(image);
        const QPixmap active = selected.isEmpty() ? QPixmap() : ui::imageNamed(selected);
        return new ui::QN_TabBarItem(normal, active, active, tag);
    }

    /// Animates `view`'s frame in 0.2 s, ease-in, then runs `done` (unless the view went first).
    void animateFrame(QWidget* view, const QRect& to, std::function<void()> done)
    {
        auto* animation = new QPropertyAnimation(view, "geometry", view);
        animation->setDuration(AutoBlurViewController::kAnimationMs);
        animation->setEasingCurve(QEasingCurve::InQuad);
        animation->setStartValue(view->geometry());
        animation->setEndValue(to);
        QObject::connect(animation, &QPropertyAnimation::finished, view, std::move(done));
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

} // namespace

AutoBlurViewController::Layout AutoBlurViewController::layoutFor(ui::DeviceClass deviceClass)
{
    switch (deviceClass) {
    case ui::DeviceClass::tablet:
        return { 75, 75, 30, 30, 170, 450, 80, 70, 85, 2.5f, 75 };
    case ui::DeviceClass::phone568:
        return { 50, 50, 20, 15, 100, 160, 60, 50, 60, 5, 50 };
    case ui::DeviceClass::other:
        break;
    }
    return { 60, 70, 20, 40, 150, 160, 60, 50, 60, 5, 50 };
}

QRectF AutoBlurViewController::frameForImage(QSizeF imageSize, QSizeF screenSize)
{
    const float iw = static_cast<float>(imageSize.width());
    const float ih = static_cast<float>(imageSize.height());
    const float sw = static_cast<float>(screenSize.width());
    const float sh = static_cast<float>(screenSize.height());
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

AutoBlurViewController::AutoBlurViewController(const engine::Picture& image,
    AutoBlurServices services, const ui::DeviceProfile& device, QWidget* parent)
    : QWidget(parent)
    , services_(services)
    , device_(device)
    , layout_(layoutFor(device.deviceClass))
{
    // The picture, normalised: upright, scale 1, at most 1024 pixels a side.
    selectedImage_ = image;
    originalImage_ = engine::GpuOptimizedImage(engine::fixOrientation(image));
    blurImage_ = originalImage_;
    autoBlurImage_ = originalImage_;
    shownImage_ = originalImage_;

    services_.session.setImageWithImage(originalImage_);
    services_.session.setFilterWithFtlName(std::string(engine::kDefaultEffectName));

    const QSizeF screen = device_.mainScreenSize;
    const engine::SizeF points = selectedImage_.size();
    adjustedFrame_ = frameForImage(QSizeF(points.width, points.height), screen);

    // The view: background, a backdrop behind everything, the two observers.
    resize(device_.mainScreenSize);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::ClickFocus);
    QPalette background = palette();
    background.setColor(QPalette::Window, ui::palette::screenBackground());
    setPalette(background);
    backdrop_ = new FilledView(this, ui::palette::screenBackground());
    backdrop_->setGeometry(rect());
    blurredObserver_ = platform::ScopedObserver(services_.notifications,
        engine::kGetBlurredImageNotification,
        [this](const platform::Notification& notification) { GetAutoBlurredImage(notification); });
    refreshObserver_ = platform::ScopedObserver(services_.notifications,
        kRefreshAdViewNotification, [this](const platform::Notification&) {
            services_.preferences.setBool(false, platform::keys::kPickedImageNumber);
        });

    const QImage shown = ui::toQImage(blurImage_);
    blurView_ = new ZoomableImageView(this);
    blurView_->setFrame(adjustedFrame_);
    blurView_->setImage(shown);
    autoBlurView_ = new ZoomableImageView(blurView_, true);
    autoBlurView_->setImage(shown);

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

// ---- Building ------------------------------------------------------------------------------

void AutoBlurViewController::setUpTopToolBar()
{
    const float w = static_cast<float>(device_.mainScreenSize.width());
    topStrip_ = new FilledView(this, ui::palette::bars(), kTopStripCornerRadius);
    topStrip_->setGeometry(whole(QRectF(0, 0, w, layout_.topStripHeight)));
    // The band squares the strip's upper corners.
    auto* band = new FilledView(topStrip_, ui::palette::bars());
    band->setGeometry(whole(QRectF(0, 0, w, layout_.topBandHeight)));
    // Over the band, not inside it: a child widget is clipped to its parent here.
    QLabel* title = makeLabel(topStrip_, kTitle, 18);
    title->setGeometry(topStrip_->rect());
}

void AutoBlurViewController::allocateToolBarForTopBar()
{
    const float w = static_cast<float>(device_.mainScreenSize.width());
    const float h = layout_.topStripHeight;
    // The strip's frame, centred 8 points lower.
    topBar_ = new ui::QN_TabBar(whole(QRectF(0, h / 2 + kTopBarDrop - h / 2, w, h)), this);
    ui::setViewTag(topBar_, ui::kTopTabBarTag);
    topBar_->setBackgroundColor(Qt::transparent);
    topBar_->setDelegate(this);
    ui::QN_TabBarItem* blank = makeItem({}, {}, kBlankTag);
    topBar_->setItems({ makeItem(QStringLiteral("back.png"), QStringLiteral("back.png"), kBackTag),
        blank, blank, blank, blank,
        makeItem(QStringLiteral("done.png"), QStringLiteral("done.png"), kDoneTag) });
    topBar_->show();
}

void AutoBlurViewController::discardBottomControls()
{
    // Deleted later: the main bar may be the one whose callback is running now.
    const QList<QWidget*> old { customTabbarback_, customTabBar_, blurSliderBackGround_,
        sliderBackView_, effectsScrollView_ };
    for (QWidget* view : old) {
        if (!view)
            continue;
        view->hide();
        ui::setViewTag(view, 0);
        view->deleteLater();
    }
    effectButtons_.clear();
    blurIntensitySlider_ = nullptr;
    blurIntensityLable_ = nullptr;
    intensitypercent_ = nullptr;
}

void AutoBlurViewController::allocateToolBarForBottomBar()
{
    discardBottomControls();
    const float w = static_cast<float>(device_.mainScreenSize.width());
    const float h = static_cast<float>(device_.mainScreenSize.height());
    const float barHeight = layout_.toolBarHeight;

    customTabbarback_ = new ui::QN_TabBar(whole(QRectF(0, h - barHeight / 2, w, barHeight / 2)), this);
    customTabbarback_->setBackgroundColor(ui::palette::bars());
    customTabbarback_->setDelegate(this);
    customTabbarback_->show();

    constexpr float bottomInset = 0; // the desktop has no bottom safe area
    const QRectF mainFrame(0, h - barHeight - bottomInset / 2, w, barHeight);
    customTabBar_ = new ui::QN_TabBar(whole(mainFrame), this);
    ui::setViewTag(customTabBar_, ui::kBottomTabBarTag);
    customTabBar_->setBackgroundColor(ui::palette::bars());
    customTabBar_->setDelegate(this);
    customTabBar_->setItemTitleArray(
        { QStringLiteral("AutoBlur"), QStringLiteral("Filters"), QStringLiteral("Reset") });
    customTabBar_->setItems(
        { makeItem(QStringLiteral("auto_blur.png"), QStringLiteral("auto_blur_active.png"), kAutoBlurTag),
            makeItem(QStringLiteral("fx2.png"), QStringLiteral("fx_active2.png"), kFiltersTag),
            makeItem(QStringLiteral("reset.png"), QStringLiteral("reset_active.png"), kResetTag) });
    customTabBar_->show();

    blurSliderBackGround_ = new FilledView(this, ui::palette::bars());
    blurSliderBackGround_->setGeometry(whole(QRectF(0, mainFrame.y(), 380, 0)));
    ui::setViewTag(blurSliderBackGround_, kSliderPanelTag);

    sliderBackView_ = new FilledView(this, ui::palette::bars());
    sliderBackView_->setGeometry(whole(QRectF(0, h - barHeight - 5, w, 50)));
    sliderBackView_->hide();

    blurIntensityLable_ = makeLabel(blurSliderBackGround_, QStringLiteral("Blur Intensity"), 16);
    blurIntensityLable_->setGeometry(
        whole(QRectF(layout_.labelX, height_bar / 2 - 25, layout_.labelWidth, 50)));
    ui::setViewTag(blurIntensityLable_, kPanelLabelTag);

    blurIntensitySlider_ = ui::CustomUI::allocateCustomSlider(
        whole(QRectF(layout_.labelWidth + 30, 15, layout_.sliderWidth, 50)));
    blurIntensitySlider_->setParent(blurSliderBackGround_);
    blurIntensitySlider_->setMinimumValue(0);
    blurIntensitySlider_->setMaximumValue(kSliderMaximum);
    blurIntensitySlider_->setContinuous(true);
    blurIntensitySlider_->setMinimumTrackTintColor(ui::palette::accent());
    blurIntensitySlider_->setValue(kInitialBlurIntensity);
    services_.preferences.setFloat(blurIntensitySlider_->value(), platform::keys::kBlurIntensity);
    connect(blurIntensitySlider_, &ui::Slider::valueChanged, this,
        &AutoBlurViewController::updateBlurImage);

    intensitypercent_ = makeLabel(blurSliderBackGround_, QString(), 16);
    intensitypercent_->resize(50, 50);
    ui::setViewTag(intensitypercent_, kPanelLabelTag);
    sliderPercentage_ = static_cast<int>(
        blurIntensitySlider_->value() * 100.0f / blurIntensitySlider_->maximumValue());
    placePercentageLabel();

    blurIntensitySlider_->hide();
    blurIntensityLable_->hide();
    blurSliderBackGround_->hide();

    buildEffectStrip(barHeight);
}

void AutoBlurViewController::buildEffectStrip(float mainBarHeight)
{
    const float w = static_cast<float>(device_.mainScreenSize.width());
    const float h = static_cast<float>(device_.mainScreenSize.height());
    const float stripTop = h - mainBarHeight - layout_.effectStripHeight;

    auto* strip = new QScrollArea(this);
    effectsScrollView_ = strip;
    ui::setViewTag(strip, kEffectStripTag);
    strip->setGeometry(whole(QRectF(0, stripTop, w, 0)));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidgetResizable(false);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, ui::palette::bars());
    palette.setColor(QPalette::Base, ui::palette::bars());
    strip->setPalette(palette);
    strip->viewport()->setAutoFillBackground(true);
    strip->viewport()->installEventFilter(this);

    const float pitch = layout_.effectButtonPitch;
    auto* content = new FilledView(nullptr, ui::palette::bars());
    content->resize(whole(QRectF(0, 0, 5 + 13 * pitch, layout_.effectStripContentHeight)).size());
    const auto addButton = [&](QPixmap image, int tag, float x) {
        auto* button = new EffectButton(std::move(image), content);
        button->setGeometry(
            whole(QRectF(x, layout_.effectButtonTop, layout_.effectButtonSide, layout_.effectButtonSide)));
        ui::setViewTag(button, tag);
        button->hide();
        effectButtons_.append(button);
        return button;
    };

    const QPixmap sample = ui::imageNamed(kSampleImageName);
    connect(addButton(sample, kOriginalSampleTag, 5), &QAbstractButton::clicked, this,
        &AutoBlurViewController::showOriginalImage);
    for (int i = 0; i < static_cast<int>(engine::kEffectNames.size()); ++i) {
        const engine::Picture thumbnail
            = services_.session.blurSampleWithImage(sampleImage_, engine::kEffectNames[i]);
        QAbstractButton* button
            = addButton(QPixmap::fromImage(ui::toQImage(thumbnail)), i, 5 + (i + 1) * pitch);
        connect(button, &QAbstractButton::clicked, this, [this, i] { applyFilter(i); });
    }
    strip->setWidget(content);
    strip->hide();
}

void AutoBlurViewController::enableGesture()
{
    // Two-finger touches on the picture and the backdrop; wheels and touchpad gestures reach the
    // screen from every child that leaves them.
    setAttribute(Qt::WA_AcceptTouchEvents);
}

// ---- Actions -------------------------------------------------------------------------------

void AutoBlurViewController::qnTabBar(ui::QN_TabBar*, ui::QN_TabBarItem* didSelectItem)
{
    if (!didSelectItem)
        return;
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
        HideIntensitySliderView();
        ShowFilters();
        break;
    default:
        break;
    }
}

void AutoBlurViewController::autoBlurAction()
{
    if (effectsScrollView_)
        effectsScrollView_->hide();
    showBlurIntensitySlider(0);
    startBlurOrRender();
}

void AutoBlurViewController::applyFilter(int tag)
{
    if (tag < 0 || tag >= static_cast<int>(engine::kEffectNames.size()))
        return;
    services_.session.setFilterWithFtlName(std::string(engine::kEffectNames[tag]));
    showBlurIntensitySlider(layout_.effectStripHeight);
    startBlurOrRender();
}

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
    if (!services_.screenSaver.isInhibited())
        services_.screenSaver.inhibit();
    ui::Utility::addActivityIndicatotTo(this, kApplyingMessage);

    // The session posts nothing when a request ends without a result (no model, a failed
    // run): once none is in flight and no result came, take the indicator away again.
    auto* check = new QTimer(this);
    check->setInterval(kRequestCheckMs);
    connect(check, &QTimer::timeout, this, [this, check] {
        if (!ui::viewWithTag(this, ui::kLoadingIndicatorTag)) {
            check->deleteLater();
            return;
        }
        if (services_.session.segmentationsInFlight() > 0)
            return;
        platform::log(platform::LogTag::Ui, "the automatic blur ended without a result");
        ui::Utility::removeActivityIndicatorFrom(this);
        if (services_.screenSaver.isInhibited())
            services_.screenSaver.uninhibit();
        check->deleteLater();
    });
    check->start();
}

void AutoBlurViewController::GetAutoBlurredImage(const platform::Notification& notification)
{
    engine::Picture picture;
    const auto found = notification.userInfo.find(engine::kFinalImageKey);
    if (found != notification.userInfo.end()) {
        if (const auto* bytes = std::any_cast<std::vector<std::uint8_t>>(&found->second)) {
            if (auto decoded = engine::decodePicture(*bytes))
                picture = std::move(decoded).value();
        }
    }
    autoBlurImage_ = picture;
    showPicture(picture);
    const bool hadIndicator = ui::viewWithTag(this, ui::kLoadingIndicatorTag) != nullptr;
    ui::Utility::removeActivityIndicatorFrom(this);
    if (hadIndicator && isVisible())
        setFocus(Qt::OtherFocusReason); // the keyboard focus the indicator held comes back here
    if (services_.screenSaver.isInhibited())
        services_.screenSaver.uninhibit();
    segamentaionDone_ = true;
}

void AutoBlurViewController::showPicture(const engine::Picture& picture)
{
    shownImage_ = picture;
    autoBlurView_->setImage(picture.empty() ? QImage() : ui::toQImage(picture));
}

void AutoBlurViewController::showOriginalImage() { showPicture(originalImage_); }

void AutoBlurViewController::updateBlurImage()
{
    if (!blurIntensitySlider_)
        return;
    const float value = blurIntensitySlider_->value();
    services_.preferences.setFloat(value, platform::keys::kBlurIntensity);
    // Without a mask there is nothing to re-render yet; the value is used by the first result.
    if (segamentaionDone_)
        services_.session.blurWithImage_(blurImage_);
    sliderPercentage_ = static_cast<int>(value * 100.0f / blurIntensitySlider_->maximumValue());
    placePercentageLabel();
}

void AutoBlurViewController::placePercentageLabel()
{
    // Centred over the thumb of our slider (its thumb rectangle starts at the track's start).
    const QRectF thumb = blurIntensitySlider_->thumbRect();
    const QPointF centre(thumb.center().x() + blurIntensitySlider_->x(), blurIntensitySlider_->y() + 2);
    intensitypercent_->move(
        qRound(centre.x() - intensitypercent_->width() / 2.0), qRound(centre.y() - intensitypercent_->height() / 2.0));
    intensitypercent_->setText(QString::asprintf("%d %%", sliderPercentage_));
}

void AutoBlurViewController::resetAction()
{
    HideIntensitySliderView();
    showPicture(originalImage_);
    allocateToolBarForBottomBar();
}

void AutoBlurViewController::backActionPerform()
{
    services_.notifications.post(kRefreshAdViewNotification);
    services_.preferences.setBool(false, platform::keys::kPickedImageNumber);
    if (ui::NavigationStack* stack = ui::navigationStackOf(this))
        stack->popViewControllerAnimated(true);
}

void AutoBlurViewController::doneActionPerform()
{
    if (blurIntensitySlider_)
        services_.preferences.setFloat(blurIntensitySlider_->value(), platform::keys::kBlurIntensity);
    // A result that did not decode shows nothing; the next screen gets the original then.
    const engine::Picture& shown = shownImage_.empty() ? originalImage_ : shownImage_;
    QWidget* next = nextScreen_
        ? nextScreen_(shown, originalImage_)
        : new PhotoPreviewViewController(shown, services_.notifications, device_);
    if (!next)
        return;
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
    const int w = device_.mainScreenSize.width();
    const int barY = customTabBar_->y();
    const QRect open = whole(QRectF(0, barY - height_bar - lift, w, height_bar));
    animateFrame(panel, QRect(0, barY, w, 0), [this, panel, open] {
        panel->show();
        if (sliderBackView_)
            sliderBackView_->show();
        if (customTabBar_)
            customTabBar_->raise();
        animateFrame(panel, open, [this, panel] {
            if (panel != blurSliderBackGround_)
                return;
            blurIntensitySlider_->show();
            blurIntensityLable_->show();
        });
    });
}

void AutoBlurViewController::HideIntensitySliderView()
{
    if (effectsScrollView_)
        effectsScrollView_->hide();
    if (sliderBackView_)
        sliderBackView_->hide();
    if (blurIntensitySlider_)
        blurIntensitySlider_->hide();
    if (blurIntensityLable_)
        blurIntensityLable_->hide();
    QWidget* panel = blurSliderBackGround_;
    if (!panel || !customTabBar_)
        return;
    animateFrame(panel, QRect(0, customTabBar_->y(), device_.mainScreenSize.width(), 0),
        [panel] { panel->hide(); });
}

void AutoBlurViewController::ShowFilters()
{
    QScrollArea* strip = effectsScrollView_;
    if (!strip)
        return;
    const float w = static_cast<float>(device_.mainScreenSize.width());
    const float h = static_cast<float>(device_.mainScreenSize.height());
    const float top = h - layout_.toolBarHeight - layout_.effectStripHeight;
    strip->show();
    strip->raise();
    for (QAbstractButton* button : std::as_const(effectButtons_))
        button->hide();
    const QRect full = whole(QRectF(0, top, w, layout_.effectStripHeight));
    animateFrame(strip, whole(QRectF(0, top, w, 0)), [this, strip, full] {
        strip->setGeometry(full);
        if (strip != effectsScrollView_)
            return;
        for (QAbstractButton* button : std::as_const(effectButtons_))
            button->show();
    });
}

// ---- Zoom and pan ---------------------------------------------------------------------------

void AutoBlurViewController::adjustAnchorPoint(QPointF inScreen)
{
    const QPointF local = blurView_->mapFromParentPoint(inScreen);
    const QSizeF bounds = blurView_->boundsSize();
    if (bounds.isEmpty())
        return;
    blurView_->setAnchorPoint(QPointF(local.x() / bounds.width(), local.y() / bounds.height()));
    blurView_->setCenter(inScreen);
}

void AutoBlurViewController::zoomBy(qreal scale)
{
    if (scale > 0 && std::isfinite(scale))
        blurView_->setTransformScale(blurView_->transformScale() * scale);
}

void AutoBlurViewController::moveBy(QPointF translation)
{
    blurView_->setCenter(blurView_->center() + translation);
}

bool AutoBlurViewController::handleTouch(QEvent* event)
{
    auto* touch = static_cast<QTouchEvent*>(event);
    if (event->type() == QEvent::TouchBegin && !touch->points().isEmpty()) {
        // Touches that start on a control are the control's (as mouse presses).
        QWidget* hit = childAt(touch->points().first().position().toPoint());
        if (hit && hit != backdrop_ && hit != blurView_ && hit != autoBlurView_) {
            event->ignore();
            return false;
        }
    }
    QList<QPointF> down;
    for (const QEventPoint& point : touch->points())
        if (point.state() != QEventPoint::Released)
            down.append(point.position());
    if (down.size() == 2 && event->type() != QEvent::TouchCancel) {
        const QPointF centroid = (down[0] + down[1]) / 2;
        const qreal spread = QLineF(down[0], down[1]).length();
        if (!twoFingerGesture_) {
            adjustAnchorPoint(centroid);
            twoFingerGesture_ = true;
        } else {
            if (lastSpread_ > 0 && spread > 0)
                zoomBy(spread / lastSpread_);
            moveBy(centroid - lastCentroid_);
        }
        lastCentroid_ = centroid;
        lastSpread_ = spread;
    } else {
        twoFingerGesture_ = false;
    }
    event->accept();
    return true;
}

bool AutoBlurViewController::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return handleTouch(event);
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            adjustAnchorPoint(wheel->position());
            zoomBy(std::pow(2.0, wheel->angleDelta().y() / kWheelZoomUnitsPerDoubling));
        } else if (!wheel->pixelDelta().isNull()) {
            moveBy(wheel->pixelDelta().toPointF());
        } else {
            moveBy(wheel->angleDelta().toPointF() / 120.0 * kWheelPanPointsPerNotch);
        }
        event->accept();
        return true;
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
        case Qt::EndNativeGesture:
            nativeZoomStarted_ = false;
            break;
        case Qt::ZoomNativeGesture:
            if (!nativeZoomStarted_) {
                adjustAnchorPoint(gesture->position());
                nativeZoomStarted_ = true;
            }
            zoomBy(1.0 + gesture->value());
            break;
        case Qt::PanNativeGesture:
            moveBy(gesture->delta());
            break;
        default:
            break;
        }
        event->accept();
        return true;
    }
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
        const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() / 4 : wheel->pixelDelta();
        const int along = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        QScrollBar* bar = effectsScrollView_->horizontalScrollBar();
        bar->setValue(bar->value() - along);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace screens
