/*
 * Runs one question as a coroutine that alternates model turns and tool calls over a growing
 * message list. Query calls are answered at once; an action call is parked in _pending under its
 * call id until confirmToolCall or a cancelled stream resolves it. Each result is appended as a
 * tool message before the next turn. After each wait the loop checks for cancellation, so a
 * cancelled question ends without a final event.
 */
#include "assistant/tools/mippo_tool_orchestrator.h"

#include "assistant/tools/mippo_tool_registry.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>

namespace pagora {

// A one-shot decision awaited by the loop. Resolving it more than once does nothing; the waiting
// loop resumes from the event loop, not from inside the caller of confirmToolCall. Copies share one
// state (GCC 12 may copy an awaiter that is awaited as an lvalue).
class MippoToolOrchestrator::PendingDecision {
public:
    // May run before anyone waits: the decision is then just stored, and the later co_await finds
    // it ready and does not suspend.
    void resolve(ToolDecision decision) {
        if (_state->decision) {
            return;
        }
        _state->decision = std::move(decision);
        // Taking the handle out of the state leaves nothing to resume a second time.
        if (const std::coroutine_handle<> waiter = std::exchange(_state->waiter, {})) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); },
                                      Qt::QueuedConnection);
        }
    }

    // True when the decision arrived before the co_await.
    bool await_ready() const { return _state->decision.has_value(); }
    // There is room for one waiter; a second co_await on the same pending state would replace the
    // first handle.
    void await_suspend(std::coroutine_handle<> handle) { _state->waiter = handle; }
    // The decision is set by now: either await_ready saw it, or resolve() stored it before
    // queueing the resume.
    ToolDecision await_resume() const { return *_state->decision; }

