#pragma once

#include <QPixmap>
#include <QWidget>

namespace screens {

/// An image view: draws its image keeping the image's aspect, either filling the whole view
/// (what overflows is cut off evenly on both sides) or fitted inside it, centred. Draws nothing
/// without an image.
class ImageView final : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    enum class ContentMode { aspectFill, aspectFit };

    void setImage(const QPixmap& image);
    const QPixmap& image() const { return image_; }
    void setContentMode(ContentMode mode);
    ContentMode contentMode() const { return mode_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap image_;
    ContentMode mode_ = ContentMode::aspectFill;
};

} // namespace screens
