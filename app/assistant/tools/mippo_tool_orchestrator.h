#pragma once

#include "core/json.h"
#include "models/assistant_message.h"
#include "assistant/sources/assistant_answer_stream.h"
#include "assistant/tools/mippo_tool_executor.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

class BookTextSource;
class DataRepository;
class HttpAbortHandle;

// What the loop needs of one model turn.
struct OrchestratorLlmResponse {
    QString content;
    QString reasoningContent;
    std::vector<LlmToolCall> toolCalls;
};

// The user's answer to an action tool call: approved (and carried out), refused, or approved but the
// action could not be carried out.
struct ToolDecision {
    enum class Kind { approved, refused, failed };
    Kind kind = Kind::refused;
    // Why the action failed; empty otherwise.
    QString reason;

    static ToolDecision approved() { return {Kind::approved, {}}; }
    static ToolDecision refused() { return {Kind::refused, {}}; }
    static ToolDecision failed(const QString &reason) { return {Kind::failed, reason}; }
};

// The tool loop of one question: up to three model turns; query tools run at once through the
// executor, action tools wait for the user's decision (confirmToolCall). Every result goes back to the
// model; the loop ends with the first reply that calls no tool, or after the third turn.
//
// Lives for one question, as a shared pointer: the running loop keeps it alive.
class MippoToolOrchestrator : public std::enable_shared_from_this<MippoToolOrchestrator> {
public:
    static constexpr int maxRounds = 3;

    MippoToolOrchestrator(DataRepository &repository, BookTextSource &bookTexts);
    virtual ~MippoToolOrchestrator();

    // The loop as a stream that starts when started. userMessage: the first user message's content
    // (text, or a list of content parts).
    std::shared_ptr<AssistantAnswerStream> runRaw(Json history, std::optional<int64_t> sessionId, Json userMessage);
    // The loop, emitting on a stream that is already running. Cancelling the stream refuses the
    // decision it waits for and ends the loop without a further request or event.
    QCoro::Task<> runOn(AssistantAnswerStream &stream, Json history, std::optional<int64_t> sessionId,
                        Json userMessage);

    // Resolves the decision the loop waits for under that tool-call id, once; any other id does nothing.
    void confirmToolCall(const QString &id, ToolDecision decision);

    // The system message of every conversation.
    static QString systemMessage();

protected:
    // One model turn.
    virtual QCoro::Task<OrchestratorLlmResponse> callLlm(Json messages, Json tools,
                                                         std::shared_ptr<HttpAbortHandle> abortHandle) = 0;

private:
    class PendingDecision;
    QCoro::Task<QString> _handleCall(AssistantAnswerStream &stream, LlmToolCall call, std::optional<int64_t> sessionId);

    MippoToolExecutor _executor;
    std::map<QString, std::shared_ptr<PendingDecision>> _pending;
};

} // namespace pagora
