#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string_view>

class QLabel;

namespace ui {

class QN_TabBarDelegate;
class QN_TabBarItem;

/// A row of equally wide image buttons with a one-line title under each. One item is selected;
/// a tap is reported to the delegate 0.1 s later, and the bar refuses further taps until it has
/// done so (the busy flag). Titles light up in the accent colour only with that report.
///
/// The bar owns its items: an item left out of a new setItems() is destroyed. Items sit 6
/// points above the bar's top edge; the title labels let clicks through to the items.
/// Main thread only.
class QN_TabBar final : public QWidget {
    Q_OBJECT
public:
    /// The text logged for a tap while busy.
    static constexpr std::string_view kBusyLogText = "Tabbar busy, so Not handling current click";
    /// How long after a tap the delegate hears of it.
    static constexpr int kDeferredCallMs = 100;

    /// `initWithFrame:`.
    explicit QN_TabBar(const QRect& frame, QWidget* parent = nullptr);
    ~QN_TabBar() override;

    void setDelegate(QN_TabBarDelegate* delegate) { delegate_ = delegate; }
    QN_TabBarDelegate* delegate() const { return delegate_; }
    void setBackgroundColor(const QColor& color);
    /// The bar's own image, drawn over its background colour, stretched to the bar.
    void setImage(QPixmap image);

    /// One title per position; call before setItems(). A bar without titles shows empty labels.
    void setItemTitleArray(QStringList titles) { itemTitleArray_ = std::move(titles); }
    const std::optional<QStringList>& itemTitleArray() const { return itemTitleArray_; }

    /// Lays the bar out anew. The same item may be passed more than once; it ends in the last of
    /// its positions, and the others stay empty above their labels.
    void setItems(const QList<QN_TabBarItem*>& items);

    /// The action of every item: selects it and schedules the delegate call, unless busy.
    void tabBarItemClicked(QN_TabBarItem* item);
    /// As a tap on the item tagged `tag`, if the bar has one: what a keyboard shortcut does.
    void tapItemWithTag(int tag);
    /// Shows `item` (or none) as the selected one, title lit, without telling the delegate: for a
    /// selection the screen changed by itself (an undo).
    void showSelectedItem(QN_TabBarItem* item);

    float buttonWidth() const { return buttonWidth_; }
    float buttonHeight() const { return buttonHeight_; }
    QN_TabBarItem* curSelectedItem() const { return curSelectedItem_; }
    bool isItemClickInProgress() const { return isItemClickInProgress_; }
    /// The items by position (an item passed twice appears twice).
    const QList<QN_TabBarItem*>& buttons() const { return buttons_; }
    /// (kept spelling) "Labels": the title label of each position.
    const QList<QLabel*>& lables() const { return lables_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    /// The items follow the bar's width.
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutItems();
    void continueHandlingTabBarItemClick();
    void markSelected(QN_TabBarItem* item);
    void lightSelectedTitle();

    float buttonWidth_ = 0;
    float buttonHeight_ = 0;
    QPointer<QN_TabBarItem> curSelectedItem_;
    bool isItemClickInProgress_ = false;
    QList<QN_TabBarItem*> buttons_;
    QList<QLabel*> lables_;
    QN_TabBarDelegate* delegate_ = nullptr;
    std::optional<QStringList> itemTitleArray_;
    QColor backgroundColor_ = Qt::transparent;
    QPixmap image_;
};

} // namespace ui
