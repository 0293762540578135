/*
 * Drives AssistantNotifier through whole conversation turns without a network. ScriptedRepository
 * answers each question with a Script, whose events play() emits after moving the clock that the
 * notifier reads; the tests then look at the resulting messages, flags and stored history. Tool
 * calls go from the stream through the notifier to a RecordingConfirmer, and the decision returns
 * to the repository, which records it. Further fixtures add a model service for the conversation
 * summary and load the notifier through its provider.
 */
#include "assistant/assistant_notifier.h"
#include "assistant/assistant_test_support.h"
#include "assistant/memory/mippo_memory_facade.h"
#include "assistant/mippo_persona.h"
#include "assistant/sources/assistant_answer_stream.h"
#include "assistant/sources/assistant_repository.h"
#include "assistant/sources/native_llm_repository.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/secure_store.h"
#include "repositories/chat_history_store.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "support/assistant_stream_events.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "providers/assistant_providers.h"

#include <QCoro/QCoroTimer>
#include <chrono>
#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::waitUntil;

// Builds the event by which a stream asks for approval. The call id is derived from the name,
// "call-open_tab" for open_tab, so a test can predict the id in the recorded decision.
AssistantStreamEvent toolCall(const char *name, const Json &arguments) {
    return {ToolCallPendingConfirm{
                LlmToolCall{QStringLiteral("call-") + QString::fromLatin1(name), QString::fromLatin1(name), arguments}},
            std::nullopt};
}

// Answers every call as told and records what it was asked and what it was given to run.
struct RecordingConfirmer : ToolCallConfirmer {
    QCoro::Task<bool> confirmToolCall(LlmToolCall call) override {
        asked << call.name;
        co_return answer;
    }
    // Only stores the operation, so the tests can inspect what was approved without any effect on
    // the app.
    void runApprovedOperation(AssistantProposedOperation operation) override { ran.push_back(operation); }

    bool answer = true;
    QStringList asked;
    std::vector<AssistantProposedOperation> ran;
};

// One scripted answer: events at given clock times; it may pause first (so a turn stays open) and
// may fail at the end.
struct Script {
    // The first value of each pair is the clock in microseconds, so 48000 stands for 48 ms.
    std::vector<std::pair<int64_t, AssistantStreamEvent>> events;
    bool pause = false;
    // When set, thrown as an AppException after the last event has been emitted.
    std::optional<QString> failure{};
};

