#pragma once

#include "ui/DeviceProfile.h"
#include "ui/Slider.h"

#include <opencv2/core/types.hpp>

#include <QColor>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace ui {
class QN_TabBar;
class QN_TabBarDelegate;
class QN_TabBarItem;
} // namespace ui

/// The pieces both editors are built from: the titled top strip, the Back/Done bar over it, the
/// backing strip under the bottom bar, the intensity slider with its percentage label, and the
/// sizes they take from the device class.
namespace screens::chrome {

/// The sizes both editors take from the device class, in points.
struct EditorLayout {
    float toolBarHeight; ///< the bottom tool bar
    float topStripHeight;
    float topBandHeight; ///< the band that squares the strip's upper corners
    float labelX; ///< panel labels, and the percentage label before it follows the thumb
    float labelWidth;
    float sliderWidth;
};
EditorLayout editorLayoutFor(ui::DeviceClass deviceClass);

/// Where an editor shows the picture on a screen of `screen` points: the whole screen for a
/// fixed profile, the space between the top strip and the bottom bar for a resizable window.
QRectF pictureArea(QSizeF screen, const EditorLayout& layout, bool betweenBars);

/// Brings every frame animation running on `views` to its end at once (running what follows
/// each), so that a new layout is not overwritten by an animation's old target.
void finishAnimations(const QList<QWidget*>& views);

/// The panels' base height (`height_bar`).
inline constexpr float kPanelHeight = 80;
/// Panel, strip and bar animations: 0.2 s, ease-in.
inline constexpr int kAnimationMs = 200;
/// While an intensity slider moves, an editor shows a preview rendered at the size the picture
/// is shown; once the slider has rested this long, the full render replaces it.
inline constexpr int kIntensityRestMs = 150;

/// The size `view` covers on the screen in device pixels, rounded up: what a preview for it
/// is rendered to fit.
cv::Size shownPixels(const QWidget& view);

/// A plain coloured view, optionally with rounded corners.
class FilledView final : public QWidget {
public:
    FilledView(QWidget* parent, QColor colour, qreal cornerRadius = 0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    qreal cornerRadius_;
};

/// `frame` with its edges rounded to whole points, so frames with half points still meet.
QRect whole(const QRectF& frame);
/// A white, centred "HelveticaNeue" label on a clear background.
QLabel* makeLabel(QWidget* parent, const QString& text, qreal points);
/// A bar item; an empty image name draws nothing.
ui::QN_TabBarItem* makeItem(const QString& image, const QString& selected, int tag);
/// Animates `view`'s frame to `to` in 0.2 s, ease-in, then runs `done` (unless the view went).
void animateFrame(QWidget* view, const QRect& to, std::function<void()> done = {});

/// The top strip: a bar-coloured strip with rounded lower corners across the screen, titled;
/// a band `bandHeight` high squares its upper corners.
QWidget* buildTopStrip(QWidget* screen, float stripHeight, float bandHeight, const QString& title);
/// Places a strip buildTopStrip made across a screen `width` points wide.
void placeTopStrip(QWidget* strip, float width, float stripHeight, float bandHeight);

/// Where the bars sit on a screen: the top bar over the strip, the bottom tool bar across the
/// foot and the backing strip behind its lower half.
QRect topBarFrame(float screenWidth, const EditorLayout& layout);
QRect toolBarFrame(QSizeF screen, const EditorLayout& layout);
QRect backingBarFrame(QSizeF screen, const EditorLayout& layout);
/// The bars of an editor as the frames above give them, for a screen of `screen` points.
struct EditorBars {
    QWidget* topStrip;
    QWidget* topBar;
    QWidget* backingBar;
    QWidget* toolBar;
};
void placeBars(const EditorBars& bars, QSize screen, const EditorLayout& layout);

/// The item tags of the top bar.
struct TopBarTags {
    int back;
    int blank;
    int done;
};
/// The top bar over the strip: Back, four slots, Done; the strip's frame dropped by 8 points.
/// `middle` fills the four middle places; a null entry, or a missing one, is a blank item.
ui::QN_TabBar* buildTopBar(QWidget* screen, const EditorLayout& layout,
    ui::QN_TabBarDelegate* delegate, TopBarTags tags, const QList<ui::QN_TabBarItem*>& middle = {});

/// The bottom tool bar across the screen's foot (the desktop has no safe area to keep clear):
/// view tag 333, the bar colour, `items` with their `titles`.
ui::QN_TabBar* buildToolBar(QWidget* screen, const EditorLayout& layout,
    ui::QN_TabBarDelegate* delegate, const QStringList& titles,
    const QList<ui::QN_TabBarItem*>& items);

/// Hides each of `views`, takes its view tag and deletes it later: a bar may be the one whose
/// callback is running now.
void discardLater(const QList<QWidget*>& views);

/// The bar-coloured strip behind the lower half of the bottom bar (`customTabbarback`).
ui::QN_TabBar* buildBackingBar(
    QWidget* screen, const EditorLayout& layout, ui::QN_TabBarDelegate* delegate);

/// The intensity slider (0–50) of a panel with its "%d %%" label, which follows the thumb.
class IntensityControl {
public:
    /// Builds both in `panel`: the slider at `sliderFrame` with the accent track, the label 50
    /// points square. The label's centre sits `labelDrop` points below the slider's top edge.
    IntensityControl(
        QWidget* panel, const QRectF& sliderFrame, float value, qreal labelDrop, int labelTag);

    ui::Slider* slider() const { return slider_; }
    QLabel* label() const { return label_; }
    /// Moves the slider to `sliderFrame` and the label with its thumb.
    void place(const QRectF& sliderFrame);
    /// The slider's value as a whole percentage of its range, truncated.
    int percentage() const;
    /// Centres the label on the thumb and shows `percentage` in it.
    void placeLabel(int percentage);

private:
    QPointer<ui::Slider> slider_;
    QPointer<QLabel> label_;
    qreal labelDrop_;
};

} // namespace screens::chrome
