#pragma once

#include "platform/Preferences.h"
#include "platform/qt/FakePhotoLibrary.h"
#include "platform/qt/Fakes.h"
#include "platform/qt/HttpRemoteConfig.h"
#include "platform/qt/RatingPrompt.h"
#include "shell/AppDelegate.h"

#include <QUrl>

namespace test {

/// The app's services as the program builds them, with recorders where a person would answer.
/// The remote configuration is the real one, with the app's own in-app defaults.
struct AppServices {
    platform::InMemoryPreferences preferences;
    platform_qt::HttpRemoteConfig remoteConfig { preferences };
    platform_qt::RecordingRatingPresenter presenter;
    platform_qt::RecordingWebPageOpener webPages;
    platform_qt::RatingPrompt ratingPrompt { preferences, presenter, webPages,
        QUrl(QStringLiteral("https://mistlens.example/rate")), QStringLiteral("1.0") };
    platform_qt::RecordingStoreReview storeReview;
    platform_qt::FakePhotoLibrary photoLibrary;

    shell::AppServices app()
    {
        return { preferences, remoteConfig, ratingPrompt, storeReview, webPages, &photoLibrary };
    }
};

} // namespace test
