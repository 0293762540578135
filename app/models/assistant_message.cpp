/*
 * Converts chat messages, their parts and the backend's stream events between JSON and C++ values,
 * and turns failed backend responses into exceptions with a readable text. A message reads its
 * sources, actions and operations through one list helper, while its own text fields go through
 * the json readers, which throw on a wrong kind. A stream event chooses its payload by the "type"
 * text, and a final event reads a whole chat result from the same object. An error response goes
 * from finding the charset, through decoding, to a search for a message in the body.
 */
#include "models/assistant_message.h"

#include "core/http.h"

#include <QStringDecoder>
#include <cmath>
#include <limits>

namespace pagora {

std::optional<QString> _apiDateTime(const std::optional<DateTime> &time) {
    if (!time) {
        return std::nullopt;
    }
    // The conversion keeps the instant and changes only how it is expressed.
    // AssistantMessage::toJson does not use this helper and writes its time unconverted.
    return time->toUtc().toIso8601String();
}

std::optional<DateTime> _parseDateTime(const Json &value) {
    // A wrong kind gives none here instead of throwing as the json readers do, so a bad time never
    // rejects a whole message or event; the callers then put the current time in its place.
    if (!value.is_string()) {
        return std::nullopt;
    }
    const QString text = json::toQString(value);
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return DateTime::tryParse(text);
}


namespace {

// Object items of a list under the key, read with the item's reader; other items are skipped.
template <class T> std::vector<T> readObjectItems(const Json &object, const char *key) {
    std::vector<T> items;
    // Kept items stay in their order: [{}, 3, {}] gives two items. Only non-objects are skipped;
    // an object with a field of the wrong kind still throws from T::fromJson, which fails the
    // reading of the whole message.
    for (const Json &item : json::readArray(object, key)) {
        if (item.is_object()) {
            items.push_back(T::fromJson(item));
        }
    }
    return items;
}

template <class T> Json toJsonArray(const std::vector<T> &items) {
    // Starting from an explicit array makes an empty vector come out as [] and not as null.
    Json array = Json::array();
    for (const T &item : items) {
        array.push_back(item.toJson());
    }
    return array;
}

} // namespace

Json AssistantSource::toJson() const {
    Json object = Json::object();
    object["type"] = json::str(type);
    object["title"] = json::str(title);
    object["snippet"] = json::str(snippet);
    return object;
}

AssistantSource AssistantSource::fromJson(const Json &object) {
    AssistantSource source;
    source.type = json::readString(object, "type");
    source.title = json::readString(object, "title");
    source.snippet = json::readString(object, "snippet");
    return source;
}

Json AssistantAction::toJson() const {
    Json object = Json::object();
    object["type"] = json::str(type);
    object["label"] = json::str(label);
    object["target"] = json::optionalText(target);
    object["payload"] = payload;
    return object;
}

AssistantAction AssistantAction::fromJson(const Json &object) {
    AssistantAction action;
    action.type = json::readString(object, "type");
    action.label = json::readString(object, "label");
    action.target = json::readOptionalString(object, "target");
    action.payload = json::readObject(object, "payload");
    return action;
}

Json AssistantProposedOperation::toJson() const {
    Json object = Json::object();
    object["type"] = json::str(type);
    object["label"] = json::str(label);
    object["preview_text"] = json::str(previewText);
    object["risk_level"] = json::str(riskLevel);
    object["requires_confirmation"] = requiresConfirmation;
    object["confirmation_message"] = json::str(confirmationMessage);
    object["payload"] = payload;
    return object;
}

AssistantProposedOperation AssistantProposedOperation::fromJson(const Json &object) {
    AssistantProposedOperation operation;
    operation.type = json::readString(object, "type");
    operation.label = json::readString(object, "label");
    operation.previewText = json::readString(object, "preview_text");
    // Only an absent or null level becomes "cautious"; another text is kept as it is, without a
    // check against the known levels.
    operation.riskLevel = json::readString(object, "risk_level", QStringLiteral("cautious"));
    operation.requiresConfirmation = json::readBool(object, "requires_confirmation");
    operation.confirmationMessage = json::readString(object, "confirmation_message");
    operation.payload = json::readObject(object, "payload");
    return operation;
}

Json LlmCallMetadata::toJson() const {
    Json object = Json::object();
    object["requestId"] = json::optionalText(requestId);
    object["modelName"] = json::optionalText(modelName);
    object["promptTokens"] = json::optionalInt(promptTokens);
    object["completionTokens"] = json::optionalInt(completionTokens);
    object["totalTokens"] = json::optionalInt(totalTokens);
    object["finishReason"] = json::optionalText(finishReason);
    object["source"] = json::str(source);
    return object;
}

LlmCallMetadata LlmCallMetadata::fromJson(const Json &object) {
    LlmCallMetadata metadata;
    metadata.requestId = json::readOptionalString(object, "requestId");
    metadata.modelName = json::readOptionalString(object, "modelName");
    // The three counts are read independently. The total is not computed from the other two, so it
    // can be none while they are known.
    metadata.promptTokens = json::readTruncatedInt(object, "promptTokens");
    metadata.completionTokens = json::readTruncatedInt(object, "completionTokens");
    metadata.totalTokens = json::readTruncatedInt(object, "totalTokens");
    metadata.finishReason = json::readOptionalString(object, "finishReason");
    metadata.source = json::readString(object, "source", QStringLiteral("local"));
    return metadata;
}

AssistantMessage AssistantMessage::user(const QString &content) {
    AssistantMessage message;
    // The member defaults describe an assistant reply, so both the role and the type have to be
    // replaced here. The creation time comes from its default.
    message.role = QStringLiteral("user");
    message.messageType = QStringLiteral("user");
    message.content = content;
    return message;
}

AssistantMessage AssistantMessage::copyWith(const QString &newContent,
                                            const std::optional<QString> &newMessageType,
                                            const std::optional<QString> &newReasoningContent,
                                            const std::optional<LlmCallMetadata> &newLlmMetadata) const {
    // Starting from a full copy carries over the role, creation time, sources, actions, operations
    // and model failure. The content is replaced even by an empty text. For the rest, none means
    // "keep", so an empty text can clear the reasoning but existing metadata cannot be removed
    // through this method.
    AssistantMessage copy = *this;
    copy.content = newContent;
    if (newMessageType) {
        copy.messageType = *newMessageType;
    }
    if (newReasoningContent) {
        copy.reasoningContent = *newReasoningContent;
    }
    if (newLlmMetadata) {
        copy.llmMetadata = newLlmMetadata;
    }
    return copy;
}

// A message that carried call metadata or a model failure does not compare equal to itself after
// being written and read back, because neither is part of this form.
Json AssistantMessage::toJson() const {
    Json object = Json::object();
    object["role"] = json::str(role);
    object["content"] = json::str(content);
    object["message_type"] = json::str(messageType);
    object["reasoning_content"] = json::str(reasoningContent);
    object["sources"] = toJsonArray(sources);
    object["suggested_actions"] = toJsonArray(suggestedActions);
    object["proposed_operations"] = toJsonArray(proposedOperations);
    object["created_at"] = json::str(createdAt.toIso8601String());
    return object;
}

AssistantMessage AssistantMessage::fromJson(const Json &object) {
    AssistantMessage message;
    // The fallbacks here and for the message type equal the member defaults, so an object without
    // these keys reads as an ordinary assistant reply.
    message.role = json::readString(object, "role", QStringLiteral("assistant"));
    message.content = json::readString(object, "content");
    message.messageType = json::readString(object, "message_type", QStringLiteral("assistant_reply"));
    message.reasoningContent = json::readString(object, "reasoning_content");
    message.sources = readObjectItems<AssistantSource>(object, "sources");
    message.suggestedActions = readObjectItems<AssistantAction>(object, "suggested_actions");
    message.proposedOperations = readObjectItems<AssistantProposedOperation>(object, "proposed_operations");
    const auto created = object.find("created_at");
    message.createdAt =
        (created != object.end() ? _parseDateTime(*created) : std::nullopt).value_or(DateTime::now());
    // This key is in camel case, unlike its neighbours. A value that is not an object is ignored,
    // but a wrong kind inside the object still throws.
    if (const auto metadata = object.find("llmMetadata"); metadata != object.end() && metadata->is_object()) {
        message.llmMetadata = LlmCallMetadata::fromJson(*metadata);
    }
    return message;
}

AssistantChatResult AssistantChatResult::fromJson(const Json &object) {
    AssistantChatResult result;
    result.sessionId = json::readTruncatedInt(object, "session_id");
    result.reply = AssistantMessage::fromJson(json::readObject(object, "reply"));
    json::readArray(object, "quick_prompts"); // checked, not kept
    return result;
}

// The payload is set in two stages, because "message" is read for every event but used by only
// two. For {"type": "error", "message": "busy"} the first chain gives OtherStreamEvent with
// "error", and the second replaces it with AnswerError holding "busy". A delta whose message is a
// number throws, even though its text was readable.
AssistantStreamEvent AssistantStreamEvent::fromJson(const Json &object) {
    AssistantStreamEvent event;
    const QString type = json::readString(object, "type");
    event.sessionId = json::readTruncatedInt(object, "session_id");
    if (type == QLatin1String("delta")) {
        event.payload = AnswerDelta{json::readString(object, "delta")};
    } else if (type == QLatin1String("reasoning_delta")) {
        // The backend sends reasoning text under "delta" too.
        event.payload = AnswerReasoningDelta{json::readString(object, "delta")};
    } else if (type == QLatin1String("final")) {
        // The result is read from the event object itself, not from a nested one, so the session
        // id ends up both in the event and in its result.
        event.payload = AnswerFinal{AssistantChatResult::fromJson(object)};
    } else {
        // Tool calls and applied texts are never taken from the backend.
        event.payload = OtherStreamEvent{type};
    }
    // Every event's message is checked, whether it is kept or not.
    const std::optional<QString> message = json::readOptionalString(object, "message");
    // These three types passed through the last branch above as OtherStreamEvent; a type matched
    // by neither chain stays that way.
    if (type == QLatin1String("start")) {
        event.payload = AnswerStarted{};
    } else if (type == QLatin1String("error")) {
        event.payload = AnswerError{message};
    } else if (type == QLatin1String("tool_loop_stopped")) {
        event.payload = ToolLoopStopped{message};
    }
    return event;
}

// The name does not prove the payload's kind: a "tool_result_applied" event from the backend is
// held as OtherStreamEvent and still returns that name. Use as() to test the kind.
QString AssistantStreamEvent::type() const {
    struct Name {
        QString operator()(const AnswerStarted &) const { return QStringLiteral("start"); }
        QString operator()(const AnswerDelta &) const { return QStringLiteral("delta"); }
        QString operator()(const AnswerReasoningDelta &) const { return QStringLiteral("reasoning_delta"); }
        QString operator()(const AnswerFinal &) const { return QStringLiteral("final"); }
        QString operator()(const AnswerError &) const { return QStringLiteral("error"); }
        QString operator()(const ToolResultApplied &) const { return QStringLiteral("tool_result_applied"); }
        QString operator()(const ToolCallPendingConfirm &) const { return QStringLiteral("tool_call_pending_confirm"); }
        QString operator()(const ToolLoopStopped &) const { return QStringLiteral("tool_loop_stopped"); }
        QString operator()(const OtherStreamEvent &other) const { return other.type; }
    };
    // std::visit needs an overload for every alternative, so a new payload kind without one in
    // Name does not compile.
    return std::visit(Name{}, payload);
}

Json AssistantImageInput::toJson() const {
    Json object = Json::object();
    object["data_uri"] = json::str(dataUri);
    object["mime_type"] = json::str(mimeType);
    object["asset_href"] = json::str(assetHref);
    object["alt_text"] = json::str(altText);
    return object;
}

namespace {

// The charset parameter of a Content-Type value, lower-cased; empty when there is none.
QByteArray charsetOf(const QByteArray &contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    // Part 0 is the media type, so parameters start at 1. For text/html; Charset="UTF-8" the part
    // at 1 matches whatever its case, loses its quotes and gives utf-8.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq > 0 && part.left(eq).trimmed().toLower() == "charset") {
            QByteArray value = part.mid(eq + 1).trimmed();
            // The size check keeps a lone quote character from counting as both the opening and
            // the closing one.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2);
            }
            return value.toLower();
        }
    }
    return {};
}

