/*
 * Lets a coroutine run unawaited without losing its exceptions: detach wraps it in a guard that
 * awaits it and passes whatever it throws to one process-wide sink, or to stderr while none is
 * set.
 */
#include "core/task.h"

#include "core/app_exception.h"

#include <cstdio>

namespace pagora {
namespace {

UnhandledErrorSink &sink() {
    static UnhandledErrorSink instance;
    return instance;
}

// The error type is taken by value because this coroutine can outlive the string that detach was
// given by reference.
QCoro::Task<> guarded(QCoro::Task<> task, QString errorType) {
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        reportUnhandledError(errorType, errorText(e));
    } catch (...) {
        reportUnhandledError(errorType, QStringLiteral("unknown error"));
    }
}

} // namespace

void setUnhandledErrorSink(UnhandledErrorSink s) { sink() = std::move(s); }

void reportUnhandledError(const QString &errorType, const QString &message) {
    if (sink()) {
        sink()(errorType, message);
    } else {
        std::fprintf(stderr, "Unhandled %s: %s\n", qPrintable(errorType), qPrintable(message));
    }
}

void detach(QCoro::Task<> task, const QString &errorType) {
    // The guarded task starts at once and frees itself when it ends.
    guarded(std::move(task), errorType);
}

} // namespace pagora
