/*
 * Runs the repository end to end against a scripted HTTP server on the loopback interface, with
 * preferences and secrets held in memory. The fixture builds the stores and the repository,
 * configure() saves a profile that points at the server, and ask() creates an answer stream that
 * does nothing until it is started. Replies are queued before the call that consumes them; the
 * tests then compare the recorded events, the failure text and the requests the server received.
 */
#include "core/preferences.h"
#include "core/secure_store.h"
#include "repositories/local_data_repository.h"
#include "assistant/assistant_test_support.h"
#include "assistant/sources/native_llm_repository.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::chatReply;
using test::jsonReply;
using test::NoBookText;
using test::LoopbackServer;
using test::ScriptedReply;
using test::waitUntil;

// A keyring that cannot be reached.
struct UnreachableKeyring : SecureStore {
    QCoro::Task<std::optional<QString>> read(QString) override {
        throw AppException(QStringLiteral("Cannot autolaunch D-Bus"));
        // Unreachable, yet needed: a co_return makes this function a coroutine, so the exception
        // is kept in the task and rethrown to whoever awaits it instead of leaving the call
        // itself.
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
};

class NativeLlmRepositoryTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Logger::resetForTesting();
        store = std::make_unique<LocalDataRepository>();
        models = std::make_unique<MippoModelStore>(preferences, std::make_shared<ModelSecretStore>(secrets));
        // Built last because it is handed references to both stores made above.
        repository = std::make_unique<NativeLlmRepository>(*models, *store, noText);
    }
    void TearDown() override {
        // The repository goes before the store it refers to, and both before the base class tears
        // down.
        repository.reset();
        store.reset();
        TempDirTest::TearDown();
    }

    // Saves a default profile for the server with that key and turns the switch on.
    void configure(const QString &apiKey, bool enabled = true) {
        MippoModelProfile profile = test::testProfile(server.baseUrl());
        profile.enabled = enabled;
        // The tool loop test looks for this header in the request, which shows that custom headers
        // survive saving and loading the profile.
        profile.customHeaders = {{QStringLiteral("X-Api-Token"), QStringLiteral("hdr-1")}};
        await(models->upsertProfile(profile, apiKey));
        // The switch is turned on even when the profile is saved as disabled, so the disabled case
        // below fails because of the profile alone.
        await(models->setCustomModelEnabled(true));
    }
    std::shared_ptr<AssistantAnswerStream> ask() {
        return repository->streamMessage(AssistantClientContext{}, Json::array(), {}, QStringLiteral("问"), 3);
    }

    // Members are destroyed in reverse order, so the model store goes before the preferences and
    // secrets it was built on, and the server goes last.
    LoopbackServer server;
    MemoryPreferences preferences;
    MemorySecureStore secrets;
    NoBookText noText;
    std::unique_ptr<LocalDataRepository> store;
    std::unique_ptr<MippoModelStore> models;
    std::unique_ptr<NativeLlmRepository> repository;
};

TEST_F(NativeLlmRepositoryTest, ConfiguredMeansSwitchOnAnEnabledDefaultAndANonBlankKey) {
    EXPECT_FALSE(await(repository->isConfigured()));
    const struct {
        const char *name;
        const char *key;
        bool enabled;
        bool configured;
        const char *failure;
    } cases[] = {
        {"blank key", "   ", true, false, "API key is missing"},
        {"disabled profile", "sk-1", false, false, "Custom model is not configured"},
        {"ready", "sk-1", true, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the profile saved by the previous case, so each case is judged on its own
        // configuration.
        preferences.remove(QStringLiteral("mippo_model_config_state_v1"));
        configure(QString::fromUtf8(c.key), c.enabled);
        // Puts the blank key straight into the secret store, so the case meets a stored blank
        // value whatever upsertProfile does with such a key.
        if (QByteArray(c.key).trimmed().isEmpty()) {
            await(secrets.write(QStringLiteral("mippo_model_api_key_ref-p1"), QString::fromUtf8(c.key)));
        }
        EXPECT_EQ(await(repository->isConfigured()), c.configured);
        // A configuration that cannot be used ends the stream with a failure and no events, not
        // even "start". The ready case skips this, as no reply is queued for it.
        if (c.failure) {
            const auto stream = ask();
            const auto record = test::runToEnd(*stream);
            EXPECT_TRUE(record->events.empty());
            EXPECT_EQ(record->failure, QString::fromUtf8(c.failure));
        }
    }

    UnreachableKeyring unreachable;
    // The preferences still hold the profile of the ready case, so the keyring is the only thing
    // that differs from a working setup.
    MippoModelStore lockedModels(preferences, std::make_shared<ModelSecretStore>(unreachable));
    NativeLlmRepository locked(lockedModels, *store, noText);
    EXPECT_FALSE(await(locked.isConfigured()));
    EXPECT_TRUE(Logger::sessionLogs().front().contains(QStringLiteral("[Mippo][Model][Warning] Keyring unreachable")));
}

TEST_F(NativeLlmRepositoryTest, AQuestionRunsTheToolLoopAndItsOrchestratorIsActiveOnlyWhileItRuns) {
    configure(QStringLiteral("sk-1"));
    // The arguments are a string that holds JSON, as the chat completions format has it, not a
    // nested object.
    const Json openTab{{"content", nullptr},
                       {"tool_calls", Json::array({Json{{"id", "a1"}, {"type", "function"},
                                                        {"function", Json{{"name", "open_tab"}, {"arguments", R"({"tab":"notes"})"}}}}})}};
    server.enqueue(jsonReply(200, chatReply(openTab)));
    server.enqueue(jsonReply(200, chatReply(Json{{"content", "已打开笔记页"}})));

    const auto stream = ask();
    EXPECT_EQ(repository->activeOrchestrator(), nullptr); // nothing runs before start
    // Recording begins before start(), so no event can slip by unseen.
    const auto record = test::record(*stream);
    stream->start();
    ASSERT_TRUE(waitUntil([&] { return record->events.size() == 2; }));
    EXPECT_EQ(record->events[1].type(), QStringLiteral("tool_call_pending_confirm"));
    ASSERT_NE(repository->activeOrchestrator(), nullptr);
    // The id must be the one the model gave the call. Approval lets the loop send its second
    // request, which takes the second queued reply.
    repository->activeOrchestrator()->confirmToolCall(QStringLiteral("a1"), ToolDecision::approved());
    // Waiting for either outcome lets a failed run show its events below instead of timing out
    // here.
    ASSERT_TRUE(waitUntil([&] { return record->finished || record->failure; }));
    EXPECT_EQ(record->types(), (QStringList{"start", "tool_call_pending_confirm", "final"}));
    EXPECT_EQ(record->events.back().as<AnswerFinal>()->result.reply.content, QStringLiteral("已打开笔记页"));
    // The 3 is the session id that ask() passes in.
    EXPECT_EQ(record->events.back().sessionId, 3);
    EXPECT_EQ(repository->activeOrchestrator(), nullptr);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].header("Authorization"), QByteArray("Bearer sk-1"));
    EXPECT_EQ(server.requests()[0].header("X-Api-Token"), QByteArray("hdr-1")); // from the keyring
}

