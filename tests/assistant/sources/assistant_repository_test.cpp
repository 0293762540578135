/*
 * Drives questions and home-content requests through AssistantRepository and checks who answers
 * them: the model service, the backend or the app itself. A test queues replies on the loopback
 * server, sets the token and perhaps a model, and then compares the recorded events and the
 * requests that arrived. The request list, the token and a configured model last for a whole test,
 * so the table loops set the token again for each case, count requests from the case's own start
 * and keep the model case as the last row.
 */
#include "core/preferences.h"
#include "core/secure_store.h"
#include "assistant/sources/assistant_repository.h"
#include "repositories/local_data_repository.h"
#include "assistant/assistant_test_support.h"
#include "assistant/sources/native_llm_repository.h"
#include "support/await.h"
#include "support/fixed_access_token.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::jsonReply;
using test::LoopbackServer;
using test::runToEnd;
using test::ScriptedReply;

// The repository over a loopback server that plays both the backend and the model service.
class AssistantAnswerPathTest : public test::TempDirTest {
protected:
    // Built from the bottom up: the native repository is given the model store and the local data,
    // and the repository gets a pointer to the native one, so each has to exist before its user.
    void SetUp() override {
        TempDirTest::SetUp();
        Logger::resetForTesting();
        store = std::make_unique<LocalDataRepository>();
        models = std::make_unique<MippoModelStore>(preferences, std::make_shared<ModelSecretStore>(secrets));
        native = std::make_unique<NativeLlmRepository>(*models, *store, noText);
        // The 400 is the silence limit in milliseconds, which the stalled stream below runs into
        // and names in its error.
        repository = std::make_unique<AssistantRepository>(tokens, server.baseUrl() + QStringLiteral("/pagora/api/v1/"),
                                                           native.get(), BackendLimits{20000, 400});
    }
    // The repository is released first because it was given a plain pointer to the native one,
    // which it does not own.
    void TearDown() override {
        repository.reset();
        native.reset();
        store.reset();
        TempDirTest::TearDown();
    }
    // The profile points at the same server as the backend does, so model calls also use up queued
    // replies and count among its requests.
    void configureModel() {
        await(models->upsertProfile(test::testProfile(server.baseUrl()), QStringLiteral("sk-1")));
        await(models->setCustomModelEnabled(true));
    }
    // Asks in session 3, the number that the tests look for in the request body and in the events.
    std::shared_ptr<test::StreamRecord> ask(bool withImage = false) {
        std::vector<AssistantImageInput> images;
        if (withImage) {
            images.push_back({QStringLiteral("data:image/png;base64,AA=="), QStringLiteral("image/png"), {}, {}});
        }
        auto stream = repository->streamMessage(AssistantClientContext{}, Json::array(), images, QStringLiteral("你是谁"), 3);
        return runToEnd(*stream);
    }
    // Gives one comparable line, such as "delta final" or "error(登录已过期)". A failed stream gives
    // its failure text instead of its events, so a failure cannot be mistaken for an error event.
    static QString describe(const test::StreamRecord &record) {
        QStringList parts;
        for (const auto &event : record.events) {
            const AnswerError *error = event.as<AnswerError>();
            parts << event.type() + (error && error->message ? u'(' + *error->message + u')' : QString());
        }
        return record.failure ? QStringLiteral("failed: ") + *record.failure : parts.join(u' ');
    }

    // Members are destroyed from the last to the first, so the server, the preferences and the
    // secrets outlive the objects built on them.
    LoopbackServer server;
    MemoryPreferences preferences;
    MemorySecureStore secrets;
    test::NoBookText noText;
    std::shared_ptr<test::FixedAccessToken> tokens = std::make_shared<test::FixedAccessToken>();
    std::unique_ptr<LocalDataRepository> store;
    std::unique_ptr<MippoModelStore> models;
    std::unique_ptr<NativeLlmRepository> native;
    std::unique_ptr<AssistantRepository> repository;
};

