#pragma once

#include "assistant/sources/assistant_answer_source.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace pagora {

class AccessTokenSource;
class BackendClient;

// The signed-in user's token; none when nobody is signed in or the token is blank.
QCoro::Task<std::optional<QString>> signedInToken(AccessTokenSource &tokens);

// Answers through the backend's chat stream for the signed-in user. Never fails for a text question:
// signed out, refused or broken, the answer ends with one error event. A question with images fails
// (the backend reads text only).
class BackendAnswerSource : public AssistantAnswerSource {
public:
    // Both outlive the source.
    BackendAnswerSource(AccessTokenSource &tokens, BackendClient &backend)
        : _tokens(tokens), _backend(backend) {}

    QCoro::Task<> answer(AssistantAnswerStream &stream, const AssistantQuestion &question) override;

private:
    QCoro::Task<> _stream(AssistantAnswerStream &stream, QString token, const AssistantQuestion &question);

    AccessTokenSource &_tokens;
    BackendClient &_backend;
};

} // namespace pagora
