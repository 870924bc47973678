#pragma once

#include "platform/qt/PhotoLibrary.h"

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <mutex>

namespace platform_qt {

class FakePhotoLibrary;

/// The fake library's picker: a plain widget over the whole window of the screen that presents
/// it. The test picks for the user with finishPicking.
class FakePhotoPicker final : public PHPickerViewController {
public:
    FakePhotoPicker(FakePhotoLibrary* library, PHPickerConfiguration configuration);
    ~FakePhotoPicker() override;

    void present(QWidget* presenter) override;
    void dismiss(bool animated, std::function<void()> completion = {}) override;
    QWidget* view() const override { return view_; }

    /// What the user picked: hands `results` to the delegate, as often as called.
    void pick(const QList<PHPickerResult>& results) { finishPicking(results); }
    void cancel() { finishPicking({}); }

    const PHPickerConfiguration& configuration() const { return configuration_; }

private:
    FakePhotoLibrary* library_;
    PHPickerConfiguration configuration_;
    QPointer<QWidget> view_;
};

/// A photo library for tests, where the user's answers are the test's choice. Requests are
/// answered on a thread of their own, as on a phone.
class FakePhotoLibrary final : public PhotoLibrary {
public:
    /// What authorizationStatusForAccessLevel reports; requests answer with it too unless
    /// `answers` says otherwise. Any thread.
    void setStatus(PHAuthorizationStatus status) { status_ = status; }
    /// The answers of the next requests, in order (the user's decisions); each request takes
    /// one and also makes it the current status. Once they run out, requests answer status().
    void setAnswers(QList<PHAuthorizationStatus> answers);

    PHAuthorizationStatus authorizationStatusForAccessLevel() const override { return status_; }
    void requestAuthorizationForAccessLevel(AuthorizationHandler handler) override;
    std::unique_ptr<PHPickerViewController> pickerWithConfiguration(
        const PHPickerConfiguration& configuration) override;
    void openSettings() override { ++settingsOpened; }
    /// Records the bytes (or fails with `saveError` when it is set), answering from the event
    /// loop.
    void saveImage(QByteArray jpeg, SaveHandler handler) override;
    QList<QByteArray> saved;
    QString saveError;

    /// Requests made so far and answered so far.
    int requests() const { return requests_; }
    int answered() const { return answered_; }
    int settingsOpened = 0;
    /// The picker on screen, or null.
    FakePhotoPicker* presentedPicker() const;
    /// How many times a picker was put on screen.
    int presentations() const { return presentations_; }

private:
    friend class FakePhotoPicker;
    std::atomic<PHAuthorizationStatus> status_ { PHAuthorizationStatus::notDetermined };
    std::mutex mutex_;
    QList<PHAuthorizationStatus> answers_;
    std::atomic<int> requests_ { 0 };
    std::atomic<int> answered_ { 0 };
    QList<FakePhotoPicker*> pickers_; // alive, in the order made
    int presentations_ = 0;
};

} // namespace platform_qt
