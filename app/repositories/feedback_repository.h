#pragma once

#include "core/backend_config.h"
#include "models/feedback_issue.h"
#include "repositories/access_token_source.h"
#include "repositories/backend_client.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace pagora {

// Posts reports to the backend, signed when a user is signed in, sent either way. Refusals throw
// BackendException with the backend's words.
class FeedbackRepository {
public:
    explicit FeedbackRepository(std::shared_ptr<AccessTokenSource> tokens, QString baseUrl = backendBaseUrl(),
                                BackendLimits limits = {});

    QCoro::Task<FeedbackSubmitResult> submitFeedback(FeedbackIssueDraft draft);

private:
    std::shared_ptr<AccessTokenSource> _tokens;
    BackendClient _backend;
};

} // namespace pagora
