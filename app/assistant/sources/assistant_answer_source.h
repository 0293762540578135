#pragma once

#include "core/json.h"
#include "models/assistant_context.h"
#include "models/assistant_message.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

class AssistantAnswerStream;

// One question as an answer source takes it.
struct AssistantQuestion {
    AssistantClientContext context;
    // The conversation so far, as the model reads it.
    Json history;
    std::vector<AssistantImageInput> imageInputs;
    QString text;
    std::optional<int64_t> sessionId;
};

// Who answers a question: the backend, the user's model service, or the repository that chooses
// between them. A source emits straight onto the stream it is given, so an answer passes through
// one stream whichever source produces it.
class AssistantAnswerSource {
public:
    virtual ~AssistantAnswerSource() = default;

    // Emits the answer's events on the running stream and ends by returning or throwing. Once the
    // stream is cancelled its requests are aborted and nothing more reaches its listeners. The
    // caller keeps the question until the task has ended.
    virtual QCoro::Task<> answer(AssistantAnswerStream &stream, const AssistantQuestion &question) = 0;

    // The answer as a stream of its own: nothing runs until the stream is started. The source
    // outlives its streams.
    virtual std::shared_ptr<AssistantAnswerStream> streamMessage(AssistantClientContext context, Json history,
                                                                 std::vector<AssistantImageInput> imageInputs,
                                                                 QString question,
                                                                 std::optional<int64_t> sessionId);
};

} // namespace pagora
