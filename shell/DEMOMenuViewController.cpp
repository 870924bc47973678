/*
 * Builds a side menu once, in the constructor, as a fixed table of clickable rows under a header
 * with an icon and a name, and turns each click into an action. A click selects the row, which
 * lights it fully, then deselects it with a fade and picks the action by comparing the row's
 * position. Titles, icons and row counts come from constant arrays, so the order in those arrays
 * and the positions compared at the click must agree. The cells belong to the table widget; the
 * nested list of them is indexed by section and row and holds plain pointers. Sizes and positions
 * are worked out again at every resize.
 */
#include "shell/DEMOMenuViewController.h"

#include "platform/qt/ServiceSettings.h"
#include "platform/qt/StoreReview.h"
#include "platform/qt/WebPages.h"
#include "ui/Fonts.h"
#include "ui/Images.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVariantAnimation>
#include <array>

namespace shell {
namespace {

    struct Row {
        // Only marked for translation here; the lookup happens when the title is asked for.
        const char* title;
        // Number put into the image name: 3 loads optionIcon_3.png. It is independent of the row's
        // position.
        int icon;
    };
    // Section 0: the review request; section 1: the maker's pages.
    constexpr std::array<Row, 1> kSectionZero {
        { { QT_TRANSLATE_NOOP("shell::DEMOMenuViewController", "Write Review"), 0 } }
    };
    // Row order matters: didSelectRowAtIndexPath() ties positions 0, 1 and 2 to the website, the
    // privacy policy and the terms. Moving an entry here without changing that method would open
    // the wrong page.
    constexpr std::array<Row, 3> kSectionOne { {
        { QT_TRANSLATE_NOOP("shell::DEMOMenuViewController", "Website"), 1 },
        { QT_TRANSLATE_NOOP("shell::DEMOMenuViewController", "Privacy policy"), 3 },
        { QT_TRANSLATE_NOOP("shell::DEMOMenuViewController", "Terms of use"), 4 },
    } };
    // The titles start with six spaces, so that the text clears the icon.
    constexpr const char* kTitleIndent = "      ";

    // The icon covers y 40 to 140 and the name starts at 150, so both fit in the header's height
    // of 184.
    constexpr int kIconSide = 100;
    constexpr int kIconTop = 40;
    constexpr int kIconBorder = 3;
    constexpr int kNameTop = 150;
    constexpr qreal kNamePoints = 21;
    constexpr qreal kRowPoints = 17;
    constexpr int kDeselectFadeMs = 250;

    // Looks up the constant entry behind an index path, or null when the section or row does not
    // exist. The pointer refers to static data and stays valid.
    const Row* rowAt(IndexPath indexPath)
    {
        if (indexPath.row < 0)
            return nullptr;
        const auto index = static_cast<std::size_t>(indexPath.row);
        if (indexPath.section == 0 && index < kSectionZero.size())
            return &kSectionZero[index];
        if (indexPath.section == 1 && index < kSectionOne.size())
            return &kSectionOne[index];
        return nullptr;
    }

    // The app icon clipped to a circle with a white border, drawn at the screen's pixel ratio.
    QPixmap roundIcon(const QPixmap& source, qreal ratio)
    {
        // The pixmap is sized in device pixels but painted in logical ones: at ratio 2 it holds
        // 200 by 200 pixels, while the coordinates below still run from 0 to 100.
        QPixmap round(QSize(kIconSide, kIconSide) * ratio);
        round.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents, so the corners outside the circle must be cleared.
        round.fill(Qt::transparent);
        QPainter painter(&round);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box(0, 0, kIconSide, kIconSide);
        QPainterPath circle;
        circle.addEllipse(box);
        painter.setClipPath(circle);
        // Without a source image the result is just the white ring on a transparent ground.
        if (!source.isNull()) {
            // Scales the source to cover the whole box and centres it. A 200 by 100 image keeps
            // that size and is drawn at x = -50, so the clip cuts 50 off each side.
            const QSizeF fill
                = source.deviceIndependentSize().scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(
                QPointF((kIconSide - fill.width()) / 2, (kIconSide - fill.height()) / 2), fill);
            painter.drawPixmap(target, source, QRectF(source.rect()));
        }
        // The clip is lifted so that it does not trim the ring's smoothed outer edge. A pen is
        // centred on its path, so moving the ellipse in by 1.5 keeps the 3-wide stroke inside the
        // box.
        painter.setClipping(false);
        painter.setPen(QPen(Qt::white, kIconBorder));
        painter.drawEllipse(box.adjusted(
            kIconBorder / 2.0, kIconBorder / 2.0, -kIconBorder / 2.0, -kIconBorder / 2.0));
        return round;
    }

} // namespace

MenuCell::MenuCell(QWidget* parent)
    : QAbstractButton(parent)
    , fade_(new QVariantAnimation(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    fade_->setDuration(kDeselectFadeMs);
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    // The animation only ever lowers the highlight; selecting sets it directly.
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        highlight_ = value.toReal();
        update();
    });
}

