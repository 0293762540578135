#pragma once

#include "models/assistant_message.h"

#include <QString>

namespace pagora::test {

// One event of an answer: a delta's text, a final reply with that content (session 7), or for an
// error or a stopped tool loop the message.
inline AssistantStreamEvent streamEvent(const char *type, const QString &text = {}) {
    const QLatin1String name(type);
    if (name == QLatin1String("delta")) {
        return {AnswerDelta{text}, std::nullopt};
    }
    if (name == QLatin1String("final")) {
        AssistantMessage reply;
        reply.content = text;
        return {AnswerFinal{AssistantChatResult{7, reply}}, std::nullopt};
    }
    const std::optional<QString> message = text.isNull() ? std::nullopt : std::optional(text);
    if (name == QLatin1String("error")) {
        return {AnswerError{message}, std::nullopt};
    }
    if (name == QLatin1String("tool_loop_stopped")) {
        return {ToolLoopStopped{message}, std::nullopt};
    }
    if (name == QLatin1String("start")) {
        return {AnswerStarted{}, std::nullopt};
    }
    return {OtherStreamEvent{name}, std::nullopt};
}

} // namespace pagora::test
