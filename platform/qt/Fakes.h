#pragma once

#include "platform/qt/RatingPrompt.h"
#include "platform/qt/StoreReview.h"
#include "platform/qt/WebPages.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

/// Stand-ins for the services where a person would answer: they record what the app asked
/// for, so a test can check it. The address rule is the real one.
namespace platform_qt {

class RecordingWebPageOpener final : public WebPageOpener {
public:
    void openURL(const QUrl& url) override;
    /// Every address opened, in order (refused addresses are not).
    QList<QUrl> opened;
};

class RecordingStoreReview final : public StoreReview {
public:
    void requestReview(QWidget* scene) override { scenes.append(QPointer<QWidget>(scene)); }
    /// The scene of every request, in order.
    QList<QPointer<QWidget>> scenes;
};

class RecordingRatingPresenter final : public RatingPromptPresenter {
public:
    void showRatingPrompt(RatingPrompt& prompt) override;
    int shown = 0;
    RatingPrompt* lastPrompt = nullptr;
};

} // namespace platform_qt
