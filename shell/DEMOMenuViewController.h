#pragma once

#include "platform/Preferences.h"
#include "ui/KeyboardFocus.h"

#include <QAbstractButton>
#include <QList>
#include <QPixmap>
#include <QWidget>
#include <optional>

class QLabel;
class QScrollArea;
class QVariantAnimation;

namespace platform_qt {
class StoreReview;
class WebPageOpener;
} // namespace platform_qt

namespace shell {

struct IndexPath {
    int section = 0;
    int row = 0;
    friend bool operator==(const IndexPath&, const IndexPath&) = default;
};

/// One row of the side menu: an icon and a title on a clear background. It highlights while
/// pressed or selected; deselecting it animated fades the highlight out.
class MenuCell final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr QSizeF kIconSize { 25, 25 };
    static constexpr QPointF kIconCentre { 17.5, 27 };
    static constexpr qreal kTextLeft = 15;

    explicit MenuCell(QWidget* parent = nullptr);

    void setIcon(QPixmap icon);
    const QPixmap& icon() const { return icon_; }
    void setTextColor(const QColor& color);
    const QColor& textColor() const { return textColor_; }

    bool isSelected() const { return selected_; }
    void setSelected(bool selected, bool animated);
    /// Where the icon is drawn, in the cell.
    static QRectF iconRect() { return QRectF(kIconCentre - QPointF(12.5, 12.5), kIconSize); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ui::KeyboardFocus keyboardFocus_;
    QPixmap icon_;
    QColor textColor_ = Qt::black;
    bool selected_ = false;
    qreal highlight_ = 0;
    QVariantAnimation* fade_;
};

/// The side menu: the app's icon and name over a short table. Section 0 holds "Write Review"
/// (a store-review request); section 1, under an empty 34-point header, the maker's website,
/// privacy policy and terms of use, opened in the user's browser from the addresses in the
/// settings. Selecting a row deselects it and acts; the menu stays open. Arrow keys move
/// between rows, Return or Space chooses. Holds no state and writes no preferences.
/// Main thread only.
class DEMOMenuViewController final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 184;
    static constexpr qreal kRowHeight = 54;
    static constexpr qreal kSectionOneHeaderHeight = 34;

    /// `settings` supplies the page addresses; all three services must outlive the menu.
    DEMOMenuViewController(platform_qt::StoreReview& storeReview,
        platform_qt::WebPageOpener& webPages, const platform::Preferences& settings,
        QWidget* parent = nullptr);

    int numberOfSectionsInTableView() const { return 2; }
    int numberOfRowsInSection(int section) const;
    qreal heightForRowAtIndexPath(IndexPath) const { return kRowHeight; }
    qreal heightForHeaderInSection(int section) const;
    /// The row's title as shown (with its leading spaces).
    QString titleForRowAtIndexPath(IndexPath indexPath) const;

    /// The cell of a row; nothing for a row that does not exist.
    MenuCell* cellForRowAtIndexPath(IndexPath indexPath) const;
    std::optional<IndexPath> indexPathForSelectedRow() const;
    void selectRowAtIndexPath(IndexPath indexPath);
    void deselectRowAtIndexPath(IndexPath indexPath, bool animated);
    /// The row's action, as a click on it.
    void didSelectRowAtIndexPath(IndexPath indexPath);

    /// `showRateUsPanel`: a store-review request for the window showing the menu.
    void showRateUsPanel();
    /// (kept spelling) "Privacy policy", "terms of condition": open those pages in the browser.
    void Privacypolicy();
    void TermsofCondition();

    QWidget* headerView() const { return header_; }
    QLabel* appNameLabel() const { return nameLabel_; }
    QLabel* appIconView() const { return iconView_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void viewDidLoad();
    MenuCell* makeCell(IndexPath indexPath);
    void willDisplayCell(MenuCell* cell, IndexPath indexPath);
    void layoutTable();
    void openWebsite();

    platform_qt::StoreReview& storeReview_;
    platform_qt::WebPageOpener& webPages_;
    const platform::Preferences& settings_;
    QScrollArea* scroll_ = nullptr;
    QWidget* table_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* iconView_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QList<QList<MenuCell*>> cells_;
};

} // namespace shell
