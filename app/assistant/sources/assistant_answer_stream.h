#pragma once

#include "models/assistant_message.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace pagora {

class HttpAbortHandle;

// One answer of the assistant, whatever path produces it: nothing runs until start(); then it emits
// its events in order and ends with exactly one of finished() or failed(). cancel() aborts the
// answer's network request and releases whatever it waits for; after it the stream emits nothing.
//
// Created as a shared pointer: the producing body keeps the stream alive until it ends.
class AssistantAnswerStream : public QObject, public std::enable_shared_from_this<AssistantAnswerStream> {
    Q_OBJECT
public:
    // The producer: emits through the stream, ends by returning or throwing.
    using Body = std::function<QCoro::Task<>(AssistantAnswerStream &stream)>;

    static std::shared_ptr<AssistantAnswerStream> create(Body body);

    // Runs the body once; later calls do nothing.
    void start();
    void cancel();
    bool isCancelled() const { return _cancelled; }
    // Started and its body has not returned yet (a cancelled body may still be winding down).
    bool isRunning() const { return _running; }
    // What the body threw, kept with its type (none until it failed).
    std::exception_ptr failure() const { return _failure; }

    // For the body.
    void emitEvent(const AssistantStreamEvent &event);
    // Handed to every request of the answer; cancel() aborts it.
    const std::shared_ptr<HttpAbortHandle> &abortHandle() const { return _abortHandle; }
    // Runs at cancel(), in the order added.
    void onCancel(std::function<void()> hook);

signals:
    void event(const pagora::AssistantStreamEvent &event);
    void finished();
    void failed(const QString &message);
    // The body has returned, cancelled or not (after finished() or failed() when not cancelled).
    void ended();

private:
    explicit AssistantAnswerStream(Body body);
    static QCoro::Task<> _run(std::shared_ptr<AssistantAnswerStream> self);

    Body _body;
    bool _started = false;
    bool _running = false;
    bool _cancelled = false;
    std::shared_ptr<HttpAbortHandle> _abortHandle;
    std::exception_ptr _failure;
    std::vector<std::function<void()>> _cancelHooks;
};

} // namespace pagora