// Plays one script as the producer of an answer stream. The script is taken by value because the
// coroutine may suspend and outlive the caller's copy. The pointers lead into the repository,
// which must therefore outlive the stream. maxRunning keeps the highest number of scripts ever
// open at once.
QCoro::Task<> play(AssistantAnswerStream &stream, Script script, int64_t *clock, int *running, int *maxRunning) {
    *maxRunning = std::max(*maxRunning, ++*running);
    if (script.pause) {
        // Suspending here hands control back to the test while the turn is still open, so it can
        // ask again or refresh in between.
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    // The clock is moved before the event goes out, so the notifier measures each event at its
    // scripted time.
    for (auto &[at, event] : script.events) {
        *clock = at;
        if (auto *final = std::get_if<AnswerFinal>(&event.payload)) {
            final->result.reply.createdAt = DateTime::now(); // replies are written as they arrive
        }
        stream.emitEvent(event);
    }
    // Counted down before a scripted failure is thrown; otherwise a failed turn would count as
    // running for good and raise maxRunning in later turns.
    --*running;
    if (script.failure) {
        throw AppException(*script.failure);
    }
}

// Replaces the calls that would reach a server: answers come from queued scripts, home payloads
// are made up on the spot, and what the notifier passes in is recorded. All other behaviour is
// inherited.
class ScriptedRepository : public AssistantRepository {
public:
    // The model service is optional; with null the conversation runs without one.
    explicit ScriptedRepository(NativeLlmRepository *llm = nullptr)
        : AssistantRepository(std::make_shared<NoAccessTokenSource>(), backendBaseUrl(), llm) {}

    void confirmToolCall(const QString &id, ToolDecision decision) override {
        // Written as id, kind and reason separated by blanks. An approval without a reason gives
        // "call-open_tab 0 ", with the trailing blank that the expected strings also carry.
        decisions << id + QStringLiteral(" ") + QString::number(int(decision.kind)) + QStringLiteral(" ") + decision.reason;
    }
    std::shared_ptr<AssistantAnswerStream> streamMessage(AssistantClientContext, Json history, std::vector<AssistantImageInput>,
                                                         QString question, std::optional<int64_t>) override {
        histories.push_back(history);
        questions << question;
        // With no script queued, the answer echoes the question: "问" gives "答：问". Otherwise the
        // front script is copied before it is popped, so each script serves exactly one question,
        // in the order queued.
        Script script = scripts.empty() ? Script{{{0, test::streamEvent("final", QStringLiteral("答：") + question)}}} : scripts.front();
        if (!scripts.empty()) {
            scripts.pop_front();
        }
        // The lambda keeps its own copy of the script, because the local one is gone by the time
        // the stream may run.
        return AssistantAnswerStream::create([this, script](AssistantAnswerStream &stream) {
            return play(stream, script, &clock, &running, &maxRunning);
        });
    }
    QCoro::Task<AssistantHomePayload> fetchHomePayload(AssistantClientContext) override {
        AssistantHomePayload payload;
        payload.openingMessage.content = QStringLiteral("开场");
        payload.openingMessage.messageType = QStringLiteral("reading_summary");
        // The prompt is the running number of the fetch, "1" then "2", and payloads doubles as the
        // count of home refreshes.
        payload.quickPrompts = {QString::number(++payloads)};
        co_return payload;
    }

    std::deque<Script> scripts;
    QStringList decisions;
    std::vector<Json> histories;
    QStringList questions;
    // Read by the notifier through the function the fixture passes in; only play() moves it.
    int64_t clock = 0;
    int running = 0, maxRunning = 0, payloads = 0;
};

// Supplies an empty context and counts the requests to clear the memory or rewrite the summary,
// without doing either.
struct EmptyContext : AssistantContextSource {
    QCoro::Task<AssistantClientContext> buildAssistantContext() override { co_return AssistantClientContext{}; }
    void clearUserMemory() override { ++clears; }
    QCoro::Task<> refreshSummaryWithLlm(NativeLlmRepository &) override {
        ++summaries;
        co_return;
    }
    int clears = 0, summaries = 0;
};

// Sets up a notifier that has finished build(), so each test starts with the opening message "开场"
// already in the conversation.
class AssistantNotifierTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store = std::make_unique<LocalDataRepository>();
        persona = std::make_unique<MippoPersonaNotifier>(preferences);
        // The clock function reads repository.clock at each call instead of copying it, which lets
        // a script decide how much time passes between two events.
        notifier = std::make_unique<AssistantNotifier>(repository, contexts, *store, *persona, [this] { return repository.clock; });
        await(notifier->build());
    }
    void TearDown() override {
        // The notifier was given a reference to the store, so it goes first, and the store goes
        // before the base tear-down.
        notifier.reset();
        store.reset();
        TempDirTest::TearDown();
    }
    const AssistantHomeState &value() const { return notifier->state().value; }
    QStringList contents() const {
        QStringList list;
        for (const auto &m : value().messages) {
            list << m.content;
        }
        return list;
    }

    // Members are destroyed in reverse order, so the repository, contexts and preferences declared
    // here outlive the objects built on them.
    ScriptedRepository repository;
    EmptyContext contexts;
    MemoryPreferences preferences;
    std::unique_ptr<LocalDataRepository> store;
    std::unique_ptr<MippoPersonaNotifier> persona;
    std::unique_ptr<AssistantNotifier> notifier;
};

