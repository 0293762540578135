#pragma once

#include "models/assistant_message.h"

#include <QString>

namespace pagora::test {

// One event of an answer: a delta's text, a final reply with that content (session 7), or for other
// types the message.
inline AssistantStreamEvent streamEvent(const char *type, const QString &text = {}) {
    AssistantStreamEvent e;
    e.type = QString::fromLatin1(type);
    if (e.type == QLatin1String("delta")) {
        e.delta = text;
    } else if (e.type == QLatin1String("final")) {
        AssistantMessage reply;
        reply.content = text;
        e.result = AssistantChatResult{7, reply};
    } else if (!text.isNull()) {
        e.message = text;
    }
    return e;
}

} // namespace pagora::test
