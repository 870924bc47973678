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
    /// A window the user sizes: the screens lay themselves out again for each new size, with
    /// the class the size gives (classFor), and fit the picture between the bars. A fixed
    /// profile keeps its frames and fits the picture to the whole screen.
    bool resizable = false;

    bool isTablet() const { return deviceClass == DeviceClass::tablet; }
    /// "other", "phone568" or "tablet".
    QString name() const;

    /// The profile called `name` (as name() spells it, or "window"), or nothing. "window" is
    /// the resizable profile, here at the phone's size until the window sizes it.
    static std::optional<DeviceProfile> named(QStringView name);
    static QStringList names();

    /// The class a window of `size` points lays itself out as: exactly 568 tall is the 568-point
    /// phone, under 600 wide a phone, anything wider a tablet.
    static DeviceClass classFor(QSize size);
    /// The resizable profile at `size`.
    static DeviceProfile forWindowSize(QSize size);
    /// This profile at `size`: itself when fixed, forWindowSize(size) when resizable.
    DeviceProfile resizedTo(QSize size) const;
    /// The smallest window the screens are laid out for.
    static constexpr QSize kMinimumWindowSize { 320, 568 };

    /// The profile of this run; "other" until set. Main thread only.
    static const DeviceProfile& current();
    static void setCurrent(const DeviceProfile& profile);

    friend bool operator==(const DeviceProfile&, const DeviceProfile&) = default;
};

} // namespace ui