// The text grows at 0, 20, 47 and 48 ms. The first three pieces are held back because less than 48
// ms have passed; the fourth reaches the limit and brings out "abcd" in one go. The final answer
// at 50 ms doesn't wait for another interval.
TEST_F(AssistantNotifierTest, StreamedTextReachesTheStateAtMostEvery48Ms) {
    repository.scripts.push_back({{{0, test::streamEvent("delta", QStringLiteral("a"))},
                                   {20000, test::streamEvent("delta", QStringLiteral("b"))},
                                   {47000, test::streamEvent("delta", QStringLiteral("c"))},
                                   {48000, test::streamEvent("delta", QStringLiteral("d"))},
                                   {50000, test::streamEvent("final", QStringLiteral("完整回答"))}}});
    QStringList seen;
    // The signal also fires for changes that leave the last message alone, so only a text that
    // differs from the previous one is noted. The first entry is the empty reply that stands in
    // until text arrives.
    QObject::connect(notifier.get(), &NotifierSignals::changed, [&] {
        const QString last = value().messages.back().content;
        if (seen.isEmpty() || seen.last() != last) {
            seen << last;
        }
    });
    await(notifier->sendMessage(QStringLiteral("  问题  ")));
    EXPECT_EQ(seen.join(u'|'), QStringLiteral("|abcd|完整回答"));
    // The question was sent with blanks around it and must be shown trimmed.
    EXPECT_EQ(contents().join(u'|'), QStringLiteral("开场|问题|完整回答"));
    EXPECT_FALSE(value().isSending);
    EXPECT_EQ(value().sessionId, 7);
}

// Covers streams that end in unusual ways. The clock stays at 0, so the half sentence is still
// held back by the interval and appears only because the end of the stream flushes it. An error
// without text gets a general one, and an empty final answer must not wipe out the round-limit
// notice.
TEST_F(AssistantNotifierTest, TurnsEndWithTheirReplyStoredWhateverTheStreamSends) {
    const struct {
        const char *name;
        Script script;
        const char *reply;
        const char *type;
    } cases[] = {
        {"no final: the flushed text", {{{0, test::streamEvent("delta", QStringLiteral("半句"))}}}, "半句", "assistant_reply"},
        {"error with a message", {{{0, test::streamEvent("error", QStringLiteral("请先登录"))}}}, "小渡云端对话暂时不可用：请先登录", "assistant_error"},
        {"error without one", {{{0, test::streamEvent("error")}}}, "小渡云端对话暂时不可用：网络请求失败，请稍后再试。", "assistant_error"},
        {"round limit with an empty final",
         {{{0, test::streamEvent("tool_loop_stopped", QStringLiteral("已达到最大工具调用轮次"))}, {0, test::streamEvent("final", QString())}}},
         "已达到最大工具调用轮次", "assistant_reply"},
    };
    // All rows share one conversation, so messages pile up and only the last one is checked.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        repository.scripts.push_back(c.script);
        await(notifier->sendMessage(QStringLiteral("问")));
        EXPECT_EQ(value().messages.back().content, QString::fromUtf8(c.reply));
        EXPECT_EQ(value().messages.back().messageType, QString::fromUtf8(c.type));
        EXPECT_FALSE(value().isSending);
        // The store has to end with the same text as the state, since a later start shows the
        // conversation from there.
        EXPECT_EQ(store->loadChatHistory(1).back().content, QString::fromUtf8(c.reply));
    }
}

// A failure must be visible twice: as an error message in the conversation and as the exception
// that the caller of sendMessage receives. The sending flag has to be cleared as well, or the
// conversation would stay busy.
TEST_F(AssistantNotifierTest, AFailingStreamClearsTheFlagAndReachesTheAsker) {
    repository.scripts.push_back({{}, false, QStringLiteral("Image question requires a custom model")});
    EXPECT_THROW(await(notifier->sendMessage(QStringLiteral("这张图"), {AssistantImageInput{}})), AppException);
    EXPECT_FALSE(value().isSending);
    EXPECT_EQ(value().messages.back().messageType, QStringLiteral("assistant_error"));
    await(notifier->sendMessage(QStringLiteral("   "))); // nothing asked
    // Still 1, the failed question: blank text never reaches the repository.
    EXPECT_EQ(repository.questions.size(), 1);
}

