/*
 * Computes the frames of an editor's bars from the screen size and a per-device EditorLayout, and
 * builds the widgets that sit in them. The build functions and placeBars share the same frame
 * functions, so a first layout and a later one agree. Frames pass through whole(), which rounds
 * edges so that neighbours meet. Movement goes through animateFrame, whose animations are children
 * of the moved view; finishAnimations finds them there and ends them before a new layout is set.
 */
#include "screens/EditorChrome.h"

#include "engine/EffectSpec.h"
#include "ui/CustomUI.h"
#include "ui/Fonts.h"
#include "ui/Images.h"
#include "ui/Palette.h"
#include "ui/QN_TabBar.h"
#include "ui/QN_TabBarItem.h"
#include "ui/Slider.h"
#include "ui/ViewTag.h"

#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <algorithm>
#include <cmath>

namespace screens::chrome {
namespace {

    constexpr int kTopBarDrop = 8;
    constexpr qreal kTopStripCornerRadius = 20;
    constexpr int kTopBarSlots = 4;

} // namespace

// There is no default case, so a compiler that checks switches over enums can point out a device
// class added later. The return after the switch serves `other`.
EditorLayout editorLayoutFor(ui::DeviceClass deviceClass)
{
    switch (deviceClass) {
    case ui::DeviceClass::tablet:
        return { .toolBarHeight = 75,
            .topStripHeight = 75,
            .topBandHeight = 30,
            .labelX = 30,
            .labelWidth = 170,
            .sliderWidth = 450 };
    case ui::DeviceClass::phone568:
        return { .toolBarHeight = 50,
            .topStripHeight = 50,
            .topBandHeight = 20,
            .labelX = 15,
            .labelWidth = 100,
            .sliderWidth = 160 };
    case ui::DeviceClass::other:
        break;
    }
    return { .toolBarHeight = 60,
        .topStripHeight = 70,
        .topBandHeight = 20,
        .labelX = 40,
        .labelWidth = 150,
        .sliderWidth = 160 };
}

FilledView::FilledView(QWidget* parent, QColor colour, qreal cornerRadius)
    : QWidget(parent)
    , colour_(std::move(colour))
    , cornerRadius_(cornerRadius)
{
}

void FilledView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Square views need neither a path nor antialiasing. With a radius, the corners outside the
    // path are left unpainted and show what lies behind.
    if (cornerRadius_ <= 0) {
        painter.fillRect(rect(), colour_);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.fillPath(path, colour_);
}

// Rounding up keeps a preview from falling short of the view by part of a pixel: 101 points at a
// ratio of 1.5 are 151.5 pixels, giving 152.
cv::Size shownPixels(const QWidget& view)
{
    const QSizeF pixels = QSizeF(view.size()) * view.devicePixelRatioF();
    return { static_cast<int>(std::ceil(pixels.width())),
        static_cast<int>(std::ceil(pixels.height())) };
}

QRect whole(const QRectF& frame)
{
    // The size comes from the rounded edges, not from rounding the size itself. A frame from 986.5
    // to 1024 starts at 987 and is 37 high, and a frame ending at 986.5 ends at 987 too, with no
    // gap or overlap.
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
    // An empty name skips the image lookup and gives a null pixmap, which is how buildTopBar gets
    // its blank items.
    const QPixmap normal = image.isEmpty() ? QPixmap() : ui::imageNamed(image);
    const QPixmap active = selected.isEmpty() ? QPixmap() : ui::imageNamed(selected);
    return new ui::QN_TabBarItem(normal, active, active, tag);
}

// All four pointers must be non-null. The frames are set at once, so an animation still running on
// one of the bars would move it away again; call finishAnimations first.
void placeBars(const EditorBars& bars, QSize screen, const EditorLayout& layout)
{
    const auto width = static_cast<float>(screen.width());
    placeTopStrip(bars.topStrip, width, layout.topStripHeight, layout.topBandHeight);
    bars.topBar->setGeometry(topBarFrame(width, layout));
    bars.backingBar->setGeometry(backingBarFrame(screen, layout));
    bars.toolBar->setGeometry(toolBarFrame(screen, layout));
}

QRectF pictureArea(QSizeF screen, const EditorLayout& layout, bool betweenBars)
{
    if (!betweenBars)
        return QRectF(QPointF(0, 0), screen);
    // With a strip of 70 and a tool bar of 60, a screen 800 high leaves 670 points from y = 70. A
    // window lower than both bars together would give a negative height, so at least 1 point is
    // kept.
    const qreal top = layout.topStripHeight;
    return QRectF(
        0, top, screen.width(), std::max<qreal>(1, screen.height() - top - layout.toolBarHeight));
}

void finishAnimations(const QList<QWidget*>& views)
{
    // A finished animation may start the next one of a chain; a chain is at most a few long.
    for (int round = 0; round < 4; ++round) {
        // Ending an animation runs its finished handler straight away, and that may start another
        // on a view this round has already passed. Rounds therefore repeat until one finds nothing
        // running, and the limit of four stops a chain that keeps restarting itself.
        bool ran = false;
        for (QWidget* view : views) {
            if (!view)
                continue;
            const auto animations
                = view->findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly);
            for (QPropertyAnimation* animation : animations)
                if (animation->state() == QAbstractAnimation::Running) {
                    // Jumping to the full duration sets the end value and emits finished, whereas
                    // stop() would leave the view halfway and skip the follow-up. The object is
                    // deleted only later by the event loop, so the pointers in this list stay
                    // valid.
                    animation->setCurrentTime(animation->totalDuration());
                    ran = true;
                }
        }
        if (!ran)
            return;
    }
}

