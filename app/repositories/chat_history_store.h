#pragma once

#include "models/assistant_message.h"
#include "models/chat_message_record.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace pagora {

class LibraryDatabase;

// A new record (no id yet) holding the message's text, type, role, time and model metadata, and the
// backend session id of its turn. Sources, actions and operations are not kept.
ChatMessageRecord chatMessageRecordFromMessage(const AssistantMessage &message,
                                               std::optional<int64_t> sessionId = std::nullopt);
// The message back, with empty lists. It has metadata only when a request id, model name, prompt
// token count or source was stored.
AssistantMessage chatMessageRecordToMessage(const ChatMessageRecord &record);

// The assistant's conversation in the library database: the newest 200 messages are kept.
class ChatHistoryStore {
public:
    static constexpr int64_t kKeptMessages = 200;

    explicit ChatHistoryStore(LibraryDatabase &db) : _db(db) {}

    // Stores new records (each gets its id) and drops the oldest beyond 200, in one transaction.
    void saveChatMessages(std::vector<ChatMessageRecord> &records);
    // The newest `limit` records, oldest first.
    std::vector<ChatMessageRecord> loadChatHistory(int64_t limit);
    void clearChatHistory();

private:
    LibraryDatabase &_db;
};

} // namespace pagora
