#pragma once

#include "core/backend_config.h"
#include "models/assistant_event.h"
#include "services/access_token_source.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace pagora {

class HttpClient;

// The assistant's backend repository. Only the app-event call is here so far.
class AssistantRepository {
public:
    // Without arguments: nobody signed in and the build's backend address.
    explicit AssistantRepository(
        std::shared_ptr<AccessTokenSource> tokens = std::make_shared<NoAccessTokenSource>(),
        QString baseUrl = backendBaseUrl());
    ~AssistantRepository();
    AssistantRepository(const AssistantRepository &) = delete;
    AssistantRepository &operator=(const AssistantRepository &) = delete;

    // Posts the event to "/assistant/events" when a user is signed in. The answer is ignored and
    // every failure swallowed; nothing is sent without a token or a backend address.
    QCoro::Task<> logEvent(AssistantEvent event);

    // The JSON body of logEvent.
    static Json eventBody(const AssistantEvent &event);

private:
    std::shared_ptr<AccessTokenSource> _tokens;
    QString _baseUrl;
    std::unique_ptr<HttpClient> _http;
};

} // namespace pagora
