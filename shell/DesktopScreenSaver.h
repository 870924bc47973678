#pragma once

#include "screens/ScreenSaverInhibitor.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>

namespace shell {

/// Keeps the display awake through the desktop's screen-saver service
/// (`org.freedesktop.ScreenSaver` on the session bus): inhibit() asks for a cookie, uninhibit()
/// hands it back. Without a session bus, or without the service, it only remembers its state.
/// The calls do not block: a cookie that arrives after uninhibit(), or after the inhibitor is
/// gone, is handed back on arrival.
class DesktopScreenSaver final : public QObject, public screens::ScreenSaverInhibitor {
    Q_OBJECT
public:
    /// `reason` is what the desktop shows for the inhibition.
    DesktopScreenSaver(QDBusConnection bus, QString applicationName, QString reason);
    ~DesktopScreenSaver() override;

    void inhibit() override;
    void uninhibit() override;
    bool isInhibited() const override { return inhibited_; }

private:
    QDBusConnection bus_;
    QString applicationName_;
    QString reason_;
    bool inhibited_ = false;
    QPointer<QDBusPendingCallWatcher> pending_; // the Inhibit call whose cookie has not come yet
    std::optional<std::uint32_t> cookie_;
};

} // namespace shell
