/*
 * Turns a picked file into a picture, or into a translated message ready to show, and tells the
 * picker which file patterns to offer. The pattern list comes from trying the codecs at run time
 * instead of assuming what OpenCV was built with. The photo library text is read from the embedded
 * Info.plist.
 */
#include "screens/PhotoIntake.h"

#include "engine/ImageFile.h"
#include "platform/qt/PlistDefaults.h"

#include <opencv2/imgcodecs.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <span>

namespace screens {

engine::Result<engine::Picture> loadImageObject(const QString& filePath)
{
    using engine::Picture;
    using engine::Result;
    const QFileInfo info(filePath);
    // A folder fails this test just as a missing path does, so neither reaches the decoder.
    if (filePath.isEmpty() || !info.isFile())
        return Result<Picture>::failure(
            QCoreApplication::translate("screens::PhotoIntake", kImageNotFound).toStdString());
    auto loaded
        = engine::loadPicture(std::filesystem::path(QFile::encodeName(filePath).toStdString()));
    if (!loaded)
        return Result<Picture>::failure(
            QCoreApplication::translate("screens::PhotoIntake", "\"%1\" cannot be opened: %2.")
                .arg(info.fileName(), QString::fromStdString(loaded.error()))
                .toStdString());
    return loaded;
}

const QStringList& decodableImageTypes()
{
    // The codecs are tried once, on the first call; later calls return the same list.
    static const QStringList types = [] {
        struct Type {
            const char* encoderExtension;
            QStringList patterns;
        };
        const Type candidates[] = {
            { ".jpg", { "*.jpg", "*.jpeg", "*.jpe" } },
            { ".png", { "*.png" } },
            { ".webp", { "*.webp" } },
            { ".tif", { "*.tif", "*.tiff" } },
            { ".bmp", { "*.bmp", "*.dib" } },
        };
        // A 2 × 2 grey picture of each type, encoded and then decoded the way picked files are.
        const cv::Mat sample(2, 2, CV_8UC3, cv::Scalar(128, 128, 128));
        QStringList found;
        for (const Type& type : candidates) {
            std::vector<std::uint8_t> bytes;
            try {
                // A type is listed only if this OpenCV can both write and read it. A missing
                // writer, a failed encode or an exception drops that type alone and the loop goes
                // on.
                if (!cv::haveImageWriter(type.encoderExtension)
                    || !cv::imencode(type.encoderExtension, sample, bytes))
                    continue;
            } catch (const cv::Exception&) {
                continue;
            }
            if (engine::decodePicture(std::span<const std::uint8_t>(bytes)))
                found += type.patterns;
        }
        // Upper-case spellings too, for a file dialog that matches case-sensitively.
        QStringList all = found;
        for (const QString& pattern : found)
            all.append(pattern.toUpper());
        return all;
    }();
    return types;
}

QString photoLibraryUsageDescription()
{
    QFile file(QStringLiteral(":/Info.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A resource that cannot be opened or parsed gives an empty string, so callers must cope with
    // having no text.
    const auto values = platform_qt::parsePlist(file.readAll());
    if (!values)
        return {};
    // Its translations come, as every other text's, from the program's catalogue.
    const QString description
        = values->value(QStringLiteral("NSPhotoLibraryUsageDescription")).value_or(QString());
    // The plist's own text is the lookup key and comes back unchanged when the catalogue has no
    // entry. Rewording it in the plist therefore loses its translations until the catalogue is
    // updated to match.
    return QCoreApplication::translate("Info.plist", description.toUtf8().constData());
}

} // namespace screens
