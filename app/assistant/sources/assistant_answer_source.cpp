#include "assistant/sources/assistant_answer_source.h"

#include "assistant/sources/assistant_answer_stream.h"

namespace pagora {

std::shared_ptr<AssistantAnswerStream>
AssistantAnswerSource::streamMessage(AssistantClientContext context, Json history,
                                     std::vector<AssistantImageInput> imageInputs, QString question,
                                     std::optional<int64_t> sessionId) {
    // The stream's body keeps the question for as long as the answer runs.
    auto asked = std::make_shared<const AssistantQuestion>(AssistantQuestion{
        std::move(context), std::move(history), std::move(imageInputs), std::move(question), sessionId});
    return AssistantAnswerStream::create(
        [this, asked](AssistantAnswerStream &stream) { return answer(stream, *asked); });
}

} // namespace pagora
