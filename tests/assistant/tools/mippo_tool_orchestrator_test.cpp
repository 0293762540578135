/*
 * Drives the tool loop of MippoToolOrchestrator with a scripted model in place of the network. A
 * test fills the script, start() builds a stream over a fixed history, and running that stream
 * uses up one script entry for each model turn. Tool results go back to the model in the next
 * request, so the assertions look at both sides: the events the stream emitted and the message
 * lists the model received. Query tools run straight away, while action tools hold the loop until
 * confirmToolCall or a cancel. The last tests need no loop and check prompt texts, the tool list
 * and the registry, partly against golden files.
 */
#include "assistant/assistant_test_support.h"
#include "assistant/tools/mippo_tool_orchestrator.h"
#include "assistant/tools/mippo_tool_registry.h"
#include "assistant/tools/native_tool_orchestrator.h"
#include "core/http.h"
#include "epub_v3/parser/book_text_source.h"
#include "repositories/local_data_repository.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>
#include <variant>

namespace pagora {
namespace {

using test::NoBookText;
using test::runToEnd;
using test::waitUntil;

// Arguments default to an empty object, not null, which is the shape of a call to a tool without
// parameters.
LlmToolCall call(const char *id, const char *name, const Json &arguments = Json::object()) {
    return LlmToolCall{QString::fromUtf8(id), QString::fromUtf8(name), arguments};
}

// Without calls the reply is a plain answer and ends the loop; with calls it asks for another
// round.
OrchestratorLlmResponse reply(const char *content, const char *reasoning, std::vector<LlmToolCall> calls = {}) {
    return OrchestratorLlmResponse{QString::fromUtf8(content), QString::fromUtf8(reasoning), std::move(calls)};
}

// Answers each model turn from a script and records what it was sent.
class ScriptedOrchestrator : public MippoToolOrchestrator {
public:
    using MippoToolOrchestrator::MippoToolOrchestrator;

    // One entry for each model turn, taken from the front. A QString entry makes its turn throw an
    // AppException with that text. There must be an entry for each turn that gets as far as being
    // recorded, because front() on an empty deque is undefined.
    std::deque<std::variant<OrchestratorLlmResponse, QString>> script;
    // The message list of each turn, in order. It is stored before the turn is answered, so a turn
    // that fails still counts, but one that finds its handle aborted does not.
    std::vector<Json> requests;

protected:
    // Stands in for the model request. The order matters: abort check, recording, a trip through
    // the event loop, then the scripted reply or failure.
    QCoro::Task<OrchestratorLlmResponse> callLlm(Json messages, Json tools,
                                                 std::shared_ptr<HttpAbortHandle> abortHandle) override {
        if (abortHandle->isAborted()) {
            throw HttpAbortedException();
        }
        // Each turn must offer the full tool list. This has to be an EXPECT: a failing ASSERT
        // expands to a plain return, which a coroutine may not contain.
        EXPECT_EQ(tools, MippoToolRegistry::toOpenAiTools());
        requests.push_back(messages);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0)); // answer from the event loop, as a service does
        // Taken as a copy, since pop_front() destroys the entry and a reference to it would
        // dangle.
        const auto next = script.front();
        script.pop_front();
        if (const QString *failure = std::get_if<QString>(&next)) {
            throw AppException(*failure);
        }
        co_return std::get<OrchestratorLlmResponse>(next);
    }
};

