#pragma once

#include "assistant/sources/assistant_answer_source.h"
#include "assistant/sources/mippo_model_store.h"
#include "assistant/sources/native_open_ai_compatible_client.h"
#include "assistant/tools/native_tool_orchestrator.h"
#include "epub_v3/parser/book_text_source.h"
#include "models/assistant_context.h"
#include "models/mippo_model_profile.h"

#include <QCoro/QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>

namespace pagora {

class HttpClient;

struct NativeLlmConnectionResult {
    // How long the test request took, in whole milliseconds.
    int64_t latencyMs = 0;
};

// The assistant's one way to the user's own model service. Reads the configuration and the key
// afresh for every call.
class NativeLlmRepository : public AssistantAnswerSource {
public:
    NativeLlmRepository(MippoModelStore &modelStore, DataRepository &repository,
                        BookTextSource &bookTexts, ModelRequestLimits limits = {});
    ~NativeLlmRepository() override;
    NativeLlmRepository(const NativeLlmRepository &) = delete;
    NativeLlmRepository &operator=(const NativeLlmRepository &) = delete;

    // The switch is on, the default profile exists and is enabled, and its key is not blank. A secure
    // store that cannot be reached counts as no key (with a warning in the log).
    QCoro::Task<bool> isConfigured();

    // The answer through the tool loop. Fails before any event with "Custom model is not configured"
    // or "API key is missing". While it runs, its orchestrator is the active one; it stops being so
    // when the answer ends or the stream is cancelled.
    QCoro::Task<> answer(AssistantAnswerStream &stream, const AssistantQuestion &question) override;

    // A one-off text (the memory summary): none when the service is not configured, fails, or answers
    // nothing.
    QCoro::Task<std::optional<QString>> generateText(QString prompt);

    // A connection test of the profile as given (unsaved edits included; blank credential headers take
    // their stored values). Failures pass on.
    QCoro::Task<NativeLlmConnectionResult> testProfile(MippoModelProfile profile, QString apiKey);

    // The orchestrator of the question being answered; the conversation confirms tool calls with it.
    NativeToolOrchestrator *activeOrchestrator() const { return _activeOrchestrator.get(); }

private:
    QCoro::Task<MippoModelProfile> _loadActiveProfile();
    QCoro::Task<QString> _loadApiKey(MippoModelProfile profile);
    void _release(const NativeToolOrchestrator *orchestrator);

    MippoModelStore &_modelStore;
    DataRepository &_repository;
    BookTextSource &_bookTexts;
    std::unique_ptr<HttpClient> _http;
    NativeOpenAiCompatibleClient _client;
    std::shared_ptr<NativeToolOrchestrator> _activeOrchestrator;
};

} // namespace pagora
