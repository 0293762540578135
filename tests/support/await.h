#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <stdexcept>

namespace pagora::test {

// How long the helpers below wait before calling a test hung. Generous on purpose: a loaded CI
// machine (parallel builds and tests on two cores) runs the slowest tasks ten times slower than a
// quiet one, and only a broken program should ever reach it.
inline constexpr int kHangTimeoutMs = 180000;

// Runs the event loop until the task ends and gives its result, rethrowing what it threw.
// (QCoro::waitFor never returns when the task throws.) Fails after the time-out.
template <class T> T await(QCoro::Task<T> task, int timeoutMs = kHangTimeoutMs) {
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    bool done = false;
    auto runner = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                result = true;
            } else {
                result = co_await std::move(inner);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto wrapper = runner(std::move(task));
    QElapsedTimer timer;
    timer.start();
    while (!done) {
        if (timer.elapsed() > timeoutMs) {
            throw std::runtime_error("timed out waiting for a task");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// Runs the event loop until the condition holds; false when it still does not after the time-out,
// which is generous: only a broken program reaches it, never a slow machine.
template <class Condition> bool waitUntil(Condition condition, int timeoutMs = kHangTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

} // namespace pagora::test
