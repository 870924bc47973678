#pragma once

#include <QWidget>

namespace shell {

/// One line of the keyboard help: the keys, where they work, what they do (translated texts).
struct ShortcutLine {
    QString keys;
    QString where;
    QString what;
};

/// The keyboard help (F1): a dimmed layer over the whole window with the shortcuts in a panel.
/// F1, Escape or a click closes it; it deletes itself when closed.
class ShortcutHelp final : public QWidget {
    Q_OBJECT
public:
    /// Shows the help over `window`, or closes the one already shown there.
    static void toggle(QWidget* window);
    /// The help shown over `window`, if any.
    static ShortcutHelp* shownOver(const QWidget* window);
    /// Every shortcut of the program, in the order the help lists them.
    static QList<ShortcutLine> lines();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ShortcutHelp(QWidget* window);
};

} // namespace shell
