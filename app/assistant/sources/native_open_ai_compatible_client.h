#pragma once

#include "core/app_exception.h"
#include "core/json.h"
#include "models/assistant_message.h"
#include "models/mippo_model_profile.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

class HttpAbortHandle;
class HttpClient;

// One whole reply of the model service.
struct NativeLlmResponse {
    QString content;
    QString reasoningContent;
    std::optional<QString> model;
    std::optional<QString> id;
    std::optional<int64_t> promptTokens;
    std::optional<int64_t> completionTokens;
    std::optional<int64_t> totalTokens;
    std::optional<QString> finishReason;
    // Always empty for chat().
    std::vector<LlmToolCall> toolCalls;

    bool operator==(const NativeLlmResponse &) const = default;
};

// A tool call of a reply's message: id and name as text (empty when not text), the arguments parsed
// from their JSON text (anything but an object, or text that is not JSON, gives no arguments).
LlmToolCall llmToolCallFromJson(const Json &element);

// A request to the model service failed: its error reply, an unreadable reply, or a refused address.
class NativeLlmException : public AppException {
public:
    explicit NativeLlmException(const QString &message, ModelServiceFailure failure = {})
        : AppException(message), _failure(failure) {}

    const ModelServiceFailure &failure() const { return _failure; }

private:
    ModelServiceFailure _failure;
};

// Why a call to the model service failed, from what it threw: the network's failures, an error
// status, or a reply that could not be read.
ModelServiceFailure modelServiceFailureOf(const std::exception &error);

// How long the client waits besides the profile's whole-request limit.
struct ModelRequestLimits {
    int connectTimeoutMs = 15000;
    // Silence allowed once the request is out; none: the profile's whole limit (a non-streamed reply
    // is silent until it is complete).
    std::optional<int> inactivityTimeoutMs;
};

// Speaks the chat-completions protocol to the user's model service: one POST per call, asking for a
// whole (non-streamed) reply. Holds no state of its own besides the HTTP client and its limits.
//
// The API key goes out only as the bearer header, and never over plain http to another computer: such
// a request fails before connecting. Failures are exceptions whose messages hold neither the key, nor
// a header value, nor the address's query.
class NativeOpenAiCompatibleClient {
public:
    explicit NativeOpenAiCompatibleClient(HttpClient &http, ModelRequestLimits limits = {});

    // With images, the user content is a text part followed by one image part per image. Retried once
    // without the reasoning fields when reasoning was asked for and a 400 reply mentions "reason".
    QCoro::Task<NativeLlmResponse> chat(QString apiKey, MippoModelProfile profile, QString systemPrompt,
                                        QString userPrompt, std::vector<AssistantImageInput> imageInputs = {},
                                        std::shared_ptr<HttpAbortHandle> abortHandle = {});
    // The messages as given; "tools" and "tool_choice" only with tools. Never asks for reasoning and
    // is never retried.
    QCoro::Task<NativeLlmResponse> chatWithMessages(QString apiKey, Json messages, MippoModelProfile profile,
                                                    Json tools = Json::array(),
                                                    std::shared_ptr<HttpAbortHandle> abortHandle = {});
    QCoro::Task<NativeLlmResponse> testConnection(QString apiKey, MippoModelProfile profile);

    static constexpr const char *kPlainHttpRefused = "API key not sent: plain http is only allowed to this computer";

private:
    static QUrl _buildUri(const MippoModelProfile &profile);
    static Json _buildBody(const MippoModelProfile &profile, const QString &systemPrompt, const QString &userPrompt,
                           const std::vector<AssistantImageInput> &imageInputs, bool withReasoning);
    struct Reply {
        int status = 0;
        QString body;
    };
    QCoro::Task<Reply> _post(QString apiKey, MippoModelProfile profile, Json body,
                             std::shared_ptr<HttpAbortHandle> abortHandle);
    static QString _extractErrorMessage(const Reply &reply);
    static NativeLlmResponse _readReply(const Reply &reply, bool withToolCalls);

    HttpClient &_http;
    ModelRequestLimits _limits;
};

} // namespace pagora
