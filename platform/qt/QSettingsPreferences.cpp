#include "platform/qt/QSettingsPreferences.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>
#include <cmath>
#include <limits>

namespace platform_qt {
namespace {

    QString keyText(std::string_view key)
    {
        return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    }

    // INI files hold text: give a value back the kind its spelling shows.
    platform::PreferenceValue fromText(const QString& text)
    {
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
        bool ok = false;
        const qlonglong whole = text.toLongLong(&ok);
        if (ok)
            return static_cast<long long>(whole);
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
        return text.toStdString();
    }

    platform::PreferenceValue fromVariant(const QVariant& value)
    {
        switch (value.typeId()) {
        case QMetaType::UnknownType:
            return std::monostate {};
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            return static_cast<long long>(value.toLongLong());
        case QMetaType::ULongLong: {
            const qulonglong u = value.toULongLong();
            constexpr auto kMax = static_cast<qulonglong>(std::numeric_limits<long long>::max());
            return static_cast<long long>(u > kMax ? kMax : u);
        }
        case QMetaType::Double:
        case QMetaType::Float:
            return value.toDouble();
        case QMetaType::QString:
            return fromText(value.toString());
        case QMetaType::QByteArray:
            // Text the store wrote that would read back as another kind (see write()).
            return value.toByteArray().toStdString();
        case QMetaType::QStringList:
            // An unquoted comma in a hand-edited value splits it; the text is still wanted.
            return fromText(value.toStringList().join(QLatin1Char(',')));
        default:
            return std::monostate {}; // a kind this store never writes: corrupt, reads as absent
        }
    }

    // Text is written as it stands, unless its spelling would read back as a number or a
    // boolean ("1.0", "true"): that is kept as a byte array, which the file marks as such.
    QVariant textVariant(const std::string& text)
    {
        const QString spelled = QString::fromStdString(text);
        if (std::holds_alternative<std::string>(fromText(spelled)))
            return spelled;
        return QByteArray::fromStdString(text);
    }

} // namespace

QSettingsPreferences::QSettingsPreferences()
    : QSettingsPreferences(defaultFileName())
{
}

QSettingsPreferences::QSettingsPreferences(QString iniPath)
    : path_(std::move(iniPath))
{
}

QString QSettingsPreferences::defaultFileName()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(folder).filePath(QStringLiteral("Mistlens/Mistlens.ini"));
}

platform::PreferenceValue QSettingsPreferences::read(std::string_view key) const
{
    const QSettings store(path_, QSettings::IniFormat);
    return fromVariant(store.value(keyText(key)));
}

void QSettingsPreferences::write(std::string_view key, platform::PreferenceValue value)
{
    QSettings store(path_, QSettings::IniFormat);
    const QString name = keyText(key);
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                store.remove(name);
            else if constexpr (std::is_same_v<T, long long>)
                store.setValue(name, static_cast<qlonglong>(v));
            else if constexpr (std::is_same_v<T, std::string>)
                store.setValue(name, textVariant(v));
            else
                store.setValue(name, v);
        },
        value);
    store.sync();
}

} // namespace platform_qt
