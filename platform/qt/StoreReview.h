#pragma once

#include "platform/qt/RatingPrompt.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <functional>

class QMessageBox;
class QWidget;

namespace platform_qt {

class WebPageOpener;

/// The store-review request: asks the user, in the window showing `scene`, to review the app.
/// As on a phone, the request may show nothing (here: while an earlier prompt is still open);
/// the caller is never told. Main thread only.
class StoreReview {
public:
    virtual ~StoreReview() = default;
    virtual void requestReview(QWidget* scene) = 0;
};

/// The desktop review request: a small window-modal prompt with "Write a Review", which
/// opens the app's page, and "Not Now".
class PromptStoreReview final : public StoreReview {
    Q_DECLARE_TR_FUNCTIONS(platform_qt::PromptStoreReview)
public:
    /// `appPage` is asked for the address each time, so a changed setting applies at once.
    PromptStoreReview(WebPageOpener& pages, std::function<QUrl()> appPage);
    ~PromptStoreReview() override;
    PromptStoreReview(const PromptStoreReview&) = delete;
    PromptStoreReview& operator=(const PromptStoreReview&) = delete;

    void requestReview(QWidget* scene) override;
    /// The prompt on screen, if any.
    QMessageBox* visiblePrompt() const;

private:
    WebPageOpener& pages_;
    std::function<QUrl()> appPage_;
    QPointer<QMessageBox> prompt_;
};

/// Shows the rating prompt as a window-modal message box over the window `parent()` returns,
/// with "Rate Mistlens", "Remind me later" and "No, thanks".
class MessageBoxRatingPresenter final : public RatingPromptPresenter {
    Q_DECLARE_TR_FUNCTIONS(platform_qt::MessageBoxRatingPresenter)
public:
    explicit MessageBoxRatingPresenter(std::function<QWidget*()> parent);
    void showRatingPrompt(RatingPrompt& prompt) override;

private:
    std::function<QWidget*()> parent_;
};

} // namespace platform_qt
