/*
 * Sends a text question to the backend's chat endpoint and turns the response into stream events
 * line by line as it arrives. answer() turns away images and obtains the token, and _stream()
 * makes the request with a handler that parses each line and emits the result. Errors raised
 * during the request are reduced to display text and emitted as one error event, unless the stream
 * was cancelled.
 */
#include "assistant/sources/backend_answer_source.h"

#include "assistant/sources/assistant_answer_stream.h"
#include "core/http.h"
#include "core/text.h"
#include "repositories/access_token_source.h"
#include "repositories/backend_client.h"

#include <QPointer>

namespace pagora {
namespace {

const QString kSignInFirst = QStringLiteral("请先登录账号后再使用小渡云端对话。");

void emitUnavailable(AssistantAnswerStream &stream, const QString &message,
                     std::optional<int64_t> sessionId) {
    stream.emitEvent({AnswerError{message}, sessionId});
}

// What one line of the answer stream carries: an event object, or nothing for blank lines,
// comments and empty data lines. Anything else throws.
std::optional<AssistantStreamEvent> eventOfLine(const QString &raw) {
    // Both "data: {...}" and a bare "{...}" are accepted: the five characters of "data:" are cut
    // off when present and the rest is trimmed again. A line such as "event: x" keeps its prefix
    // and fails to parse.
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
    // Valid JSON such as [1] or 3 gets through the parser, so it has to be rejected here before
    // fromJson reads it.
    if (!object.is_object()) {
        throw JsonTypeError(QStringLiteral("A stream line is not a JSON object"));
    }
    return AssistantStreamEvent::fromJson(object);
}

// The text shown for a failed backend call.
QString errorMessage(const std::exception &error) {
    QString text = errorText(error);
    // Backend exceptions keep their text as it is. For others the first "Exception: " (11
    // characters) is cut out, so "Exception: timed out" is shown as "timed out".
    if (!dynamic_cast<const AssistantBackendException *>(&error)) {
        const qsizetype at = text.indexOf(QLatin1String("Exception: "));
        if (at >= 0) {
            text.remove(at, 11);
        }
    }
    // Trimming serves only the test for blank text; a message with content is returned untrimmed.
    return trimUnicode(text).isEmpty() ? QStringLiteral("网络请求失败，请检查网络后再试。") : text;
}

} // namespace

QCoro::Task<std::optional<QString>> signedInToken(AccessTokenSource &tokens) {
    std::optional<QString> token = co_await tokens.accessToken();
    // An empty token becomes no token, so callers need only one test for being signed out.
    if (token && token->isEmpty()) {
        token.reset();
    }
    co_return token;
}

QCoro::Task<> BackendAnswerSource::answer(AssistantAnswerStream &stream, const AssistantQuestion &question) {
    // Checked before the token is read, so a question with images fails the same way whether or
    // not a user is signed in, and no event is emitted.
    if (!question.imageInputs.empty()) {
        throw UnsupportedOperationException(QStringLiteral("Image question requires a custom model"));
    }
    std::optional<QString> token;
    try {
        token = co_await signedInToken(_tokens);
    } catch (const std::exception &) {
        // An unreachable keyring reads as signed out.
    }
    if (!token) {
        emitUnavailable(stream, kSignInFirst, question.sessionId);
        co_return;
    }
    co_await _stream(stream, *token, question);
}

QCoro::Task<> BackendAnswerSource::_stream(AssistantAnswerStream &stream, QString token,
                                           const AssistantQuestion &question) {
    QString failure;
    try {
        Json body = Json::object();
        body["message"] = json::str(question.text);
        body["session_id"] = json::optionalInt(question.sessionId);
        body["scene"] = "home";
        body["context"] = question.context.toJson();
        // The handler holds a QPointer, which turns null when the stream object is destroyed, so a
        // line arriving after that is parsed but not emitted anywhere.
        QPointer<AssistantAnswerStream> guard(&stream);
        HttpClient::LineHandler onLine = [guard](const QString &line) {
            const std::optional<AssistantStreamEvent> e = eventOfLine(line);
            if (e && guard) {
                guard->emitEvent(*e);
            }
        };
        const std::shared_ptr<HttpAbortHandle> abort = stream.abortHandle();
        const HttpResponse response = co_await _backend.postStreaming(
            QStringLiteral("/assistant/chat/stream"), std::move(body), token, onLine, abort);
        // Tested only once the request has ended. A refusal is thrown into the handler below and
        // so becomes the error event.
        if (response.statusCode < 200 || response.statusCode > 299) {
            throw AssistantBackendException::fromResponse(response);
        }
        // No closing event is added on success; the end of the answer has to come from the
        // backend's own lines.
        co_return;
    } catch (const std::exception &e) {
        failure = errorMessage(e);
    }
    if (!stream.isCancelled()) {
        emitUnavailable(stream, failure, question.sessionId);
    }
}

} // namespace pagora
