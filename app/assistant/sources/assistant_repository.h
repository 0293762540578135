#pragma once

#include "assistant/sources/assistant_answer_source.h"
#include "assistant/sources/backend_answer_source.h"
#include "assistant/tools/mippo_tool_orchestrator.h"
#include "core/backend_config.h"
#include "models/assistant_context.h"
#include "models/assistant_event.h"
#include "models/assistant_message.h"
#include "repositories/access_token_source.h"
#include "repositories/backend_client.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

class NativeLlmRepository;

// Chooses who answers a question (the user's model service, else the backend when signed in, else
// an error event) and where the Home content comes from, and posts app events to the backend.
class AssistantRepository : public AssistantAnswerSource {
public:
    // Without arguments: nobody signed in, the build's backend address and no model service (the
    // app-event log's instance).
    explicit AssistantRepository(
        std::shared_ptr<AccessTokenSource> tokens = std::make_shared<NoAccessTokenSource>(),
        QString baseUrl = backendBaseUrl(), NativeLlmRepository *nativeLlmRepository = nullptr,
        BackendLimits limits = {});
    virtual ~AssistantRepository();
    AssistantRepository(const AssistantRepository &) = delete;
    AssistantRepository &operator=(const AssistantRepository &) = delete;

    // The backend's Home content when no model service is configured and a user is signed in; the
    // local responder's otherwise and on any failure. Never fails.
    virtual QCoro::Task<AssistantHomePayload> fetchHomePayload(AssistantClientContext context);

    // The chosen source answers on the stream itself. A text-only question whose model call fails
    // continues with the local answer; a question with images then fails. The backend path never
    // fails: its failures end it with one "error" event.
    QCoro::Task<> answer(AssistantAnswerStream &stream, const AssistantQuestion &question) override;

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

private:
    QCoro::Task<bool> _shouldUseCustomModel();
    QCoro::Task<> _answerWithModel(AssistantAnswerStream &stream, const AssistantQuestion &question);

    std::shared_ptr<AccessTokenSource> _tokens;
    NativeLlmRepository *_nativeLlm;
    BackendClient _backend;
    BackendAnswerSource _backendAnswers;
};

} // namespace pagora
