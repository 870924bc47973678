/*
 * Maps between profile names, window sizes and device classes, and holds the one profile the whole
 * program shares. A resizable profile has its class worked out again from each new size, while a
 * fixed one keeps both class and size.
 */
#include "ui/DeviceProfile.h"

namespace ui {
namespace {

    DeviceProfile& currentProfile()
    {
        static DeviceProfile profile;
        return profile;
    }

} // namespace

// The resizable flag is tested before the class, so a window wide enough to count as a tablet is
// still called "window".
QString DeviceProfile::name() const
{
    if (resizable)
        return QStringLiteral("window");
    switch (deviceClass) {
    case DeviceClass::other:
        return QStringLiteral("other");
    case DeviceClass::phone568:
        return QStringLiteral("phone568");
    case DeviceClass::tablet:
        return QStringLiteral("tablet");
    }
    return {};
}

// Names match exactly, including case. Only the name is restored, not a size: "window" comes back
// at 390 × 844 whatever size it had.
std::optional<DeviceProfile> DeviceProfile::named(QStringView name)
{
    if (name == QLatin1String("other"))
        return DeviceProfile { DeviceClass::other, { 390, 844 } };
    if (name == QLatin1String("phone568"))
        return DeviceProfile { DeviceClass::phone568, { 320, 568 } };
    if (name == QLatin1String("tablet"))
        return DeviceProfile { DeviceClass::tablet, { 834, 1194 } };
    if (name == QLatin1String("window"))
        return forWindowSize({ 390, 844 });
    return std::nullopt;
}

QStringList DeviceProfile::names()
{
    return { QStringLiteral("window"), QStringLiteral("other"), QStringLiteral("phone568"),
        QStringLiteral("tablet") };
}

DeviceClass DeviceProfile::classFor(QSize size)
{
    // Height is tested first, so 834 × 568 is still the 568-point phone. Otherwise 599 wide is a
    // phone and 600 a tablet.
    if (size.height() == 568)
        return DeviceClass::phone568;
    return size.width() < 600 ? DeviceClass::other : DeviceClass::tablet;
}

DeviceProfile DeviceProfile::forWindowSize(QSize size)
{
    return { classFor(size), size, true };
}

DeviceProfile DeviceProfile::resizedTo(QSize size) const
{
    return resizable ? forWindowSize(size) : *this;
}

const DeviceProfile& DeviceProfile::current()
{
    return currentProfile();
}

void DeviceProfile::setCurrent(const DeviceProfile& profile)
{
    // Assigns in place, so references obtained earlier from current() see the new profile.
    currentProfile() = profile;
}

} // namespace ui
