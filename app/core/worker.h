#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace pagora {

// The one way to run work off the UI thread: `co_await runOnWorker(std::move(work))` runs `work()` on a
// thread of `workerPool()` and gives its result on the awaiting thread, or rethrows there what it
// threw (as itself, not wrapped).
//
// What lives where:
// - `work`, with everything it captured, is destroyed on the worker before the await resumes;
// - the result exists only in the awaiting coroutine: nothing of it stays behind in the future, to be
//   destroyed later on the worker.
// Owners whose clean-up the caller relies on (a temporary folder, a file being replaced) still belong
// in the caller's own scope: create them before the work starts and hand the work a path.
//
// Pass the work as a named lambda. GCC 12 destroys state moved into a lambda twice when that lambda is
// a coroutine's parameter or a temporary of a co_await expression; this function is not a coroutine
// and takes the work by reference, so `co_await runOnWorker(std::move(work))` creates neither.
template <class F> auto runOnWorker(F &&work) -> QCoro::Task<std::invoke_result_t<std::decay_t<F> &>>;

// The threads the application's own work runs on. Not Qt's global pool: Qt paints large fills and
// scales images on the global pool's threads and waits for them on the UI thread, so long work queued
// there (an export, a conversion) would hold up every repaint until it ended.
QThreadPool &workerPool();

// --- implementation

namespace worker_detail {

template <class T> struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

// A coroutine over the future only (never over the work itself, see above).
template <class T> QCoro::Task<T> awaitOutcome(QFuture<Outcome<T>> future) {
    co_await QFuture<void>(future);
    // Moved out of the future's store here, on the awaiting thread.
    Outcome<T> outcome = future.takeResult();
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<T>) {
        T value = std::move(*outcome.value);
        co_return value;
    }
}

} // namespace worker_detail

template <class F> auto runOnWorker(F &&work) -> QCoro::Task<std::invoke_result_t<std::decay_t<F> &>> {
    using Work = std::decay_t<F>;
    using T = std::invoke_result_t<Work &>;
    return worker_detail::awaitOutcome<T>(
        QtConcurrent::run(&workerPool(), [work = Work(std::forward<F>(work))]() mutable {
            worker_detail::Outcome<T> outcome;
            {
                // Taken out of the stored call, so it and its captures end here, before the result is
                // reported and the awaiting side resumes.
                Work running = std::move(work);
                try {
                    if constexpr (std::is_void_v<T>) {
                        running();
                        outcome.value = true;
                    } else {
                        outcome.value.emplace(running());
                    }
                } catch (...) {
                    outcome.error = std::current_exception();
                }
            }
            return outcome;
        }));
}

} // namespace pagora
