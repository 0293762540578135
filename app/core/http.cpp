#include "core/http.h"

#include "core/http_failure.h"

#include <QCoro/QCoroNetworkReply>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>

namespace pagora {
namespace {

// What the reply's signal handlers share with the waiting coroutine. Held by shared pointer so a
// handler that runs while the coroutine ends still finds it.
struct ExchangeState {
    HttpClient::LineHandler onLine;
    HttpClient::HeadHandler onHead;
    HttpClient::ChunkHandler onChunk;
    bool headDelivered = false;
    QByteArray refusedBody; // the body of an answer outside 2xx, kept whole
    QByteArray pending; // received bytes of a line that has not ended yet
    std::exception_ptr handlerError;
    // Set by the limit that aborted the reply.
    std::optional<HttpTimeoutException> timedOut;

    // Hands every complete line of the received bytes to onLine; stops at the first failure.
    void receive(const QByteArray &bytes) {
        if (handlerError) {
            return;
        }
        pending += bytes;
        qsizetype start = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            QByteArray line = pending.mid(start, end - start);
            start = end + 1;
            if (line.endsWith('\r')) {
                line.chop(1);
            }
            if (!deliver(line)) {
                break;
            }
        }
        pending.remove(0, start);
    }

    // Hands the reply's head (once) and then the bytes received so far to the chunk handlers.
    void receiveChunk(QNetworkReply *reply) {
        if (handlerError) {
            return;
        }
        try {
            if (!headDelivered) {
                headDelivered = true;
                HttpResponse head;
                head.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                head.headers = reply->rawHeaderPairs();
                onHead(head);
            }
            const QByteArray bytes = reply->readAll();
            if (!bytes.isEmpty()) {
                onChunk(bytes);
            }
        } catch (...) {
            handlerError = std::current_exception();
        }
    }

    bool deliver(const QByteArray &line) {
        try {
            onLine(QString::fromUtf8(line));
            return true;
        } catch (...) {
            handlerError = std::current_exception();
            return false;
        }
    }
};

// Failures after which the answer is missing or incomplete, even when a status line arrived.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    if (error == QNetworkReply::NoError) {
        return false;
    }
    // 1..199: connection and proxy failures; the others below are a broken or unusable exchange.
    return error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure ||
           error == QNetworkReply::ProtocolUnknownError;
}

HttpFailureKind failureKindOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return HttpFailureKind::refused;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return HttpFailureKind::unreachable;
    case QNetworkReply::TimeoutError:
        return HttpFailureKind::timedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpFailureKind::tls;
    default:
        return HttpFailureKind::broken;
    }
}

bool isSuccess(QNetworkReply *reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

// Qt's error texts may quote the address; a query or user info (keys, tokens) never leaves here.
QString withoutSecrets(QString text, const QUrl &url) {
    const QString safe = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    for (const QString &form : {url.toString(), url.toDisplayString(), QString::fromUtf8(url.toEncoded())}) {
        if (!form.isEmpty()) {
            text.replace(form, safe);
        }
    }
    return text;
}

// A single-shot timer of the reply that aborts it and records which limit ran out.
QTimer *limitTimer(QNetworkReply *reply, const std::shared_ptr<ExchangeState> &state, int ms,
                   const QString &message) {
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    QObject::connect(timer, &QTimer::timeout, reply, [state, reply, message] {
        if (!state->timedOut) {
            state->timedOut.emplace(message);
        }
        reply->abort();
    });
    return timer;
}

} // namespace

void HttpAbortHandle::abort() {
    _aborted = true;
    if (_abortRunning) {
        // Moved out first: aborting finishes the reply, which clears the slot.
        const std::function<void()> abortRunning = std::move(_abortRunning);
        _abortRunning = nullptr;
        abortRunning();
    }
}

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

HttpTimeoutException HttpTimeoutException::wholeExchange(int timeoutMs) {
    return HttpTimeoutException(QStringLiteral("Network request timed out after %1 ms").arg(timeoutMs));
}

QByteArray HttpResponse::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

HttpClient::HttpClient(QObject *parent) : QObject(parent), _manager(new QNetworkAccessManager(this)) {}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    co_return co_await exchange(std::move(request), nullptr);
}

QCoro::Task<HttpResponse> HttpClient::sendStreaming(HttpRequest request, LineHandler onLine) {
    co_return co_await exchange(std::move(request), std::move(onLine));
}

QCoro::Task<HttpResponse> HttpClient::sendChunked(HttpRequest request, HeadHandler onHead,
                                                  ChunkHandler onChunk) {
    co_return co_await exchange(std::move(request), nullptr, std::move(onHead), std::move(onChunk));
}

