/*
 * Posts an app event to the backend as JSON, signed with the current user's token. Each call asks
 * the shared token source afresh, so a sign-in or sign-out counts from the next event on. No
 * outcome reaches the caller: a skipped, refused or failed post looks the same as a delivered one.
 */
#include "repositories/assistant_repository.h"

#include "core/http.h"
#include "models/assistant_message.h"

namespace pagora {

AssistantRepository::AssistantRepository(std::shared_ptr<AccessTokenSource> tokens, QString baseUrl)
    : _tokens(std::move(tokens)), _baseUrl(std::move(baseUrl)), _http(std::make_unique<HttpClient>()) {}

// Defined here because the header only forward-declares HttpClient, and the unique_ptr needs the
// complete type to delete it.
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

QCoro::Task<> AssistantRepository::logEvent(AssistantEvent event) {
    // The token read is inside the try as well, so a failing token source also ends the call
    // quietly.
    try {
        const std::optional<QString> token = co_await _tokens->accessToken();
        if (!token || token->isEmpty() || _baseUrl.isEmpty()) {
            co_return;
        }
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(_baseUrl + QStringLiteral("/assistant/events"));
        request.headers = {{"Content-Type", "application/json"},
                           {"Authorization", "Bearer " + token->toUtf8()}};
        request.body = json::dump(eventBody(event));
        co_await _http->send(std::move(request));
    } catch (...) {
        // The event log never hears of a failed post.
    }
}

} // namespace pagora
