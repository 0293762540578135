/*
 * Answers questions and writes short texts with the default profile of the store. A request first
 * gets the profile with its header secrets from _loadActiveProfile and the key from _loadApiKey,
 * then goes to the client or to a new NativeToolOrchestrator; testProfile takes both from its
 * caller instead. generateText turns a failed request into no text, while answer and testProfile
 * let the error through. The calls share _activeOrchestrator, which answer sets and _release
 * clears.
 */
#include "assistant/sources/native_llm_repository.h"

#include "assistant/sources/assistant_answer_stream.h"
#include "core/http.h"
#include "core/text.h"
#include "utils/logger.h"

#include <QElapsedTimer>

namespace pagora {
namespace {

const QString kMemorySystemPrompt = QStringLiteral(
    "你是书帆里的学习助手小渡。请根据用户的阅读和笔记情况，用 1-2 句自然中文描述用户当前的学习重点和状态。"
    "要具体（提到书名、话题、已完成的进度），不要泛泛而谈。直接输出描述文本，不要解释，不要加标题。");

} // namespace

// _client keeps a reference to *_http, so _http must stay declared before it in the class: members
// are built in declaration order.
NativeLlmRepository::NativeLlmRepository(MippoModelStore &modelStore, DataRepository &repository,
                                         BookTextSource &bookTexts, ModelRequestLimits limits)
    : _modelStore(modelStore), _repository(repository), _bookTexts(bookTexts), _http(std::make_unique<HttpClient>()),
      _client(*_http, limits) {}

// Defined here because the header only forward declares HttpClient, and unique_ptr needs the
// complete type to delete it.
NativeLlmRepository::~NativeLlmRepository() = default;

QCoro::Task<bool> NativeLlmRepository::isConfigured() {
    const MippoModelConfigState state = _modelStore.load();
    const std::optional<MippoModelProfile> profile = state.defaultProfile();
    if (!state.customModelEnabled || !profile || !profile->enabled) {
        co_return false;
    }
    std::optional<QString> key;
    try {
        key = co_await _modelStore.readApiKey(*profile);
    } catch (const std::exception &e) {
        // Without the keyring no request could carry the key.
        Logger::log(QStringLiteral("[Mippo][Model][Warning] Keyring unreachable, custom model unavailable: ") +
                    errorText(e));
        co_return false;
    }
    co_return key && !trimUnicode(*key).isEmpty();
}

QCoro::Task<MippoModelProfile> NativeLlmRepository::_loadActiveProfile() {
    const MippoModelConfigState state = _modelStore.load();
    const std::optional<MippoModelProfile> profile = state.defaultProfile();
    if (!state.customModelEnabled || !profile || !profile->enabled) {
        throw AppException(QStringLiteral("Custom model is not configured"));
    }
    co_return co_await _modelStore.withHeaderSecrets(*profile);
}

QCoro::Task<QString> NativeLlmRepository::_loadApiKey(MippoModelProfile profile) {
    const std::optional<QString> key = co_await _modelStore.readApiKey(profile);
    const QString trimmed = key ? trimUnicode(*key) : QString();
    if (trimmed.isEmpty()) {
        throw AppException(QStringLiteral("API key is missing"));
    }
    co_return trimmed;
}

QCoro::Task<> NativeLlmRepository::answer(AssistantAnswerStream &stream, const AssistantQuestion &question) {
    const MippoModelProfile profile = co_await _loadActiveProfile();
    const QString apiKey = co_await _loadApiKey(profile);
    // The stream may have been cancelled during the two waits above, before onCancel was
    // registered.
    if (stream.isCancelled()) {
        co_return;
    }
    // This local reference keeps the orchestrator alive until runOn returns, even when a cancel
    // resets the member meanwhile.
    const auto orchestrator = std::make_shared<NativeToolOrchestrator>(apiKey, _client, profile, _repository, _bookTexts);
    _activeOrchestrator = orchestrator;
    // The raw pointer is only compared, never followed. Capturing the shared_ptr would keep the
    // orchestrator alive as long as the callback.
    stream.onCancel([this, raw = orchestrator.get()] { _release(raw); });
    try {
        co_await orchestrator->runOn(stream, question.context, question.history, question.sessionId, question.text,
                                     question.imageInputs);
    } catch (...) {
        // After a cancel this second release does nothing, as the member no longer matches.
        _release(orchestrator.get());
        throw;
    }
    _release(orchestrator.get());
}

void NativeLlmRepository::_release(const NativeToolOrchestrator *orchestrator) {
    // A newer question may have replaced it already.
    if (_activeOrchestrator.get() == orchestrator) {
        _activeOrchestrator.reset();
    }
}

QCoro::Task<std::optional<QString>> NativeLlmRepository::generateText(QString prompt) {
    const bool configured = co_await isConfigured();
    if (!configured) {
        co_return std::nullopt;
    }
    try {
        // The configuration is read again here. If it was switched off since the check, the
        // exception ends below as no text.
        const MippoModelProfile profile = co_await _loadActiveProfile();
        const QString apiKey = co_await _loadApiKey(profile);
        const NativeLlmResponse reply = co_await _client.chat(apiKey, profile, kMemorySystemPrompt, prompt);
        const QString text = trimUnicode(reply.content);
        if (text.isEmpty()) {
            co_return std::nullopt;
        }
        co_return text;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<NativeLlmConnectionResult> NativeLlmRepository::testProfile(MippoModelProfile profile, QString apiKey) {
    const MippoModelProfile sent = co_await _modelStore.withHeaderSecrets(profile);
    // Started after the secret lookup, so that only the request is measured.
    QElapsedTimer timer;
    timer.start();
    co_await _client.testConnection(apiKey, sent);
    // The division drops the fraction: 1,999,999 ns gives 1 ms.
    co_return NativeLlmConnectionResult{timer.nsecsElapsed() / 1000000};
}

} // namespace pagora
