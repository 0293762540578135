#pragma once

#include "core/app_exception.h"
#include "core/date_time.h"
#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace pagora {

struct HttpResponse;

// A time for the backend: none for none, else the instant in UTC ("...Z").
std::optional<QString> _apiDateTime(const std::optional<DateTime> &time);
// A non-empty text parsed as ISO 8601 (none when it does not parse); none for any other value.
std::optional<DateTime> _parseDateTime(const Json &value);

// Readers shared by the assistant's records. Like those of core/json.h: an absent key or null gives
// the fallback, a value of another kind throws JsonTypeError.

// A tool call requested by the user's model service.
struct LlmToolCall {
    QString id;
    QString name;
    // Arguments by name (a JSON object).
    Json arguments = Json::object();

    bool operator==(const LlmToolCall &) const = default;
};

// A source cited by a reply: "book", "note" or "memory".
struct AssistantSource {
    QString type;
    QString title;
    QString snippet;

    Json toJson() const;
    static AssistantSource fromJson(const Json &object);
    bool operator==(const AssistantSource &) const = default;
};

// A suggested action chip under a reply ("open_book", "review_notes", "prefill_prompt").
struct AssistantAction {
    QString type;
    QString label;
    std::optional<QString> target;
    Json payload = Json::object();

    Json toJson() const;
    static AssistantAction fromJson(const Json &object);
    bool operator==(const AssistantAction &) const = default;
};

// An in-app operation proposed by a reply.
struct AssistantProposedOperation {
    QString type;
    QString label;
    QString previewText;
    // "safe", "cautious" or "dangerous".
    QString riskLevel = QStringLiteral("cautious");
    bool requiresConfirmation = false;
    QString confirmationMessage;
    Json payload = Json::object();

    Json toJson() const;
    static AssistantProposedOperation fromJson(const Json &object);
    bool operator==(const AssistantProposedOperation &) const = default;
};

// What one model call reported. Its JSON keys are the field names.
struct LlmCallMetadata {
    std::optional<QString> requestId;
    std::optional<QString> modelName;
    std::optional<int64_t> promptTokens;
    std::optional<int64_t> completionTokens;
    std::optional<int64_t> totalTokens;
    std::optional<QString> finishReason;
    // "native", "backend" or "local".
    QString source = QStringLiteral("local");

    Json toJson() const;
    static LlmCallMetadata fromJson(const Json &object);
    bool operator==(const LlmCallMetadata &) const = default;
};

// Why the user's model service gave no answer to a question that a local answer then took.
struct ModelServiceFailure {
    // plainHttp: the key was not sent to another computer over plain http.
    enum class Reason { timedOut, refused, unreachable, tls, broken, httpStatus, unreadableReply, plainHttp, other };
    Reason reason = Reason::other;
    // The reply's status, for httpStatus.
    int status = 0;

    bool operator==(const ModelServiceFailure &) const = default;
};

// One chat message.
struct AssistantMessage {
    // "user" or "assistant".
    QString role = QStringLiteral("assistant");
    QString content;
    QString messageType = QStringLiteral("assistant_reply");
    QString reasoningContent;
    std::vector<AssistantSource> sources;
    std::vector<AssistantAction> suggestedActions;
    std::vector<AssistantProposedOperation> proposedOperations;
    DateTime createdAt = DateTime::now();
    // Read from JSON but never written.
    std::optional<LlmCallMetadata> llmMetadata;
    // On a local answer given because the model service failed; neither written nor read.
    std::optional<ModelServiceFailure> modelFailure;

    // A question of the user, created now.
    static AssistantMessage user(const QString &content);

    // A copy with the new content and each other value that is given.
    AssistantMessage copyWith(const QString &content,
                              const std::optional<QString> &messageType = std::nullopt,
                              const std::optional<QString> &reasoningContent = std::nullopt,
                              const std::optional<LlmCallMetadata> &llmMetadata = std::nullopt) const;

    Json toJson() const;
    static AssistantMessage fromJson(const Json &object);
    bool operator==(const AssistantMessage &) const = default;
};

// The outcome of one chat turn.
struct AssistantChatResult {
    std::optional<int64_t> sessionId;
    AssistantMessage reply;

    static AssistantChatResult fromJson(const Json &object);
    bool operator==(const AssistantChatResult &) const = default;
};

// The events of a streamed answer, as the conversation reads them.
struct AnswerStarted {
    bool operator==(const AnswerStarted &) const = default;
};
// A piece of the reply's text.
struct AnswerDelta {
    QString text;
    bool operator==(const AnswerDelta &) const = default;
};
// A piece of the model's reasoning.
struct AnswerReasoningDelta {
    QString text;
    bool operator==(const AnswerReasoningDelta &) const = default;
};
// The whole reply; it replaces what the deltas wrote.
struct AnswerFinal {
    AssistantChatResult result;
    bool operator==(const AnswerFinal &) const = default;
};
// The answer could not be given; the reply says why (a general text when there is no message).
struct AnswerError {
    std::optional<QString> message;
    bool operator==(const AnswerError &) const = default;
};
// A query tool ran; its text stands in the reply until the model answers.
struct ToolResultApplied {
    QString text;
    bool operator==(const ToolResultApplied &) const = default;
};
// An action tool call waits for the user's decision.
struct ToolCallPendingConfirm {
    LlmToolCall call;
    bool operator==(const ToolCallPendingConfirm &) const = default;
};
// The tool loop ended at its round limit; the message explains an empty reply.
struct ToolLoopStopped {
    std::optional<QString> message;
    bool operator==(const ToolLoopStopped &) const = default;
};
// A kind of event this app does not act on (only its session counts).
struct OtherStreamEvent {
    QString type;
    bool operator==(const OtherStreamEvent &) const = default;
};

// One event of a streamed answer with the backend session it belongs to, when known.
struct AssistantStreamEvent {
    using Payload = std::variant<AnswerStarted, AnswerDelta, AnswerReasoningDelta, AnswerFinal, AnswerError,
                                 ToolResultApplied, ToolCallPendingConfirm, ToolLoopStopped, OtherStreamEvent>;

    Payload payload;
    std::optional<int64_t> sessionId;

    // The event's name on the wire: "start", "delta", "reasoning_delta", "final", "error",
    // "tool_result_applied", "tool_call_pending_confirm", "tool_loop_stopped", or the other type.
    QString type() const;
    // The payload when it is of that kind, else null.
    template <class T> const T *as() const { return std::get_if<T>(&payload); }

    // One event of the backend's stream. Only start, delta, reasoning_delta, final, error and
    // tool_loop_stopped are read as such (tool calls and applied texts never come from it); every
    // event's "message" must be a text when present.
    static AssistantStreamEvent fromJson(const Json &object);
    bool operator==(const AssistantStreamEvent &) const = default;
};

// An image attached to a question.
struct AssistantImageInput {
    QString dataUri;
    QString mimeType;
    // The image's path inside the EPUB.
    QString assetHref;
    QString altText;

    Json toJson() const;
    bool operator==(const AssistantImageInput &) const = default;
};

// The backend assistant answered with a status outside 200..299.
class AssistantBackendException : public AppException {
public:
    using AppException::AppException;

    // The body is decoded with the charset the response declares.
    static AssistantBackendException fromResponse(const HttpResponse &response);
    static AssistantBackendException fromStatus(int statusCode, const QString &body);
};

} // namespace pagora
