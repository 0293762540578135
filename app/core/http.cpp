#include "core/http.h"

#include <QCoro/QCoroNetworkReply>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <exception>
#include <memory>

namespace pagora {
namespace {

// What the reply's signal handlers share with the waiting coroutine. Held by shared pointer so a
// handler that runs while the coroutine ends still finds it.
struct ExchangeState {
    HttpClient::LineHandler onLine;
    QByteArray pending; // received bytes of a line that has not ended yet
    std::exception_ptr handlerError;
    bool timedOut = false;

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

} // namespace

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

QCoro::Task<HttpResponse> HttpClient::exchange(HttpRequest request, LineHandler onLine) {
    const QString scheme = request.url.scheme();
    if (!request.url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Only the web: the access manager would also read local files for "file:" addresses.
        throw HttpException(QStringLiteral("Unsupported request address: ") +
                            request.url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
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
    const auto release = qScopeGuard([reply] {
        if (reply) {
            reply->deleteLater();
        }
    });

    auto state = std::make_shared<ExchangeState>();
    const bool streaming = static_cast<bool>(onLine);
    if (streaming) {
        state->onLine = std::move(onLine);
        connect(started, &QNetworkReply::readyRead, started, [state, started] {
            state->receive(started->readAll());
            if (state->handlerError) {
                // Not from inside the reply's own signal: the reply finishes on the next turn.
                QMetaObject::invokeMethod(started, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        });
    }
    if (request.timeoutMs > 0) {
        // A limit on the whole request; the manager's transfer time-out only measures silence.
        auto *timer = new QTimer(started);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, started, [state, started] {
            state->timedOut = true;
            started->abort();
        });
        timer->start(request.timeoutMs);
    }

    co_await started;
    if (!reply) {
        throw HttpException(QStringLiteral("Network request was cancelled"));
    }

    if (state->handlerError) {
        std::rethrow_exception(state->handlerError);
    }
    if (state->timedOut) {
        throw HttpException(QStringLiteral("Network request timed out after %1 ms").arg(request.timeoutMs));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(reply->error())) {
        throw HttpException(QStringLiteral("Network request failed: ") + reply->errorString());
    }

    HttpResponse response;
    response.statusCode = status.toInt();
    response.headers = reply->rawHeaderPairs();
    if (streaming) {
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
    } else {
        response.body = reply->readAll();
    }
    co_return response;
}

} // namespace pagora
