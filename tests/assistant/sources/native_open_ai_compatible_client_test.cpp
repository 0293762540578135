/*
 * Checks the client's wire behaviour against a loopback server: how it builds the URL, headers and
 * body, when it retries, how it reads a reply, and how it fails. Most tests go through
 * testConnection(), the shortest way to send one request, and then look at what the server
 * recorded or at the returned response. Failures arrive as exceptions whose messages are part of
 * what is tested. Replies are consumed in the order they were queued, so a case that sent more or
 * fewer requests than planned would upset the ones after it on a shared server.
 */
#include "core/http.h"
#include "assistant/assistant_test_support.h"
#include "assistant/sources/native_open_ai_compatible_client.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::chatReply;
using test::jsonReply;
using test::LoopbackServer;
using test::ScriptedReply;
using test::testProfile;

Json bodyOf(const test::RecordedRequest &request) {
    return json::parse(request.body);
}

TEST(NativeOpenAiCompatibleClientTest, TheUrlJoinsBaseAndPathWithOneSlashAndKeepsTheQuery) {
    // An empty path falls back to /chat/completions, and blanks around a path are trimmed. A query
    // in the base URL moves behind the joined path: "/v1?api-version=2" with "/chat" is sent as
    // "/v1/chat?api-version=2".
    const struct {
        const char *base;
        const char *path;
        const char *sent;
    } cases[] = {
        {"/v1/", "chat", "/v1/chat"},
        {"", "", "/chat/completions"},
        {"/v1", "  /chat/completions  ", "/v1/chat/completions"},
        {"/v1?api-version=2", "/chat", "/v1/chat?api-version=2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        // A new server for each case, so the first recorded request belongs to that case.
        LoopbackServer server;
        server.enqueue(jsonReply(200, chatReply(Json{{"content", "OK"}})));
        HttpClient http;
        NativeOpenAiCompatibleClient client(http);
        MippoModelProfile profile = testProfile(server.baseUrl() + QString::fromUtf8(c.base));
        profile.path = QString::fromUtf8(c.path);
        await(client.testConnection(QStringLiteral("sk-1"), profile));
        // An assertion rather than an expectation, because the next line indexes into the list.
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests()[0].path, QByteArray(c.sent));
    }
}

TEST(NativeOpenAiCompatibleClientTest, HeadersCarryTheKeyAndCustomHeadersReplaceBuiltInOnesByName) {
    LoopbackServer server;
    server.enqueue(jsonReply(200, chatReply(Json{{"content", "OK"}})));
    HttpClient http;
    NativeOpenAiCompatibleClient client(http);
    MippoModelProfile profile = testProfile(server.baseUrl());
    // Written in lower case on purpose: names are matched without regard to case, so this replaces
    // the built-in Authorization header and the key sk-1 is not sent in it.
    profile.customHeaders = {{QStringLiteral("authorization"), QStringLiteral("Token abc")},
                             {QStringLiteral("X-Team"), QStringLiteral("7")}};
    await(client.testConnection(QStringLiteral("sk-1"), profile));
    const auto &request = server.requests().at(0);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Token abc"));
    EXPECT_EQ(request.header("X-Team"), QByteArray("7"));

    // The same client with a profile that has no custom headers sends the key again, so the
    // replacement did not stick to the client.
    server.enqueue(jsonReply(200, chatReply(Json{{"content", "OK"}})));
    await(client.testConnection(QStringLiteral("sk-1"), testProfile(server.baseUrl())));
    EXPECT_EQ(server.requests().at(1).header("Authorization"), QByteArray("Bearer sk-1"));
}