bool isJsonMediaType(const QByteArray &contentType) {
    // Splitting gives at least one part even for an empty value, so first() is valid. Parameters
    // are cut off before the comparison, and the suffix test also accepts types such as
    // application/problem+json.
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "application/json" || type.endsWith("+json");
}

} // namespace

AssistantBackendException AssistantBackendException::fromResponse(const HttpResponse &response) {
    const QByteArray contentType = response.header("Content-Type");
    QByteArray charset = charsetOf(contentType);
    // JSON is UTF-8 by definition; other bodies without a declared charset are Latin-1.
    if (charset.isEmpty()) {
        charset = isJsonMediaType(contentType) ? QByteArray("utf-8") : QByteArray("iso-8859-1");
    }
    QStringDecoder decoder(charset.constData());
    // A charset name that Qt does not know gives an invalid decoder. Latin-1 maps each byte to a
    // character, so the body still yields some text for the message.
    if (!decoder.isValid()) {
        decoder = QStringDecoder(QStringDecoder::Latin1);
    }
    const QString body = decoder.decode(response.body);
    return fromStatus(response.statusCode, body);
}

// Picks the most specific text available. With status 502, a plain "Bad gateway" is used as it is,
// [] gives the general text with 502 in it, and {"detail": null, "message": "busy"} gives "busy".
AssistantBackendException AssistantBackendException::fromStatus(int statusCode, const QString &body) {
    const QString fallback = QStringLiteral("请求失败 (") + QString::number(statusCode) + QLatin1Char(')');
    Json decoded;
    try {
        decoded = json::parse(body.toUtf8());
    } catch (const AppException &) {
        // A body that is not JSON, such as plain text or HTML, is itself the message.
        return AssistantBackendException(body.isEmpty() ? fallback : body);
    }
    if (!decoded.is_object()) {
        return AssistantBackendException(fallback);
    }
    // The order is the priority: the first key with a non-null value decides, and later ones are
    // not looked at.
    for (const char *key : {"detail", "message", "error"}) {
        const auto it = decoded.find(key);
        if (it == decoded.end() || it->is_null()) {
            continue;
        }
        // A structured value, such as a list of validation errors under "detail", has no single
        // text to show, so the whole raw body is used.
        if (!it->is_string()) {
            return AssistantBackendException(body.isEmpty() ? fallback : body);
        }
        return AssistantBackendException(json::toQString(*it));
    }
    return AssistantBackendException(fallback);
}

} // namespace pagora
