/*
 * Holds the assistant's conversation and drives its turns. sendMessage lets one question run at a
 * time and queues the rest; _runTurn builds the context, streams the answer from the repository
 * into the last message and then loads the Home content again. Changes are made on a copy of the
 * current state and published with _setValue. A tool call that arrives in the stream is parked in
 * the state until confirmToolCall answers it. Coroutines that use the notifier after a wait hold a
 * QPointer to it and stop once it is gone.
 */
#include "assistant/assistant_notifier.h"

#include "assistant/actions/assistant_action_executor.h"
#include "assistant/memory/mippo_memory_facade.h"
#include "assistant/mippo_persona.h"
#include "assistant/sources/assistant_answer_stream.h"
#include "assistant/sources/assistant_repository.h"
#include "assistant/sources/native_llm_repository.h"
#include "core/task.h"
#include "core/text.h"
#include "repositories/chat_history_store.h"
#include "repositories/data_repository.h"
#include "utils/logger.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace pagora {
namespace {

const QString kErrorPrefix = QStringLiteral("小渡云端对话暂时不可用：");

// One handler per kind of stream event.
template <class... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

// The empty reply that a turn appends after the question and then fills.
AssistantMessage placeholder() {
    return AssistantMessage{};
}

// The error text takes the place of what was written so far. The type "assistant_error" also keeps
// the message out of historyFor, so it is not sent along with later questions.
AssistantMessage errorReply(const AssistantMessage &from, const QString &message) {
    LlmCallMetadata metadata;
    metadata.source = QStringLiteral("backend");
    return from.copyWith(kErrorPrefix + message, QStringLiteral("assistant_error"), std::nullopt, metadata);
}

// What one turn has gathered so far.
struct Turn {
    AssistantClientContext context;
    // The conversation as this turn publishes it. Once the turn has added its placeholder, the
    // last entry is the reply being written, and the stream handlers rely on that when they change
    // back().
    std::vector<AssistantMessage> messages;
    std::optional<int64_t> sessionId;
    // Text received but not yet part of the last message; flush moves it there.
    QString pendingText;
    QString pendingReasoning;
    // In microseconds of _clock, the unit of kFlushIntervalUs.
    int64_t lastFlushUs = 0;
    std::optional<AssistantChatResult> result;
    // Why a tool loop was stopped; it becomes the reply if that would otherwise be blank.
    std::optional<QString> stopMessage;
    std::optional<QString> failure;
    // The failure as thrown, so that its kind reaches the asker.
    std::exception_ptr exception;
};

} // namespace

// Gives the newest visibleCount messages: of 25 messages with a count of 10, the 16th to the 25th.
std::vector<AssistantMessage> AssistantHomeState::visibleMessages() const {
    if (int(messages.size()) <= visibleCount) {
        return messages;
    }
    return {messages.end() - visibleCount, messages.end()};
}

AssistantNotifier::AssistantNotifier(AssistantRepository &repository, AssistantContextSource &contexts,
                                     DataRepository &store, MippoPersonaNotifier &persona, Clock clock)
    : _repository(repository), _contexts(contexts), _store(store), _persona(persona), _clock(std::move(clock)) {
    if (!_clock) {
        _clock = [] { return DateTime::now().microsecondsSinceEpoch(); };
    }
}

// Walks back from the newest message until it has kHistoryMessages entries or the text would pass
// kHistoryCharacters, so the oldest messages are the ones dropped, then reverses the result into
// reading order. Error replies, operation results and blank messages are skipped and use up
// neither limit.
Json AssistantNotifier::historyFor(const std::vector<AssistantMessage> &messages, const QString &question) {
    std::vector<Json> newestFirst;
    qsizetype characters = 0;
    for (auto it = messages.rbegin(); it != messages.rend() && int(newestFirst.size()) < kHistoryMessages; ++it) {
        if (it->messageType != QLatin1String("user") && it->messageType != QLatin1String("assistant_reply")) {
            continue;
        }
        const QString content = trimUnicode(it->content);
        if (content.isEmpty()) {
            continue;
        }
        // The same question asked before without getting an answer (its reply failed) is asked again
        // now: it goes once, as the question itself.
        const bool answered = it != messages.rbegin() && std::prev(it)->messageType == QLatin1String("assistant_reply");
        // std::prev of a reverse iterator is the next newer message. With "Hi" followed by an
        // assistant_error, asking "Hi" again skips the old entry; had an assistant_reply followed
        // it, the entry would stay.
        if (it->messageType == QLatin1String("user") && !answered && content == question) {
            continue;
        }
        // The message that passes the limit is left out whole and the walk ends there, so a
        // shorter, older message can't slip in past it.
        characters += content.size();
        if (characters > kHistoryCharacters) {
            break;
        }
        newestFirst.push_back(Json{{"role", json::str(it->role)}, {"content", json::str(content)}});
    }
    Json history = Json::array();
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
        history.push_back(*it);
    }
    return history;
}

