#pragma once

#include "core/app_exception.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pagora {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Lets its owner abort the request it was given to. Once aborted it stays aborted: a request that
// carries it later fails before connecting. UI thread only.
class HttpAbortHandle {
public:
    void abort();
    bool isAborted() const { return _aborted; }

private:
    friend class HttpClient;
    bool _aborted = false;
    std::function<void()> _abortRunning;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    // Sent in this order.
    HttpHeaders headers;
    QByteArray body;
    // Limit on the whole exchange, from sending to the last byte of the answer; none means no limit,
    // 0 fails at once.
    std::optional<int> timeoutMs;
    // Limit on reaching the server and handing it the request.
    int connectTimeoutMs = 15000;
    // Limit on a silence once the request is sent: no status line, header or body byte for this long.
    int inactivityTimeoutMs = 60000;
    // Optional; see HttpAbortHandle.
    std::shared_ptr<HttpAbortHandle> abortHandle;
};

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray &name) const;
};

// The request did not get a complete answer: no connection, a broken transfer, a time-out or an
// abort. Messages never carry the address's query or user info, nor any header.
class HttpException : public AppException {
public:
    using AppException::AppException;
};

// One of the request's limits ran out.
class HttpTimeoutException : public HttpException {
public:
    using HttpException::HttpException;
    // The message of a whole-exchange limit of that many milliseconds.
    static HttpTimeoutException wholeExchange(int timeoutMs);
};

// The request's abort handle was used.
class HttpAbortedException : public HttpException {
public:
    HttpAbortedException() : HttpException(QStringLiteral("Network request was cancelled")) {}
};

// An HTTP client of the UI thread. Answers with an error status are returned as responses; only
// transport failures and time-outs throw. Redirects are followed only within the same origin, so
// credentials in the headers never travel to another host. The client must outlive its requests.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // Sends the request and gives the whole response.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // Sends the request and hands each line of a 2xx answer to onLine as soon as it has arrived (lines
    // end at "\n"; a "\r" before it is dropped; a last line without "\n" comes at the end). Gives the
    // status and headers; the body of a 2xx answer is not kept, that of any other answer is kept
    // whole, never handed out as lines. What onLine throws ends the request and is rethrown.
    using LineHandler = std::function<void(const QString &line)>;
    QCoro::Task<HttpResponse> sendStreaming(HttpRequest request, LineHandler onLine);

    // Sends the request and hands the answer over as it arrives: onHead once with the status and
    // headers (no body) before any byte of the body, then onChunk with each run of received bytes.
    // Gives the status and headers; the body is not kept. What a handler throws ends the request and
    // is rethrown; a body cut short fails as a transport failure.
    using HeadHandler = std::function<void(const HttpResponse &head)>;
    using ChunkHandler = std::function<void(const QByteArray &chunk)>;
    QCoro::Task<HttpResponse> sendChunked(HttpRequest request, HeadHandler onHead, ChunkHandler onChunk);

private:
    QCoro::Task<HttpResponse> exchange(HttpRequest request, LineHandler onLine, HeadHandler onHead = {},
                                       ChunkHandler onChunk = {});

    QNetworkAccessManager *_manager;
};

// Whether the host is this computer ("localhost", 127.0.0.0/8, ::1): plain http is safe only there.
bool isLoopbackHost(const QString &host);

} // namespace pagora