// Both scripts pause, so the first turn is still open when the second question and the refresh
// arrive.
TEST_F(AssistantNotifierTest, QuestionsDuringATurnWaitAndRefreshesKeepTheTurnsMessages) {
    repository.scripts.push_back({{{0, test::streamEvent("final", QStringLiteral("r1"))}}, true});
    repository.scripts.push_back({{{0, test::streamEvent("final", QStringLiteral("r2"))}}, true});
    bool firstDone = false;
    // The coroutine lambda is kept in a named variable because its captures live in the lambda
    // object, not in the coroutine frame. Calling a temporary would leave them dangling at the
    // first suspension.
    auto first = [&]() -> QCoro::Task<> {
        co_await notifier->sendMessage(QStringLiteral("q1"));
        firstDone = true;
    };
    // The task starts at once and runs up to the script's pause, which is why isSending can be
    // checked on the next line without waiting.
    auto running = first();
    ASSERT_TRUE(value().isSending);
    await(notifier->sendMessage(QStringLiteral("q2"))); // queued: returns at once
    await(notifier->refreshHome());                    // while the turn runs
    EXPECT_TRUE(value().isSending);
    // The refresh must keep the question and its empty reply. The trailing "|" is that reply, and
    // q2 isn't shown until its own turn starts.
    EXPECT_EQ(contents().join(u'|'), QStringLiteral("开场|q1|"));
    // The first call finishes only after the queued question is answered as well, so no second
    // wait is needed before r2 is expected.
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    EXPECT_EQ(contents().join(u'|'), QStringLiteral("开场|q1|r1|q2|r2"));
    // A peak of 1 shows that the queued turn waited for the first to end instead of running beside
    // it.
    EXPECT_EQ(repository.maxRunning, 1);
    EXPECT_FALSE(value().isSending);
    // The second request carries the finished first turn, but neither the opening message nor q2
    // itself, which is passed separately as the question.
    EXPECT_EQ(json::dumpString(repository.histories[1]), QStringLiteral(R"([{"role":"user","content":"q1"},{"role":"assistant","content":"r1"}])"));
}

// Covers the choice of earlier messages that go along with a question: by kind, by number and by
// total length.
TEST(AssistantNotifierHistoryTest, NewestTwentyWithinTheCharacterLimitAndOnlyQuestionsAndReplies) {
    std::vector<AssistantMessage> messages;
    for (int i = 0; i < 30; ++i) {
        AssistantMessage m = AssistantMessage::user(QString::number(i));
        messages.push_back(m);
    }
    AssistantMessage error;
    error.content = QStringLiteral("e");
    error.messageType = QStringLiteral("assistant_error");
    AssistantMessage result;
    result.content = QStringLiteral("o");
    result.messageType = QStringLiteral("operation_result");
    // Added last, so they would be the newest entries. If they counted towards the twenty, the
    // history would start at "12" instead of "10".
    messages.push_back(error);
    messages.push_back(result);
    const Json history = AssistantNotifier::historyFor(messages, QStringLiteral("next"));
    ASSERT_EQ(history.size(), 20u);
    EXPECT_EQ(history.front()["content"], "10");
    EXPECT_EQ(history.back()["content"], "29");

    // The newest two messages make 20,000 characters and fit; the oldest is left out whole, so the
    // history starts with the "b" message.
    const std::vector<AssistantMessage> long3{AssistantMessage::user(QString(10000, u'a')), AssistantMessage::user(QString(10000, u'b')),
                                              AssistantMessage::user(QString(10000, u'c'))};
    const Json bounded = AssistantNotifier::historyFor(long3, QStringLiteral("next"));
    ASSERT_EQ(bounded.size(), 2u); // 30,000 characters would overflow the limit of 24,000
    EXPECT_EQ(bounded.front()["content"].get<std::string>()[0], 'b');
}

