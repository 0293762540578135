#pragma once

#include "assistant/tools/mippo_tool_orchestrator.h"
#include "core/backend_config.h"
#include "models/assistant_context.h"
#include "models/assistant_event.h"
#include "models/assistant_message.h"
#include "repositories/access_token_source.h"
#include "repositories/backend_client.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

class AssistantAnswerStream;
class NativeLlmRepository;

// Chooses who answers a question (the user's model service, else the backend when signed in, else
// an error event) and where the Home content comes from, and posts app events to the backend.
class AssistantRepository {
public:
    // Without arguments: nobody signed in, the build's backend address and no model service (the
    // app-event log's instance).
    explicit AssistantRepository(std::shared_ptr<AccessTokenSource> tokens = std::make_shared<NoAccessTokenSource>(),
                                 QString baseUrl = backendBaseUrl(), NativeLlmRepository *nativeLlmRepository = nullptr,
                                 BackendLimits limits = {});
    virtual ~AssistantRepository();
    AssistantRepository(const AssistantRepository &) = delete;
    AssistantRepository &operator=(const AssistantRepository &) = delete;

    // The backend's Home content when no model service is configured and a user is signed in; the
    // local responder's otherwise and on any failure. Never fails.
    virtual QCoro::Task<AssistantHomePayload> fetchHomePayload(AssistantClientContext context);

    // The answer; nothing runs until the stream is started. A text-only question whose model call
    // fails continues with the local answer; a question with images then fails. The backend path
    // never fails: its failures end it with one "error" event.
    virtual std::shared_ptr<AssistantAnswerStream> streamMessage(AssistantClientContext context, Json history,
                                                                 std::vector<AssistantImageInput> imageInputs,
                                                                 QString question, std::optional<int64_t> sessionId);

    // The model service the conversation shares with this repository; none without one.
    NativeLlmRepository *nativeLlmRepository() const { return _nativeLlm; }
    // Passes the user's decision on an action tool call to the question being answered on the
    // model path; nothing happens when no question is being answered there.
    virtual void confirmToolCall(const QString &id, ToolDecision decision);
    // Posts the event to "/assistant/events" when a user is signed in. The answer is ignored and
    // every failure swallowed.
    QCoro::Task<> logEvent(AssistantEvent event);

    // The JSON body of logEvent.
    static Json eventBody(const AssistantEvent &event);

    // The text shown for a failed backend call.
    static QString backendErrorMessage(const std::exception &error);

private:
    QCoro::Task<bool> _shouldUseCustomModel();
    QCoro::Task<std::optional<QString>> _token();
    QCoro::Task<> _answer(AssistantAnswerStream &stream, AssistantClientContext context, Json history,
                          std::vector<AssistantImageInput> imageInputs, QString question,
                          std::optional<int64_t> sessionId);
    QCoro::Task<> _streamModel(AssistantAnswerStream &stream, AssistantClientContext context, Json history,
                               std::vector<AssistantImageInput> imageInputs, QString question,
                               std::optional<int64_t> sessionId);
    QCoro::Task<> _streamBackend(AssistantAnswerStream &stream, QString token, AssistantClientContext context,
                                 QString question, std::optional<int64_t> sessionId);

    std::shared_ptr<AccessTokenSource> _tokens;
    NativeLlmRepository *_nativeLlm;
    BackendClient _backend;
};

// One local answer: "start", one "delta" per code point of the reply, "final".
void streamLocalMessage(AssistantAnswerStream &stream, const AssistantClientContext &context, const QString &question,
                        std::optional<int64_t> sessionId);

} // namespace pagora
