/*
 * Reads an XML property list into a flat table of its top-level keys. parsePlist walks alternating
 * key and value elements, and readValue must leave the reader on the value's end tag so that the
 * next step finds a sibling. XML errors inside a value surface after the loop, where they reject
 * the whole document.
 */
#include "platform/qt/PlistDefaults.h"

#include <QXmlStreamReader>

namespace platform_qt {
namespace {

    // Skips the element the reader stands on, with everything inside it.
    void skipElement(QXmlStreamReader& xml)
    {
        xml.skipCurrentElement();
    }

    // Reads the value element the reader stands on (its start tag).
    std::optional<QString> readValue(QXmlStreamReader& xml)
    {
        const QStringView name = xml.name();
        if (name == QLatin1String("string"))
            return xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        // Numbers are trimmed, so " 12 " becomes "12"; strings above keep their spaces.
        if (name == QLatin1String("integer") || name == QLatin1String("real"))
            return xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).trimmed();
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            // Decided before skipping, because name is a view that reading on may invalidate.
            const bool value = name == QLatin1String("true");
            skipElement(xml);
            return value ? QStringLiteral("1") : QStringLiteral("0");
        }
        skipElement(xml); // date, data, array, dict: present, but not text
        return std::nullopt;
    }

} // namespace

std::optional<PlistValues> parsePlist(const QByteArray& data, QString* error)
{
    QXmlStreamReader xml(data);
    PlistValues values;
    bool sawDict = false;
    const auto fail = [&](const QString& why) -> std::optional<PlistValues> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist"))
        return fail(xml.hasError() ? xml.errorString() : QStringLiteral("no <plist> element"));
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict"))
        return fail(xml.hasError() ? xml.errorString() : QStringLiteral("no top-level <dict>"));
    sawDict = true;

    // Ends at </dict> and also on an XML error, which is why the error is checked later.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key"))
            return fail(QStringLiteral("expected <key>, found <%1>").arg(xml.name()));
        const QString key = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        // A key directly before </dict> lands here.
        if (!xml.readNextStartElement())
            return fail(QStringLiteral("the key \"%1\" has no value").arg(key));
        // A repeated key keeps its last value.
        values.insert(key, readValue(xml));
    }
    // Past </dict>: the rest must close </plist> cleanly.
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    if (xml.hasError() || !sawDict)
        return fail(xml.errorString());
    // Clears any message left in the caller's string from an earlier call.
    if (error)
        error->clear();
    return values;
}

} // namespace platform_qt
