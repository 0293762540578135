#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <deque>
#include <functional>
#include <optional>

#include <QTcpSocket>

namespace pagora::test {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// One request as the server read it.
struct RecordedRequest {
    QByteArray method;
    QByteArray path; // with the query, as sent
    Headers headers; // in the order sent
    QByteArray body;

    // The first header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray &name) const;
};

// How the server answers one request. Every answer closes its connection.
struct ScriptedReply {
    int status = 200;
    Headers headers;
    // Sent whole with its Content-Length, unless lines are given.
    QByteArray body;
    // Sent one after another, each followed by "\n", lineDelayMs apart; the end of the answer is
    // the end of the connection.
    QList<QByteArray> lines;
    int lineDelayMs = 0;
    // Wait before the status line.
    int delayMs = 0;
    // Read the request, then keep the connection open without answering.
    bool neverAnswer = false;
    // Send the first line, then hold the others until releaseHeldLines().
    bool holdAfterFirstLine = false;
    // A body cut short: the whole body's Content-Length is announced but only its first bodyCutAt
    // bytes are sent; then the connection closes, or with stallAfterCut stays open, silent.
    qsizetype bodyCutAt = -1;
    bool stallAfterCut = false;
    // Send the lines as raw chunks, without "\n" (to split a line, or a character, between reads).
    bool rawChunks = false;

    static ScriptedReply text(int status, const QByteArray &body,
                              const QByteArray &contentType = "text/plain; charset=utf-8");
    static ScriptedReply stream(const QList<QByteArray> &lines, int lineDelayMs,
                                const QByteArray &contentType = "text/event-stream");
    static ScriptedReply silence();
};

// An HTTP/1.1 server on 127.0.0.1 (a free port) that runs on the test's event loop: it records
// every request and answers with the queued replies in order, then with the default reply
// (200, empty body). Request bodies are read by Content-Length.
class LoopbackServer : public QObject {
    Q_OBJECT
public:
    LoopbackServer();
    ~LoopbackServer() override;

    quint16 port() const { return _server.serverPort(); }
    // "http://127.0.0.1:<port>" followed by the path.
    QUrl url(const QString &path = QString()) const;
    QString baseUrl() const;

    void enqueue(const ScriptedReply &reply) { _replies.push_back(reply); }
    void setDefaultReply(const ScriptedReply &reply) { _defaultReply = reply; }
    // Picks the answer by the request (say, by its path); where it gives none, the queue and the
    // default reply answer.
    using Responder = std::function<std::optional<ScriptedReply>(const RecordedRequest &)>;
    void setResponder(Responder responder) { _responder = std::move(responder); }

    const QList<RecordedRequest> &requests() const { return _requests; }
    // Runs the event loop until this many requests have arrived; false after the time-out.
    bool waitForRequests(int count, int timeoutMs = 20000);
    // Sends the rest of every answer held after its first line.
    void releaseHeldLines();
    // True once every client waiting for a held answer has closed its connection (a cancelled request).
    bool heldAnswersDropped() const;

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const ScriptedReply &reply);
    void sendLines(QTcpSocket *socket, QList<QByteArray> lines, int delayMs, bool raw = false);

    QTcpServer _server;
    std::deque<ScriptedReply> _replies;
    ScriptedReply _defaultReply;
    QList<RecordedRequest> _requests;
    Responder _responder;
    struct HeldAnswer {
        QPointer<QTcpSocket> socket;
        QList<QByteArray> lines;
        int delayMs = 0;
    };
    QList<HeldAnswer> _held;
};

// A port on 127.0.0.1 that refuses every connection: bound, never listening, and held for the
// object's life, so no other process can take it meanwhile (a port closed after a probe can be).
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    quint16 port() const { return _port; }
    // "http://127.0.0.1:<port>".
    QString baseUrl() const;

private:
    int _fd = -1;
    quint16 _port = 0;
};

} // namespace pagora::test
