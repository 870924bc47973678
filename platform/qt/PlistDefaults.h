#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace platform_qt {

/// The values of a property list's top-level dictionary, as a remote configuration reads them:
/// text as it stands, integers and reals as their decimal text, booleans as "1" / "0". A value
/// of any other kind (date, data, array, dictionary) is kept as "not text" (nullopt).
using PlistValues = QHash<QString, std::optional<QString>>;

/// Reads an XML property list. Returns nothing, with `error` set, for a document that is not
/// a well-formed plist with a dictionary at its top. No external entity or DTD is fetched.
[[nodiscard]] std::optional<PlistValues> parsePlist(
    const QByteArray& xml, QString* error = nullptr);

} // namespace platform_qt
