/*
 * Sends chat requests as JSON over HTTP and turns the replies into NativeLlmResponse values. chat
 * builds its body from two prompts, chatWithMessages from ready messages and tools; both then go
 * through _post, which sets headers and limits and sends, and _readReply, which checks the status
 * and picks the fields out. _post masks secrets in a failed reply before _extractErrorMessage
 * turns it into an error text, so error bodies must not bypass it. Exceptions from any step can be
 * sorted into a reason by modelServiceFailureOf.
 */
#include "assistant/sources/native_open_ai_compatible_client.h"

#include "core/http.h"
#include "core/http_failure.h"
#include "core/json_format_error.h"
#include "core/text.h"
#include "utils/logger.h"

#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <limits>

namespace pagora {
namespace {

// The charset parameter of a Content-Type value; UTF-8 when there is none or it is unknown.
QString decodeBody(const QByteArray &body, const QByteArray &contentType) {
    QByteArray charset;
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray trimmed = part.trimmed();
        // The test uses a lowercased copy but the value is cut from the original; 8 is the length
        // of "charset=". A parameter charset="GBK" gives GBK once the quotes are off.
        if (trimmed.toLower().startsWith("charset=")) {
            charset = trimmed.mid(8).trimmed();
            // The size check keeps a single quote character from counting as both the opening and
            // the closing one.
            if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2) {
                charset = charset.mid(1, charset.size() - 2);
            }
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) {
            return decoder.decode(body);
        }
    }
    return QString::fromUtf8(body);
}

// The texts of a request that must never be shown: the key and the values of credential headers
// (also without a leading scheme word such as "Bearer"), when at least four characters long.
QStringList secretsOf(const QString &apiKey, const MippoModelProfile &profile) {
    // The key is sent as given, but a service may echo it without its outer blanks, so both forms
    // are masked.
    QStringList secrets{apiKey, trimUnicode(apiKey)};
    for (const auto &[name, value] : profile.customHeaders) {
        if (isSecretHeaderName(name)) {
            // section takes everything after the first space: "Bearer abcd1234" also adds
            // "abcd1234". A value without a space adds an empty text, which the length filter
            // below removes.
            secrets << value << value.section(u' ', 1).trimmed();
        }
    }
    // Texts of one to three characters guard nothing and would garble every word that holds them.
    secrets.removeIf([](const QString &secret) { return secret.size() < 4; });
    // Longest first, so a key that holds another secret is replaced whole.
    std::sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return secrets;
}

// Content may be one string or an array of parts, whose texts are joined without a separator:
// "Hel" and "lo" give "Hello". Parts without a text string, such as images, are skipped. A null or
// missing content gives an empty text, not an error.
QString extractContent(const Json &message) {
    if (!message.is_object()) {
        return {};
    }
    const auto content = message.find("content");
    if (content == message.end()) {
        return {};
    }
    if (content->is_string()) {
        return json::toQString(*content);
    }
    QString text;
    if (content->is_array()) {
        for (const Json &part : *content) {
            if (part.is_object()) {
                const auto partText = part.find("text");
                if (partText != part.end() && partText->is_string()) {
                    text += json::toQString(*partText);
                }
            }
        }
    }
    return text;
}

QString extractReasoning(const Json &message) {
    if (!message.is_object()) {
        return {};
    }
    auto value = message.find("reasoning_content");
    // Only a missing or null field falls back to the second name; an empty string in the first one
    // is taken as the answer.
    if (value == message.end() || value->is_null()) {
        value = message.find("reasoning");
    }
    if (value == message.end()) {
        return {};
    }
    if (value->is_string()) {
        return json::toQString(*value);
    }
    if (value->is_object()) {
        const auto content = value->find("content");
        if (content != value->end() && content->is_string()) {
            return json::toQString(*content);
        }
    }
    return {};
}

