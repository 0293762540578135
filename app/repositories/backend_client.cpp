/*
 * Builds, sends and decodes the backend's JSON POSTs. Every call passes through request(), which
 * checks the address before anything is sent; post() then returns the raw answer, and
 * postForObject() adds decode(), which turns a refusal into an exception. Plain posts leave a weak
 * abort handle in _waiting for abortAll(), while streaming ones use the handle their caller
 * supplies.
 */
#include "repositories/backend_client.h"

namespace pagora {

BackendException BackendException::fromResponse(const HttpResponse &response) {
    const QString body = QString::fromUtf8(response.body);
    // The fallback text, for example "请求失败 (502)" for a 502 with an empty body.
    QString message = QStringLiteral("请求失败 (") + QString::number(response.statusCode) + QLatin1Char(')');
    Json decoded;
    try {
        decoded = json::parse(response.body);
    } catch (const AppException &) {
        return BackendException(body.isEmpty() ? message : body);
    }
    // Only an object is searched; for other JSON the iterator is a placeholder, and each later use
    // tests is_object() first.
    const auto detail = decoded.is_object() ? decoded.find("detail") : decoded.end();
    if (decoded.is_object() && (detail == decoded.end() || detail->is_null())) {
        return BackendException(message);
    }
    if (decoded.is_object() && detail->is_string()) {
        return BackendException(json::toQString(*detail));
    }
    // Reached by JSON that is no object and by a "detail" that is not text: {"detail":[1]} is
    // shown as the whole body.
    return BackendException(body.isEmpty() ? message : body);
}

BackendClient::BackendClient(QString baseUrl, BackendLimits limits)
    : _baseUrl(std::move(baseUrl)), _limits(limits), _http(std::make_unique<HttpClient>()) {}

BackendClient::~BackendClient() = default;

// The path must bring its own leading "/": base path "/api/" and "/auth/send-code" give
// "/api/auth/send-code". A query or user info in an http(s) base is not carried over.
QUrl BackendClient::uri(const QString &path) const {
    const QUrl base(_baseUrl);
    const QString scheme = base.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        QString text = _baseUrl;
        if (text.endsWith(QLatin1Char('/'))) {
            text.chop(1);
        }
        return QUrl(text + path);
    }
    QString basePath = base.path();
    if (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    QUrl url;
    url.setScheme(scheme);
    url.setHost(base.host());
    // A base without a port gives -1, which leaves the port unset here too.
    url.setPort(base.port());
    url.setPath(basePath + path);
    return url;
}

HttpRequest BackendClient::request(const QString &path, const Json &body, const std::optional<QString> &bearer) const {
    if (!isConfigured()) {
        throw AppException(QStringLiteral("Backend address is not set"));
    }
    HttpRequest request;
    request.method = "POST";
    request.url = uri(path);
    // Tested on the finished URL, so the host checked is the one that would be contacted.
    if (request.url.scheme() == QLatin1String("http") && !isLoopbackHost(request.url.host())) {
        throw AppException(QStringLiteral("Backend not contacted: plain http is only allowed to this computer"));
    }
    request.headers = {{"Content-Type", "application/json"}};
    // No bearer means no Authorization header, but an empty string would still add one, so callers
    // rule that out beforehand.
    if (bearer) {
        request.headers.append({"Authorization", "Bearer " + bearer->toUtf8()});
    }
    request.body = json::dump(body);
    request.connectTimeoutMs = _limits.connectTimeoutMs;
    request.inactivityTimeoutMs = _limits.inactivityTimeoutMs;
    return request;
}

QCoro::Task<HttpResponse> BackendClient::post(QString path, Json body, std::optional<QString> bearer) {
    HttpRequest prepared = request(path, body, bearer);
    prepared.abortHandle = std::make_shared<HttpAbortHandle>();
    // The list holds weak handles, so those of finished requests expire; dropping them at each
    // post keeps it from growing.
    std::erase_if(_waiting, [](const std::weak_ptr<HttpAbortHandle> &handle) { return handle.expired(); });
    // Registered before sending, while prepared still holds the handle, so abortAll can reach the
    // request from the start.
    _waiting.push_back(prepared.abortHandle);
    co_return co_await _http->send(std::move(prepared));
}

void BackendClient::abortAll() {
    // Moved out first: an abort finishes its request, which may start another post.
    const std::vector<std::weak_ptr<HttpAbortHandle>> waiting = std::move(_waiting);
    // A moved-from vector has no guaranteed content. Posts started during the loop land in this
    // emptied list and are not aborted by this round.
    _waiting.clear();
    for (const std::weak_ptr<HttpAbortHandle> &weak : waiting) {
        if (const std::shared_ptr<HttpAbortHandle> handle = weak.lock()) {
            handle->abort();
        }
    }
}

QCoro::Task<HttpResponse> BackendClient::postStreaming(QString path, Json body, QString bearer,
                                                       HttpClient::LineHandler onLine,
                                                       std::shared_ptr<HttpAbortHandle> abortHandle) {
    HttpRequest prepared = request(path, body, bearer);
    prepared.abortHandle = std::move(abortHandle);
    co_return co_await _http->sendStreaming(std::move(prepared), std::move(onLine));
}

QCoro::Task<Json> BackendClient::postForObject(QString path, Json body, std::optional<QString> bearer) {
    const HttpResponse response = co_await post(std::move(path), std::move(body), std::move(bearer));
    Json decoded = decode(response);
    co_return decoded;
}

Json BackendClient::decode(const HttpResponse &response) {
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw BackendException::fromResponse(response);
    }
    // An empty success, such as a 204, would fail to parse, so it counts as an object without
    // fields.
    if (response.body.isEmpty()) {
        return Json::object();
    }
    Json decoded = json::parse(response.body);
    if (!decoded.is_object()) {
        throw JsonTypeError(QStringLiteral("The backend's answer is not a JSON object"));
    }
    return decoded;
}

} // namespace pagora