TEST_F(NativeLlmRepositoryTest, CancellingWhileADecisionIsPendingEndsEverythingAndClearsTheActiveOrchestrator) {
    configure(QStringLiteral("sk-1"));
    server.enqueue(jsonReply(200, chatReply(Json{
        {"tool_calls", Json::array({Json{{"id", "a1"}, {"function", Json{{"name", "search_books"}, {"arguments", R"({"query":"鲸"})"}}}}})}})));
    const auto stream = ask();
    const auto record = test::record(*stream);
    stream->start();
    ASSERT_TRUE(waitUntil([&] { return record->events.size() == 2; }));
    stream->cancel();
    // Checked right after cancel() with no wait between, so the orchestrator has to be cleared
    // within that call. The stream may take longer to stop, hence the wait that follows.
    EXPECT_EQ(repository->activeOrchestrator(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !stream->isRunning(); }));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(record->types(), (QStringList{"start", "tool_call_pending_confirm"}));
    // Cancelling is neither an answer nor an error, so neither outcome is reported.
    EXPECT_FALSE(record->finished || record->failure);
}

TEST_F(NativeLlmRepositoryTest, GenerateTextAnswersTheTrimmedReplyOrNothing) {
    EXPECT_EQ(await(repository->generateText(QStringLiteral("p"))), std::nullopt); // not configured
    EXPECT_TRUE(server.requests().isEmpty());
    configure(QStringLiteral("sk-1"));
    // The three replies are used up in order by the three calls below: text with blanks around it,
    // text of blanks only, and a server error. The last two both come back as nullopt, so a caller
    // cannot tell them apart.
    server.enqueue(jsonReply(200, chatReply(Json{{"content", "  最近专注于白鲸记。 \n"}})));
    server.enqueue(jsonReply(200, chatReply(Json{{"content", "   "}})));
    server.enqueue(jsonReply(503, R"({"error":{"message":"overloaded"}})"));
    EXPECT_EQ(await(repository->generateText(QStringLiteral("读了三本书"))), QStringLiteral("最近专注于白鲸记。"));
    EXPECT_EQ(await(repository->generateText(QStringLiteral("p"))), std::nullopt);
    EXPECT_EQ(await(repository->generateText(QStringLiteral("p"))), std::nullopt);
    test::expectGolden(QStringLiteral("chat_generate_text.json"), server.requests().at(0).body);
}

TEST_F(NativeLlmRepositoryTest, TestingAProfileUsesItAsGivenAndPassesFailuresOn) {
    server.enqueue(jsonReply(200, chatReply(Json{{"content", "OK"}})));
    server.enqueue(jsonReply(401, R"({"error":{"message":"Invalid API key"}})"));
    // Never saved, so the key can only come from the argument.
    const MippoModelProfile unsaved = test::testProfile(server.baseUrl());
    // Zero is allowed because a loopback reply can take less than a millisecond.
    EXPECT_GE(await(repository->testProfile(unsaved, QStringLiteral("sk-typed"))).latencyMs, 0);
    EXPECT_EQ(server.requests().at(0).header("Authorization"), QByteArray("Bearer sk-typed"));
    try {
        await(repository->testProfile(unsaved, QStringLiteral("sk-typed")));
        ADD_FAILURE() << "no failure";
    } catch (const AppException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid API key"));
    }
}

} // namespace
} // namespace pagora