TEST(NativeOpenAiCompatibleClientTest, RequestBodiesMatchTheirGoldenFiles) {
    LoopbackServer server;
    // One standing reply serves all four calls, since only the request bodies matter here.
    server.setDefaultReply(jsonReply(200, chatReply(Json{{"content", "OK"}})));
    HttpClient http;
    NativeOpenAiCompatibleClient client(http);
    MippoModelProfile plain = testProfile(server.baseUrl());
    // A copy of the plain profile, so the two connection tests differ in their reasoning settings
    // and nothing else.
    MippoModelProfile reasoning = plain;
    reasoning.enableReasoning = true;
    reasoning.reasoningEffort = QStringLiteral("high");

    await(client.testConnection(QStringLiteral("k"), plain));
    await(client.testConnection(QStringLiteral("k"), reasoning));
    AssistantImageInput first{QStringLiteral("data:image/png;base64,AAAA"), QStringLiteral("image/png"),
                              QStringLiteral("images/a.png"), QStringLiteral("图一")};
    // The last field is empty here and filled in the first image, so one golden file covers both
    // forms.
    AssistantImageInput second{QStringLiteral("data:image/jpeg;base64,BBBB"), QStringLiteral("image/jpeg"),
                               QStringLiteral("images/b.jpg"), QString()};
    await(client.chat(QStringLiteral("k"), plain, QStringLiteral("系统"), QStringLiteral("这两张图讲了什么？"),
                      {first, second}));
    const Json messages = Json::array({Json{{"role", "system"}, {"content", "系统"}},
                                       Json{{"role", "user"}, {"content", "你好"}}});
    const Json tools = Json::array({Json{{"type", "function"}, {"function", Json{{"name", "f"}}}}});
    await(client.chatWithMessages(QStringLiteral("k"), messages, reasoning, tools));

    // The indexes below follow the order of the four calls above; moving a call means moving its
    // golden file too.
    ASSERT_EQ(server.requests().size(), 4);
    test::expectGolden(QStringLiteral("chat_test_connection.json"), server.requests()[0].body);
    test::expectGolden(QStringLiteral("chat_test_connection_reasoning.json"), server.requests()[1].body);
    test::expectGolden(QStringLiteral("chat_two_images.json"), server.requests()[2].body);
    test::expectGolden(QStringLiteral("chat_with_messages.json"), server.requests()[3].body);
}

