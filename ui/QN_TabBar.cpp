/*
 * Turns a tap into a selection in two stages: the item changes its image at once, then a timer
 * calls the delegate, lights the title and frees the bar for the next tap. buttons_ and lables_
 * run in parallel, one entry per position, and setItems() rebuilds them together before
 * layoutItems() places them. curSelectedItem_ carries the choice from the first stage to the
 * second and becomes null if the item is destroyed.
 */
#include "ui/QN_TabBar.h"

#include "platform/Log.h"
#include "ui/DeviceProfile.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/QN_TabBarDelegate.h"
#include "ui/QN_TabBarItem.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace ui {
namespace {

    constexpr int kItemRise = 6; // items sit this far above the bar's top edge
    constexpr int kTitleHeight = 20;
    constexpr qreal kTitlePointsTablet = 14;
    constexpr qreal kTitlePointsOther = 12;

    // QLabel draws its text in the palette's WindowText colour; the rest of the palette is kept.
    void setTitleColor(QLabel* label, const QColor& color)
    {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }

} // namespace

QN_TabBar::QN_TabBar(const QRect& frame, QWidget* parent)
    : QWidget(parent)
{
    setGeometry(frame);
}

QN_TabBar::~QN_TabBar() = default;

void QN_TabBar::setBackgroundColor(const QColor& color)
{
    backgroundColor_ = color;
    update();
}

void QN_TabBar::setImage(QPixmap image)
{
    image_ = std::move(image);
    update();
}

void QN_TabBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (backgroundColor_.alpha() > 0)
        painter.fillRect(rect(), backgroundColor_);
    if (!image_.isNull())
        painter.drawPixmap(rect(), image_);
}

void QN_TabBar::setItems(const QList<QN_TabBarItem*>& items)
{
    // Remove every existing subview: our labels go, items not passed again are destroyed.
    for (QLabel* label : std::as_const(lables_))
        delete label;
    // An item can stand in buttons_ twice but must be deleted once: going from A, A, B to B alone
    // gives a dropped list of just one A.
    QList<QN_TabBarItem*> dropped;
    for (QN_TabBarItem* old : std::as_const(buttons_))
        if (!items.contains(old) && !dropped.contains(old))
            dropped.append(old);
    buttons_.clear();
    qDeleteAll(dropped);
    lables_.clear();
    if (items.isEmpty())
        return;

    for (QN_TabBarItem* item : items) {
        // setParent() hides a widget, so show() has to follow it.
        item->setParent(this);
        // Once per item, however often it is passed.
        disconnect(item, &QAbstractButton::clicked, this, nullptr);
        connect(item, &QAbstractButton::clicked, this, [this, item] { tabBarItemClicked(item); });
        item->show();
        item->raise();
        buttons_.append(item);

        auto* label = new QLabel(this);
        // The new label is not in the list yet, so the list's size is this label's position;
        // positions past the last title stay empty.
        if (itemTitleArray_ && lables_.size() < itemTitleArray_->size())
            label->setText(itemTitleArray_->at(lables_.size()));
        label->setAlignment(Qt::AlignCenter);
        setTitleColor(label, palette::text());
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->show();
        label->raise();
        lables_.append(label);
    }
    layoutItems();
}

void QN_TabBar::layoutItems()
{
    if (buttons_.isEmpty())
        return;
    // Equal slots across the bar, each item its slot's full height, raised a little; its title
    // along the slot's foot.
    buttonWidth_ = static_cast<float>(width()) / static_cast<float>(buttons_.size());
    buttonHeight_ = static_cast<float>(height());
    const int itemHeight = qRound(buttonHeight_);
    const QFont titleFont = fontNamed(kGilroyMedium,
        DeviceProfile::current().isTablet() ? kTitlePointsTablet : kTitlePointsOther);
    float x = 0;
    for (qsizetype i = 0; i < buttons_.size(); ++i) {
        // Rounding both edges of a slot, not its width, leaves no gaps: 320 across three items
        // gives lefts of 0, 107 and 213 and widths of 107, 106 and 107.
        const int left = qRound(x);
        const int slot = qRound(x + buttonWidth_) - left;
        buttons_[i]->setGeometry(left, -kItemRise, slot, itemHeight);
        lables_[i]->setGeometry(left, itemHeight - kTitleHeight, slot, kTitleHeight);
        lables_[i]->setFont(titleFont);
        x += buttonWidth_;
    }
}

void QN_TabBar::resizeEvent(QResizeEvent*)
{
    layoutItems();
}

void QN_TabBar::tapItemWithTag(int tag)
{
    for (QN_TabBarItem* item : buttons_)
        if (item->tag() == tag) {
            tabBarItemClicked(item);
            return;
        }
}

// Tapping the item already selected still sets the busy flag and schedules the delegate call,
// though markSelected() then changes nothing.
void QN_TabBar::tabBarItemClicked(QN_TabBarItem* item)
{
    if (isItemClickInProgress_) {
        platform::log(platform::LogTag::Ui, kBusyLogText);
        return;
    }
    isItemClickInProgress_ = true;
    markSelected(item);
    // Bound to the bar: a removed bar still finishes, a destroyed one does not.
    QTimer::singleShot(
        kDeferredCallMs, Qt::PreciseTimer, this, &QN_TabBar::continueHandlingTabBarItemClick);
}

void QN_TabBar::markSelected(QN_TabBarItem* item)
{
    if (item == curSelectedItem_)
        return;
    if (curSelectedItem_) {
        curSelectedItem_->setIsSelected(false);
        curSelectedItem_->setBackgroundImage({});
    }
    if (item)
        item->setIsSelected(true);
    curSelectedItem_ = item;
}

void QN_TabBar::lightSelectedTitle()
{
    // Matching by tag lights every position of an item passed twice; with nothing selected, all
    // titles go back to the text colour.
    for (qsizetype i = 0; i < lables_.size() && i < buttons_.size(); ++i) {
        const bool lit = curSelectedItem_ && buttons_[i]->tag() == curSelectedItem_->tag();
        setTitleColor(lables_[i], lit ? palette::accent() : palette::text());
    }
}

void QN_TabBar::showSelectedItem(QN_TabBarItem* item)
{
    markSelected(item);
    lightSelectedTitle();
}

void QN_TabBar::continueHandlingTabBarItemClick()
{
    const QPointer<QN_TabBar> self(this);
    // The selection is read now, not kept from the tap, so an item destroyed during the wait means
    // no call, yet the bar still becomes free.
    if (delegate_ && curSelectedItem_) {
        delegate_->qnTabBar(this, curSelectedItem_);
        if (!self)
            return; // the delegate discarded the bar
    }
    lightSelectedTitle();
    isItemClickInProgress_ = false;
}

} // namespace ui