// Follows a tool call from the stream to the decision sent back. An approval is still checked
// before it counts: when the operation can't run, the decision becomes a failure that carries the
// reason, and nothing is handed over to run.
TEST_F(AssistantNotifierTest, EachToolCallIsAskedOnceAndAnApprovalThatCannotRunGoesBackAsFailed) {
    Book dune;
    dune.title = QStringLiteral("Dune");
    dune.author = QStringLiteral("Frank Herbert");
    dune.filePath = QStringLiteral("/books/dune.epub");
    store->saveBook(dune);
    const struct {
        const char *name;
        // When false, no confirmer is set, and the call must be refused rather than left waiting.
        bool registered;
        bool answer;
        const char *tool;
        Json arguments;
        const char *decision; // kind (0 approved, 1 refused, 2 failed) and reason
    } cases[] = {
        {"nobody to ask", false, true, "open_tab", Json{{"tab", "notes"}}, "1 "},
        {"refused", true, false, "open_tab", Json{{"tab", "notes"}}, "1 "},
        {"approved", true, true, "open_tab", Json{{"tab", "notes"}}, "0 "},
        {"approved, book found", true, true, "open_book", Json{{"book_id", dune.id}}, "0 "},
        {"not on the whitelist", true, true, "format_disk", Json::object(), "2 这个动作当前不在小渡的白名单里。"},
        {"argument of the wrong kind", true, true, "open_book", Json{{"book_id", "7"}}, "2 参数“book_id”的类型不对，这次没有执行。"},
        {"missing argument", true, true, "set_book_tags", Json{{"tag_names", {"a"}}}, "2 这次没有识别出要设置标签的书籍。"},
        {"missing target", true, true, "open_book", Json{{"book_id", 999}}, "2 没有找到这本书，可能已经被删除了。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingConfirmer confirmer;
        confirmer.answer = c.answer;
        // The notifier gets a plain pointer to a local of this loop pass, so it has to be cleared
        // at the end of the pass, before the confirmer is destroyed.
        notifier->setToolCallConfirmer(c.registered ? &confirmer : nullptr);
        repository.decisions.clear();
        repository.scripts.push_back({{{0, toolCall(c.tool, c.arguments)}, {0, test::streamEvent("final", QStringLiteral("好"))}}});
        await(notifier->sendMessage(QStringLiteral("帮我操作")));
        const QString id = QStringLiteral("call-") + QString::fromLatin1(c.tool);
        EXPECT_EQ(repository.decisions, QStringList{id + QStringLiteral(" ") + QString::fromUtf8(c.decision)});
        EXPECT_EQ(confirmer.asked.size(), c.registered ? 1 : 0);
        // Taken from the expected decision and not from the answer, because a user's yes can still
        // end as a failure.
        const bool approved = QString::fromUtf8(c.decision).startsWith(u'0');
        ASSERT_EQ(confirmer.ran.size(), approved ? 1u : 0u);
        if (approved) {
            EXPECT_EQ(confirmer.ran[0].type, QString::fromLatin1(c.tool));
            EXPECT_EQ(confirmer.ran[0].payload, c.arguments);
            // The user has already agreed to this call, so the operation must not bring up a
            // second dialog when it runs.
            EXPECT_FALSE(confirmer.ran[0].requiresConfirmation);
        }
        EXPECT_FALSE(value().pendingToolCall.has_value());
        // The turn goes on after the decision, whatever it was, and ends with the scripted answer.
        EXPECT_EQ(value().messages.back().content, QStringLiteral("好"));
        EXPECT_FALSE(notifier->confirmToolCall(true).has_value()); // nothing pending any more
        notifier->setToolCallConfirmer(nullptr);
    }
}

// Loading must not add the opening message again when the stored history already ends with the
// same text.
TEST_F(AssistantNotifierTest, AStoredHistoryEndingWithTheOpeningMessageShowsItOnce) {
    await(notifier->sendMessage(QStringLiteral("问")));
    AssistantMessage opening;
    opening.content = QStringLiteral("开场");
    std::vector<ChatMessageRecord> records{chatMessageRecordFromMessage(opening, std::nullopt)};
    store->saveChatMessages(records);
    // A second notifier on the same store stands for the next start of the app; it gets no clock,
    // since timing plays no part here.
    AssistantNotifier reloaded(repository, contexts, *store, *persona);
    await(reloaded.build());
    QStringList shown;
    for (const auto &m : reloaded.state().value.messages) {
        shown << m.content;
    }
    // The list starts with the question, which shows that the first conversation's opening message
    // wasn't stored along with the turn.
    EXPECT_EQ(shown.join(u'|'), QStringLiteral("问|答：问|开场"));
}

TEST_F(AssistantNotifierTest, ClearingTheMemoryRefreshesTheHomeContent) {
    // build() has already fetched the home content, so the count is compared with its value before
    // the call.
    const int payloads = repository.payloads;
    await(notifier->clearUserMemory());
    EXPECT_EQ(contexts.clears, 1);
    EXPECT_EQ(repository.payloads, payloads + 1);
}

// A conversation whose repository shares a model service, configured or not.
class AssistantNotifierModelTest : public test::TempDirTest {
protected:
    // Built from the bottom up: the model store needs the preferences and secrets, the model
    // service needs that store, and the repository takes a plain pointer to the service.
    void SetUp() override {
        TempDirTest::SetUp();
        store = std::make_unique<LocalDataRepository>();
        models = std::make_unique<MippoModelStore>(preferences, std::make_shared<ModelSecretStore>(secrets));
        llm = std::make_unique<NativeLlmRepository>(*models, *store, noText);
        repository = std::make_unique<ScriptedRepository>(llm.get());
        persona = std::make_unique<MippoPersonaNotifier>(preferences);
        notifier = std::make_unique<AssistantNotifier>(*repository, contexts, *store, *persona);
        await(notifier->build());
    }
    void TearDown() override {
        notifier.reset();
        // The repository holds a plain pointer to the model service, so it is released before it,
        // and the notifier before both.
        repository.reset();
        llm.reset();
        store.reset();
        TempDirTest::TearDown();
    }

    MemoryPreferences preferences;
    MemorySecureStore secrets;
    test::NoBookText noText;
    EmptyContext contexts;
    std::unique_ptr<LocalDataRepository> store;
    std::unique_ptr<MippoModelStore> models;
    std::unique_ptr<NativeLlmRepository> llm;
    std::unique_ptr<ScriptedRepository> repository;
    std::unique_ptr<MippoPersonaNotifier> persona;
    std::unique_ptr<AssistantNotifier> notifier;
};

TEST_F(AssistantNotifierModelTest, AClearedConversationLetsAConfiguredModelRewriteTheSummary) {
    notifier->clearConversation(); // no model service configured: no summary
    // The address is never contacted, because EmptyContext only counts the summary request; the
    // profile just has to make the model count as configured.
    await(models->upsertProfile(test::testProfile(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("sk-1")));
    await(models->setCustomModelEnabled(true));
    notifier->clearConversation();
    // clearConversation() returns nothing to await, so the test polls until the summary has been
    // requested.
    ASSERT_TRUE(waitUntil([&] { return contexts.summaries > 0; }));
    // Exactly one, although the conversation was cleared twice: the first time, no model was
    // configured.
    EXPECT_EQ(contexts.summaries, 1);
    EXPECT_EQ(notifier->state().value.messages.size(), 1u);
}

class AssistantControllerProviderTest : public test::TempDirTest {};

// Loads the notifier as the app does, through its provider. The overrides must be set before the
// first read, since that read creates the notifier from whatever the container then supplies.
TEST_F(AssistantControllerProviderTest, TheConversationLoadsWithTheLibrarysMemory) {
    ProviderContainer container;
    auto store = std::make_shared<LocalDataRepository>();
    container.override<DataRepository>(dataRepositoryProvider, store);
    container.override<Preferences>(preferencesProvider, std::make_shared<MemoryPreferences>());
    container.override<SecureStore>(secureStoreProvider, std::make_shared<MemorySecureStore>());
    container.override<BookTextSource>(bookTextSourceProvider, std::make_shared<test::NoBookText>());
    AssistantNotifier &notifier = container.read(assistantControllerProvider);
    // Reading the provider only starts the load; the state has a value once the load is done, and
    // value must not be relied on earlier.
    ASSERT_TRUE(waitUntil([&] { return notifier.state().hasValue(); }));
    const AssistantHomeState &state = notifier.state().value;
    EXPECT_EQ(state.context.userMemory.learningFocusSummary, QStringLiteral("你最近正在逐步积累自己的阅读与提问记录。"));
    // The memory shown in the context must also have been saved, so the store is compared with it
    // and not only with the sentence above.
    EXPECT_EQ(store->getMippoUserMemory(), state.context.userMemory);
    EXPECT_FALSE(state.context.personaId.value_or(QString()).isEmpty());
    ASSERT_EQ(state.messages.size(), 1u);
    EXPECT_FALSE(state.messages[0].content.isEmpty()); // the local opening message
}

} // namespace
} // namespace pagora
