/*
 * Turns a snapshot into a frosted backdrop by blurring it, adjusting its saturation and laying a
 * tint over it, in that order. All steps work in place on a private premultiplied copy, and a step
 * whose setting would change nothing is skipped.
 */
#include "shell/FrostedSnapshot.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace shell {
namespace {

    // One box pass of odd width `box` along rows (`horizontal`) or columns, edges extended.
    void boxPass(QImage& image, int box, bool horizontal)
    {
        const int w = image.width();
        const int h = image.height();
        const int lines = horizontal ? h : w;
        const int length = horizontal ? w : h;
        const int half = box / 2;
        const qsizetype stride = image.bytesPerLine();
        uchar* bits = image.bits();
        // The line is copied first because the output overwrites the pixels the window still has
        // to read.
        std::vector<std::array<uchar, 4>> line(static_cast<std::size_t>(length));
        for (int l = 0; l < lines; ++l) {
            const auto at = [&](int i) -> uchar* {
                return horizontal ? bits + l * stride + i * 4 : bits + i * stride + l * 4;
            };
            for (int i = 0; i < length; ++i)
                std::copy_n(at(i), 4, line[static_cast<std::size_t>(i)].begin());
            const auto sample = [&](int i) -> const std::array<uchar, 4>& {
                return line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))];
            };
            std::array<int, 4> sum {};
            // Fills the window around the first pixel; positions before the start repeat the edge
            // pixel.
            for (int i = -half; i <= half; ++i)
                for (int c = 0; c < 4; ++c)
                    sum[c] += sample(i)[c];
            for (int i = 0; i < length; ++i) {
                uchar* out = at(i);
                // Adding half before dividing rounds to nearest: with box 3, a sum of 302 gives
                // 101.
                for (int c = 0; c < 4; ++c)
                    out[c] = static_cast<uchar>((sum[c] + half) / box);
                // Moves the window one pixel by adding the entering sample and dropping the
                // leaving one, so the cost per pixel does not grow with the blur width.
                for (int c = 0; c < 4; ++c)
                    sum[c] += sample(i + half + 1)[c] - sample(i - half)[c];
            }
        }
    }

    void saturate(QImage& image, qreal s)
    {
        // Luma weights of Rec. 709, as the phone platform's image effects use.
        constexpr qreal kR = 0.2126, kG = 0.7152, kB = 0.0722;
        // Each row sums to 1, so greys stay unchanged. A factor of 0 gives grey and 1 changes
        // nothing; at 1.8, an opaque (100, 50, 50) becomes (131, 41, 41).
        const qreal m[3][3] = {
            { kR + (1 - kR) * s, kG - kG * s, kB - kB * s },
            { kR - kR * s, kG + (1 - kG) * s, kB - kB * s },
            { kR - kR * s, kG - kG * s, kB + (1 - kB) * s },
        };
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = row[x];
                const int a = qAlpha(p);
                const qreal r = qRed(p), g = qGreen(p), b = qBlue(p);
                // Premultiplied: each channel stays within [0, alpha].
                const auto channel = [a](qreal v) { return std::clamp(qRound(v), 0, a); };
                row[x] = qRgba(channel(m[0][0] * r + m[0][1] * g + m[0][2] * b),
                    channel(m[1][0] * r + m[1][1] * g + m[1][2] * b),
                    channel(m[2][0] * r + m[2][1] * g + m[2][2] * b), a);
            }
        }
    }

} // namespace

QImage frostedSnapshot(
    const QImage& snapshot, qreal blurRadius, const QColor& tintColor, qreal saturationDeltaFactor)
{
    if (snapshot.isNull())
        return {};
    QImage image = snapshot.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A snapshot already in this format would share its pixels with the copy, so they are
    // separated before writing.
    image.detach();
    // Three box passes of this width approximate a Gaussian of the radius (in pixels).
    const qreal radiusPixels = blurRadius * image.devicePixelRatio();
    // A radius of 20 at ratio 1 gives 38, made 39 below so that the window is centred on its
    // pixel. Widths of 0 and 1 mean no blur.
    int box = static_cast<int>(
        std::floor(radiusPixels * 3.0 * std::sqrt(2 * std::numbers::pi) / 4.0 + 0.5));
    if (box > 1) {
        if (box % 2 == 0)
            ++box;
        for (int pass = 0; pass < 3; ++pass) {
            boxPass(image, box, true);
            boxPass(image, box, false);
        }
    }
    if (std::abs(saturationDeltaFactor - 1.0) > 1e-6)
        saturate(image, saturationDeltaFactor);
    if (tintColor.alpha() > 0) {
        QPainter painter(&image);
        // The painter counts in logical units, hence the device-independent size.
        painter.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), tintColor);
    }
    return image;
}

} // namespace shell
