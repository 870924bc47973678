#include "platform/qt/QtDispatcher.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <exception>
#include <string>

namespace platform_qt {
namespace {

    void runGuarded(const platform::Dispatcher::Job& job, const char* queue)
    {
        try {
            job();
        } catch (const std::exception& e) {
            platform::log(platform::LogTag::Platform,
                std::string("a job on the ") + queue + " queue threw: " + e.what());
        } catch (...) {
            platform::log(platform::LogTag::Platform,
                std::string("a job on the ") + queue + " queue threw an unknown exception");
        }
    }

} // namespace

QtDispatcher::QtDispatcher(QThreadPool* pool)
    : pool_(pool ? pool : QThreadPool::globalInstance())
{
}

void QtDispatcher::asyncMain(Job job)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        platform::log(platform::LogTag::Platform, "no application: a main-queue job was dropped");
        return;
    }
    // Queued on the application object: it lives on the main thread for the whole run, so the
    // job runs there, after the jobs sent before it.
    QMetaObject::invokeMethod(
        app, [job = std::move(job)] { runGuarded(job, "main"); }, Qt::QueuedConnection);
}

void QtDispatcher::asyncGlobal(Job job)
{
    pool_->start([job = std::move(job)] { runGuarded(job, "global"); });
}

} // namespace platform_qt
