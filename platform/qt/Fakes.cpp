/*
 * Records the addresses that canOpenURL accepts and the rating prompts shown, displaying nothing.
 */
#include "platform/qt/Fakes.h"

namespace platform_qt {

void RecordingWebPageOpener::openURL(const QUrl& url)
{
    if (canOpenURL(url))
        opened.append(url);
}

void RecordingRatingPresenter::showRatingPrompt(RatingPrompt& prompt)
{
    ++shown;
    lastPrompt = &prompt;
}

} // namespace platform_qt
