#pragma once

#include <QCoreApplication>
#include <coroutine>
#include <functional>

namespace pagora {

// Work on a worker thread reports its status texts and log lines through postToUi, so they reach the
// UI thread in order and the logger (UI thread only) is never called from elsewhere.

// Runs `step` on the UI thread, after everything posted there before it.
inline void postToUi(std::function<void()> step) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
}

// `co_await PostedStepsDelivered{}` on the UI thread resumes once every step posted before it has run:
// awaited after a worker's result, it keeps the caller's next status text or log line behind the
// worker's own.
struct PostedStepsDelivered {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace pagora