// Gives each test a fresh store, a reset logger and a scripted orchestrator inside a temporary
// directory. The logger is reset because the confirmation test searches the session log for its
// own lines.
class MippoToolOrchestratorTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Logger::resetForTesting();
        store = std::make_unique<LocalDataRepository>();
        orchestrator = std::make_shared<ScriptedOrchestrator>(*store, noText);
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the orchestrator was built from the store,
        // so it goes first, then the store, and the directory last.
        orchestrator.reset();
        store.reset();
        TempDirTest::TearDown();
    }

    // Returns a stream over two earlier turns, session id 7 and a question that already has its
    // prefix. The confirmation test connects its handler to the stream before calling start() on
    // it, so that no event is missed.
    std::shared_ptr<AssistantAnswerStream> start() {
        const Json history = Json::array({Json{{"role", "user"}, {"content", "早"}},
                                          Json{{"role", "assistant"}, {"content", "早上好"}}});
        return orchestrator->runRaw(history, 7, json::str(QStringLiteral("用户问题：看什么？")));
    }
    // The content of the tool messages of a request, in order.
    static QStringList toolResults(const Json &messages) {
        QStringList results;
        for (const Json &message : messages) {
            if (message["role"] == "tool") {
                results << json::toQString(message["content"]);
            }
        }
        return results;
    }

    NoBookText noText;
    std::unique_ptr<LocalDataRepository> store;
    std::shared_ptr<ScriptedOrchestrator> orchestrator;
};

// With no tool calls the first reply is final. The script holds one entry, so the loop must not
// ask again.
TEST_F(MippoToolOrchestratorTest, APlainReplyIsTheAnswerAfterOneRequest) {
    orchestrator->script = {reply("答案", "想")};
    const auto stream = start();
    const auto record = runToEnd(*stream);
    EXPECT_EQ(record->types(), (QStringList{"start", "final"}));
    EXPECT_TRUE(record->finished);
    ASSERT_EQ(orchestrator->requests.size(), 1u);
    const AssistantStreamEvent &final = record->events.back();
    EXPECT_EQ(final.sessionId, 7);
    EXPECT_EQ(final.as<AnswerFinal>()->result.sessionId, 7);
    EXPECT_EQ(final.as<AnswerFinal>()->result.reply.content, QStringLiteral("答案"));
    EXPECT_EQ(final.as<AnswerFinal>()->result.reply.reasoningContent, QStringLiteral("想"));
    EXPECT_EQ(final.as<AnswerFinal>()->result.reply.messageType, QStringLiteral("assistant_reply"));
    // system, two turns of history, the question
    EXPECT_EQ(orchestrator->requests[0].size(), 4u);
}

// The middle call names a tool that is not in the registry. It emits no event and does not stop
// the round, but it still gets an error result in its place, so three calls give three tool
// messages and only two events.
TEST_F(MippoToolOrchestratorTest, QueryCallsRunInOrderAndGoBackToTheModel) {
    orchestrator->script = {reply("", "", {call("c1", "get_user_memory"), call("c2", "delete_book", Json{{"book_id", 1}}),
                                           call("c3", "get_recent_notes", Json{{"limit", 2}})}),
                            reply("好了", "")};
    const auto stream = start();
    const auto record = runToEnd(*stream);
    EXPECT_EQ(record->types(), (QStringList{"start", "tool_result_applied", "tool_result_applied", "final"}));
    EXPECT_EQ(record->events[1].as<ToolResultApplied>()->text, QStringLiteral("🔍 已执行查询：get_user_memory"));
    EXPECT_EQ(record->events[2].as<ToolResultApplied>()->text, QStringLiteral("🔍 已执行查询：get_recent_notes"));
    ASSERT_EQ(orchestrator->requests.size(), 2u);
    // The golden file pins the whole second request, including how the assistant turn and its tool
    // results are laid out.
    test::expectGolden(QStringLiteral("round_2_messages.json"), json::dump(orchestrator->requests[1]));
    EXPECT_EQ(toolResults(orchestrator->requests[1]),
              (QStringList{R"({"memory":null,"summary":""})", R"({"error":"工具不存在: delete_book"})",
                           R"({"notes":[],"total":0})"}));
}

