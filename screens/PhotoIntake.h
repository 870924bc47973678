#pragma once

#include "engine/Picture.h"
#include "engine/Result.h"

#include <QString>
#include <QStringList>

/// The photo intake's work that is not the home screen's own: loading a picked file, the file
/// types the picker offers, the text that asks for access to the photos.
namespace screens {

/// The message when a picked item holds no file any more.
inline constexpr const char* kImageNotFound
    = QT_TRANSLATE_NOOP("screens::PhotoIntake", "Image not found");

/// Loads a picked file as a picture with its orientation tag, not yet upright. A file that is
/// gone gives "Image not found"; one that cannot be decoded (damaged, truncated, too large, not
/// an image) gives a sentence naming the file and the engine's reason. Any thread.
engine::Result<engine::Picture> loadImageObject(const QString& filePath);

/// The file-name patterns of the image types the engine can decode here ("*.jpg", "*.png",
/// "*.webp", "*.tif", … with their other spellings), found once by decoding a tiny picture of
/// each type. Main thread only.
const QStringList& decodableImageTypes();

/// The app's photo-library usage description ("NSPhotoLibraryUsageDescription" of the
/// application's property list resource); empty when the resource is missing.
QString photoLibraryUsageDescription();

} // namespace screens