// Only chat() retries, only with reasoning asked for, only after a 400 whose message mentions it.
TEST(NativeOpenAiCompatibleClientTest, RetriesWithoutReasoningOnlyAfterA400MentioningIt) {
    // The parameter name is partly in capitals, so the retry has to recognise it without regard to
    // case.
    const QByteArray reasonRefused = R"({"error":{"message":"Unknown parameter: REASONING_effort"}})";
    // The last two fields are the number of requests the server should see and the message the
    // call should fail with, where nullopt means that it succeeds.
    const struct {
        const char *name;
        bool enableReasoning;
        bool withMessages;
        QByteArray firstBody;
        int requests;
        std::optional<QString> failure;
    } cases[] = {
        {"reasoning refused", true, false, reasonRefused, 2, std::nullopt},
        {"another 400", true, false, R"({"error":{"message":"model not found"}})", 1, QStringLiteral("model not found")},
        {"reasoning off", false, false, reasonRefused, 1, QStringLiteral("Unknown parameter: REASONING_effort")},
        {"message list", true, true, reasonRefused, 1, QStringLiteral("Unknown parameter: REASONING_effort")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.enqueue(jsonReply(400, c.firstBody));
        // Queued in every case, so a client that retried when it should not would get a good
        // answer and be caught by both the failure check and the request count.
        server.enqueue(jsonReply(200, chatReply(Json{{"content", "fine"}})));
        HttpClient http;
        NativeOpenAiCompatibleClient client(http);
        MippoModelProfile profile = testProfile(server.baseUrl());
        profile.enableReasoning = c.enableReasoning;
        try {
            const NativeLlmResponse reply =
                c.withMessages ? await(client.chatWithMessages(QStringLiteral("k"), Json::array(), profile))
                               : await(client.testConnection(QStringLiteral("k"), profile));
            // Reached only when nothing was thrown, which is right only for a case without an
            // expected failure.
            EXPECT_FALSE(c.failure) << "no failure";
            EXPECT_EQ(reply.content, QStringLiteral("fine"));
        } catch (const NativeLlmException &e) {
            // Comparing optionals also catches an exception in the case that should succeed, since
            // a message never equals nullopt.
            EXPECT_EQ(std::optional<QString>(e.message()), c.failure);
        }
        ASSERT_EQ(server.requests().size(), c.requests);
        // The first request must have asked for reasoning, or its absence from the second would
        // prove nothing. The retry drops both fields, not just the one named in the refusal.
        if (c.requests == 2) {
            EXPECT_TRUE(bodyOf(server.requests()[0]).contains("reasoning"));
            const Json retried = bodyOf(server.requests()[1]);
            EXPECT_FALSE(retried.contains("reasoning_effort"));
            EXPECT_FALSE(retried.contains("reasoning"));
        }
    }
}

TEST(NativeOpenAiCompatibleClientTest, FailedAndMalformedRepliesFailWithTheirMessages) {
    // For an error status the message comes from error.message, from error itself when it is a
    // string, from the raw body when that is not JSON, and from the status code when the body is
    // empty. A 200 is no guarantee either: its payload must be an object with a non-empty list of
    // choices and fields of the right types.
    const struct {
        int status;
        QByteArray body;
        const char *message; // nullptr: any parse or type error
    } cases[] = {
        {401, R"({"error":{"message":"Invalid API key","type":"auth"}})", "Invalid API key"},
        {429, R"({"error":"slow down"})", "slow down"},
        {500, "upstream exploded", "upstream exploded"},
        {502, "", "Model request failed (502)"},
        {200, "<html>", nullptr},
        {200, "[1,2]", "Invalid response payload"},
        {200, R"({"choices":[]})", "No model choices returned"},
        {200, R"({"choices":{"a":1}})", "No model choices returned"},
        {200, R"({"choices":[{"message":{"content":"x"}}],"usage":"many"})", nullptr},
        {200, R"({"choices":[{"message":{"content":"x"}}],"model":5})", nullptr},
    };
    // Shared by all cases: each one queues a single reply and uses it up, so a failure must also
    // leave the client fit for the next request.
    LoopbackServer server;
    HttpClient http;
    NativeOpenAiCompatibleClient client(http);
    for (const auto &c : cases) {
        // The cases have no names, so the body identifies a failing one.
        SCOPED_TRACE(c.body.toStdString());
        server.enqueue(jsonReply(c.status, c.body));
        try {
            await(client.testConnection(QStringLiteral("k"), testProfile(server.baseUrl())));
            ADD_FAILURE() << "no failure";
        } catch (const AppException &e) {
            // Without a fixed message it is still required that the error is an AppException;
            // another type would escape this handler and fail the test.
            if (c.message) {
                EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
            }
        }
    }
}

TEST(NativeOpenAiCompatibleClientTest, RepliesAreReadIntoContentReasoningUsageAndToolCalls) {
    Logger::resetForTesting();
    // The content comes as a list of parts: the two text parts are joined without a separator and
    // the image part is skipped. The reasoning is an object here and its text sits in "content".
    const Json message{
        {"content", Json::array({Json{{"type", "text"}, {"text", "第一"}}, Json{{"type", "image"}},
                                 Json{{"type", "text"}, {"text", "第二"}}})},
        {"reasoning", Json{{"content", "想过了"}}},
        {"tool_calls",
         Json::array({
             Json{{"id", "c1"}, {"type", "function"},
                  {"function", Json{{"name", "get_reading_progress"}, {"arguments", R"({"book_id":3})"}}}},
             Json{{"id", "c2"}, {"function", Json{{"name", "search_books"}, {"arguments", "[1]"}}}},
             Json{{"id", "c3"}, {"function", Json{{"name", "open_tab"}, {"arguments", "{nope"}}}},
             Json{{"id", "c4"}, {"function", Json{{"name", "open_book"}, {"arguments", Json{{"book_id", 1}}}}}},
             Json{{"function", Json{{"name", "no_id"}, {"arguments", "{}"}}}},
             Json{{"id", "c6"}, {"function", "not an object"}},
         })},
    };
    // The fractional count is cut, not rounded: 3.9 is read as 3.
    const Json extra{{"usage", Json{{"prompt_tokens", 12}, {"completion_tokens", 3.9}, {"total_tokens", 15}}}};
    LoopbackServer server;
    server.setDefaultReply(jsonReply(200, chatReply(message, extra)));
    HttpClient http;
    NativeOpenAiCompatibleClient client(http);
    const NativeLlmResponse reply =
        await(client.chatWithMessages(QStringLiteral("k"), Json::array(), testProfile(server.baseUrl())));
    EXPECT_EQ(reply.content, QStringLiteral("第一第二"));
    EXPECT_EQ(reply.reasoningContent, QStringLiteral("想过了"));
    EXPECT_EQ(reply.model, QStringLiteral("test-model"));
    EXPECT_EQ(reply.id, QStringLiteral("chatcmpl-1"));
    EXPECT_EQ(reply.promptTokens, 12);
    EXPECT_EQ(reply.completionTokens, 3);
    EXPECT_EQ(reply.totalTokens, 15);
    EXPECT_EQ(reply.finishReason, std::nullopt);
    // Six calls are sent and four are kept. The one without an id and the one whose function is
    // not an object are dropped.
    ASSERT_EQ(reply.toolCalls.size(), 4u);
    EXPECT_EQ(reply.toolCalls[0].arguments, (Json{{"book_id", 3}}));
    // Arguments that cannot be used do not cost the call its place; they become an empty object.
    // That holds for c2, a JSON array, for c3, broken JSON, and for c4, an object given directly
    // where a string is expected.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(reply.toolCalls[i].arguments, Json::object()) << i;
    }
    EXPECT_EQ(reply.toolCalls[3].name, QStringLiteral("open_book"));
    EXPECT_TRUE(Logger::sessionLogs().front().contains(
        QStringLiteral("[LlmToolCall] Failed to parse arguments JSON: ")));

    // chat() keeps no tool calls; null content and "reasoning_content" are read too.
    const struct {
        Json message;
        const char *content;
        const char *reasoning;
    } messages[] = {
        {Json{{"content", nullptr}, {"reasoning_content", "r"}, {"tool_calls", message["tool_calls"]}}, "", "r"},
        {Json{{"content", "a"}, {"reasoning_content", nullptr}, {"reasoning", "b"}}, "a", "b"},
        {Json("just text"), "", ""},
    };
    // Null content reads as empty text, and a null "reasoning_content" gives way to "reasoning",
    // which may be a plain string. A message that is not an object yields empty text for both
    // instead of an error.
    for (const auto &m : messages) {
        // A queued reply is served ahead of the default one set earlier, which would otherwise
        // answer with the first message again.
        server.enqueue(jsonReply(200, chatReply(m.message)));
        const NativeLlmResponse chatReplyRead = await(client.testConnection(QStringLiteral("k"), testProfile(server.baseUrl())));
        EXPECT_EQ(chatReplyRead.content, QString::fromUtf8(m.content));
        EXPECT_EQ(chatReplyRead.reasoningContent, QString::fromUtf8(m.reasoning));
        EXPECT_TRUE(chatReplyRead.toolCalls.empty());
    }
}

