/*
 * Saves chat records through the fixture's store and reads them back to check order, the cap of
 * 200 and the conversion between messages and records. The helpers number records by content and
 * space their creation times to match, so an expected history can be written as a range of
 * numbers. Conversion is checked both through the store and directly on edited records.
 */
#include "repositories/chat_history_store.h"
#include "store_fixture.h"

using namespace pagora;

namespace {

class ChatHistoryTest : public test::StoreTest {
protected:
    // Records created one second apart from a fixed start, numbered by their content.
    static std::vector<ChatMessageRecord> records(int from, int count) {
        std::vector<ChatMessageRecord> list;
        for (int i = from; i < from + count; ++i) {
            AssistantMessage message = AssistantMessage::user(QString::number(i));
            // The cast widens the number before the multiplication, so a large one cannot overflow
            // int.
            message.createdAt = start().addMicroseconds(int64_t(i) * 1000000);
            list.push_back(chatMessageRecordFromMessage(message));
        }
        return list;
    }
    static DateTime start() { return DateTime::local(2024, 5, 1, 9, 0); }

    static QStringList contents(const std::vector<ChatMessageRecord> &list) {
        QStringList texts;
        for (const ChatMessageRecord &record : list) {
            texts << record.content;
        }
        return texts;
    }
    // Both ends are included, unlike records, which takes a start and a count.
    static QStringList range(int from, int to) {
        QStringList texts;
        for (int i = from; i <= to; ++i) {
            texts << QString::number(i);
        }
        return texts;
    }
};

} // namespace

TEST_F(ChatHistoryTest, LoadsTheNewestOldestFirst) {
    std::vector<ChatMessageRecord> saved = records(1, 120);
    store->saveChatMessages(saved);
    // The save writes the assigned ids back into the caller's vector, which is why it is not
    // const.
    EXPECT_GE(saved.front().id, 1);
    // With 120 saved, a limit of 50 selects the newest, 71 to 120, and returns them in ascending
    // order.
    EXPECT_EQ(contents(store->loadChatHistory(50)), range(71, 120));

    std::vector<ChatMessageRecord> none;
    store->saveChatMessages(none);
    store->clearChatHistory();
    EXPECT_TRUE(store->loadChatHistory(50).empty());
}

TEST_F(ChatHistoryTest, KeepsTheLatest200ByCreationTime) {
    std::vector<ChatMessageRecord> first = records(10, 199);
    store->saveChatMessages(first);
    std::vector<ChatMessageRecord> three = records(300, 3);
    store->saveChatMessages(three);
    // The first batch holds 10 to 208, so the second makes 202 records and the two oldest, 10 and
    // 11, are dropped. The limit of 1000 is above the cap, so the missing records are due to
    // saving, not loading.
    EXPECT_EQ(contents(store->loadChatHistory(1000)), range(12, 208) + range(300, 302));

    // A new record older than everything stored is the one dropped.
    std::vector<ChatMessageRecord> old = records(1, 1);
    // This is the 201st record, and being inserted last does not protect it because age goes by
    // creation time.
    store->saveChatMessages(old);
    const auto kept = store->loadChatHistory(1000);
    EXPECT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front().content, "12");
}

TEST_F(ChatHistoryTest, ConvertsMessagesWithSessionAndMetadata) {
    AssistantMessage question = AssistantMessage::user("q");
    AssistantMessage reply;
    reply.content = "a";
    reply.reasoningContent = "r";
    reply.sources = {{"book", "T", "s"}};
    reply.llmMetadata = LlmCallMetadata{std::nullopt,           QStringLiteral("m"),      10, 20, 30,
                                        QStringLiteral("stop"), QStringLiteral("backend")};
    std::vector<ChatMessageRecord> saved = {chatMessageRecordFromMessage(question),
                                            chatMessageRecordFromMessage(reply, 42)};
    store->saveChatMessages(saved);
    const auto loaded = store->loadChatHistory(50);
    // Stops the test on a wrong count, since the lines below index both records.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_FALSE(loaded[0].backendSessionId.has_value());
    EXPECT_EQ(loaded[1].backendSessionId, 42);

    const AssistantMessage back = chatMessageRecordToMessage(loaded[1]);
    EXPECT_EQ(back.content, "a");
    EXPECT_EQ(back.reasoningContent, "r");
    EXPECT_EQ(back.createdAt, reply.createdAt);
    // The book source does not survive the round trip, although the metadata does.
    EXPECT_TRUE(back.sources.empty());
    EXPECT_EQ(back.llmMetadata, reply.llmMetadata);
    EXPECT_FALSE(chatMessageRecordToMessage(loaded[0]).llmMetadata.has_value());

    // Metadata comes back only when a request id, model name, prompt tokens or source was stored.
    ChatMessageRecord finishOnly = saved[0];
    // A finish reason and total tokens alone do not bring metadata back.
    finishOnly.finishReason = "stop";
    finishOnly.totalTokens = 3;
    EXPECT_FALSE(chatMessageRecordToMessage(finishOnly).llmMetadata.has_value());
    ChatMessageRecord modelOnly = saved[0];
    modelOnly.modelName = "m";
    ASSERT_TRUE(chatMessageRecordToMessage(modelOnly).llmMetadata.has_value());
    // No source was stored in this record, so the conversion fills in "local".
    EXPECT_EQ(chatMessageRecordToMessage(modelOnly).llmMetadata->source, "local");
}
