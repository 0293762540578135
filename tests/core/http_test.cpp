/*
 * Exercises HttpClient against servers on the loopback interface. A test usually queues scripted
 * replies, sends a request through await(), which returns the response or rethrows the failure,
 * and then compares what the client got with what the server recorded. An error status such as 422
 * or 500 is an ordinary response, while an elapsed limit, an abort, a broken transport and an
 * unusable address are exceptions. Where order matters, the tests rely on replies the server holds
 * back and not on timing.
 */
#include "core/http.h"
#include "core/http_failure.h"
#include "support/await.h"
#include "support/loopback_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace pagora {
namespace {

using test::await;
using test::LoopbackServer;
using test::ScriptedReply;

TEST(HttpClientTest, GetSendsHeadersInOrderAndReturnsTheWholeResponse) {
    LoopbackServer server;
    ScriptedReply reply = ScriptedReply::text(200, "héllo\nworld", "text/plain; charset=utf-8");
    reply.headers.append(qMakePair(QByteArray("X-Reply"), QByteArray("yes")));
    server.enqueue(reply);

    HttpClient client;
    HttpRequest request;
    // The escapes must reach the server as written. Decoding %2B to a plus sign would change the
    // query, as many servers read that as a space.
    request.url = server.url(QStringLiteral("/a/b?q=C%2B%2B&n=1"));
    request.headers = {{"Authorization", "Bearer t0k"}, {"X-First", "1"}, {"X-Second", "2"}};
    const HttpResponse response = await(client.send(request));

    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, QByteArray("héllo\nworld"));
    // Header names are looked up without regard to case: the server sent X-Reply.
    EXPECT_EQ(response.header("x-reply"), QByteArray("yes"));

    ASSERT_EQ(server.requests().size(), 1);
    const auto &recorded = server.requests().first();
    EXPECT_EQ(recorded.method, QByteArray("GET"));
    EXPECT_EQ(recorded.path, QByteArray("/a/b?q=C%2B%2B&n=1"));
    EXPECT_EQ(recorded.header("Authorization"), QByteArray("Bearer t0k"));
    EXPECT_TRUE(recorded.body.isEmpty());
    // Only the X- headers are compared, because a client adds some of its own, such as Host.
    QList<QByteArray> ours;
    for (const auto &[name, value] : recorded.headers) {
        if (name.startsWith("X-")) {
            ours.append(name);
        }
    }
    EXPECT_EQ(ours, (QList<QByteArray>{"X-First", "X-Second"}));
}

// A 422 does not throw, so the caller can still read the detail in its body.
TEST(HttpClientTest, PostCarriesItsBodyAndErrorStatusesAreReturned) {
    LoopbackServer server;
    server.enqueue(ScriptedReply::text(422, R"({"detail":"bad"})", "application/json"));

    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = server.url(QStringLiteral("/items"));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"name":"书","n":1})";
    const HttpResponse response = await(client.send(request));

    EXPECT_EQ(response.statusCode, 422);
    EXPECT_EQ(response.body, QByteArray(R"({"detail":"bad"})"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, QByteArray("POST"));
    EXPECT_EQ(server.requests()[0].header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(server.requests()[0].body, QByteArray(R"({"name":"书","n":1})"));
}

// Each limit ends the request with its own error, so the tests can tell which one fired without
// timing anything: the other limits are far longer than the run of any case.
TEST(HttpClientTest, EachLimitEndsTheRequestWithItsOwnError) {
    QList<QByteArray> trickle; // 1000 lines 20 ms apart: at least 20 s in all
    for (int i = 0; i < 1000; ++i) {
        trickle.append("data: " + QByteArray::number(i));
    }
    const struct {
        const char *name;
        ScriptedReply reply;
        bool streaming;
        // The limit on the request as a whole; without a value there is none.
        std::optional<int> wholeMs;
        // The longest allowed gap without data. It is 60 s where the whole limit should fire, and
        // 200 ms where no whole limit is set.
        int inactivityMs;
        // Part of the expected message. It names the limit that fired and its length, which is how
        // the cases are told apart.
        const char *error;
    } cases[] = {
        // A server that keeps sending a little at a time does not stretch the whole limit.
        {"trickling body", ScriptedReply::stream(trickle, 20), false, 300, 60000, "timed out after 300 ms"},
        {"trickling stream", ScriptedReply::stream(trickle, 20), true, 300, 60000, "timed out after 300 ms"},
        {"no answer, whole limit", ScriptedReply::silence(), false, 300, 60000, "timed out after 300 ms"},
        {"no answer, no whole limit", ScriptedReply::silence(), false, std::nullopt, 200,
         "received nothing for 200 ms"},
        {"first line then silence", ScriptedReply::stream({"a", "b"}, 0), true, std::nullopt, 200,
         "received nothing for 200 ms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        ScriptedReply reply = c.reply;
        // The hold is switched on by the case's name, so renaming that case would let its second
        // line through.
        reply.holdAfterFirstLine = QByteArray(c.name).startsWith("first line");
        server.enqueue(reply);
        HttpClient client;
        HttpRequest request;
        request.url = server.url(QStringLiteral("/slow"));
        request.timeoutMs = c.wholeMs;
        request.inactivityTimeoutMs = c.inactivityMs;
        int lines = 0;
        try {
            if (c.streaming) {
                // Lines are counted only for the streaming cases; for the others the count stays
                // at zero.
                await(client.sendStreaming(request, [&](const QString &) { ++lines; }));
            } else {
                await(client.send(request));
            }
            ADD_FAILURE() << "no time-out";
        } catch (const HttpTimeoutException &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.error))) << e.what();
        }
        // Shows that the request was cut off and did not run to the end: 300 ms at 20 ms a line
        // leaves room for about 15 of the 1000.
        EXPECT_LT(lines, trickle.size());
    }
}