// Without a model, a question needs a token, and an image is refused before the backend is
// contacted. An error answer from the backend becomes an error event: its "detail" text if it has
// one, otherwise a message with the status, as for the empty 500.
TEST_F(AssistantAnswerPathTest, TheQuestionTakesThePathItsSettingsAllow) {
    const struct {
        const char *name;
        bool model, signedIn, image;
        QList<ScriptedReply> replies;
        // A null outcome accepts whatever failure text comes, as long as the stream fails.
        const char *outcome;
        int requests;
    } cases[] = {
        {"nobody signed in", false, false, false, {}, "error(请先登录账号后再使用小渡云端对话。)", 0},
        {"image without a model", false, true, true, {}, "failed: Image question requires a custom model", 0},
        {"backend", false, true, false,
         {ScriptedReply::stream({R"(data: {"type":"delta","delta":"嗨","session_id":3})", R"(data:{"type":"final"})",
                                 ": keep-alive", ""},
                                0)},
         "delta final", 1},
        {"backend refuses", false, true, false, {jsonReply(401, R"({"detail":"登录已过期"})")}, "error(登录已过期)", 1},
        {"backend fails empty", false, true, false, {ScriptedReply::text(500, "")}, "error(请求失败 (500))", 1},
        {"model fails on an image", true, true, true, {jsonReply(500, "{}")}, nullptr, 1},
    };
    // In the "backend" case the second data line has no space after its colon, and the keep-alive
    // and blank lines must add no events.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.model) {
            configureModel();
        }
        tokens->token = c.signedIn ? std::optional<QString>(QStringLiteral("tok")) : std::nullopt;
        const int before = int(server.requests().size());
        for (const auto &reply : c.replies) {
            server.enqueue(reply);
        }
        const auto record = ask(c.image);
        if (c.outcome) {
            EXPECT_EQ(describe(*record), QString::fromUtf8(c.outcome));
        } else {
            // With an image there is no local answer to fall back on, unlike the text question in
            // the next test.
            EXPECT_TRUE(record->failure.has_value());
        }
        EXPECT_EQ(server.requests().size() - before, c.requests);
    }
    // The first two cases send nothing, so the first request is the one from the "backend" case.
    const auto &backend = server.requests()[0];
    EXPECT_EQ(backend.path, "/pagora/api/v1/assistant/chat/stream");
    EXPECT_EQ(backend.header("Authorization"), "Bearer tok");
    EXPECT_TRUE(backend.body.startsWith(R"({"message":"你是谁","session_id":3,"scene":"home","context":{)"));
}

TEST_F(AssistantAnswerPathTest, AFailedModelCallIsAnsweredLocallyCharacterByCharacter) {
    configureModel();
    server.enqueue(jsonReply(500, "{}"));
    const auto record = ask();
    ASSERT_TRUE(record->finished);
    const QStringList types = record->types();
    // The least a local answer can have is a start, one delta and a final.
    ASSERT_GE(types.size(), 3);
    EXPECT_EQ(types.first(), QStringLiteral("start"));
    EXPECT_EQ(types.last(), QStringLiteral("final"));
    QString text;
    for (const auto &event : record->events) {
        EXPECT_EQ(event.sessionId, 3);
        if (const AnswerDelta *delta = event.as<AnswerDelta>()) {
            // Counted in code points, so a character that takes two UTF-16 units in a QString
            // still counts as one.
            EXPECT_EQ(delta->text.toUcs4().size(), 1);
            text += delta->text;
        }
    }
    // The deltas joined together must equal the final content, or the text would change when the
    // answer ends.
    EXPECT_EQ(text, record->events.back().as<AnswerFinal>()->result.reply.content);
    EXPECT_EQ(record->events.back().as<AnswerFinal>()->result.reply.messageType, QStringLiteral("assistant_intro"));
    // The local answer carries why the model service gave none.
    const std::optional<ModelServiceFailure> why = record->events.back().as<AnswerFinal>()->result.reply.modelFailure;
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->reason, ModelServiceFailure::Reason::httpStatus);
    EXPECT_EQ(why->status, 500);
}

