#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace screens {

/// An animated activity indicator: three dots in a row that swell and fade one after the other.
/// It draws nothing while stopped. Main thread only.
class ActivityIndicatorView final : public QWidget {
    Q_OBJECT
public:
    /// One swell of all three dots.
    static constexpr int kCycleMs = 900;

    explicit ActivityIndicatorView(QWidget* parent = nullptr, QColor color = Qt::white);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    QVariantAnimation* animation_;
};

} // namespace screens
