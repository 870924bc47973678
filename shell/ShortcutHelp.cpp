/*
 * Lays a help layer over a window as its child and removes it again. toggle() uses shownOver() to
 * choose between closing the present layer and making a new one, whose constructor fills the panel
 * from lines(), shows itself and takes the focus. That focus is what brings the closing keys to
 * event() and keyPressEvent(). An event filter on the window keeps the layer at the window's size.
 */
#include "shell/ShortcutHelp.h"

#include "ui/Fonts.h"

#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

namespace shell {

QList<ShortcutLine> ShortcutHelp::lines()
{
    struct Line {
        const char* keys;
        const char* where;
        const char* what;
    };
    // Grouped by where they work: the help shows each place once, above its keys.
    static constexpr Line kLines[] = {
        { QT_TR_NOOP("Escape"), QT_TR_NOOP("any screen"), QT_TR_NOOP("back") },
        { QT_TR_NOOP("Drop a file"), QT_TR_NOOP("any screen"),
            QT_TR_NOOP("open that photo in the editor") },
        { QT_TR_NOOP("Ctrl+,"), QT_TR_NOOP("any screen"), QT_TR_NOOP("settings") },
        { QT_TR_NOOP("F1"), QT_TR_NOOP("any screen"), QT_TR_NOOP("this help") },
        { QT_TR_NOOP("Ctrl+Q"), QT_TR_NOOP("any screen"), QT_TR_NOOP("quit") },
        { QT_TR_NOOP("Ctrl+O"), QT_TR_NOOP("home screen"), QT_TR_NOOP("open a photo") },
        { QT_TR_NOOP("Space (hold)"), QT_TR_NOOP("both editors"),
            QT_TR_NOOP("compare with the original") },
        { QT_TR_NOOP("Double-click, long press"), QT_TR_NOOP("auto-blur editor"),
            QT_TR_NOOP("pick the subject there") },
        { QT_TR_NOOP("Ctrl+Z"), QT_TR_NOOP("manual editor"), QT_TR_NOOP("undo") },
        { QT_TR_NOOP("Ctrl+Shift+Z, Ctrl+Y"), QT_TR_NOOP("manual editor"), QT_TR_NOOP("redo") },
        { QT_TR_NOOP("B, U, R"), QT_TR_NOOP("manual editor"), QT_TR_NOOP("Blur, Unblur, Reset") },
        { QT_TR_NOOP("[ and ]"), QT_TR_NOOP("manual editor"), QT_TR_NOOP("smaller, larger brush") },
        { QT_TR_NOOP("Ctrl+Enter"), QT_TR_NOOP("manual editor"), QT_TR_NOOP("done") },
        { QT_TR_NOOP("Ctrl+S"), QT_TR_NOOP("share screen"), QT_TR_NOOP("save") },
    };
    QList<ShortcutLine> lines;
    // The table holds only source texts marked for translation; translating them on each call
    // follows the language installed at that moment.
    for (const Line& line : kLines)
        lines.append({ tr(line.keys), tr(line.where), tr(line.what) });
    return lines;
}

ShortcutHelp::ShortcutHelp(QWidget* window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("ShortcutHelp"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    // The window is used without a test, so it must not be null; toggle() checks that before it
    // gets here.
    setGeometry(window->rect());
    window->installEventFilter(this); // follows the window's size

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("ShortcutHelpPanel"));
    panel->setStyleSheet(
        QStringLiteral("#ShortcutHelpPanel { background: #1b1e25; border-radius: 12px; }"
                       "QLabel { color: white; }"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(20, 16, 20, 16);
    grid->setHorizontalSpacing(16);
    auto* title = new QLabel(tr("Keyboard"), panel);
    title->setFont(ui::fontNamed(ui::kHelveticaNeue, 18));
    grid->addWidget(title, 0, 0, 1, 2);
    // Two columns, keys and what they do, under a heading for each place: narrow enough for the
    // smallest window, in any language (what they do wraps).
    const auto addLabel
        = [panel, grid](const QString& text, int row, int column, int span, const QString& style) {
              auto* label = new QLabel(text, panel);
              label->setFont(ui::fontNamed(ui::kHelveticaNeue, 13));
              label->setStyleSheet(style);
              grid->addWidget(label, row, column, 1, span);
              return label;
          };
    int row = 1;
    QString place;
    for (const ShortcutLine& line : lines()) {
        // A heading appears when the place differs from the line before, so lines of one place
        // must be adjacent in the table. The title has row 0, "any screen" row 1 and its five
        // lines rows 2 to 6, so "home screen" lands on row 7.
        if (line.where != place) {
            place = line.where;
            addLabel(place, row++, 0, 2, QStringLiteral("color: #9aa0aa; padding-top: 6px;"));
        }
        addLabel(line.keys, row, 0, 1, QStringLiteral("color: #09fff6;"));
        // Only this label moves the row on, because the keys stand beside it in the same row.
        addLabel(line.what, row++, 1, 1, QString())->setWordWrap(true);
    }
    grid->setColumnStretch(1, 1);
    // Leaves 12 on either side but does not go below 300: a window 360 wide allows 336, one of 310
    // still 300.
    panel->setMaximumWidth(qMax(300, window->width() - 24));
    auto* outer = new QGridLayout(this);
    outer->addWidget(panel, 0, 0, Qt::AlignCenter);
    // A child added to a window already on screen stays hidden until it is shown.
    show();
    raise();
    setFocus(Qt::ShortcutFocusReason);
}

ShortcutHelp* ShortcutHelp::shownOver(const QWidget* window)
{
    // Looks at direct children alone, so a help laid over some nested widget is not taken for this
    // window's.
    return window ? window->findChild<ShortcutHelp*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void ShortcutHelp::toggle(QWidget* window)
{
    // No pointer is kept to a new help: the window owns it as its parent, and closing deletes it.
    if (ShortcutHelp* shown = shownOver(window))
        shown->close();
    else if (window)
        new ShortcutHelp(window);
}

void ShortcutHelp::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 160));
}

namespace {
    bool closesTheHelp(const QKeyEvent* event)
    {
        return event->key() == Qt::Key_Escape || event->key() == Qt::Key_F1;
    }
} // namespace

bool ShortcutHelp::event(QEvent* event)
{
    // Escape and F1 close the help before the window's shortcuts (Back, the help) see them.
    if (event->type() == QEvent::ShortcutOverride
        && closesTheHelp(static_cast<QKeyEvent*>(event))) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which
        // keyPressEvent() then turns into a close.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ShortcutHelp::keyPressEvent(QKeyEvent* event)
{
    if (closesTheHelp(event))
        close();
    else
        QWidget::keyPressEvent(event);
}

void ShortcutHelp::mousePressEvent(QMouseEvent*)
{
    // Presses on the panel and its labels arrive here too, since those leave them unhandled.
    close();
}

bool ShortcutHelp::eventFilter(QObject* watched, QEvent* event)
{
    // The window already has its new size when this event is sent, so rect() is current.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace shell
