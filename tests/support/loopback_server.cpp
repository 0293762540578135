/*
 * Accepts connections on a loopback port, collects each request until it is complete, records it,
 * and then writes the answer a test has scripted. Control passes from the new-connection signal to
 * a per-socket read handler, which parses the bytes so far, picks a reply and passes it on to be
 * written whole, cut short, or line by line on timers. Answers held after their first line wait in
 * a shared list until the test releases them. All of this happens in event loop callbacks, so
 * nothing moves while the test blocks without processing events. A separate class uses plain POSIX
 * sockets to occupy a port without listening on it.
 */
#include "support/loopback_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <utility>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pagora::test {
namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// A complete request at the start of the buffer, or nothing while bytes are missing.
std::optional<RecordedRequest> parseRequest(const QByteArray &buffer) {
    // Each call parses from the start of the buffer, so the caller keeps appending and retries
    // until a result comes back.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return std::nullopt;
    }
    // Splitting at "\n" leaves a "\r" at the end of each line; the trimming below removes it.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    RecordedRequest request;
    // `value()` gives an empty array for a missing part, so a malformed request line yields empty
    // fields instead of an out-of-range access.
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            contentLength = value.toLongLong();
        }
    }
    const qsizetype bodyStart = headerEnd + 4;
    // With the blank line found at 60 and a Content-Length of 10, the body starts at 64 and the
    // request is complete at 74 bytes. Without a Content-Length the body counts as empty.
    if (buffer.size() - bodyStart < contentLength) {
        return std::nullopt;
    }
    request.body = buffer.mid(bodyStart, contentLength);
    return request;
}

} // namespace

QByteArray RecordedRequest::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

ScriptedReply ScriptedReply::text(int status, const QByteArray &body, const QByteArray &contentType) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", contentType}};
    reply.body = body;
    return reply;
}

// The status stays 200. An empty list of lines is not streamed: answer() then sends an empty body
// with a Content-Length of 0.
ScriptedReply ScriptedReply::stream(const QList<QByteArray> &lines, int lineDelayMs,
                                    const QByteArray &contentType) {
    ScriptedReply reply;
    reply.headers = {{"Content-Type", contentType}, {"Cache-Control", "no-cache"}};
    reply.lines = lines;
    reply.lineDelayMs = lineDelayMs;
    return reply;
}

ScriptedReply ScriptedReply::silence() {
    ScriptedReply reply;
    reply.neverAnswer = true;
    return reply;
}

LoopbackServer::LoopbackServer() {
    if (!_server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("loopback server cannot listen: " + _server.errorString().toStdString());
    }
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackServer::accept);
}

LoopbackServer::~LoopbackServer() {
    _server.close();
}

QUrl LoopbackServer::url(const QString &path) const {
    return QUrl(baseUrl() + path);
}

QString LoopbackServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// `count` is the total since the server was created, not the number of new requests since this
// call.
bool LoopbackServer::waitForRequests(int count, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (_requests.size() < count) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void LoopbackServer::accept() {
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        // The socket deletes itself once disconnected, so whatever outlives a callback must hold
        // it through a QPointer or use it as a timer's context.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(socket);
    }
}

void LoopbackServer::readFrom(QTcpSocket *socket) {
    // One request per connection: every answer closes it.
    auto buffer = std::make_shared<QByteArray>();
    // Shared by all calls of the handler for this socket; bytes arriving after the request was
    // answered are read and dropped.
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, answered] {
        const QByteArray bytes = socket->readAll();
        if (*answered) {
            return;
        }
        buffer->append(bytes);
        std::optional<RecordedRequest> request = parseRequest(*buffer);
        if (!request) {
            return;
        }
        *answered = true;
        // Recorded before a reply is chosen, so a request that is never answered still counts in
        // waitForRequests().
        _requests.append(std::move(*request));
        ScriptedReply reply = _defaultReply;
        // A reply from the responder leaves the queue untouched; a queued reply is used up by one
        // request.
        if (std::optional<ScriptedReply> chosen = _responder ? _responder(_requests.last()) : std::nullopt) {
            reply = std::move(*chosen);
        } else if (!_replies.empty()) {
            reply = _replies.front();
            _replies.pop_front();
        }
        if (reply.neverAnswer) {
            return;
        }
        if (reply.delayMs > 0) {
            // With the socket as context, the delayed answer is dropped if the client leaves and
            // the socket is deleted first.
            QTimer::singleShot(reply.delayMs, socket, [this, socket, reply] { answer(socket, reply); });
        } else {
            answer(socket, reply);
        }
    });
}

void LoopbackServer::answer(QTcpSocket *socket, const ScriptedReply &reply) {
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    // A streamed answer carries no length of its own, so the client finds its end by the
    // connection closing.
    const bool streamed = !reply.lines.isEmpty();
    if (!streamed) {
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (streamed && reply.holdAfterFirstLine) {
        QList<QByteArray> rest = reply.lines;
        socket->write(rest.takeFirst() + '\n');
        socket->flush();
        // Kept even when no lines remain: a one-line answer then stays open until it is released.
        _held.append({QPointer<QTcpSocket>(socket), rest, reply.lineDelayMs});
    } else if (streamed) {
        sendLines(socket, reply.lines, reply.lineDelayMs, reply.rawChunks);
    } else if (reply.bodyCutAt >= 0) {
        // For a body of 10 bytes cut at 4, the head has announced 10 and only 4 follow. A cut at 0
        // sends the head alone.
        socket->write(reply.body.left(reply.bodyCutAt));
        socket->flush();
        if (!reply.stallAfterCut) {
            socket->disconnectFromHost();
        }
    } else {
        socket->write(reply.body);
        // Closing this way still sends the bytes waiting to be written.
        socket->disconnectFromHost();
    }
}

// Also true when nothing is held. The state check covers a socket that has disconnected but is not
// deleted yet.
bool LoopbackServer::heldAnswersDropped() const {
    return std::all_of(_held.begin(), _held.end(), [](const HeldAnswer &held) {
        return !held.socket || held.socket->state() == QAbstractSocket::UnconnectedState;
    });
}

void LoopbackServer::releaseHeldLines() {
    // The list is emptied before anything is sent, so each held answer is released only once.
    for (const HeldAnswer &held : std::exchange(_held, {})) {
        if (!held.socket) {
            continue;
        }
        if (held.lines.isEmpty()) {
            held.socket->disconnectFromHost();
        } else {
            sendLines(held.socket, held.lines, held.delayMs);
        }
    }
}

void LoopbackServer::sendLines(QTcpSocket *socket, QList<QByteArray> lines, int delayMs, bool raw) {
    socket->write(raw ? lines.takeFirst() : lines.takeFirst() + '\n');
    socket->flush();
    if (lines.isEmpty()) {
        socket->disconnectFromHost();
        return;
    }
    QTimer::singleShot(delayMs, socket,
                       [this, socket, lines, delayMs, raw] { sendLines(socket, lines, delayMs, raw); });
}

RefusingPort::RefusingPort() {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname() below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::getsockname(_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        throw std::runtime_error("cannot reserve a loopback port");
    }
    // The port is stored in network byte order: without the conversion, 8080 would read as 36895
    // on a little-endian machine.
    _port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

QString RefusingPort::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(_port);
}

} // namespace pagora::test
