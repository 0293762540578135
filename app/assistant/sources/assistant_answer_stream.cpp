/*
 * Runs one answer body as a detached coroutine and turns its outcome into signals. Events pass
 * through emitEvent while the body runs, and its return or exception decides the closing signal.
 * The cancelled flag silences events and outcome, but not ended().
 */
#include "assistant/sources/assistant_answer_stream.h"

#include "core/app_exception.h"
#include "core/http.h"
#include "core/task.h"

namespace pagora {

AssistantAnswerStream::AssistantAnswerStream(Body body)
    : _body(std::move(body)), _abortHandle(std::make_shared<HttpAbortHandle>()) {}

std::shared_ptr<AssistantAnswerStream> AssistantAnswerStream::create(Body body) {
    return std::shared_ptr<AssistantAnswerStream>(new AssistantAnswerStream(std::move(body)));
}

void AssistantAnswerStream::start() {
    // A stream cancelled before its start never runs its body.
    if (_started || _cancelled) {
        return;
    }
    _started = true;
    _running = true;
    detach(_run(shared_from_this()));
}

QCoro::Task<> AssistantAnswerStream::_run(std::shared_ptr<AssistantAnswerStream> self) {
    QString failure;
    bool failedRun = false;
    try {
        co_await self->_body(*self);
    } catch (const std::exception &e) {
        failedRun = true;
        failure = errorText(e);
        self->_failure = std::current_exception();
    }
    // Cleared before the signals, so a listener that asks isRunning() already sees the run as
    // over.
    self->_running = false;
    if (!self->_cancelled) {
        if (failedRun) {
            emit self->failed(failure);
        } else {
            emit self->finished();
        }
    }
    emit self->ended();
}

void AssistantAnswerStream::cancel() {
    if (_cancelled) {
        return;
    }
    _cancelled = true;
    _abortHandle->abort();
    // The flag is already set, so a hook that registers another one has it run at once instead of
    // growing this list.
    const std::vector<std::function<void()>> hooks = std::move(_cancelHooks);
    _cancelHooks.clear();
    for (const auto &hook : hooks) {
        hook();
    }
}

void AssistantAnswerStream::emitEvent(const AssistantStreamEvent &streamEvent) {
    if (!_cancelled) {
        emit event(streamEvent);
    }
}

void AssistantAnswerStream::onCancel(std::function<void()> hook) {
    if (_cancelled) {
        hook();
    } else {
        _cancelHooks.push_back(std::move(hook));
    }
}

} // namespace pagora
