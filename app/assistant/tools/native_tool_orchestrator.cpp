/*
 * Prepares a question for the inherited tool loop and carries the loop's model calls to the
 * client. runOn folds the question, reading context and images into one user content value and
 * hands it to the base class with the history; callLlm, the override, sends messages and tools
 * with the stored key and profile. The client is held by reference, so it must outlive this
 * object.
 */
#include "assistant/tools/native_tool_orchestrator.h"

#include "core/text.h"
#include "assistant/sources/native_open_ai_compatible_client.h"
#include "utils/progress_utils.h"

namespace pagora {

NativeToolOrchestrator::NativeToolOrchestrator(QString apiKey, NativeOpenAiCompatibleClient &client,
                                               MippoModelProfile profile, DataRepository &repository,
                                               BookTextSource &bookTexts)
    : MippoToolOrchestrator(repository, bookTexts), _apiKey(std::move(apiKey)), _client(client),
      _profile(std::move(profile)) {}

QString NativeToolOrchestrator::buildUserMessage(const AssistantClientContext &context, const QString &message) {
    QString text = QStringLiteral("用户问题：") + message + u'\n';
    // Each section opens with a newline after a line that already ended in one, so a blank line
    // separates the parts. Without a current book this section is left out.
    if (context.currentBook) {
        text += u'\n' + QStringLiteral("当前在读：") + context.currentBook->title + QStringLiteral("（进度 ") +
                formatReadingProgressPercent(context.currentBook->progress, 1) + QStringLiteral("）") + u'\n';
    }
    if (!context.userMemory.learningFocusSummary.isEmpty()) {
        text += u'\n' + QStringLiteral("小渡记忆摘要：") + context.userMemory.learningFocusSummary + u'\n';
    }
    return trimUnicode(text);
}

Json NativeToolOrchestrator::buildUserContent(const AssistantClientContext &context, const QString &message,
                                              const std::vector<AssistantImageInput> &imageInputs) {
    const QString text = buildUserMessage(context, message);
    // Without images the content stays a plain string; with two images it becomes an array of
    // three parts, text first.
    if (imageInputs.empty()) {
        return json::str(text);
    }
    Json parts = Json::array({Json{{"type", "text"}, {"text", json::str(text)}}});
    for (const AssistantImageInput &image : imageInputs) {
        parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", json::str(image.dataUri)}}}});
    }
    return parts;
}

QCoro::Task<> NativeToolOrchestrator::runOn(AssistantAnswerStream &stream, AssistantClientContext context,
                                            Json history, std::optional<int64_t> sessionId, QString message,
                                            std::vector<AssistantImageInput> imageInputs) {
    const Json userContent = buildUserContent(context, message, imageInputs);
    // The qualified name is needed because this class's runOn hides the base overload.
    co_await MippoToolOrchestrator::runOn(stream, std::move(history), sessionId, userContent);
}

QCoro::Task<OrchestratorLlmResponse> NativeToolOrchestrator::callLlm(Json messages, Json tools,
                                                                     std::shared_ptr<HttpAbortHandle> abortHandle) {
    // Key and profile are not moved, since a later turn needs them again.
    const NativeLlmResponse reply =
        co_await _client.chatWithMessages(_apiKey, std::move(messages), _profile, std::move(tools), std::move(abortHandle));
    co_return OrchestratorLlmResponse{reply.content, reply.reasoningContent, reply.toolCalls};
}

} // namespace pagora
