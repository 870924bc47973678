#pragma once

#include <QPixmap>
#include <QWidget>

namespace screens {

/// An image view: draws its image to fill the whole view, keeping the image's aspect (what
/// overflows is cut off evenly on both sides). Draws nothing without an image.
class ImageView final : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    void setImage(const QPixmap& image);
    const QPixmap& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap image_;
};

} // namespace screens
