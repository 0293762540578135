#include "assistant/sources/assistant_repository.h"

#include "core/text.h"
#include "assistant/sources/assistant_answer_stream.h"
#include "assistant/sources/assistant_local_responder.h"
#include "services/feedback_log_service.h"
#include "assistant/sources/native_llm_repository.h"
#include "assistant/sources/native_open_ai_compatible_client.h"
#include "utils/logger.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace pagora {
namespace {

const QString kSignInFirst = QStringLiteral("请先登录账号后再使用小渡云端对话。");

void emitUnavailable(AssistantAnswerStream &stream, const QString &message, std::optional<int64_t> sessionId) {
    stream.emitEvent({AnswerError{message}, sessionId});
}

// What one line of the answer stream carries: an event object, or nothing for blank lines,
// comments and empty data lines. Anything else throws.
std::optional<AssistantStreamEvent> eventOfLine(const QString &raw) {
    QString line = trimUnicode(raw);
    if (line.isEmpty() || line.startsWith(u':')) {
        return std::nullopt;
    }
    if (line.startsWith(QLatin1String("data:"))) {
        line = trimUnicode(line.mid(5));
        if (line.isEmpty()) {
            return std::nullopt;
        }
    }
    const Json object = json::parse(line);
    if (!object.is_object()) {
        throw JsonTypeError(QStringLiteral("A stream line is not a JSON object"));
    }
    return AssistantStreamEvent::fromJson(object);
}

// One local answer; one that stands in for a failed model service carries the reason.
void streamLocalAnswer(AssistantAnswerStream &stream, const AssistantClientContext &context,
                       const QString &question, std::optional<int64_t> sessionId,
                       std::optional<ModelServiceFailure> modelFailure) {
    AssistantChatResult result = AssistantLocalResponder::chat(context, sessionId, question);
    result.reply.modelFailure = modelFailure;
    stream.emitEvent({AnswerStarted{}, sessionId});
    const QString &content = result.reply.content;
    for (qsizetype i = 0; i < content.size();) {
        const qsizetype length =
            content.at(i).isHighSurrogate() && i + 1 < content.size() && content.at(i + 1).isLowSurrogate()
                ? 2
                : 1;
        stream.emitEvent({AnswerDelta{content.mid(i, length)}, sessionId});
        i += length;
    }
    stream.emitEvent({AnswerFinal{result}, sessionId});
}

} // namespace

AssistantRepository::AssistantRepository(std::shared_ptr<AccessTokenSource> tokens, QString baseUrl,
                                         NativeLlmRepository *nativeLlmRepository, BackendLimits limits)
    : _tokens(std::move(tokens)), _nativeLlm(nativeLlmRepository), _backend(std::move(baseUrl), limits) {}

AssistantRepository::~AssistantRepository() = default;

Json AssistantRepository::eventBody(const AssistantEvent &event) {
    Json body = Json::object();
    body["event_type"] = json::str(event.eventType);
    body["book_id"] = json::optionalInt(event.bookId);
    body["note_id"] = json::optionalInt(event.noteId);
    body["metadata"] = event.metadata;
    // As created (local time, no offset), unlike the stored form.
    body["created_at"] = json::str(event.createdAt.toIso8601String());
    return body;
}

QString AssistantRepository::backendErrorMessage(const std::exception &error) {
    QString text = errorText(error);
    if (!dynamic_cast<const AssistantBackendException *>(&error)) {
        const qsizetype at = text.indexOf(QLatin1String("Exception: "));
        if (at >= 0) {
            text.remove(at, 11);
        }
    }
    return trimUnicode(text).isEmpty() ? QStringLiteral("网络请求失败，请检查网络后再试。") : text;
}

QCoro::Task<bool> AssistantRepository::_shouldUseCustomModel() {
    if (!_nativeLlm) {
        co_return false;
    }
    const bool configured = co_await _nativeLlm->isConfigured();
    co_return configured;
}

QCoro::Task<std::optional<QString>> AssistantRepository::_token() {
    std::optional<QString> token = co_await _tokens->accessToken();
    if (token && token->isEmpty()) {
        token.reset();
    }
    co_return token;
}

QCoro::Task<AssistantHomePayload> AssistantRepository::fetchHomePayload(AssistantClientContext context) {
    try {
        if (!co_await _shouldUseCustomModel()) {
            const std::optional<QString> token = co_await _token();
            if (token) {
                Json body = Json::object();
                body["context"] = context.toJson();
                const std::optional<QString> bearer = token;
                const HttpResponse response =
                    co_await _backend.post(QStringLiteral("/assistant/home-context"), std::move(body), bearer);
                if (response.statusCode < 200 || response.statusCode > 299) {
                    throw AssistantBackendException::fromResponse(response);
                }
                const Json answer = response.body.isEmpty() ? Json::object() : json::parse(response.body);
                AssistantHomePayload payload = AssistantHomePayload::fromJson(json::expectObject(answer, "answer"));
                co_return payload;
            }
        }
    } catch (const std::exception &) {
        // The Home tab always has something to show.
    }
    AssistantHomePayload local = AssistantLocalResponder::buildHomePayload(context);
    co_return local;
}

