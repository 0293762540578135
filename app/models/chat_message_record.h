#pragma once

#include "core/date_time.h"
#include "models/record_id.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace pagora {

// The stored form of one message of the assistant's conversation. Filled field by field by the chat
// history; never updated after it is saved.
struct ChatMessageRecord {
    int64_t id = autoAssignId;
    DateTime createdAt;
    // "user" or "assistant".
    QString role;
    QString content;
    QString messageType;
    QString reasoningContent;
    std::optional<QString> llmRequestId;
    std::optional<QString> modelName;
    std::optional<int64_t> promptTokens;
    std::optional<int64_t> completionTokens;
    std::optional<int64_t> totalTokens;
    std::optional<QString> finishReason;
    std::optional<QString> llmSource;
    // Conversation id given by the backend assistant.
    std::optional<int64_t> backendSessionId;

    bool operator==(const ChatMessageRecord &) const = default;
};

} // namespace pagora
