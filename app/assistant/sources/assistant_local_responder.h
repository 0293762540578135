#pragma once

#include "models/assistant_context.h"
#include "models/assistant_message.h"

#include <QString>
#include <optional>

namespace pagora {

// What the assistant says without a model service or the backend: the Home tab's opening content
// and a reply to one question, from fixed rules over the reading context and the chosen persona.
// Every text is Chinese. Pure apart from the clock that stamps the message.
class AssistantLocalResponder {
public:
    static AssistantHomePayload buildHomePayload(const AssistantClientContext &context);
    static AssistantMessage replyFor(const AssistantClientContext &context, const QString &text, bool isOpening = false);
    static AssistantChatResult chat(const AssistantClientContext &context, std::optional<int64_t> sessionId,
                                    const QString &text);
};

} // namespace pagora