void MenuCell::setIcon(QPixmap icon)
{
    icon_ = std::move(icon);
    update();
}

void MenuCell::setTextColor(const QColor& color)
{
    textColor_ = color;
    update();
}

// Selecting, or deselecting without animation, takes effect at once. An animated deselect clears
// the flag immediately and lets only the highlight linger.
void MenuCell::setSelected(bool selected, bool animated)
{
    selected_ = selected;
    // Stopped first, or a fade still running would overwrite the highlight set below.
    fade_->stop();
    if (!selected && animated && highlight_ > 0) {
        // Starts from the present level, so a deselect at 0.4 fades from 0.4 to 0 without jumping
        // back to full.
        fade_->setStartValue(highlight_);
        fade_->start();
        return;
    }
    highlight_ = selected ? 1.0 : 0.0;
    update();
}

void MenuCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A held button shows the full highlight without changing the stored one. After the release
    // the stored value counts again, at most as an 18 percent white overlay.
    const qreal highlight = isDown() ? 1.0 : highlight_;
    if (highlight > 0)
        painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, static_cast<float>(0.18 * highlight)));
    if (!icon_.isNull())
        painter.drawPixmap(iconRect(), icon_, QRectF(icon_.rect()));
    painter.setPen(textColor_);
    painter.setFont(font());
    // The text starts at x = 15 while the icon covers 5 to 30, so the caller's text must bring its
    // own leading space.
    painter.drawText(QRectF(kTextLeft, 0, width() - kTextLeft, height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (keyboardFocus_.showsRing(this)) {
        painter.setPen(QPen(QColor(255, 255, 255, 110), 1));
        // The half-pixel inset centres the 1-wide pen on the outermost pixels, which keeps the
        // ring inside the cell.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void MenuCell::focusInEvent(QFocusEvent* event)
{
    // The ring shows where the keyboard is, not the focus the menu takes when it opens.
    keyboardFocus_.focusIn(event);
    QAbstractButton::focusInEvent(event);
}

// Return and Enter click the cell, and Up and Down walk the window's focus chain. Other keys go to
// the base class, which handles Space.
void MenuCell::keyPressEvent(QKeyEvent* event)
{
    keyboardFocus_.keyPressed(this);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        break;
    case Qt::Key_Up:
        focusNextPrevChild(false);
        break;
    case Qt::Key_Down:
        focusNextPrevChild(true);
        break;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

DEMOMenuViewController::DEMOMenuViewController(platform_qt::StoreReview& storeReview,
    platform_qt::WebPageOpener& webPages, const platform::Preferences& settings, QWidget* parent)
    : QWidget(parent)
    , storeReview_(storeReview)
    , webPages_(webPages)
    , settings_(settings)
{
    // Everything is built here, so the header, labels and cells exist as soon as the constructor
    // returns.
    viewDidLoad();
}

int DEMOMenuViewController::numberOfRowsInSection(int section) const
{
    if (section == 0)
        return static_cast<int>(kSectionZero.size());
    if (section == 1)
        return static_cast<int>(kSectionOne.size());
    return 0;
}

qreal DEMOMenuViewController::heightForHeaderInSection(int section) const
{
    return section == 0 ? 0 : kSectionOneHeaderHeight;
}

// Adds the indent after translating, so translators never see it. Cells copy the result when they
// are made, so a later language change does not reach them.
QString DEMOMenuViewController::titleForRowAtIndexPath(IndexPath indexPath) const
{
    const Row* row = rowAt(indexPath);
    return row ? QString::fromLatin1(kTitleIndent) + tr(row->title) : QString();
}

void DEMOMenuViewController::viewDidLoad()
{
    // Lets the menu take focus at all; focusInEvent() then passes it on to the first row.
    setFocusPolicy(Qt::StrongFocus);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The table is shorter than the smallest screen; it still scrolls by wheel and keyboard.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // layoutTable() sets the table's size itself, so the scroll area must not stretch it.
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    // Keeps the scroll area out of the focus chain, so that the arrow keys go from row to row.
    scroll_->setFocusPolicy(Qt::NoFocus);
    table_ = new QWidget;
    // The scroll area takes ownership of the table, which was created without a parent.
    scroll_->setWidget(table_);
    // setWidget turns the fill on; the table is clear over the menu's own background.
    table_->setAutoFillBackground(false);

    // Header: the round app icon and the app's name.
    header_ = new QWidget(table_);
    iconView_ = new QLabel(header_);
    iconView_->setPixmap(
        roundIcon(ui::imageNamed(QStringLiteral("MyAppIcon.jpg")), devicePixelRatioF()));
    iconView_->resize(kIconSide, kIconSide);
    nameLabel_ = new QLabel(QStringLiteral("Mistlens"), header_);
    nameLabel_->setFont(ui::fontNamed(ui::kHelveticaNeue, kNamePoints));
    QPalette namePalette = nameLabel_->palette();
    namePalette.setColor(QPalette::WindowText, Qt::white);
    nameLabel_->setPalette(namePalette);
    nameLabel_->setAutoFillBackground(false);
    nameLabel_->adjustSize();

    // Cells are appended in index order, so cells_[section][row] matches the index path; the
    // lookups and the layout rely on this.
    for (int section = 0; section < numberOfSectionsInTableView(); ++section) {
        QList<MenuCell*> rows;
        for (int row = 0; row < numberOfRowsInSection(section); ++row) {
            MenuCell* cell = makeCell({ section, row });
            willDisplayCell(cell, { section, row });
            rows.append(cell);
        }
        cells_.append(rows);
    }
    layoutTable();
}

MenuCell* DEMOMenuViewController::makeCell(IndexPath indexPath)
{
    auto* cell = new MenuCell(table_);
    cell->setText(titleForRowAtIndexPath(indexPath));
    if (const Row* row = rowAt(indexPath))
        cell->setIcon(ui::imageNamed(QStringLiteral("optionIcon_%1.png").arg(row->icon)));
    connect(
        cell, &MenuCell::pressed, this, [this, cell] { scroll_->ensureWidgetVisible(cell, 0, 0); });
    // The index path is captured by value because the cell does not know its own position.
    // Selecting comes first: it raises the highlight to 1, without which the deselect that follows
    // would have nothing to fade.
    connect(cell, &MenuCell::clicked, this, [this, indexPath] {
        selectRowAtIndexPath(indexPath);
        didSelectRowAtIndexPath(indexPath);
    });
    return cell;
}

void DEMOMenuViewController::willDisplayCell(MenuCell* cell, IndexPath)
{
    cell->setAutoFillBackground(false);
    cell->setTextColor(Qt::white);
    cell->setFont(ui::fontNamed(ui::kHelveticaNeue, kRowPoints));
}

// Stacks the header and rows from top to bottom at the menu's current width. With the present
// constants the rows land at y = 184, 272, 326 and 380, and the table ends at 434.
void DEMOMenuViewController::layoutTable()
{
    const int w = width();
    header_->setGeometry(0, 0, w, kHeaderHeight);
    iconView_->move((w - kIconSide) / 2, kIconTop);
    nameLabel_->adjustSize();
    nameLabel_->move((w - nameLabel_->width()) / 2, kNameTop);
    qreal y = kHeaderHeight;
    for (int section = 0; section < cells_.size(); ++section) {
        y += heightForHeaderInSection(section);
        for (int row = 0; row < cells_[section].size(); ++row) {
            const qreal h = heightForRowAtIndexPath({ section, row });
            cells_[section][row]->setGeometry(0, qRound(y), w, qRound(h));
            y += h;
        }
    }
    table_->resize(w, qRound(y));
}

MenuCell* DEMOMenuViewController::cellForRowAtIndexPath(IndexPath indexPath) const
{
    if (indexPath.section < 0 || indexPath.section >= cells_.size())
        return nullptr;
    const QList<MenuCell*>& rows = cells_[indexPath.section];
    return indexPath.row >= 0 && indexPath.row < rows.size() ? rows[indexPath.row] : nullptr;
}

// Gives the first selected cell in table order. A clicked row no longer counts, even while its
// highlight is still fading.
std::optional<IndexPath> DEMOMenuViewController::indexPathForSelectedRow() const
{
    for (int section = 0; section < cells_.size(); ++section)
        for (int row = 0; row < cells_[section].size(); ++row)
            if (cells_[section][row]->isSelected())
                return IndexPath { section, row };
    return std::nullopt;
}

// Clears the old selection before setting the new one, so at most one row stays selected. A path
// without a cell just clears it. Fades on rows already deselected are left running.
void DEMOMenuViewController::selectRowAtIndexPath(IndexPath indexPath)
{
    for (const QList<MenuCell*>& rows : std::as_const(cells_))
        for (MenuCell* cell : rows)
            if (cell->isSelected())
                cell->setSelected(false, false);
    if (MenuCell* cell = cellForRowAtIndexPath(indexPath))
        cell->setSelected(true, false);
}

void DEMOMenuViewController::deselectRowAtIndexPath(IndexPath indexPath, bool animated)
{
    if (MenuCell* cell = cellForRowAtIndexPath(indexPath))
        cell->setSelected(false, animated);
}

void DEMOMenuViewController::didSelectRowAtIndexPath(IndexPath indexPath)
{
    // The row is released before its action runs. A path that matches no branch below has no
    // further effect.
    deselectRowAtIndexPath(indexPath, true);
    if (indexPath == IndexPath { 0, 0 })
        showRateUsPanel();
    else if (indexPath == IndexPath { 1, 0 })
        openWebsite();
    else if (indexPath == IndexPath { 1, 1 })
        Privacypolicy();
    else if (indexPath == IndexPath { 1, 2 })
        TermsofCondition();
}

void DEMOMenuViewController::showRateUsPanel()
{
    storeReview_.requestReview(this);
}

void DEMOMenuViewController::openWebsite()
{
    // The address is looked up at each click rather than kept. If the opener declines it, the
    // click does nothing more.
    const QUrl url = platform_qt::settings::address(settings_, platform_qt::settings::kWebsiteUrl);
    if (webPages_.canOpenURL(url))
        webPages_.openURL(url);
}

void DEMOMenuViewController::Privacypolicy()
{
    webPages_.openURL(
        platform_qt::settings::address(settings_, platform_qt::settings::kPrivacyPolicyUrl));
}

void DEMOMenuViewController::TermsofCondition()
{
    webPages_.openURL(
        platform_qt::settings::address(settings_, platform_qt::settings::kTermsOfUseUrl));
}

void DEMOMenuViewController::paintEvent(QPaintEvent*)
{
    // Not opaque: black at 0.8 over the frosted backdrop.
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.8f));
}

void DEMOMenuViewController::resizeEvent(QResizeEvent*)
{
    // The scroll area is fitted before the table is laid out to the new width.
    scroll_->setGeometry(rect());
    layoutTable();
}

void DEMOMenuViewController::focusInEvent(QFocusEvent*)
{
    // Hands the focus to the first row, so the arrow keys and Return work without a click.
    if (MenuCell* first = cellForRowAtIndexPath({ 0, 0 }))
        first->setFocus(Qt::OtherFocusReason);
}

} // namespace shell