void AssistantNotifier::_setValue(AssistantHomeState value) {
    setState({AssistantControllerState::Status::value, std::move(value), {}});
}

QCoro::Task<AssistantClientContext> AssistantNotifier::_buildContext() {
    QPointer<AssistantNotifier> self(this);
    AssistantClientContext context = co_await _contexts.buildAssistantContext();
    if (!self) {
        // Nobody reads it: every caller stops when the notifier has gone.
        co_return context;
    }
    // Read after the wait, so a persona chosen while the context was being built still counts.
    const std::optional<MippoPersonaProfile> &chosen = _persona.state().persona;
    const MippoPersonaProfile persona =
        MippoPersonaCatalog::resolveById(chosen ? std::optional<QString>(chosen->id) : std::nullopt);
    context.personaId = persona.id;
    context.personaName = persona.name;
    co_return context;
}

QCoro::Task<AssistantHomeState> AssistantNotifier::_loadInitialState() {
    QPointer<AssistantNotifier> self(this);
    AssistantHomeState initial;
    initial.context = co_await _buildContext();
    if (!self) {
        co_return initial;
    }
    initial.payload = co_await _repository.fetchHomePayload(initial.context);
    if (!self) {
        co_return initial;
    }
    for (const ChatMessageRecord &record : _store.loadChatHistory(50)) {
        initial.messages.push_back(chatMessageRecordToMessage(record));
    }
    // The opening message goes last unless the loaded history already ends with the same text.
    // Testing for empty first also protects the call of back().
    if (initial.messages.empty() || initial.messages.back().content != initial.payload.openingMessage.content) {
        initial.messages.push_back(initial.payload.openingMessage);
    }
    co_return initial;
}

QCoro::Task<> AssistantNotifier::build() {
    QPointer<AssistantNotifier> self(this);
    // A failed load becomes a failed state carrying the error text instead of reaching the caller.
    // From that state, _refresh starts a new build.
    try {
        AssistantHomeState initial = co_await _loadInitialState();
        if (self) {
            _setValue(std::move(initial));
        }
    } catch (const std::exception &e) {
        if (self) {
            setState({AssistantControllerState::Status::failed, {}, errorText(e)});
        }
    }
}

void AssistantNotifier::_save(const AssistantMessage &message, std::optional<int64_t> sessionId,
                              const QString &failureLog) {
    // A store error ends here in the log, so the turn goes on even when its message can't be
    // stored.
    try {
        std::vector<ChatMessageRecord> records{chatMessageRecordFromMessage(message, sessionId)};
        _store.saveChatMessages(records);
    } catch (const std::exception &e) {
        Logger::log(failureLog + errorText(e));
    }
}

