/*
 * Copies pixels between cv::Mat and QImage row by row, since the two may pad their rows
 * differently. Pictures go through the matrix overload and then gain their scale; the way back
 * first converts any format to premultiplied ARGB32, so a plain copy is enough.
 */
#include "ui/ImageBridge.h"

#include <bit>
#include <cstring>

namespace ui {

// Format_ARGB32_Premultiplied stores each pixel as one 32-bit word 0xAARRGGBB; on a
// little-endian machine its bytes are B, G, R, A: the layout of the engine's bitmaps.
static_assert(std::endian::native == std::endian::little,
    "the picture bridge copies BGRA bytes as ARGB32 words: little-endian only");

QImage toQImage(const cv::Mat& mat)
{
    if (mat.empty() || mat.depth() != CV_8U || mat.dims != 2)
        return {};
    QImage::Format format = QImage::Format_Invalid;
    switch (mat.channels()) {
    case 1:
        format = QImage::Format_Grayscale8;
        break;
    case 3:
        format = QImage::Format_RGB888;
        break;
    case 4:
        format = QImage::Format_ARGB32_Premultiplied;
        break;
    default:
        return {};
    }
    QImage image(mat.cols, mat.rows, format);
    if (image.isNull())
        return {};
    // Counts the pixels alone, without padding: a gray row 5 wide copies 5 bytes, though QImage
    // aligns its rows to 8 here.
    const std::size_t rowBytes = static_cast<std::size_t>(mat.cols) * mat.elemSize();
    for (int y = 0; y < mat.rows; ++y) {
        const uchar* from = mat.ptr<uchar>(y);
        uchar* to = image.scanLine(y);
        // Only three-channel rows need their bytes reordered; gray and BGRA rows already have the
        // layout of their format.
        if (mat.channels() == 3) {
            for (int x = 0; x < mat.cols; ++x) { // BGR → RGB
                to[3 * x + 0] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x + 0];
            }
        } else {
            std::memcpy(to, from, rowBytes);
        }
    }
    return image;
}

QImage toQImage(const engine::Picture& picture)
{
    if (picture.empty())
        return {};
    QImage image = toQImage(picture.pixels());
    image.setDevicePixelRatio(picture.scale());
    return image;
}

engine::Picture toPicture(const QImage& image)
{
    if (image.isNull())
        return {};
    // This also multiplies straight alpha into the colours, as the engine's bitmaps expect.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    cv::Mat bgra(source.height(), source.width(), CV_8UC4);
    const std::size_t rowBytes = static_cast<std::size_t>(source.width()) * 4;
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(bgra.ptr<uchar>(y), source.constScanLine(y), rowBytes);
    // The ratio becomes the picture's scale, with 1 in place of anything not above zero.
    const double scale = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    return engine::Picture(bgra, scale);
}

} // namespace ui
