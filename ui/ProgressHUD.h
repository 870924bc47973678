#pragma once

#include <QString>
#include <QWidget>

class QTimer;

namespace ui {

/// A progress HUD over a view: it covers the whole view, stays above its other children, takes
/// the mouse, wheel and key events meant for them, and shows a spinner with one line of text.
/// It follows the view's size. Main thread only.
class ProgressHUD final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressHUD(QWidget* view);

    void setLabelText(const QString& text);
    const QString& labelText() const { return text_; }
    /// Shows the HUD at once (no fade) and takes the keyboard focus.
    void show();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString text_;
    QTimer* spin_;
    int step_ = 0;
};

} // namespace ui