std::vector<LlmToolCall> extractToolCalls(const Json &message) {
    std::vector<LlmToolCall> calls;
    if (!message.is_object()) {
        return calls;
    }
    const auto list = message.find("tool_calls");
    if (list == message.end() || !list->is_array()) {
        return calls;
    }
    for (const Json &element : *list) {
        if (!element.is_object()) {
            continue;
        }
        LlmToolCall call = llmToolCallFromJson(element);
        // Both are needed later: the name picks the tool, and the id ties the tool's result to its
        // call.
        if (!call.id.isEmpty() && !call.name.isEmpty()) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

} // namespace

// Reads leniently: a missing field or one of the wrong type leaves that member of the call as it
// was constructed. The empty object below stands in for a missing function, so the lookups need no
// further checks.
LlmToolCall llmToolCallFromJson(const Json &element) {
    LlmToolCall call;
    Json function = Json::object();
    if (element.is_object()) {
        const auto found = element.find("function");
        if (found != element.end() && found->is_object()) {
            function = *found;
        }
        const auto id = element.find("id");
        if (id != element.end() && id->is_string()) {
            call.id = json::toQString(*id);
        }
    }
    const auto name = function.find("name");
    if (name != function.end() && name->is_string()) {
        call.name = json::toQString(*name);
    }
    const auto arguments = function.find("arguments");
    // Arguments arrive as JSON text inside a string, such as "{\"page\": 3}", and are parsed a
    // second time here. A result that is not an object is ignored. Broken text is only logged, and
    // the call keeps its id and name.
    if (arguments != function.end() && arguments->is_string() && !arguments->get<std::string>().empty()) {
        try {
            const Json parsed = json::parse(QByteArray::fromStdString(arguments->get<std::string>()));
            if (parsed.is_object()) {
                call.arguments = parsed;
            }
        } catch (const std::exception &e) {
            Logger::log(QStringLiteral("[LlmToolCall] Failed to parse arguments JSON: ") + errorText(e));
        }
    }
    return call;
}

NativeOpenAiCompatibleClient::NativeOpenAiCompatibleClient(HttpClient &http, ModelRequestLimits limits)
    : _http(http), _limits(limits) {}

QUrl NativeOpenAiCompatibleClient::_buildUri(const MippoModelProfile &profile) {
    QUrl url(trimUnicode(profile.baseUrl));
    QString basePath = url.path();
    // Avoids a double slash at the join: base path "/v1/" with path "chat" gives "/v1/chat", and a
    // blank path gives "/v1/chat/completions". Only the path is replaced, so a query in the base
    // URL stays.
    if (basePath.endsWith(u'/')) {
        basePath.chop(1);
    }
    QString path = trimUnicode(profile.path);
    if (path.isEmpty()) {
        path = QStringLiteral("/chat/completions");
    }
    if (!path.startsWith(u'/')) {
        path.prepend(u'/');
    }
    url.setPath(basePath + path);
    return url;
}

Json NativeOpenAiCompatibleClient::_buildBody(const MippoModelProfile &profile, const QString &systemPrompt,
                                              const QString &userPrompt,
                                              const std::vector<AssistantImageInput> &imageInputs,
                                              bool withReasoning) {
    // Without images the content is a plain string. With images it becomes an array that starts
    // with the prompt's text part, followed by one image_url part for each image in the given
    // order.
    Json userContent;
    if (imageInputs.empty()) {
        userContent = json::str(userPrompt);
    } else {
        userContent = Json::array({Json{{"type", "text"}, {"text", json::str(userPrompt)}}});
        for (const AssistantImageInput &image : imageInputs) {
            userContent.push_back(
                Json{{"type", "image_url"}, {"image_url", Json{{"url", json::str(image.dataUri)}}}});
        }
    }
    // Streaming is off because _post waits for the whole body and _readReply parses it as a single
    // JSON document.
    Json body{
        {"model", json::str(trimUnicode(profile.model))},
        {"messages", Json::array({Json{{"role", "system"}, {"content", json::str(systemPrompt)}},
                                  Json{{"role", "user"}, {"content", userContent}}})},
        {"stream", false},
        {"temperature", profile.temperature},
        {"top_p", profile.topP},
        {"presence_penalty", profile.presencePenalty},
        {"frequency_penalty", profile.frequencyPenalty},
    };
    // The effort goes out both as a flat field and as a nested object. Both are left out together
    // when chat repeats the request without reasoning.
    if (withReasoning) {
        body["reasoning_effort"] = json::str(profile.reasoningEffort);
        body["reasoning"] = Json{{"effort", json::str(profile.reasoningEffort)}};
    }
    return body;
}

// Sends one request and returns the reply whatever its status, since chat must see a 400 to decide
// on its second attempt. Judging the status is left to _readReply.
QCoro::Task<NativeOpenAiCompatibleClient::Reply>
NativeOpenAiCompatibleClient::_post(QString apiKey, MippoModelProfile profile, Json body,
                                    std::shared_ptr<HttpAbortHandle> abortHandle) {
    HttpRequest request;
    request.method = "POST";
    request.url = _buildUri(profile);

    HttpHeaders headers{{"Content-Type", "application/json; charset=utf-8"},
                        {"Authorization", "Bearer " + apiKey.toUtf8()}};
    bool carriesSecret = !trimUnicode(apiKey).isEmpty();
    for (const auto &[name, value] : profile.customHeaders) {
        // A credential header counts even when the API key is blank, so the plain http check below
        // covers either way of sending a secret.
        carriesSecret = carriesSecret || (isSecretHeaderName(name) && !value.isEmpty());
        const QByteArray headerName = name.toUtf8();
        // Header names ignore case, so a profile header "authorization" replaces the Bearer entry
        // instead of being sent beside it. When the profile repeats a name, the last value wins.
        const auto same = std::find_if(headers.begin(), headers.end(), [&](const auto &header) {
            return header.first.compare(headerName, Qt::CaseInsensitive) == 0;
        });
        if (same != headers.end()) {
            same->second = value.toUtf8();
        } else {
            headers.append({headerName, value.toUtf8()});
        }
    }
    // Checked before anything is sent. Plain http stays possible for a loopback host, or when the
    // request carries no credential at all.
    if (carriesSecret && request.url.scheme() == QLatin1String("http") && !isLoopbackHost(request.url.host())) {
        throw NativeLlmException(QString::fromLatin1(kPlainHttpRefused), {ModelServiceFailure::Reason::plainHttp});
    }
    request.headers = headers;
    request.body = json::dump(body);

    // Clamped before the result becomes an int: 30 s gives 30000 ms, a negative value gives 0, and
    // the ceiling of 2147483 s gives 2147483000 ms, which still fits.
    const int64_t wholeMs = std::clamp<int64_t>(profile.timeoutSeconds, 0, std::numeric_limits<int>::max() / 1000) * 1000;
    request.timeoutMs = int(wholeMs);
    request.connectTimeoutMs = _limits.connectTimeoutMs;
    // Without a limit of its own, the inactivity timeout equals the profile's timeout but is at
    // least 1 ms, even for a profile timeout of 0.
    request.inactivityTimeoutMs = _limits.inactivityTimeoutMs.value_or(std::max<int>(int(wholeMs), 1));
    request.abortHandle = std::move(abortHandle);

    const HttpResponse response = co_await _http.send(request);
    Reply reply{response.statusCode, decodeBody(response.body, response.header("Content-Type"))};
    // Replies from 200 to 299 stay untouched: they are parsed as answers, where a replacement
    // could change the content.
    if (reply.status < 200 || reply.status > 299) {
        // Some services echo the credential they refused; an error text never shows it.
        for (const QString &secret : secretsOf(apiKey, profile)) {
            reply.body.replace(secret, QStringLiteral("***"));
        }
    }
    co_return reply;
}

ModelServiceFailure modelServiceFailureOf(const std::exception &error) {
    using Reason = ModelServiceFailure::Reason;
    if (const auto *model = dynamic_cast<const NativeLlmException *>(&error)) {
        return model->failure();
    }
    if (dynamic_cast<const HttpTimeoutException *>(&error)) {
        return {Reason::timedOut};
    }
    if (const auto *transport = dynamic_cast<const HttpTransportException *>(&error)) {
        // The switch has no default branch; a kind that matches no case falls through to
        // Reason::other at the end.
        switch (transport->kind()) {
        case HttpFailureKind::refused:
            return {Reason::refused};
        case HttpFailureKind::unreachable:
            return {Reason::unreachable};
        case HttpFailureKind::timedOut:
            return {Reason::timedOut};
        case HttpFailureKind::tls:
            return {Reason::tls};
        case HttpFailureKind::broken:
            return {Reason::broken};
        }
    }
    // JSON errors that _readReply lets through get the same reason as the payloads it rejects
    // itself.
    if (dynamic_cast<const JsonFormatError *>(&error) || dynamic_cast<const JsonTypeError *>(&error)) {
        return {Reason::unreadableReply};
    }
    return {Reason::other};
}

// Tries the most specific text first: error.message, then error as a string, then the raw body,
// then a sentence with the status. {"error":{"message":"bad key"}} gives "bad key", and an empty
// body with status 502 gives "Model request failed (502)". An error object without a usable
// message falls back to the raw body.
QString NativeOpenAiCompatibleClient::_extractErrorMessage(const Reply &reply) {
    try {
        const Json parsed = json::parse(reply.body);
        if (parsed.is_object()) {
            const auto error = parsed.find("error");
            if (error != parsed.end() && error->is_object()) {
                const auto message = error->find("message");
                if (message != error->end() && !message->is_null()) {
                    return json::textForm(*message);
                }
            } else if (error != parsed.end() && error->is_string()) {
                return json::toQString(*error);
            }
        }
    } catch (const std::exception &) {
        // Not JSON: the body itself below.
    }
    if (!reply.body.isEmpty()) {
        return reply.body;
    }
    return QStringLiteral("Model request failed (%1)").arg(reply.status);
}

NativeLlmResponse NativeOpenAiCompatibleClient::_readReply(const Reply &reply, bool withToolCalls) {
    // Tested before parsing, because an error body need not be JSON and its status would otherwise
    // be lost behind a parse error.
    if (reply.status < 200 || reply.status > 299) {
        throw NativeLlmException(_extractErrorMessage(reply),
                                 {ModelServiceFailure::Reason::httpStatus, reply.status});
    }
    const Json payload = json::parse(reply.body);
    if (!payload.is_object()) {
        throw NativeLlmException(QStringLiteral("Invalid response payload"),
                                 {ModelServiceFailure::Reason::unreadableReply});
    }
    const auto choices = payload.find("choices");
    if (choices == payload.end() || !choices->is_array() || choices->empty()) {
        throw NativeLlmException(QStringLiteral("No model choices returned"),
                                 {ModelServiceFailure::Reason::unreadableReply});
    }
    // Only the first choice is read; further ones are ignored.
    const Json &choice = choices->front();
    // Stays null when the choice has no message. The extract functions return empty results for
    // anything but an object, so such a reply gives an empty answer rather than an exception.
    Json message;
    NativeLlmResponse response;
    if (choice.is_object()) {
        const auto found = choice.find("message");
        if (found != choice.end()) {
            message = *found;
        }
        response.finishReason = json::readOptionalString(choice, "finish_reason");
    }
    response.content = extractContent(message);
    response.reasoningContent = extractReasoning(message);
    if (withToolCalls) {
        response.toolCalls = extractToolCalls(message);
    }
    const Json usage = json::readObject(payload, "usage");
    response.model = json::readOptionalString(payload, "model");
    response.id = json::readOptionalString(payload, "id");
    response.promptTokens = json::readTruncatedInt(usage, "prompt_tokens");
    response.completionTokens = json::readTruncatedInt(usage, "completion_tokens");
    response.totalTokens = json::readTruncatedInt(usage, "total_tokens");
    return response;
}

QCoro::Task<NativeLlmResponse> NativeOpenAiCompatibleClient::chat(QString apiKey, MippoModelProfile profile,
                                                                  QString systemPrompt, QString userPrompt,
                                                                  std::vector<AssistantImageInput> imageInputs,
                                                                  std::shared_ptr<HttpAbortHandle> abortHandle) {
    const bool reasoning = profile.enableReasoning;
    // Bodies are named before the wait: GCC 12 can destroy a temporary inside co_await twice.
    const Json body = _buildBody(profile, systemPrompt, userPrompt, imageInputs, reasoning);
    // The abort handle is copied, not moved, because a second attempt below must be abortable
    // through the same handle.
    Reply reply = co_await _post(apiKey, profile, body, abortHandle);
    // The error text decides: a 400 saying "Unknown parameter: reasoning_effort" contains "reason"
    // and leads to the second attempt, while a 400 about the model name goes straight to
    // _readReply. There is no third attempt, so the second reply stands whatever its status.
    if (reasoning && reply.status == 400 &&
        _extractErrorMessage(reply).toLower().contains(QLatin1String("reason"))) {
        // The service does not take the reasoning fields: ask once more without them.
        const Json plainBody = _buildBody(profile, systemPrompt, userPrompt, imageInputs, false);
        reply = co_await _post(apiKey, profile, plainBody, abortHandle);
    }
    co_return _readReply(reply, false);
}

QCoro::Task<NativeLlmResponse> NativeOpenAiCompatibleClient::chatWithMessages(
    QString apiKey, Json messages, MippoModelProfile profile, Json tools,
    std::shared_ptr<HttpAbortHandle> abortHandle) {
    // No reasoning fields are added here, even when the profile enables reasoning, so the retry
    // that chat has is not needed.
    Json body{
        {"model", json::str(trimUnicode(profile.model))},
        {"messages", messages},
        {"stream", false},
        {"temperature", profile.temperature},
        {"top_p", profile.topP},
        {"presence_penalty", profile.presencePenalty},
        {"frequency_penalty", profile.frequencyPenalty},
    };
    // tool_choice goes out only together with tools, as it has no meaning without a list to choose
    // from.
    if (!tools.empty()) {
        body["tools"] = tools;
        body["tool_choice"] = "auto";
    }
    const Reply reply = co_await _post(apiKey, profile, std::move(body), std::move(abortHandle));
    co_return _readReply(reply, true);
}

// Passes when chat returns without throwing; the answer's text is not compared with "OK". Going
// through chat means the profile's reasoning setting is tried too, including the second attempt
// without it.
QCoro::Task<NativeLlmResponse> NativeOpenAiCompatibleClient::testConnection(QString apiKey,
                                                                            MippoModelProfile profile) {
    co_return co_await chat(apiKey, profile, QStringLiteral("You are a connection test responder."),
                            QStringLiteral("Reply with exactly: OK"));
}

} // namespace pagora