// The server accepts no connection: its only queue slot is taken and it never accepts, so the
// handshake of a second client goes unanswered.
TEST(HttpClientTest, AServerThatCannotBeReachedFailsAtTheConnectLimit) {
    QTcpServer full;
    full.setListenBacklogSize(1);
    ASSERT_TRUE(full.listen(QHostAddress::LocalHost, 0));
    // Qt stops taking connections, but the system still completes handshakes until its own queue
    // is full, which is why the fillers are needed.
    full.pauseAccepting();
    // Fill the system's accept queue with connections nobody accepts.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    // Several fillers, as a system may queue more connections than the backlog asks for. The
    // vector keeps them open until the test ends, since a destroyed socket would close its
    // connection.
    for (int i = 0; i < 4; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, full.serverPort());
        fillers.push_back(std::move(socket));
    }
    HttpClient client;
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(full.serverPort()));
    request.connectTimeoutMs = 200;
    try {
        await(client.send(request));
        // How a full queue behaves is up to the system, so an accepted or refused connection skips
        // the test and does not fail it.
        GTEST_SKIP() << "the connection was accepted by the system's queue";
    } catch (const HttpTimeoutException &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("could not reach the server within 200 ms"))) << e.what();
    } catch (const HttpException &e) {
        GTEST_SKIP() << "the system refused the connection: " << e.what();
    }
}

// Aborts a request that is waiting for its answer, then sends the same request again with the same
// handle. An abort is permanent, so a new attempt needs a new handle.
TEST(HttpClientTest, AnAbortHandleEndsItsRequestAndEveryLaterOne) {
    LoopbackServer server;
    server.enqueue(ScriptedReply::silence());
    HttpClient client;
    auto handle = std::make_shared<HttpAbortHandle>();
    HttpRequest request;
    request.url = server.url(QStringLiteral("/wait"));
    request.abortHandle = handle;
    QCoro::Task<HttpResponse> running = client.send(request); // runs up to its first wait
    // Makes sure the request has reached the server, so that the abort hits it in flight and not
    // before it was sent.
    ASSERT_TRUE(server.waitForRequests(1));
    handle->abort();
    EXPECT_THROW(await(std::move(running)), HttpAbortedException);
    EXPECT_THROW(await(client.send(request)), HttpAbortedException);
    EXPECT_EQ(server.requests().size(), 1); // the second never connected
}

// Zero means the time is already up, unlike an unset limit, which means no limit at all. The
// server has no reply queued and must see no request.
TEST(HttpClientTest, AZeroWholeLimitFailsBeforeConnecting) {
    LoopbackServer server;
    HttpClient client;
    HttpRequest request;
    request.url = server.url(QStringLiteral("/x"));
    request.timeoutMs = 0;
    EXPECT_THROW(await(client.send(request)), HttpTimeoutException);
    EXPECT_TRUE(server.requests().isEmpty());
}

// The server sends the first line and holds the rest until the test's handler has seen it.
TEST(HttpClientTest, StreamedLinesArriveInOrderWhileTheAnswerIsStillComing) {
    LoopbackServer server;
    // The lines cover a blank one, which must be delivered because it separates events in an event
    // stream, and one ending in a carriage return, which must arrive without it.
    ScriptedReply reply = ScriptedReply::stream({"data: {\"a\":1}", "", "data: 二\r", "event: end"}, 0);
    reply.holdAfterFirstLine = true;
    server.enqueue(reply);

    HttpClient client;
    HttpRequest request;
    request.url = server.url(QStringLiteral("/stream"));
    QStringList lines;
    const HttpResponse response = await(client.sendStreaming(request, [&](const QString &line) {
        // The release happens inside the handler. A client that gathered the whole answer before
        // calling it would never get past the first line.
        if (lines.isEmpty()) {
            server.releaseHeldLines(); // the answer could not have ended before this
        }
        lines.append(line);
    }));

    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.header("Content-Type"), QByteArray("text/event-stream"));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("data: {\"a\":1}"), QString(), QStringLiteral("data: 二"),
                                  QStringLiteral("event: end")}));
}