QCoro::Task<HttpResponse> HttpClient::exchange(HttpRequest request, LineHandler onLine, HeadHandler onHead,
                                               ChunkHandler onChunk) {
    const QString scheme = request.url.scheme();
    if (!request.url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Only the web: the access manager would also read local files for "file:" addresses.
        throw HttpException(QStringLiteral("Unsupported request address: ") +
                            request.url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    }
    const std::shared_ptr<HttpAbortHandle> abortHandle = request.abortHandle;
    if (abortHandle && abortHandle->isAborted()) {
        throw HttpAbortedException();
    }
    if (request.timeoutMs && *request.timeoutMs <= 0) {
        throw HttpTimeoutException::wholeExchange(0);
    }

    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::SameOriginRedirectPolicy);

    QNetworkReply *started = request.body.isEmpty()
                                 ? _manager->sendCustomRequest(networkRequest, request.method)
                                 : _manager->sendCustomRequest(networkRequest, request.method, request.body);
    QPointer<QNetworkReply> reply(started);
    const auto release = qScopeGuard([reply, abortHandle] {
        if (abortHandle) {
            abortHandle->_abortRunning = nullptr;
        }
        if (reply) {
            reply->deleteLater();
        }
    });
    bool aborted = false;
    if (abortHandle) {
        abortHandle->_abortRunning = [reply, &aborted] {
            // The coroutine frame is alive while the reply runs: the slot is cleared when it ends.
            aborted = true;
            if (reply) {
                reply->abort();
            }
        };
    }

    auto state = std::make_shared<ExchangeState>();
    const bool streaming = static_cast<bool>(onLine);
    const bool chunked = static_cast<bool>(onChunk);
    if (chunked) {
        state->onHead = onHead ? std::move(onHead) : [](const HttpResponse &) {};
        state->onChunk = std::move(onChunk);
        connect(started, &QNetworkReply::readyRead, started, [state, started] {
            state->receiveChunk(started);
            if (state->handlerError) {
                QMetaObject::invokeMethod(started, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        });
    }
    if (streaming) {
        state->onLine = std::move(onLine);
        connect(started, &QNetworkReply::readyRead, started, [state, started] {
            if (!isSuccess(started)) {
                state->refusedBody += started->readAll();
                return;
            }
            state->receive(started->readAll());
            if (state->handlerError) {
                // Not from inside the reply's own signal: the reply finishes on the next turn.
                QMetaObject::invokeMethod(started, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        });
    }

    // Three limits: reaching the server, silence once the request is out, and the whole exchange
    // (the manager's own transfer time-out only measures silence, and from the start).
    QTimer *connecting = limitTimer(
        started, state, request.connectTimeoutMs,
        QStringLiteral("Network request could not reach the server within %1 ms").arg(request.connectTimeoutMs));
    QTimer *silence = limitTimer(
        started, state, request.inactivityTimeoutMs,
        QStringLiteral("Network request received nothing for %1 ms").arg(request.inactivityTimeoutMs));
    const auto activity = [connecting, silence] {
        connecting->stop();
        silence->start();
    };
    connect(started, &QNetworkReply::requestSent, silence, activity);
    connect(started, &QNetworkReply::uploadProgress, silence, activity);
    connect(started, &QNetworkReply::metaDataChanged, silence, activity);
    connect(started, &QNetworkReply::downloadProgress, silence, activity);
    connecting->start();
    if (request.timeoutMs) {
        QTimer *whole = limitTimer(started, state, *request.timeoutMs,
                                   HttpTimeoutException::wholeExchange(*request.timeoutMs).message());
        whole->start();
    }

    co_await started;
    if (!reply) {
        throw HttpAbortedException();
    }

    if (state->handlerError) {
        std::rethrow_exception(state->handlerError);
    }
    if (state->timedOut) {
        throw *state->timedOut;
    }
    if (aborted) {
        throw HttpAbortedException();
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(reply->error())) {
        throw HttpTransportException(QStringLiteral("Network request failed: ") +
                                         withoutSecrets(reply->errorString(), request.url),
                                     failureKindOf(reply->error()));
    }

    HttpResponse response;
    response.statusCode = status.toInt();
    response.headers = reply->rawHeaderPairs();
    if (streaming && !isSuccess(reply)) {
        response.body = state->refusedBody + reply->readAll();
    } else if (streaming) {
        state->receive(reply->readAll());
        if (!state->handlerError && !state->pending.isEmpty()) {
            QByteArray last = state->pending;
            if (last.endsWith('\r')) {
                last.chop(1);
            }
            state->deliver(last);
        }
        if (state->handlerError) {
            std::rethrow_exception(state->handlerError);
        }
    } else if (chunked) {
        state->receiveChunk(reply);
        if (state->handlerError) {
            std::rethrow_exception(state->handlerError);
        }
    } else {
        response.body = reply->readAll();
    }
    co_return response;
}

} // namespace pagora