void animateFrame(QWidget* view, const QRect& to, std::function<void()> done)
{
    // The view is the animation's parent, which lets finishAnimations find it among the direct
    // children and destroys it along with the view. The view is also the context of the connection
    // below, so `done` cannot run once the view is gone.
    auto* animation = new QPropertyAnimation(view, "geometry", view);
    animation->setDuration(kAnimationMs);
    animation->setEasingCurve(QEasingCurve::InQuad);
    animation->setStartValue(view->geometry());
    animation->setEndValue(to);
    if (done)
        QObject::connect(animation, &QPropertyAnimation::finished, view, std::move(done));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The band and the label are created without frames; placeTopStrip gives them theirs. Creation
// order is stacking order, so the title must come after the band or be painted over.
QWidget* buildTopStrip(QWidget* screen, float stripHeight, float bandHeight, const QString& title)
{
    auto* strip = new FilledView(screen, ui::palette::bars(), kTopStripCornerRadius);
    new FilledView(strip, ui::palette::bars());
    // Over the band, not inside it: a child widget is clipped to its parent here.
    makeLabel(strip, title, 18);
    placeTopStrip(strip, static_cast<float>(screen->width()), stripHeight, bandHeight);
    return strip;
}

void placeTopStrip(QWidget* strip, float width, float stripHeight, float bandHeight)
{
    strip->setGeometry(whole(QRectF(0, 0, width, stripHeight)));
    if (auto* band = strip->findChild<FilledView*>(QString(), Qt::FindDirectChildrenOnly))
        band->setGeometry(whole(QRectF(0, 0, width, bandHeight)));
    if (auto* label = strip->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        label->setGeometry(strip->rect());
}

QRect topBarFrame(float screenWidth, const EditorLayout& layout)
{
    // The strip's frame, centred 8 points lower.
    return whole(QRectF(0, kTopBarDrop, screenWidth, layout.topStripHeight));
}

QRect toolBarFrame(QSizeF screen, const EditorLayout& layout)
{
    const qreal h = layout.toolBarHeight;
    return whole(QRectF(0, screen.height() - h, screen.width(), h));
}

// Covers the lower half of toolBarFrame and shares its bottom edge. A tool bar of 75 on a screen
// 1024 high gives a top of 986.5, which becomes 987.
QRect backingBarFrame(QSizeF screen, const EditorLayout& layout)
{
    const qreal half = layout.toolBarHeight / 2;
    return whole(QRectF(0, screen.height() - half, screen.width(), half));
}

ui::QN_TabBar* buildTopBar(QWidget* screen, const EditorLayout& layout,
    ui::QN_TabBarDelegate* delegate, TopBarTags tags, const QList<ui::QN_TabBarItem*>& middle)
{
    auto* bar = new ui::QN_TabBar(topBarFrame(static_cast<float>(screen->width()), layout), screen);
    ui::setViewTag(bar, ui::kTopTabBarTag);
    bar->setBackgroundColor(Qt::transparent);
    bar->setDelegate(delegate);
    // The bar has six items whatever `middle` holds: Back, four slots, Done. A `middle` of {a,
    // null, b} gives Back, a, blank, b, blank, Done; entries past the fourth are ignored.
    QList<ui::QN_TabBarItem*> items { makeItem(
        QStringLiteral("back.png"), QStringLiteral("back.png"), tags.back) };
    ui::QN_TabBarItem* blank = nullptr;
    for (int i = 0; i < kTopBarSlots; ++i) {
        if (i < middle.size() && middle[i]) {
            items.append(middle[i]);
            continue;
        }
        // One blank item placed in every empty slot.
        if (!blank)
            blank = makeItem({}, {}, tags.blank);
        // The same pointer can stand in several slots, so code that walks the items must not take
        // each entry for a separate object.
        items.append(blank);
    }
    items.append(makeItem(QStringLiteral("done.png"), QStringLiteral("done.png"), tags.done));
    bar->setItems(items);
    // A child added to a parent that is already visible stays hidden until it is shown itself.
    bar->show();
    return bar;
}

ui::QN_TabBar* buildToolBar(QWidget* screen, const EditorLayout& layout,
    ui::QN_TabBarDelegate* delegate, const QStringList& titles,
    const QList<ui::QN_TabBarItem*>& items)
{
    auto* bar = new ui::QN_TabBar(toolBarFrame(screen->size(), layout), screen);
    ui::setViewTag(bar, ui::kBottomTabBarTag);
    bar->setBackgroundColor(ui::palette::bars());
    bar->setDelegate(delegate);
    bar->setItemTitleArray(titles);
    bar->setItems(items);
    bar->show();
    return bar;
}

void discardLater(const QList<QWidget*>& views)
{
    for (QWidget* view : views) {
        if (!view)
            continue;
        // The view lives on until the event loop deletes it. Hiding it and clearing its tag now
        // keeps it off the screen and out of tag lookups while a replacement may already carry
        // that tag.
        view->hide();
        ui::setViewTag(view, 0);
        view->deleteLater();
    }
}

ui::QN_TabBar* buildBackingBar(
    QWidget* screen, const EditorLayout& layout, ui::QN_TabBarDelegate* delegate)
{
    auto* bar = new ui::QN_TabBar(backingBarFrame(screen->size(), layout), screen);
    bar->setBackgroundColor(ui::palette::bars());
    bar->setDelegate(delegate);
    bar->show();
    return bar;
}

// The panel owns both widgets, and the QPointers become null when it deletes them. The label
// starts empty and unplaced; it gets its text and position from place() or placeLabel().
IntensityControl::IntensityControl(
    QWidget* panel, const QRectF& sliderFrame, float value, qreal labelDrop, int labelTag)
    : labelDrop_(labelDrop)
{
    slider_ = ui::CustomUI::allocateCustomSlider(whole(sliderFrame));
    slider_->setParent(panel);
    slider_->setMinimumValue(engine::kIntensity.minimum);
    slider_->setMaximumValue(engine::kIntensity.maximum);
    slider_->setContinuous(true);
    slider_->setMinimumTrackTintColor(ui::palette::accent());
    slider_->setValue(value);

    label_ = makeLabel(panel, QString(), 16);
    label_->resize(50, 50);
    ui::setViewTag(label_, labelTag);
}

void IntensityControl::place(const QRectF& sliderFrame)
{
    if (!slider_)
        return;
    slider_->setGeometry(whole(sliderFrame));
    placeLabel(percentage());
}

int IntensityControl::percentage() const
{
    // Needs a live slider, which place() checks before calling. Dividing by the maximum alone
    // gives a share of the range because the range starts at 0: a value of 33.3 out of 50 is 66.6,
    // shown as 66.
    return static_cast<int>(slider_->value() * 100.0f / slider_->maximumValue());
}

void IntensityControl::placeLabel(int percentage)
{
    if (!slider_ || !label_)
        return;
    // Centred over the thumb (its rectangle starts at the track's start).
    const QRectF thumb = slider_->thumbRect();
    // The thumb is measured within the slider, so the slider's x is added to reach panel
    // coordinates. With the slider at x = 80 and the thumb's centre at 40, the centre is 120 and
    // the 50-point label starts at 95. The height follows the slider's top edge, not the thumb.
    const QPointF centre(thumb.center().x() + slider_->x(), slider_->y() + labelDrop_);
    label_->move(
        qRound(centre.x() - label_->width() / 2.0), qRound(centre.y() - label_->height() / 2.0));
    label_->setText(QString::asprintf("%d %%", percentage));
    label_->raise();
}

} // namespace screens::chrome