// Each case answers the same open_tab call differently, and the result column is the exact tool
// message the model must then see. A cancel has no such message, because the loop never reaches a
// second request.
TEST_F(MippoToolOrchestratorTest, ActionCallsWaitForTheUsersDecision) {
    const struct {
        const char *name;
        std::optional<ToolDecision> decision; // none: the stream is cancelled while waiting
        const char *result;
    } cases[] = {
        {"refused", ToolDecision::refused(), R"({"status":"cancelled","reason":"用户已取消此操作"})"},
        {"approved", ToolDecision::approved(), R"({"status":"executed","tool":"open_tab"})"},
        {"approved but failed", ToolDecision::failed(QStringLiteral("书籍不存在")), R"({"status":"failed","error":"书籍不存在"})"},
        {"cancelled while waiting", std::nullopt, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new orchestrator for each case, since the cancelled one leaves its second reply unused
        // and the request counts must start from zero.
        orchestrator = std::make_shared<ScriptedOrchestrator>(*store, noText);
        orchestrator->script = {reply("", "", {call("a1", "open_tab", Json{{"tab", "notes"}})}), reply("完成", "")};
        const auto stream = start();
        const auto record = test::record(*stream);
        QObject::connect(stream.get(), &AssistantAnswerStream::event, [&](const AssistantStreamEvent &event) {
            const ToolCallPendingConfirm *pending = event.as<ToolCallPendingConfirm>();
            if (!pending) {
                return;
            }
            EXPECT_EQ(pending->call.arguments, (Json{{"tab", "notes"}}));
            // Answered later, from the event loop, as the confirmation sheet does.
            const QString id = pending->call.id;
            // The id is copied into the lambda because the event it came from may be gone when the
            // timer fires. The other captures are references and stay valid, as the test waits
            // below until the stream has stopped.
            QTimer::singleShot(0, [&, id] {
                // An unknown id must leave the wait alone. If it counted, the refused case would
                // report an executed call.
                orchestrator->confirmToolCall(QStringLiteral("other"), ToolDecision::approved()); // not pending
                if (c.decision) {
                    orchestrator->confirmToolCall(id, *c.decision);
                    // The first decision stands. If this second one won, the approved case would
                    // send the cancelled result.
                    orchestrator->confirmToolCall(id, ToolDecision::refused()); // resolved once
                } else {
                    stream->cancel();
                }
            });
        });
        stream->start();
        ASSERT_TRUE(waitUntil([&] { return !stream->isRunning(); }));
        if (!c.decision) {
            EXPECT_EQ(orchestrator->requests.size(), 1u);
            EXPECT_EQ(record->types(), (QStringList{"start", "tool_call_pending_confirm"}));
            // A cancel is neither an answer nor an error, so the stream stops without either.
            EXPECT_FALSE(record->finished || record->failure);
            continue;
        }
        EXPECT_EQ(record->types(), (QStringList{"start", "tool_call_pending_confirm", "final"}));
        ASSERT_EQ(orchestrator->requests.size(), 2u);
        EXPECT_EQ(toolResults(orchestrator->requests[1]), QStringList{QString::fromUtf8(c.result)});
        // The log tells what the user decided, not how the action went: a failed decision is
        // logged as approved=true, since the user agreed and only the execution went wrong.
        const QString decisionLine = QStringLiteral("[Mippo][Tool][Action] open_tab approved=") +
                                     (c.decision->kind == ToolDecision::Kind::refused ? "false" : "true");
        EXPECT_TRUE(std::any_of(Logger::sessionLogs().begin(), Logger::sessionLogs().end(),
                                [&](const QString &line) { return line.endsWith(decisionLine); }));
    }
}

// Three replies in a row ask for a tool. The third round still runs its query, hence three
// results, but then the loop stops instead of sending a fourth request.
TEST_F(MippoToolOrchestratorTest, TheThirdToolRoundEndsTheLoopWithAnEmptyAnswer) {
    for (const char *reasoning : {"一", "二", "三"}) {
        orchestrator->script.push_back(reply("还要查", reasoning, {call("q", "get_library_books")}));
    }
    const auto stream = start();
    const auto record = runToEnd(*stream);
    EXPECT_EQ(orchestrator->requests.size(), 3u);
    EXPECT_EQ(record->types(), (QStringList{"start", "tool_result_applied", "tool_result_applied",
                                            "tool_result_applied", "tool_loop_stopped", "final"}));
    EXPECT_EQ(record->events[4].as<ToolLoopStopped>()->message, QStringLiteral("已达到最大工具调用轮次"));
    // The text of the replies that asked for tools is not used as the answer, though their
    // reasoning is joined in order across the rounds.
    EXPECT_EQ(record->events.back().as<AnswerFinal>()->result.reply.content, QString());
    EXPECT_EQ(record->events.back().as<AnswerFinal>()->result.reply.reasoningContent, QStringLiteral("一二三"));
    // A reply with content keeps it in its assistant turn.
    EXPECT_EQ(orchestrator->requests[1][4]["content"], "还要查");
}

// The first round succeeds and the second request throws. The event already sent stands, and the
// error text reaches the record unchanged.
TEST_F(MippoToolOrchestratorTest, AFailedModelRequestFailsTheStreamWithoutAFinal) {
    orchestrator->script = {reply("", "", {call("q", "get_user_memory")}), QStringLiteral("Invalid API key")};
    const auto stream = start();
    const auto record = runToEnd(*stream);
    EXPECT_EQ(record->types(), (QStringList{"start", "tool_result_applied"}));
    EXPECT_EQ(record->failure, QStringLiteral("Invalid API key"));
}

TEST(NativeToolOrchestratorTest, SystemAndFirstUserMessagesAndTheToolListMatchTheirGoldenFiles) {
    AssistantClientContext context;
    AssistantBookContext book;
    book.title = QStringLiteral("白鲸记");
    // 0.0625 and 6.25 are both exact in binary, so this is a true tie and shows which way the code
    // rounds.
    book.progress = 0.0625; // 6.25: rounds to 6.3 (printf's "%.1f" would give 6.2)
    context.currentBook = book;
    context.userMemory.learningFocusSummary = QStringLiteral("最近在读海洋文学。");
    test::expectGolden(QStringLiteral("system_message.txt"), MippoToolOrchestrator::systemMessage().toUtf8());
    test::expectGolden(QStringLiteral("first_user_message.txt"),
                       NativeToolOrchestrator::buildUserMessage(context, QStringLiteral("讲到哪了？")).toUtf8());
    test::expectGolden(QStringLiteral("tools.json"), json::dump(MippoToolRegistry::toOpenAiTools()));
    test::expectGolden(QStringLiteral("profile.json"), json::dump(test::testProfile(QStringLiteral("https://api.example.com/v1")).toJson()));

    // An empty context adds no lines of its own, leaving just the question. Trailing spaces are
    // cut, leading ones stay.
    EXPECT_EQ(NativeToolOrchestrator::buildUserMessage(AssistantClientContext{}, QStringLiteral("  你好  ")),
              QStringLiteral("用户问题：  你好"));
    // With an image the content becomes a list: first the same text with its book context, then
    // one part for the image, whose data URL is passed on as it is.
    const Json withImage = NativeToolOrchestrator::buildUserContent(
        context, QStringLiteral("图里是什么？"),
        {AssistantImageInput{QStringLiteral("data:image/png;base64,AA"), {}, {}, {}}});
    ASSERT_EQ(withImage.size(), 2u);
    EXPECT_TRUE(json::toQString(withImage[0]["text"]).contains(QStringLiteral("当前在读：白鲸记")));
    EXPECT_EQ(withImage[1], (Json{{"type", "image_url"}, {"image_url", Json{{"url", "data:image/png;base64,AA"}}}}));
}

TEST(MippoToolRegistryTest, SixteenToolsSixOfThemQueries) {
    const auto &tools = MippoToolRegistry::tools();
    ASSERT_EQ(tools.size(), 16u);
    EXPECT_EQ(std::count_if(tools.begin(), tools.end(), [](const AppTool &t) { return t.type == AppToolType::query; }), 6);
    EXPECT_EQ(MippoToolRegistry::find(QStringLiteral("open_tab"))->type, AppToolType::action);
    // Names match by exact case, and an unknown one gives an empty result instead of throwing.
    EXPECT_FALSE(MippoToolRegistry::find(QStringLiteral("Open_Tab")));
}

} // namespace
} // namespace pagora
