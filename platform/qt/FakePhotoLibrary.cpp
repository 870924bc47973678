/*
 * Simulates a photo library for tests: its pickers are bare widgets, permission requests take
 * their answer from a queued list or the current status, and saved bytes stay in memory. Each
 * picker registers itself with its library, which is how presentedPicker finds the one on screen.
 * Permission answers arrive on a thread-pool thread, while save and dismiss completions come from
 * the event loop.
 */
#include "platform/qt/FakePhotoLibrary.h"

#include <QThreadPool>
#include <QTimer>

namespace platform_qt {

FakePhotoPicker::FakePhotoPicker(FakePhotoLibrary* library, PHPickerConfiguration configuration)
    : library_(library)
    , configuration_(std::move(configuration))
{
    library_->pickers_.append(this);
}

FakePhotoPicker::~FakePhotoPicker()
{
    // Touches the library, which must therefore outlive its pickers.
    library_->pickers_.removeAll(this);
    delete view_.data();
}

void FakePhotoPicker::present(QWidget* presenter)
{
    // A call while the widget is still up does nothing, so presentations_ counts real showings.
    if (view_ || !presenter)
        return;
    QWidget* window = presenter->window();
    auto* view = new QWidget(window);
    view->setObjectName(QStringLiteral("FakePhotoPicker"));
    view->setAutoFillBackground(true);
    view->setGeometry(window->rect());
    view->show();
    view->raise();
    view_ = view;
    ++library_->presentations_;
}

void FakePhotoPicker::dismiss(bool, std::function<void()> completion)
{
    if (view_) {
        view_->hide();
        view_->deleteLater();
        view_ = nullptr;
    }
    if (completion)
        QTimer::singleShot(0, std::move(completion));
}

void FakePhotoLibrary::setAnswers(QList<PHAuthorizationStatus> answers)
{
    const std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
}

void FakePhotoLibrary::requestAuthorizationForAccessLevel(AuthorizationHandler handler)
{
    ++requests_;
    {
        const std::lock_guard lock(mutex_);
        if (!answers_.isEmpty())
            status_ = answers_.takeFirst();
    }
    // Copied before the task starts, so a later setStatus cannot change this request's answer.
    const PHAuthorizationStatus answer = status_;
    QThreadPool::globalInstance()->start([this, handler = std::move(handler), answer] {
        if (handler)
            handler(answer);
        // Raised after the handler returns, so a test that waits on answered() finds its work
        // done.
        ++answered_;
    });
}

std::unique_ptr<PHPickerViewController> FakePhotoLibrary::pickerWithConfiguration(
    const PHPickerConfiguration& configuration)
{
    return std::make_unique<FakePhotoPicker>(this, configuration);
}

FakePhotoPicker* FakePhotoLibrary::presentedPicker() const
{
    for (FakePhotoPicker* picker : pickers_)
        if (picker->isPresented())
            return picker;
    return nullptr;
}

void FakePhotoLibrary::saveImage(QByteArray jpeg, SaveHandler handler)
{
    QString file;
    if (saveError.isEmpty()) {
        saved.append(jpeg);
        // Numbered after the append, so the first save yields "photo 1.jpg".
        file = QStringLiteral("photo %1.jpg").arg(saved.size());
    }
    QTimer::singleShot(0, [handler = std::move(handler), file, error = saveError] {
        if (handler)
            handler(file, error);
    });
}

} // namespace platform_qt
