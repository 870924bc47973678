/*
 * Builds two non-blocking message boxes that ask the user for a review or a rating. The review
 * request keeps a weak pointer to its box, opens the app's page on a click and reports nothing
 * back. The rating presenter keeps no box and turns the button pressed into one of RatingPrompt's
 * answers. Both boxes delete themselves when closed.
 */
#include "platform/qt/StoreReview.h"

#include "platform/Log.h"
#include "platform/qt/WebPages.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace platform_qt {

PromptStoreReview::PromptStoreReview(WebPageOpener& pages, std::function<QUrl()> appPage)
    : pages_(pages)
    , appPage_(std::move(appPage))
{
}

PromptStoreReview::~PromptStoreReview()
{
    // The click handler captures this, so a box that is still open has to go too. If it was
    // already deleted, by closing or with its parent window, the QPointer is null and delete does
    // nothing.
    delete prompt_.data();
}

QMessageBox* PromptStoreReview::visiblePrompt() const
{
    // A closed box may still await its deferred deletion, so the pointer alone does not prove that
    // a prompt is on screen.
    return prompt_ && prompt_->isVisible() ? prompt_.data() : nullptr;
}

void PromptStoreReview::requestReview(QWidget* scene)
{
    if (visiblePrompt())
        return; // one prompt at a time; a second request shows nothing
    QWidget* window = scene ? scene->window() : nullptr;
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("Enjoying Mistlens?"));
    box->setText(tr("Enjoying Mistlens?"));
    box->setInformativeText(tr("Tell others what you think: a review helps a lot."));
    QPushButton* review = box->addButton(tr("Write a Review"), QMessageBox::AcceptRole);
    box->addButton(tr("Not Now"), QMessageBox::RejectRole);
    box->setDefaultButton(review);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(review, &QPushButton::clicked, box, [this] {
        const QUrl page = appPage_ ? appPage_() : QUrl();
        if (pages_.canOpenURL(page))
            pages_.openURL(page);
        else
            platform::log(platform::LogTag::Platform,
                "review request: the app page address is not an https address");
    });
    prompt_ = box;
    box->open();
}

MessageBoxRatingPresenter::MessageBoxRatingPresenter(std::function<QWidget*()> parent)
    : parent_(std::move(parent))
{
}

// The box's handler holds the prompt by reference, so the prompt must outlive the box.
void MessageBoxRatingPresenter::showRatingPrompt(RatingPrompt& prompt)
{
    QWidget* parent = parent_ ? parent_() : nullptr;
    auto* box = new QMessageBox(parent ? parent->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("Rate Mistlens"));
    box->setText(tr("Rate Mistlens"));
    box->setInformativeText(
        tr("If you enjoy Mistlens, would you take a moment to rate it? Thanks for your support!"));
    QPushButton* rate = box->addButton(tr("Rate Mistlens"), QMessageBox::AcceptRole);
    QPushButton* later = box->addButton(tr("Remind me later"), QMessageBox::RejectRole);
    QPushButton* never = box->addButton(tr("No, thanks"), QMessageBox::DestructiveRole);
    box->setDefaultButton(rate);
    // Escape or the window's close button counts as a postponement, not a refusal.
    box->setEscapeButton(later);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // The prompt outlives no answer: whichever way the box closes, the prompt hears one.
    QObject::connect(box, &QMessageBox::finished, box, [&prompt, box, rate, never] {
        const QAbstractButton* chosen = box->clickedButton();
        if (chosen == rate)
            prompt.rateApp();
        else if (chosen == never)
            prompt.declineToRate();
        else
            prompt.remindLater();
    });
    box->open();
}

} // namespace platform_qt
