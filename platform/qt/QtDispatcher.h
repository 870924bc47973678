#pragma once

#include "platform/Dispatcher.h"

class QThreadPool;

namespace platform_qt {

/// The app's queues: main jobs run on the Qt event loop of the application's thread, in the
/// order they were sent; global jobs run on a QThreadPool (the process-wide pool unless one is
/// given). Both calls may be made from any thread. A job that throws is logged and dropped;
/// the exception never reaches Qt.
///
/// Main jobs sent when no QCoreApplication exists are dropped with a log line.
class QtDispatcher final : public platform::Dispatcher {
public:
    explicit QtDispatcher(QThreadPool* pool = nullptr);

    void asyncMain(Job job) override;
    void asyncGlobal(Job job) override;

private:
    QThreadPool* pool_;
};

} // namespace platform_qt