private:
    struct State {
        std::optional<ToolDecision> decision;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

MippoToolOrchestrator::MippoToolOrchestrator(DataRepository &repository, BookTextSource &bookTexts)
    : _executor(repository, bookTexts) {}

MippoToolOrchestrator::~MippoToolOrchestrator() = default;

QString MippoToolOrchestrator::systemMessage() {
    return QStringLiteral("你是书帆里的 AI 助手\"小渡\"。\n"
                          "你属于书帆，不要把自己说成通用聊天机器人。\n"
                          "你的职责是围绕阅读、笔记、复习和学习陪伴来帮助用户。\n"
                          "你可以使用工具查询用户的书架、笔记和阅读进度。\n"
                          "需要执行操作时，调用对应的工具，用户将收到确认提示。\n"
                          "回答要自然、具体、少空话。");
}

std::shared_ptr<AssistantAnswerStream> MippoToolOrchestrator::runRaw(Json history, std::optional<int64_t> sessionId,
                                                                     Json userMessage) {
    // shared_from_this() requires that a shared pointer already owns the orchestrator. The closure
    // holds that reference, so the object outlives the time between creating the stream and
    // starting it.
    auto self = shared_from_this();
    return AssistantAnswerStream::create([self, history, sessionId, userMessage](AssistantAnswerStream &stream) {
        return self->runOn(stream, history, sessionId, userMessage);
    });
}

void MippoToolOrchestrator::confirmToolCall(const QString &id, ToolDecision decision) {
    const auto found = _pending.find(id);
    if (found == _pending.end()) {
        return;
    }
    // Keeps the decision alive past the erase, which drops the map's reference. Erasing first also
    // means a second confirmation of the same id finds nothing.
    const std::shared_ptr<PendingDecision> pending = found->second;
    _pending.erase(found);
    pending->resolve(std::move(decision));
}

QCoro::Task<> MippoToolOrchestrator::runOn(AssistantAnswerStream &stream, Json history,
                                           std::optional<int64_t> sessionId, Json userMessage) {
    // Lives in the coroutine's frame, so the members stay valid across every co_await below.
    const std::shared_ptr<MippoToolOrchestrator> keepAlive = shared_from_this();
    const std::weak_ptr<MippoToolOrchestrator> weak = keepAlive;
    // The callback holds only a weak pointer, so the stream does not prolong the orchestrator's
    // life through it.
    stream.onCancel([weak] {
        if (const auto self = weak.lock()) {
            // Empties the map before resolving, so the iteration runs over a local copy that
            // nothing else changes. The refusal only wakes _handleCall; the loop then sees the
            // cancelled stream and returns before using the result.
            const auto pending = std::exchange(self->_pending, {});
            for (const auto &[id, decision] : pending) {
                decision->resolve(ToolDecision::refused());
            }
        }
    });

    Json messages = Json::array({Json{{"role", "system"}, {"content", json::str(systemMessage())}}});
    for (const Json &turn : history) {
        messages.push_back(turn);
    }
    messages.push_back(Json{{"role", "user"}, {"content", userMessage}});
    const Json tools = MippoToolRegistry::toOpenAiTools();

    stream.emitEvent({AnswerStarted{}, sessionId});
    QString reasoning;
    QString answer;
    bool answered = false;
    // A third reply with tool calls still has them handled, but no turn follows to read the
    // results; answered then stays false.
    for (int round = 1; round <= maxRounds; ++round) {
        Logger::log(QStringLiteral("[Mippo][Tool] Round %1/%2").arg(round).arg(maxRounds));
        const OrchestratorLlmResponse reply = co_await callLlm(messages, tools, stream.abortHandle());
        if (stream.isCancelled()) {
            co_return;
        }
        // Reasoning is collected from all turns, joined without a separator, while the answer
        // comes from the last one only.
        reasoning += reply.reasoningContent;
        if (reply.toolCalls.empty()) {
            answer = reply.content;
            answered = true;
            break;
        }
        // The calls are repeated to the model with their arguments as JSON text, not as an object:
        // {"book_id": 7} is sent as a string holding that text.
        Json calls = Json::array();
        for (const LlmToolCall &call : reply.toolCalls) {
            calls.push_back(Json{{"id", json::str(call.id)},
                                 {"type", "function"},
                                 {"function", Json{{"name", json::str(call.name)},
                                                   {"arguments", json::str(json::dumpString(call.arguments))}}}});
        }
        // Has to precede the tool messages, since their tool_call_id refers to the calls listed
        // here. Empty content is sent as null.
        messages.push_back(Json{{"role", "assistant"},
                                {"content", reply.content.isEmpty() ? Json(nullptr) : json::str(reply.content)},
                                {"tool_calls", calls}});
        // Calls are handled one after another, so a second action is announced only once the first
        // has been decided.
        for (const LlmToolCall &call : reply.toolCalls) {
            const QString result = co_await _handleCall(stream, call, sessionId);
            if (stream.isCancelled()) {
                co_return;
            }
            messages.push_back(Json{{"role", "tool"},
                                    {"tool_call_id", json::str(call.id)},
                                    {"content", json::str(result)}});
        }
    }
    if (!answered) {
        Logger::log(QStringLiteral("[Mippo][Tool] Max rounds reached, forcing stop"));
        stream.emitEvent({ToolLoopStopped{QStringLiteral("已达到最大工具调用轮次")}, sessionId});
    }

    // Also built after a forced stop: the final event then follows ToolLoopStopped, with empty
    // content and the reasoning collected so far.
    AssistantMessage reply;
    reply.role = QStringLiteral("assistant");
    reply.messageType = QStringLiteral("assistant_reply");
    reply.content = answer;
    reply.reasoningContent = reasoning;
    reply.createdAt = DateTime::now();
    stream.emitEvent({AnswerFinal{AssistantChatResult{sessionId, reply}}, sessionId});
}

// Returns the JSON text that goes to the model as the tool's result. The registry lookup here
// sends only query tools to the executor, so its exception for action tools is not triggered from
// this path.
QCoro::Task<QString> MippoToolOrchestrator::_handleCall(AssistantAnswerStream &stream, LlmToolCall call,
                                                     std::optional<int64_t> sessionId) {
    const std::optional<AppTool> tool = MippoToolRegistry::find(call.name);
    if (!tool) {
        co_return json::dumpString(Json{{"error", json::str(QStringLiteral("工具不存在: ") + call.name)}});
    }
    if (tool->type == AppToolType::query) {
        const QString result = _executor.execute(call).content;
        stream.emitEvent({ToolResultApplied{QStringLiteral("🔍 已执行查询：") + call.name}, sessionId});
        co_return result;
    }

    const auto pending = std::make_shared<PendingDecision>();
    // Registered before the event goes out, because a listener may confirm while the event is
    // being emitted; confirmToolCall would otherwise find no entry and ignore the answer.
    _pending[call.id] = pending;
    stream.emitEvent({ToolCallPendingConfirm{call}, sessionId});
    const ToolDecision decision = co_await *pending;
    _pending.erase(call.id);
    // Counts a failed action as approved, since the user did agree to it; the log line therefore
    // shows true for both.
    const bool approved = decision.kind != ToolDecision::Kind::refused;
    Logger::log(QStringLiteral("[Mippo][Tool][Action] ") + call.name + QStringLiteral(" approved=") +
                (approved ? QStringLiteral("true") : QStringLiteral("false")));
    // Nothing here carries the action out. An approved decision is reported to the model as
    // executed, so it must be given only once the action has been done.
    switch (decision.kind) {
    case ToolDecision::Kind::approved:
        co_return json::dumpString(Json{{"status", "executed"}, {"tool", json::str(call.name)}});
    case ToolDecision::Kind::failed:
        co_return json::dumpString(Json{{"status", "failed"}, {"error", json::str(decision.reason)}});
    case ToolDecision::Kind::refused:
        break;
    }
    co_return json::dumpString(Json{{"status", "cancelled"}, {"reason", "用户已取消此操作"}});
}

} // namespace pagora
