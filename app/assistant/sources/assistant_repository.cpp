/*
 * Routes each question to one answer source and builds the Home content, with a local fallback for
 * both. answer() first asks whether a model service is configured, then hands the stream to that
 * service or to the backend source, which emits its own events. A failed model call does not move
 * on to the backend: its error is kept, and a text question gets a locally built reply on the same
 * stream. Home content and app events go straight through the backend client, with the token read
 * anew for each call.
 */
#include "assistant/sources/assistant_repository.h"

#include "assistant/sources/assistant_answer_stream.h"
#include "assistant/sources/assistant_local_responder.h"
#include "assistant/sources/native_llm_repository.h"
#include "assistant/sources/native_open_ai_compatible_client.h"
#include "services/feedback_log_service.h"
#include "utils/logger.h"

namespace pagora {
namespace {

// The local answer in place of the model service's, carrying why the service gave none: "start",
// one "delta" per code point of the reply, "final".
void streamLocalAnswer(AssistantAnswerStream &stream, const AssistantQuestion &question,
                       const ModelServiceFailure &modelFailure) {
    // Taken from the question, so that each event below carries the same session id, or none if
    // the question had none.
    const std::optional<int64_t> sessionId = question.sessionId;
    AssistantChatResult result = AssistantLocalResponder::chat(question.context, sessionId, question.text);
    result.reply.modelFailure = modelFailure;
    stream.emitEvent({AnswerStarted{}, sessionId});
    const QString &content = result.reply.content;
    // QString holds UTF-16, so a character outside the basic plane takes two units and must not be
    // split between deltas. For "A😀" the size is 3: i = 0 sends one unit, i = 1 sends two, and i =
    // 3 ends the loop. A lone surrogate goes out as one unit, so the loop always advances. An
    // empty reply sends no delta at all.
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

// The backend source keeps references to the token source and to _backend, so both must be
// declared before it in the class: members are built in that order and destroyed in reverse.
// tokens must not be null, since it is dereferenced here. The model repository is a plain pointer
// that is not owned and must outlive this object.
AssistantRepository::AssistantRepository(std::shared_ptr<AccessTokenSource> tokens, QString baseUrl,
                                         NativeLlmRepository *nativeLlmRepository, BackendLimits limits)
    : _tokens(std::move(tokens)), _nativeLlm(nativeLlmRepository), _backend(std::move(baseUrl), limits),
      _backendAnswers(*_tokens, _backend) {}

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

QCoro::Task<bool> AssistantRepository::_shouldUseCustomModel() {
    if (!_nativeLlm) {
        co_return false;
    }
    const bool configured = co_await _nativeLlm->isConfigured();
    co_return configured;
}

// The try block also covers the model check and the token lookup, so an exception from either
// leads to the local content just as a failed request does.
QCoro::Task<AssistantHomePayload> AssistantRepository::fetchHomePayload(AssistantClientContext context) {
    try {
        const bool useModel = co_await _shouldUseCustomModel();
        if (!useModel) {
            const std::optional<QString> token = co_await signedInToken(*_tokens);
            if (token) {
                Json body = Json::object();
                body["context"] = context.toJson();
                const std::optional<QString> bearer = token;
                const HttpResponse response =
                    co_await _backend.post(QStringLiteral("/assistant/home-context"), std::move(body), bearer);
                // A refusal arrives as an ordinary response. Throwing turns it into the same
                // failure as a broken connection, and the handler below then lets the local
                // content take over.
                if (response.statusCode < 200 || response.statusCode > 299) {
                    throw AssistantBackendException::fromResponse(response);
                }
                // A successful reply without a body is read as an empty object, because empty text
                // is not valid JSON and would not parse.
                const Json answer = response.body.isEmpty() ? Json::object() : json::parse(response.body);
                AssistantHomePayload payload = AssistantHomePayload::fromJson(json::expectObject(answer, "answer"));
                co_return payload;
            }
        }
    } catch (const std::exception &) {
        // The Home tab always has something to show.
    }
    // Reached in three cases: a model service is configured, nobody is signed in, or something
    // above threw.
    AssistantHomePayload local = AssistantLocalResponder::buildHomePayload(context);
    co_return local;
}

QCoro::Task<> AssistantRepository::answer(AssistantAnswerStream &stream, const AssistantQuestion &question) {
    // Awaited into a local, not in the if's condition: built so, GCC 12 later resumed this frame through
    // a handle it never wrote.
    const bool useModel = co_await _shouldUseCustomModel();
    if (useModel) {
        co_await _answerWithModel(stream, question);
        co_return;
    }
    co_await _backendAnswers.answer(stream, question);
}

QCoro::Task<> AssistantRepository::_answerWithModel(AssistantAnswerStream &stream, const AssistantQuestion &question) {
    // Doubles as the failure flag. The optional itself is tested, not its text, so an exception
    // with an empty message still counts as a failure.
    std::optional<QString> failure;
    // Why the model service gave no answer, for the local answer that stands in for it.
    ModelServiceFailure why;
    try {
        co_await _nativeLlm->answer(stream, question);
    } catch (const std::exception &e) {
        failure = errorText(e);
        why = modelServiceFailureOf(e);
    }
    // After a success the model source has already emitted its answer. After a cancellation the
    // error is dropped, and no local answer is started.
    if (!failure || stream.isCancelled()) {
        co_return;
    }
    // The local responder receives only text and context, so it cannot answer about images. The
    // caller gets an AppException with the same message, whatever type was caught.
    if (!question.imageInputs.empty()) {
        throw AppException(*failure);
    }
    Logger::log(QStringLiteral("[Assistant] Model answer failed, answering locally: ") +
                FeedbackLogService::sanitizeLogText(*failure));
    streamLocalAnswer(stream, question, why);
}

QCoro::Task<> AssistantRepository::logEvent(AssistantEvent event) {
    // The token lookup is covered as well as the post, and the catch-all also stops exceptions
    // that do not derive from std::exception.
    try {
        const std::optional<QString> token = co_await signedInToken(*_tokens);
        // Without a token or a configured backend the event is dropped, not queued for later.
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
    // Both pointers can be null: the first without a model service, the second when no
    // orchestrator is active. The decision is then discarded.
    if (_nativeLlm && _nativeLlm->activeOrchestrator()) {
        _nativeLlm->activeOrchestrator()->confirmToolCall(id, std::move(decision));
    }
}

} // namespace pagora
