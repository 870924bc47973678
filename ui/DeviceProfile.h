#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace ui {

/// The device classes the screens size themselves by.
enum class DeviceClass {
    other, ///< every phone but the 568-point one, and the default
    phone568, ///< a phone whose main screen is exactly 568 points tall
    tablet,
};

/// The "main screen" the window shows: a device class and a size in points (portrait).
struct DeviceProfile {
    DeviceClass deviceClass = DeviceClass::other;
    QSize mainScreenSize { 390, 844 };

    bool isTablet() const { return deviceClass == DeviceClass::tablet; }
    /// "other", "phone568" or "tablet".
    QString name() const;

    /// The profile called `name` (as name() spells it), or nothing.
    static std::optional<DeviceProfile> named(QStringView name);
    static QStringList names();

    /// The profile of this run; "other" until set. Main thread only.
    static const DeviceProfile& current();
    static void setCurrent(const DeviceProfile& profile);

    friend bool operator==(const DeviceProfile&, const DeviceProfile&) = default;
};

} // namespace ui
