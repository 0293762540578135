#pragma once

#include "core/http.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

// The backend refused a request (a status outside 200..299); the message is the backend's own
// "detail" text, the raw body, or "请求失败 (<status>)".
class BackendException : public AppException {
public:
    using AppException::AppException;
    static BackendException fromResponse(const HttpResponse &response);
};

// How long a backend call may take to reach the server and how long it may stay silent after;
// a stalled backend ends the call instead of holding it open.
struct BackendLimits {
    int connectTimeoutMs = 15000;
    int inactivityTimeoutMs = 60000;
};

// The one way to the backend: JSON POSTs to the base address plus an endpoint's path, with an
// optional bearer token. Refuses plain http unless the host is this computer, since the requests
// carry passwords, codes and tokens. Must outlive its requests.
class BackendClient {
public:
    explicit BackendClient(QString baseUrl, BackendLimits limits = {});
    ~BackendClient();
    BackendClient(const BackendClient &) = delete;
    BackendClient &operator=(const BackendClient &) = delete;

    // Whether a backend address is set at all.
    bool isConfigured() const { return !_baseUrl.isEmpty(); }

    // The base's scheme, host and port with its path (one trailing "/" dropped) followed by the
    // given path; a base without an http(s) scheme is joined as text.
    QUrl uri(const QString &path) const;

    // Posts the body and gives the answer as it came, whatever its status.
    QCoro::Task<HttpResponse> post(QString path, Json body, std::optional<QString> bearer = std::nullopt);

    // Posts the body and hands each line of a 2xx answer to onLine as it arrives; any other answer
    // comes back whole (see HttpClient::sendStreaming).
    QCoro::Task<HttpResponse> postStreaming(QString path, Json body, QString bearer, HttpClient::LineHandler onLine,
                                            std::shared_ptr<HttpAbortHandle> abortHandle = nullptr);

    // Posts the body and decodes the answer: a 2xx body as a JSON object (empty body: empty
    // object, anything but an object: JsonTypeError); otherwise throws BackendException.
    QCoro::Task<Json> postForObject(QString path, Json body, std::optional<QString> bearer = std::nullopt);

    static Json decode(const HttpResponse &response);

    // Aborts every post still waiting (not the streaming ones, which carry their own handle): each
    // fails with HttpAbortedException.
    void abortAll();

private:
    HttpRequest request(const QString &path, const Json &body, const std::optional<QString> &bearer) const;

    QString _baseUrl;
    BackendLimits _limits;
    std::unique_ptr<HttpClient> _http;
    std::vector<std::weak_ptr<HttpAbortHandle>> _waiting;
};

} // namespace pagora