QCoro::Task<> AssistantNotifier::sendMessage(QString rawQuestion, std::vector<AssistantImageInput> imageInputs) {
    const QString question = trimUnicode(rawQuestion);
    // A blank question, or one sent while no state is loaded, is dropped without an error.
    if (question.isEmpty() || !state().hasValue()) {
        co_return;
    }
    if (_turnRunning) {
        // One turn at a time: the state has one sending flag and one reply being written.
        _queue.push_back({question, std::move(imageInputs)});
        // The asker's task ends here, before the question has been answered. That is why a failure
        // of a queued question is logged further down and not thrown.
        co_return;
    }
    QPointer<AssistantNotifier> self(this);
    // Set before the first wait, so that a call arriving while this one is suspended finds it and
    // queues its question.
    _turnRunning = true;
    std::exception_ptr failure;
    try {
        co_await _runTurn(question, std::move(imageInputs));
    } catch (...) {
        // Kept instead of being passed on at once, so that questions queued meanwhile still get
        // their turn. It is rethrown to the first asker when the queue has been worked off.
        failure = std::current_exception();
    }
    // self is tested first because _queue belongs to the notifier, which may be gone after a turn.
    // The entry is taken out before the wait, since other calls can change the queue during it.
    while (self && !_queue.empty()) {
        Queued next = std::move(_queue.front());
        _queue.pop_front();
        try {
            co_await _runTurn(next.question, std::move(next.imageInputs));
        } catch (const std::exception &e) {
            // Its asker did not wait for it; the error reply shows the failure.
            Logger::log(QStringLiteral("[Assistant] Queued question failed: ") + errorText(e));
        }
    }
    if (self) {
        _turnRunning = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> AssistantNotifier::_runTurn(QString question, std::vector<AssistantImageInput> imageInputs) {
    QPointer<AssistantNotifier> self(this);
    // The state before this question. Its messages give the history, and the question itself is
    // handed to the stream separately.
    const AssistantHomeState base = state().value;
    // Shared, because the stream's handlers hold it as well as this coroutine.
    auto turn = std::make_shared<Turn>();
    turn->context = co_await _buildContext();
    if (!self) {
        co_return;
    }
    const Json history = historyFor(base.messages, question);
    // Read again after the wait, so messages appended while the context was being built are kept.
    turn->messages = state().value.messages;
    const AssistantMessage asked = AssistantMessage::user(question);
    turn->messages.push_back(asked);
    turn->messages.push_back(placeholder());
    turn->sessionId = base.sessionId;
    turn->lastFlushUs = _clock();

    // Every write goes into the state current at that moment, so a refresh that ran meanwhile keeps
    // its context and payload, and the turn keeps its messages.
    const auto push = [this, turn](bool sending) {
        AssistantHomeState next = state().value;
        next.context = turn->context;
        next.messages = turn->messages;
        next.sessionId = turn->sessionId;
        next.isSending = sending;
        _setValue(std::move(next));
    };
    // Moves the pending text and reasoning into the last message and publishes the result. With
    // `force` it publishes even when nothing is pending. Gathering the deltas saves copying the
    // whole state for each small piece.
    const auto flush = [this, turn, push](bool force) {
        if (!force && turn->pendingText.isEmpty() && turn->pendingReasoning.isEmpty()) {
            return;
        }
        AssistantMessage &last = turn->messages.back();
        last = last.copyWith(last.content + turn->pendingText, std::nullopt,
                             last.reasoningContent + turn->pendingReasoning);
        turn->pendingText.clear();
        turn->pendingReasoning.clear();
        turn->lastFlushUs = _clock();
        push(true);
    };
    push(true);
    _save(asked, std::nullopt, QStringLiteral("[Assistant] Failed to save user message: "));

    std::shared_ptr<AssistantAnswerStream> stream =
        _repository.streamMessage(turn->context, history, std::move(imageInputs), question, base.sessionId);
    // Connected before start(), so events sent during it are not missed. Passing `this` as the
    // context object ends the connection when the notifier is destroyed, which the captured `this`
    // depends on.
    QObject::connect(stream.get(), &AssistantAnswerStream::event, this, [this, turn, push, flush](const AssistantStreamEvent &event) {
        if (event.sessionId) {
            turn->sessionId = event.sessionId;
        }
        // A delta that comes before the interval is over stays pending until a later delta or a
        // forced flush carries it along.
        const auto written = [this, turn, flush] {
            if (_clock() - turn->lastFlushUs >= kFlushIntervalUs) {
                flush(false);
            }
        };
        std::visit(Overloaded{
                       [&](const AnswerDelta &delta) {
                           turn->pendingText += delta.text;
                           written();
                       },
                       [&](const AnswerReasoningDelta &delta) {
                           turn->pendingReasoning += delta.text;
                           written();
                       },
                       [&](const AnswerFinal &final) {
                           // Empties the pending text before the reply is replaced. If "lo" were
                           // still pending here, the flush after the stream would append it to the
                           // finished reply.
                           flush(true);
                           turn->messages.back() = final.result.reply;
                           turn->result = final.result;
                           push(true);
                       },
                       [&](const ToolResultApplied &applied) {
                           turn->messages.back() = turn->messages.back().copyWith(applied.text);
                           push(true);
                       },
                       [&](const AnswerError &error) {
                           // Unlike the failed signal, this event leaves turn->failure unset: the
                           // turn finishes in the usual way, the error reply is saved, and this
                           // error is not thrown to the asker.
                           flush(true);
                           turn->messages.back() = errorReply(
                               turn->messages.back(), error.message.value_or(QStringLiteral("网络请求失败，请稍后再试。")));
                           push(true);
                       },
                       [&](const ToolCallPendingConfirm &pending) {
                           // The call goes into the state before the user is asked, because
                           // _askAboutToolCall and confirmToolCall both act on pendingToolCall.
                           // The question is detached so that this handler doesn't wait for the
                           // answer.
                           AssistantHomeState next = state().value;
                           next.messages = turn->messages;
                           next.isSending = true;
                           next.pendingToolCall = pending.call;
                           _setValue(std::move(next));
                           detach(_askAboutToolCall(pending.call));
                       },
                       [&](const ToolLoopStopped &stopped) { turn->stopMessage = stopped.message; },
                       [](const AnswerStarted &) {},
                       [](const OtherStreamEvent &) {},
                   },
                   event.payload);
    });
    // The handler captures a raw pointer, since a shared one held by the stream's own connection
    // would keep the stream alive. The failure is just noted here and dealt with after the stream
    // has ended.
    QObject::connect(stream.get(), &AssistantAnswerStream::failed, this,
                     [turn, source = stream.get()](const QString &message) {
                         turn->failure = message;
                         turn->exception = source->failure();
                     });
    stream->start();
    // start() may already have run to the end. Waiting then for a signal that has been sent would
    // leave the turn suspended for good.
    if (stream->isRunning()) {
        co_await qCoro(stream.get(), &AssistantAnswerStream::ended);
    }
    if (!self) {
        co_return;
    }
    // Brings in the last deltas, which the interval may have held back.
    flush(true);
    if (turn->failure) {
        turn->messages.back() = errorReply(turn->messages.back(), *turn->failure);
        // Published before the throw, so the state shows the error reply and no longer counts as
        // sending. The stream's own exception is preferred because it keeps its type; AppException
        // with the text is the fallback.
        push(false);
        if (turn->exception) {
            std::rethrow_exception(turn->exception);
        }
        throw AppException(*turn->failure);
    }
    // A tool loop stopped by its round limit ends with an empty reply: say why instead.
    AssistantMessage &reply = turn->messages.back();
    if (turn->stopMessage && trimUnicode(reply.content).isEmpty()) {
        reply = reply.copyWith(*turn->stopMessage);
    }
    // The final result's session id wins over the one from the events, which itself starts out as
    // the session the turn began with.
    const std::optional<int64_t> sessionId =
        turn->result && turn->result->sessionId ? turn->result->sessionId : turn->sessionId;
    AssistantHomePayload payload = co_await _repository.fetchHomePayload(turn->context);
    if (!self) {
        co_return;
    }
    AssistantHomeState next = state().value;
    next.context = turn->context;
    next.payload = std::move(payload);
    next.sessionId = sessionId ? sessionId : base.sessionId;
    next.messages = turn->messages;
    // The sending flag is cleared together with the new Home content, so the turn still counts as
    // running while that is being fetched.
    next.isSending = false;
    next.pendingToolCall.reset();
    _setValue(std::move(next));
    // Comes last, when the reply has its final text. A turn that throws above doesn't get here, so
    // its error reply is not stored.
    _save(turn->messages.back(), sessionId, QStringLiteral("[Assistant] Failed to save assistant message: "));
}

QCoro::Task<> AssistantNotifier::_refresh(bool clearSession) {
    QPointer<AssistantNotifier> self(this);
    if (!state().hasValue()) {
        // With nothing loaded there is nothing to update, so the state is reset and loaded from
        // the start. build loads the stored messages too, not just the context and the Home
        // content.
        setState({});
        co_await build();
        co_return;
    }
    AssistantClientContext context = co_await _buildContext();
    if (!self) {
        co_return;
    }
    AssistantHomePayload payload = co_await _repository.fetchHomePayload(context);
    if (!self || !state().hasValue()) {
        co_return;
    }
    // Only the context and the Home content change: messages and the sending flag are the ones
    // current now, not those of when the refresh started.
    AssistantHomeState next = state().value;
    next.context = std::move(context);
    next.payload = std::move(payload);
    // When the sign-in has changed, the session id is dropped and the messages stay.
    if (clearSession) {
        next.sessionId.reset();
    }
    _setValue(std::move(next));
}

QCoro::Task<> AssistantNotifier::refreshHome() {
    return _refresh(false);
}

QCoro::Task<> AssistantNotifier::handleAuthSessionChanged() {
    return _refresh(true);
}

void AssistantNotifier::clearConversation() {
    if (!state().hasValue()) {
        return;
    }
    // Questions still waiting belong to the conversation being cleared, so they are not asked any
    // more.
    _queue.clear();
    AssistantHomeState next = state().value;
    next.messages = {next.payload.openingMessage};
    next.visibleCount = 10;
    next.sessionId.reset();
    _setValue(std::move(next));
    // The state is changed first and the store second; a store error is logged and doesn't bring
    // the messages back.
    try {
        _store.clearChatHistory();
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[Assistant] Failed to clear chat history: ") + errorText(e));
    }
    detach(_maybeRefreshMemorySummary());
}

QCoro::Task<> AssistantNotifier::_maybeRefreshMemorySummary() {
    QPointer<AssistantNotifier> self(this);
    NativeLlmRepository *llm = _repository.nativeLlmRepository();
    try {
        if (!llm) {
            co_return;
        }
        const bool configured = co_await llm->isConfigured();
        // _contexts is a member, so it must not be touched if the notifier went away during the
        // wait.
        if (!configured || !self) {
            co_return;
        }
        co_await _contexts.refreshSummaryWithLlm(*llm);
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[Assistant] Memory summary refresh error: ") + errorText(e));
    }
}

QCoro::Task<> AssistantNotifier::clearUserMemory() {
    // Cleared before the refresh, because the refresh builds its new context from the same source.
    _contexts.clearUserMemory();
    co_await refreshHome();
}

std::optional<ToolDecision> AssistantNotifier::confirmToolCall(bool approved) {
    // Answering a call empties pendingToolCall, so a second answer to it ends here with none and
    // is not passed to the repository.
    if (!state().hasValue() || !state().value.pendingToolCall) {
        return std::nullopt;
    }
    const LlmToolCall call = *state().value.pendingToolCall;
    ToolDecision decision = ToolDecision::refused();
    if (approved) {
        // An approval is checked before it is passed on: open_book with the id of a book that no
        // longer exists becomes a failed decision carrying the reason, and _askAboutToolCall then
        // runs nothing.
        const std::optional<QString> refusal =
            AssistantActionExecutor::refusalOf(AssistantActionExecutor::operationForToolCall(call), _store);
        decision = refusal ? ToolDecision::failed(*refusal) : ToolDecision::approved();
    }
    _repository.confirmToolCall(call.id, decision);
    AssistantHomeState next = state().value;
    next.pendingToolCall.reset();
    _setValue(std::move(next));
    return decision;
}

QCoro::Task<> AssistantNotifier::_askAboutToolCall(LlmToolCall call) {
    QPointer<AssistantNotifier> self(this);
    // Stays false when there is no confirmer or its dialog throws, so the call is then refused and
    // doesn't remain open.
    bool approved = false;
    if (ToolCallConfirmer *confirmer = _confirmer) {
        try {
            approved = co_await confirmer->confirmToolCall(call);
        } catch (const std::exception &e) {
            Logger::log(QStringLiteral("[Assistant] Tool call confirmation failed: ") + errorText(e));
        }
    }
    // The call may have been answered meanwhile, or the conversation gone.
    if (!self || !state().hasValue() || !state().value.pendingToolCall || state().value.pendingToolCall->id != call.id) {
        co_return;
    }
    // Approved with nobody left to carry it out is no approval.
    const std::optional<ToolDecision> decision = confirmToolCall(approved && _confirmer);
    // The repository has its decision by now; the operation runs afterwards, and only if the
    // approval passed the check in confirmToolCall.
    if (decision && decision->kind == ToolDecision::Kind::approved) {
        _confirmer->runApprovedOperation(AssistantActionExecutor::operationForToolCall(call));
    }
}

void AssistantNotifier::loadMoreMessages() {
    // Grows in steps of 10 until all messages are covered: with 25 messages the count goes 10, 20,
    // 30, and further calls change nothing.
    if (!state().hasValue() || state().value.visibleCount >= int(state().value.messages.size())) {
        return;
    }
    AssistantHomeState next = state().value;
    next.visibleCount += 10;
    _setValue(std::move(next));
}

void AssistantNotifier::appendAssistantMessage(const QString &text) {
    if (!state().hasValue()) {
        return;
    }
    AssistantHomeState next = state().value;
    AssistantMessage message;
    message.content = text;
    // historyFor skips this type, so the text is shown to the user but not sent as history. It is
    // not handed to the store here either.
    message.messageType = QStringLiteral("operation_result");
    next.messages.push_back(message);
    _setValue(std::move(next));
}

} // namespace pagora