TEST_F(AssistantAnswerPathTest, StreamsSurviveSplitReadsAndEndOnceWhenStalled) {
    tokens->token = QStringLiteral("tok");
    // A line and a character (你 = E4 BD A0) split between reads.
    ScriptedReply split = ScriptedReply::stream(
        {"data: {\"type\":\"delta\",\"delta\":\"\xe4\xbd", "\xa0\"}\n\ndata: {\"type\":\"fi", "nal\"}\n"}, 30);
    // The first piece stops after E4 BD, two of the three bytes, and A0 opens the next. Decoding
    // each read by itself would spoil the character, and parsing each read by itself would lose
    // both events.
    split.rawChunks = true;
    server.enqueue(split);
    const auto record = ask();
    ASSERT_EQ(record->types().join(u' '), QStringLiteral("delta final"));
    EXPECT_EQ(record->events[0].as<AnswerDelta>()->text, QStringLiteral("你"));
    // A final event without a result yields empty content and the type "assistant_reply"; the text
    // of the deltas is not copied into it.
    EXPECT_EQ(record->events[1].as<AnswerFinal>()->result.reply.content, QString());
    EXPECT_EQ(record->events[1].as<AnswerFinal>()->result.reply.messageType, QStringLiteral("assistant_reply"));

    ScriptedReply stalled = ScriptedReply::stream({R"(data: {"type":"delta","delta":"a"})", "never sent"}, 0);
    stalled.holdAfterFirstLine = true;
    server.enqueue(stalled);
    const auto stalledRecord = ask();
    // Silence after the first line must end the stream with one error: the delta already received
    // stays, and no final follows.
    EXPECT_TRUE(stalledRecord->finished);
    ASSERT_EQ(stalledRecord->types().join(u' '), QStringLiteral("delta error"));
    EXPECT_EQ(stalledRecord->events[1].as<AnswerError>()->message, QStringLiteral("Network request received nothing for 400 ms"));
}

// Built-in prompts stand in when nobody is signed in, when the backend refuses and when its answer
// is not an object. With a model configured the backend is not asked, even though a token is
// present.
TEST_F(AssistantAnswerPathTest, HomeContentComesFromTheBackendOnlyWhenItCan) {
    const struct {
        const char *name;
        bool model, signedIn;
        std::optional<ScriptedReply> reply;
        const char *firstPrompt;
        int requests;
    } cases[] = {
        {"signed out", false, false, std::nullopt, "介绍一下这个 App 能做什么", 0},
        {"backend", false, true, jsonReply(200, R"({"quick_prompts":["云端",1],"opening_message":{"content":"hi"}})"),
         "云端", 1},
        {"backend refuses", false, true, jsonReply(503, "{}"), "介绍一下这个 App 能做什么", 1},
        {"backend answers a list", false, true, jsonReply(200, "[]"), "介绍一下这个 App 能做什么", 1},
        {"model configured", true, true, std::nullopt, "回顾一下你记住的我的学习重点", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.model) {
            configureModel();
        }
        tokens->token = c.signedIn ? std::optional<QString>(QStringLiteral("tok")) : std::nullopt;
        if (c.reply) {
            server.enqueue(*c.reply);
        }
        const int before = int(server.requests().size());
        AssistantClientContext context;
        if (c.model) {
            // The learning focus is filled in for the model case, whose expected prompt speaks of
            // it.
            context.userMemory.learningFocusSummary = QStringLiteral("物理");
        }
        const AssistantHomePayload payload = await(repository->fetchHomePayload(context));
        // value(0) gives an empty string for an empty list, so missing prompts fail the comparison
        // instead of stopping the run.
        EXPECT_EQ(payload.quickPrompts.value(0), QString::fromUtf8(c.firstPrompt));
        EXPECT_EQ(server.requests().size() - before, c.requests);
    }
    EXPECT_EQ(server.requests()[0].path, "/pagora/api/v1/assistant/home-context");
    EXPECT_TRUE(server.requests()[0].body.startsWith(R"({"context":{)"));
}

} // namespace
} // namespace pagora