// The same splitting applies to a body sent in one piece. "one\r\ntwo\n\nlast" gives one, two, an
// empty line and last: both line endings count, and the end of the body closes the last line.
TEST(HttpClientTest, StreamSplitsAWholeBodyAndKeepsAnUnterminatedLastLine) {
    LoopbackServer server;
    server.enqueue(ScriptedReply::text(200, "one\r\ntwo\n\nlast"));
    server.enqueue(ScriptedReply::text(500, "one\r\ntwo"));
    HttpClient client;
    HttpRequest request;
    request.url = server.url(QStringLiteral("/x"));
    QStringList lines;
    const HttpResponse response =
        await(client.sendStreaming(request, [&](const QString &line) { lines.append(line); }));
    EXPECT_EQ(response.statusCode, 200);
    // The text went to the handler line by line, so the response does not carry it a second time.
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral("one"), QStringLiteral("two"), QString(), QStringLiteral("last")}));

    // A refusal is no stream: its body comes back whole, never as lines.
    lines.clear();
    const HttpResponse refused =
        await(client.sendStreaming(request, [&](const QString &line) { lines.append(line); }));
    EXPECT_EQ(refused.statusCode, 500);
    EXPECT_EQ(refused.body, "one\r\ntwo");
    EXPECT_TRUE(lines.isEmpty());
}

// The rest of the answer is never released: only ending the request lets the call return.
TEST(HttpClientTest, AnErrorOfTheLineHandlerEndsTheRequestAndIsRethrown) {
    LoopbackServer server;
    ScriptedReply reply = ScriptedReply::stream({"a", "b", "c"}, 0);
    reply.holdAfterFirstLine = true;
    server.enqueue(reply);
    HttpClient client;
    HttpRequest request;
    request.url = server.url(QStringLiteral("/stream"));
    int calls = 0;
    // The handler's own exception type must come out, not an HTTP error wrapped around it.
    EXPECT_THROW(await(client.sendStreaming(request,
                                            [&](const QString &) {
                                                ++calls;
                                                throw std::runtime_error("stop");
                                            })),
                 std::runtime_error);
    // After the throw the handler is not called again.
    EXPECT_EQ(calls, 1);
}

// Failures fall into two groups. A refused connection or a broken answer is an
// HttpTransportException with its kind, while a URL the client cannot use is a plain
// HttpException, because nothing was sent.
TEST(HttpClientTest, TransportFailuresThrowWithTheirKind) {
    test::RefusingPort closed;

    LoopbackServer truncating;
    ScriptedReply shortBody = ScriptedReply::stream({"abc"}, 0, "text/plain");
    shortBody.headers.append(qMakePair(QByteArray("Content-Length"),
                                       QByteArray("100"))); // promises more than it sends, then hangs up
    truncating.enqueue(shortBody);

    enum class Failure { refused, broken, address };
    const struct {
        const char *name;
        QUrl url;
        Failure failure;
    } cases[] = {
        {"connection refused", QUrl(closed.baseUrl() + QStringLiteral("/v1?key=s3cret-value")),
         Failure::refused},
        {"local file", QUrl(QStringLiteral("file:///etc/hostname")), Failure::address},
        {"no address", QUrl(), Failure::address},
        {"body cut short", truncating.url(QStringLiteral("/short")), Failure::broken},
    };
    // One client serves all the cases, so a failure must not spoil the requests after it.
    HttpClient client;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = c.url;
        try {
            await(client.send(request));
            ADD_FAILURE() << "no failure";
        } catch (const HttpException &e) {
            // The pointer form of the cast gives null for any other exception type, which is what
            // the address cases expect.
            const auto *transport = dynamic_cast<const HttpTransportException *>(&e);
            switch (c.failure) {
            case Failure::refused:
                // An ASSERT, because the next line dereferences the pointer.
                ASSERT_NE(transport, nullptr) << e.what();
                EXPECT_EQ(transport->kind(), HttpFailureKind::refused);
                break;
            case Failure::broken:
                ASSERT_NE(transport, nullptr) << e.what();
                EXPECT_EQ(transport->kind(), HttpFailureKind::broken);
                break;
            case Failure::address:
                EXPECT_EQ(transport, nullptr) << e.what();
                break;
            }
            // The first case has a key in its query. Messages may end up in logs or on screen, so
            // they must not repeat it.
            EXPECT_FALSE(e.message().contains(QStringLiteral("s3cret"))) << e.what();
        }
    }
}

// The two servers differ in port and so in origin. Following the redirect could hand the
// Authorization header to a server it was not meant for.
TEST(HttpClientTest, RedirectToAnotherOriginIsNotFollowed) {
    LoopbackServer other;
    LoopbackServer server;
    ScriptedReply redirect = ScriptedReply::text(302, "");
    redirect.headers.append(
        qMakePair(QByteArray("Location"), QByteArray(other.url(QStringLiteral("/steal")).toEncoded())));
    server.enqueue(redirect);

    HttpClient client;
    HttpRequest request;
    request.url = server.url(QStringLiteral("/start"));
    request.headers = {{"Authorization", "Bearer secret"}};
    try {
        const HttpResponse response = await(client.send(request));
        // If the client does not throw, the redirect itself must be the response, so the caller
        // can see it.
        EXPECT_EQ(response.statusCode, 302);
    } catch (const HttpException &) {
        // refusing the redirect outright is fine too
    }
    // Following it would have asked the other server before the answer came back.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(other.requests().isEmpty());
}

} // namespace
} // namespace pagora
