/*
 * Finds app images by name, loads them at the right pixel ratio and keeps them for later calls. A
 * lookup tries the cache, then the candidate files in order, with SVGs drawn here and other
 * formats decoded by Qt.
 */
#include "ui/Images.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace ui {
namespace {

    constexpr const char* kImageFolder = ":/images/";

    QPixmap renderSvg(const QString& path)
    {
        QSvgRenderer renderer(path);
        if (!renderer.isValid())
            return {};
        const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
        const QSize points = renderer.defaultSize();
        // A 24 × 24 point image at ratio 2 gets 48 × 48 pixels. With the ratio set on the pixmap,
        // the painter below still works in points.
        QPixmap pixmap(points * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(points)));
        return pixmap;
    }

    QPixmap load(const QString& path)
    {
        if (path.endsWith(QLatin1String(".svg")))
            return renderSvg(path);
        QPixmap pixmap(path);
        if (!pixmap.isNull() && QFileInfo(path).completeBaseName().endsWith(QLatin1String("@2x")))
            pixmap.setDevicePixelRatio(2.0);
        return pixmap;
    }

} // namespace

QPixmap imageNamed(const QString& name)
{
    // The key is the name as spelled, so "menu" and "menu.png" are separate entries. Misses are
    // stored too, as null pixmaps, and are not searched for again.
    static QHash<QString, QPixmap> cache;
    if (const auto it = cache.constFind(name); it != cache.constEnd())
        return *it;

    const QString folder = QString::fromLatin1(kImageFolder);
    // Dropping a known extension lets "menu.png" fall back to "menu.svg" when there is no such
    // PNG.
    QString base = name;
    for (const char* extension : { ".png", ".jpg", ".svg" }) {
        if (base.endsWith(QLatin1String(extension))) {
            base.chop(static_cast<qsizetype>(qstrlen(extension)));
            break;
        }
    }
    QPixmap image;
    for (const QString& candidate : { folder + name, folder + base + QStringLiteral(".svg"),
             folder + base + QStringLiteral(".png"), folder + base + QStringLiteral(".jpg") }) {
        if (QFileInfo::exists(candidate)) {
            image = load(candidate);
            // A file that exists but cannot be decoded does not end the search.
            if (!image.isNull())
                break;
        }
    }
    cache.insert(name, image);
    return image;
}

QSizeF fittedSize(const QPixmap& image, const QSizeF& size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    const QSizeF natural = image.deviceIndependentSize();
    if (natural.width() <= size.width() && natural.height() <= size.height())
        return natural;
    // Reached only when a side is too large: 100 × 50 in a 40 × 40 space becomes 40 × 20.
    return natural.scaled(size, Qt::KeepAspectRatio);
}

} // namespace ui