// Every limit is injected; none of the cases waits for the profile's 45 s.
TEST(NativeOpenAiCompatibleClientTest, SlowUnreachableAndRefusedServicesFailWithinTheirLimits) {
    LoopbackServer stalled;
    // The server never answers this request, so only the client's own limit can end it.
    stalled.enqueue(ScriptedReply::silence());
    test::RefusingPort closed;
    HttpClient http;
    // The 200 is the silence limit in milliseconds that the stalled case runs into; its message
    // repeats the number.
    NativeOpenAiCompatibleClient client(http, ModelRequestLimits{15000, 200});

    // Turns an attempt into one string, the failure message or "no failure", so each case below is
    // a single comparison.
    const auto attempt = [&](MippoModelProfile profile, const QString &apiKey) -> QString {
        try {
            await(client.testConnection(apiKey, profile));
        } catch (const AppException &e) {
            // Checked for every failing attempt: an error message must not repeat the key.
            EXPECT_FALSE(e.message().contains(QStringLiteral("sk-secret"))) << e.what();
            return e.message();
        }
        return QStringLiteral("no failure");
    };
    const QString apiKey = QStringLiteral("sk-secret");

    EXPECT_TRUE(attempt(testProfile(stalled.baseUrl()), apiKey).contains(QStringLiteral("received nothing for 200 ms")));
    // The key is also placed in the URL, so a message that quoted the whole address would trip the
    // check in attempt(). Only the start is compared because the rest depends on the system.
    EXPECT_TRUE(attempt(testProfile(closed.baseUrl() + QStringLiteral("?key=sk-secret")), apiKey)
                    .startsWith(QStringLiteral("Network request failed")));

    LoopbackServer untouched;
    MippoModelProfile instant = testProfile(untouched.baseUrl());
    // With no time allowed at all the attempt fails at once, and the request count at the end
    // shows that the server recorded nothing from it.
    instant.timeoutSeconds = 0;
    EXPECT_TRUE(attempt(instant, apiKey).contains(QStringLiteral("timed out")));

    // Plain http carries no credential beyond this computer; loopback names are this computer.
    EXPECT_EQ(attempt(testProfile(QStringLiteral("http://model.example.invalid/v1")), apiKey),
              QString::fromLatin1(NativeOpenAiCompatibleClient::kPlainHttpRefused));
    // No API key is given this time, so the custom header alone must count as a credential. The
    // .invalid domain is reserved and never resolves, so the refusal cannot have come from a host.
    MippoModelProfile headerOnly = testProfile(QStringLiteral("http://model.example.invalid/v1"));
    headerOnly.customHeaders = {{QStringLiteral("X-Api-Key"), QStringLiteral("sk-secret")}};
    EXPECT_EQ(attempt(headerOnly, QString()), QString::fromLatin1(NativeOpenAiCompatibleClient::kPlainHttpRefused));
    untouched.enqueue(jsonReply(200, chatReply(Json{{"content", "OK"}})));
    // Uses the name localhost instead of the server's base URL, so the exception for loopback is
    // tested by name.
    EXPECT_EQ(attempt(testProfile(QStringLiteral("http://localhost:%1").arg(untouched.port())), apiKey),
              QStringLiteral("no failure"));
    // The single request is the localhost one.
    EXPECT_EQ(untouched.requests().size(), 1);
}

} // namespace
} // namespace pagora
