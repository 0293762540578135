/*
 * Converts assistant messages to flat database records and back, and keeps a bounded history of
 * those records. Saving inserts a batch and trims the oldest surplus in one write transaction,
 * while loading returns the latest records in chronological order.
 */
#include "repositories/chat_history_store.h"

#include "repositories/library_database.h"

#include <algorithm>

namespace pagora {

ChatMessageRecord chatMessageRecordFromMessage(const AssistantMessage &message,
                                               std::optional<int64_t> sessionId) {
    ChatMessageRecord record;
    record.createdAt = message.createdAt;
    record.role = message.role;
    record.content = message.content;
    record.messageType = message.messageType;
    record.reasoningContent = message.reasoningContent;
    if (const auto &metadata = message.llmMetadata) {
        record.llmRequestId = metadata->requestId;
        record.modelName = metadata->modelName;
        record.promptTokens = metadata->promptTokens;
        record.completionTokens = metadata->completionTokens;
        record.totalTokens = metadata->totalTokens;
        record.finishReason = metadata->finishReason;
        record.llmSource = metadata->source;
    }
    record.backendSessionId = sessionId;
    return record;
}

AssistantMessage chatMessageRecordToMessage(const ChatMessageRecord &record) {
    AssistantMessage message;
    message.role = record.role;
    message.content = record.content;
    message.messageType = record.messageType;
    message.reasoningContent = record.reasoningContent;
    message.createdAt = record.createdAt;
    // The record has no flag for metadata, so its presence is inferred from these fields. A record
    // made from a message without metadata leaves them unset and comes back without it.
    if (record.llmRequestId || record.modelName || record.promptTokens || record.llmSource) {
        LlmCallMetadata metadata;
        metadata.requestId = record.llmRequestId;
        metadata.modelName = record.modelName;
        metadata.promptTokens = record.promptTokens;
        metadata.completionTokens = record.completionTokens;
        metadata.totalTokens = record.totalTokens;
        metadata.finishReason = record.finishReason;
        metadata.source = record.llmSource.value_or(QStringLiteral("local"));
        message.llmMetadata = metadata;
    }
    return message;
}

void ChatHistoryStore::saveChatMessages(std::vector<ChatMessageRecord> &records) {
    if (records.empty()) {
        return;
    }
    // Work on a copy so that the caller's records keep their old ids if the transaction throws.
    std::vector<ChatMessageRecord> stored = records;
    _db.writeTransaction([&] {
        for (ChatMessageRecord &record : stored) {
            _db.putChatMessageRecord(record);
        }
        // Counted after the inserts, so the new records are part of the total: with three rows
        // over the limit, the three earliest by creation time go, even if they belong to this
        // batch.
        const int64_t count = _db.countChatMessageRecords();
        if (count > kKeptMessages) {
            std::vector<int64_t> oldest;
            for (const ChatMessageRecord &record :
                 _db.chatMessageRecordsByCreatedAt(false, count - kKeptMessages)) {
                oldest.push_back(record.id);
            }
            _db.deleteChatMessageRecords(oldest);
        }
    });
    // Copy the stored ids back by position, which works because the copy keeps the caller's order.
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].id = stored[i].id;
    }
}

std::vector<ChatMessageRecord> ChatHistoryStore::loadChatHistory(int64_t limit) {
    // Fetch newest first so the limit drops old messages, then reverse: of messages 1 to 5, a
    // limit of 3 fetches 5, 4, 3 and returns 3, 4, 5.
    std::vector<ChatMessageRecord> records = _db.chatMessageRecordsByCreatedAt(true, limit);
    std::reverse(records.begin(), records.end());
    return records;
}

void ChatHistoryStore::clearChatHistory() {
    _db.writeTransaction([&] { _db.clearChatMessageRecords(); });
}

} // namespace pagora
