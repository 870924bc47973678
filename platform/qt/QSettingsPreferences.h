#pragma once

#include "platform/Preferences.h"

#include <QString>

namespace platform_qt {

/// The per-user preferences store of the desktop program: an INI file in the user's
/// configuration folder (by default `<config>/Mistlens/Mistlens.ini`).
///
/// Safe from any thread: every call opens its own QSettings on the file, which Qt allows from
/// several threads at once, and writes reach the file before the call returns. The file is
/// text, so a value read back is typed by its spelling: "true"/"false" are booleans, whole
/// numbers integers, other numbers floats, the rest text. Text written by the app whose
/// spelling looks like a number or a boolean is marked in the file, so it reads back as text.
/// A value that cannot be read as the kind asked for reads as 0, NO or 0.0 (see
/// platform::Preferences).
class QSettingsPreferences final : public platform::Preferences {
public:
    /// The store in the user's configuration folder.
    QSettingsPreferences();
    /// The store in the INI file `iniPath` (created on the first write).
    explicit QSettingsPreferences(QString iniPath);

    const QString& fileName() const { return path_; }
    static QString defaultFileName();

protected:
    platform::PreferenceValue read(std::string_view key) const override;
    void write(std::string_view key, platform::PreferenceValue value) override;

private:
    QString path_;
};

} // namespace platform_qt
