#include "core/http.h"
#include "support/await.h"
#include "support/loopback_server.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <stdexcept>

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
    request.url = server.url(QStringLiteral("/a/b?q=C%2B%2B&n=1"));
    request.headers = {{"Authorization", "Bearer t0k"}, {"X-First", "1"}, {"X-Second", "2"}};
    const HttpResponse response = await(client.send(request));

    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, QByteArray("héllo\nworld"));
    EXPECT_EQ(response.header("x-reply"), QByteArray("yes"));

    ASSERT_EQ(server.requests().size(), 1);
    const auto &recorded = server.requests().first();
    EXPECT_EQ(recorded.method, QByteArray("GET"));
    EXPECT_EQ(recorded.path, QByteArray("/a/b?q=C%2B%2B&n=1"));
    EXPECT_EQ(recorded.header("Authorization"), QByteArray("Bearer t0k"));
    EXPECT_TRUE(recorded.body.isEmpty());
    QList<QByteArray> ours;
    for (const auto &[name, value] : recorded.headers) {
        if (name.startsWith("X-")) {
            ours.append(name);
        }
    }
    EXPECT_EQ(ours, (QList<QByteArray>{"X-First", "X-Second"}));
}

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

// The limit covers the whole request: a server that keeps sending a little at a time must not
// stretch it, and neither may one that never answers.
TEST(HttpClientTest, TimeOutAbortsAtTheWholeRequestLimit) {
    QList<QByteArray> trickle;
    for (int i = 0; i < 40; ++i) {
        trickle.append("data: " + QByteArray::number(i));
    }
    const struct {
        const char *name;
        ScriptedReply reply;
        bool streaming;
    } cases[] = {
        {"trickling body", ScriptedReply::stream(trickle, 60), false},
        {"trickling stream", ScriptedReply::stream(trickle, 60), true},
        {"no answer", ScriptedReply::silence(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.enqueue(c.reply);
        HttpClient client;
        HttpRequest request;
        request.url = server.url(QStringLiteral("/slow"));
        request.timeoutMs = 500;
        int lines = 0;
        QElapsedTimer timer;
        timer.start();
        try {
            if (c.streaming) {
                await(client.sendStreaming(request, [&](const QString &) { ++lines; }));
            } else {
                await(client.send(request));
            }
            ADD_FAILURE() << "no time-out";
        } catch (const HttpException &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("timed out"))) << e.what();
        }
        EXPECT_GE(timer.elapsed(), 450);
        EXPECT_LT(timer.elapsed(), 1500);
        if (c.streaming) {
            EXPECT_GT(lines, 2); // lines kept arriving until the limit
            EXPECT_LT(lines, 40);
        }
    }
}

TEST(HttpClientTest, StreamedLinesArriveInOrderWhileTheAnswerIsStillComing) {
    LoopbackServer server;
    server.enqueue(ScriptedReply::stream({"data: {\"a\":1}", "", "data: 二\r", "event: end"}, 150));

    HttpClient client;
    HttpRequest request;
    request.url = server.url(QStringLiteral("/stream"));
    QStringList lines;
    QList<qint64> times;
    QElapsedTimer timer;
    timer.start();
    const HttpResponse response = await(client.sendStreaming(request, [&](const QString &line) {
        lines.append(line);
        times.append(timer.elapsed());
    }));

    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.header("Content-Type"), QByteArray("text/event-stream"));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("data: {\"a\":1}"), QString(), QStringLiteral("data: 二"),
                                  QStringLiteral("event: end")}));
    ASSERT_EQ(times.size(), 4);
    EXPECT_LT(times.first() + 300, times.last()); // the first line did not wait for the end
}

TEST(HttpClientTest, StreamSplitsAWholeBodyAndKeepsAnUnterminatedLastLine) {
    LoopbackServer server;
    server.enqueue(ScriptedReply::text(500, "one\r\ntwo\n\nlast"));
    HttpClient client;
    HttpRequest request;
    request.url = server.url(QStringLiteral("/x"));
    QStringList lines;
    const HttpResponse response =
        await(client.sendStreaming(request, [&](const QString &line) { lines.append(line); }));
    EXPECT_EQ(response.statusCode, 500);
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral("one"), QStringLiteral("two"), QString(), QStringLiteral("last")}));
}

TEST(HttpClientTest, AnErrorOfTheLineHandlerEndsTheRequestAndIsRethrown) {
    LoopbackServer server;
    server.enqueue(ScriptedReply::stream({"a", "b", "c", "d", "e", "f"}, 200));
    HttpClient client;
    HttpRequest request;
    request.url = server.url(QStringLiteral("/stream"));
    int calls = 0;
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(await(client.sendStreaming(request,
                                            [&](const QString &) {
                                                ++calls;
                                                throw std::runtime_error("stop");
                                            })),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(timer.elapsed(), 700);
}

TEST(HttpClientTest, TransportFailuresThrow) {
    // A port that was free a moment ago: nothing listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    LoopbackServer truncating;
    ScriptedReply shortBody = ScriptedReply::stream({"abc"}, 0, "text/plain");
    shortBody.headers.append(qMakePair(QByteArray("Content-Length"),
                                       QByteArray("100"))); // promises more than it sends, then hangs up
    truncating.enqueue(shortBody);

    const struct {
        const char *name;
        QUrl url;
    } cases[] = {
        {"connection refused", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort))},
        {"local file", QUrl(QStringLiteral("file:///etc/hostname"))},
        {"no address", QUrl()},
        {"body cut short", truncating.url(QStringLiteral("/short"))},
    };
    HttpClient client;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = c.url;
        EXPECT_THROW(await(client.send(request)), HttpException);
    }
}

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
        EXPECT_EQ(response.statusCode, 302);
    } catch (const HttpException &) {
        // refusing the redirect outright is fine too
    }
    test::pump(200);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(other.requests().isEmpty());
}

} // namespace
} // namespace pagora
