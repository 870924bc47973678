#pragma once

#include <QUrl>

namespace platform_qt {

/// Opens web pages outside the app, normally in the user's browser. Main thread only.
class WebPageOpener {
public:
    virtual ~WebPageOpener() = default;
    /// True when `url` is an address the app may hand to the system (see isSecureOrLoopback).
    virtual bool canOpenURL(const QUrl& url) const;
    /// Hands `url` to the system. An address that canOpenURL refuses is logged and dropped.
    virtual void openURL(const QUrl& url) = 0;
};

/// Opens pages with the desktop's default handler (QDesktopServices).
class DesktopWebPageOpener final : public WebPageOpener {
public:
    void openURL(const QUrl& url) override;
};

} // namespace platform_qt
