#pragma once

#include "models/assistant_context.h"
#include "models/mippo_model_profile.h"
#include "assistant/tools/mippo_tool_orchestrator.h"

namespace pagora {

class NativeOpenAiCompatibleClient;

// The tool loop bound to the user's model service: one chatWithMessages request per turn.
class NativeToolOrchestrator : public MippoToolOrchestrator {
public:
    NativeToolOrchestrator(QString apiKey, NativeOpenAiCompatibleClient &client, MippoModelProfile profile,
                           DataRepository &repository, BookTextSource &bookTexts);

    // The loop for a question on a running stream, its first user message built from the question
    // and the reading context (and one image part per image).
    QCoro::Task<> runOn(AssistantAnswerStream &stream, AssistantClientContext context, Json history,
                        std::optional<int64_t> sessionId, QString message, std::vector<AssistantImageInput> imageInputs);

    // The question, then the book being read with its progress, then the memory's summary.
    static QString buildUserMessage(const AssistantClientContext &context, const QString &message);
    // That text alone, or a text part followed by the images' parts.
    static Json buildUserContent(const AssistantClientContext &context, const QString &message,
                                 const std::vector<AssistantImageInput> &imageInputs);

protected:
    QCoro::Task<OrchestratorLlmResponse> callLlm(Json messages, Json tools,
                                                 std::shared_ptr<HttpAbortHandle> abortHandle) override;

private:
    QString _apiKey;
    NativeOpenAiCompatibleClient &_client;
    MippoModelProfile _profile;
};

} // namespace pagora
