/*
 * Sends a feedback draft as JSON to the backend, with the access token when there is one, and
 * parses the answer.
 */
#include "repositories/feedback_repository.h"

namespace pagora {

FeedbackRepository::FeedbackRepository(std::shared_ptr<AccessTokenSource> tokens, QString baseUrl, BackendLimits limits)
    : _tokens(std::move(tokens)), _backend(std::move(baseUrl), limits) {}

QCoro::Task<FeedbackSubmitResult> FeedbackRepository::submitFeedback(FeedbackIssueDraft draft) {
    std::optional<QString> token = co_await _tokens->accessToken();
    // An empty token counts as none, so the report goes out unsigned.
    if (token && token->isEmpty()) {
        token.reset();
    }
    Json body = draft.toJson();
    const Json answer = co_await _backend.postForObject(QStringLiteral("/feedback/issues"), std::move(body), token);
    co_return FeedbackSubmitResult::fromJson(answer);
}

} // namespace pagora