std::shared_ptr<AssistantAnswerStream> AssistantRepository::streamMessage(AssistantClientContext context, Json history,
                                                                          std::vector<AssistantImageInput> imageInputs,
                                                                          QString question,
                                                                          std::optional<int64_t> sessionId) {
    // The repository outlives its streams (it is held for the container's life).
    return AssistantAnswerStream::create([this, context, history, imageInputs, question,
                                          sessionId](AssistantAnswerStream &stream) -> QCoro::Task<> {
        return _answer(stream, context, history, imageInputs, question, sessionId);
    });
}

QCoro::Task<> AssistantRepository::_answer(AssistantAnswerStream &stream, AssistantClientContext context, Json history,
                                           std::vector<AssistantImageInput> imageInputs, QString question,
                                           std::optional<int64_t> sessionId) {
    if (co_await _shouldUseCustomModel()) {
        co_await _streamModel(stream, std::move(context), std::move(history), std::move(imageInputs), std::move(question),
                              sessionId);
        co_return;
    }
    if (!imageInputs.empty()) {
        throw UnsupportedOperationException(QStringLiteral("Image question requires a custom model"));
    }
    std::optional<QString> token;
    try {
        token = co_await _token();
    } catch (const std::exception &) {
        // An unreachable keyring reads as signed out.
    }
    if (!token) {
        emitUnavailable(stream, kSignInFirst, sessionId);
        co_return;
    }
    co_await _streamBackend(stream, *token, std::move(context), std::move(question), sessionId);
}

QCoro::Task<> AssistantRepository::_streamModel(AssistantAnswerStream &stream, AssistantClientContext context,
                                                Json history, std::vector<AssistantImageInput> imageInputs,
                                                QString question, std::optional<int64_t> sessionId) {
    const bool hasImages = !imageInputs.empty();
    std::shared_ptr<AssistantAnswerStream> inner =
        _nativeLlm->streamMessage(context, std::move(history), std::move(imageInputs), question, sessionId);
    // Shared with the handlers, which may outlive this frame if the inner stream lingers.
    auto failure = std::make_shared<std::optional<QString>>();
    QPointer<AssistantAnswerStream> outer(&stream);
    QObject::connect(inner.get(), &AssistantAnswerStream::event, &stream,
                     [outer](const AssistantStreamEvent &e) {
                         if (outer) {
                             outer->emitEvent(e);
                         }
                     });
    QObject::connect(inner.get(), &AssistantAnswerStream::failed, inner.get(),
                     [failure](const QString &message) { *failure = message; });
    stream.onCancel([inner] { inner->cancel(); });
    inner->start();
    if (inner->isRunning()) {
        co_await qCoro(inner.get(), &AssistantAnswerStream::ended);
    }
    if (!*failure || stream.isCancelled()) {
        co_return;
    }
    if (hasImages) {
        throw AppException(**failure);
    }
    Logger::log(QStringLiteral("[Assistant] Model answer failed, answering locally: ") +
                FeedbackLogService::sanitizeLogText(**failure));
    // The local answer says why it stands in for the model's.
    ModelServiceFailure why;
    if (inner->failure()) {
        try {
            std::rethrow_exception(inner->failure());
        } catch (const std::exception &e) {
            why = modelServiceFailureOf(e);
        } catch (...) {
        }
    }
    streamLocalAnswer(stream, context, question, sessionId, why);
}

QCoro::Task<> AssistantRepository::_streamBackend(AssistantAnswerStream &stream, QString token,
                                                  AssistantClientContext context, QString question,
                                                  std::optional<int64_t> sessionId) {
    QString failure;
    try {
        Json body = Json::object();
        body["message"] = json::str(question);
        body["session_id"] = json::optionalInt(sessionId);
        body["scene"] = "home";
        body["context"] = context.toJson();
        QPointer<AssistantAnswerStream> guard(&stream);
        HttpClient::LineHandler onLine = [guard](const QString &line) {
            const std::optional<AssistantStreamEvent> e = eventOfLine(line);
            if (e && guard) {
                guard->emitEvent(*e);
            }
        };
        const std::shared_ptr<HttpAbortHandle> abort = stream.abortHandle();
        const HttpResponse response = co_await _backend.postStreaming(QStringLiteral("/assistant/chat/stream"),
                                                                      std::move(body), token, onLine, abort);
        if (response.statusCode < 200 || response.statusCode > 299) {
            throw AssistantBackendException::fromResponse(response);
        }
        co_return;
    } catch (const std::exception &e) {
        failure = backendErrorMessage(e);
    }
    if (!stream.isCancelled()) {
        emitUnavailable(stream, failure, sessionId);
    }
}

void streamLocalMessage(AssistantAnswerStream &stream, const AssistantClientContext &context, const QString &question,
                        std::optional<int64_t> sessionId) {
    streamLocalAnswer(stream, context, question, sessionId, std::nullopt);
}

QCoro::Task<> AssistantRepository::logEvent(AssistantEvent event) {
    try {
        const std::optional<QString> token = co_await _token();
        if (!token || !_backend.isConfigured()) {
            co_return;
        }
        Json body = eventBody(event);
        const std::optional<QString> bearer = token;
        co_await _backend.post(QStringLiteral("/assistant/events"), std::move(body), bearer);
    } catch (...) {
        // The event log never hears of a failed post.
    }
}

void AssistantRepository::confirmToolCall(const QString &id, ToolDecision decision) {
    if (_nativeLlm && _nativeLlm->activeOrchestrator()) {
        _nativeLlm->activeOrchestrator()->confirmToolCall(id, std::move(decision));
    }
}

} // namespace pagora
