/*
 * Turns caught exceptions and model service failures into the sentence a screen shows, in the
 * language AppLocalizations picks. The exception's dynamic type decides the text, so the object
 * must arrive by reference and not as a sliced copy. networkFailureText is the shared first step:
 * what it recognises gets its wording, and what it leaves open falls back on the exception's own
 * message. modelFailureNotice stands apart, as it looks only at the reason and status in a
 * ModelServiceFailure. No state is kept between calls.
 */
#include "l10n/failure_texts.h"

#include "core/http_failure.h"
#include "core/json_format_error.h"
#include "l10n/app_localizations.h"

namespace pagora {

QString failureText(const AppLocalizations &l, const std::exception &error) {
    if (std::optional<QString> text = networkFailureText(l, error)) {
        return *text;
    }
    QString text = errorText(error);
    // The marker is searched for anywhere in the text and only its first occurrence goes. The 11
    // below is its length with the trailing space, so the two must change together: "Exception: no
    // such book" becomes "no such book".
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0) {
        text.remove(at, 11);
    }
    return text;
}

std::optional<QString> networkFailureText(const AppLocalizations &l, const std::exception &error) {
    const auto *transport = dynamic_cast<const HttpTransportException *>(&error);
    // A time-out comes either as its own type or as a transport failure of that kind, and both get
    // one sentence. The null check must stay before kind().
    if (dynamic_cast<const HttpTimeoutException *>(&error) ||
        (transport && transport->kind() == HttpFailureKind::timedOut)) {
        return l.text(QStringLiteral("服务器响应超时，请稍后再试"),
                      QStringLiteral("The server did not answer in time. Try again later"));
    }
    if (transport) {
        switch (transport->kind()) {
        case HttpFailureKind::refused:
            return l.text(QStringLiteral("无法连接服务器：连接被拒绝"),
                          QStringLiteral("Could not connect to the server: the connection was refused"));
        case HttpFailureKind::unreachable:
            return l.text(QStringLiteral("无法访问服务器，请检查网络"),
                          QStringLiteral("The server could not be reached. Check the network"));
        case HttpFailureKind::tls:
            return l.text(QStringLiteral("无法建立安全连接 (TLS)"),
                          QStringLiteral("Could not set up a secure connection (TLS)"));
        // timedOut has already returned above and is listed only to keep the switch complete;
        // broken takes the general text after the switch.
        case HttpFailureKind::timedOut:
        case HttpFailureKind::broken:
            break;
        }
        return l.text(QStringLiteral("网络连接中断，请稍后再试"),
                      QStringLiteral("The connection broke off. Try again later"));
    }
    if (dynamic_cast<const HttpAbortedException *>(&error)) {
        return l.text(QStringLiteral("请求已取消"), QStringLiteral("The request was cancelled"));
    }
    // Tested after the types above, so that any of them deriving from HttpException keeps its more
    // exact text.
    if (dynamic_cast<const HttpException *>(&error)) {
        // Not a web address at all.
        return l.text(QStringLiteral("服务地址无效"), QStringLiteral("The service address is not valid"));
    }
    if (dynamic_cast<const JsonFormatError *>(&error)) {
        return l.text(QStringLiteral("服务器的回复无法读取"),
                      QStringLiteral("The server's reply could not be read"));
    }
    return std::nullopt;
}

QString modelRequestFailureText(const AppLocalizations &l, const std::exception &error,
                                const ModelServiceFailure &failure) {
    using Reason = ModelServiceFailure::Reason;
    // The reason counts only when the exception has no network or parser text: a JsonFormatError
    // with unreadableReply still gets the sentence about the server's reply.
    if (l.isZh() && !networkFailureText(l, error)) {
        switch (failure.reason) {
        case Reason::unreadableReply:
            return QStringLiteral("模型服务的回复无法读取");
        case Reason::plainHttp:
            return QStringLiteral("未发送 API Key：明文 http 只能连接本机");
        default:
            break;
        }
    }
    return failureText(l, error);
}

QString modelFailureNotice(const AppLocalizations &l, const ModelServiceFailure &failure) {
    using Reason = ModelServiceFailure::Reason;
    // Ends both versions of a sentence with the remark about the local answer, so callers pass
    // them without a full stop.
    const auto local = [&l](const QString &zh, const QString &en) {
        return l.text(zh + QStringLiteral("，以下为本地回答。"), en + QStringLiteral(". This is a local answer."));
    };
    QString why;
    // The first four reasons return a whole sentence; the others only set why and share the
    // sentence at the end. For tls that gives "Could not reach the model service (secure
    // connection failed). This is a local answer."
    switch (failure.reason) {
    case Reason::httpStatus:
        if (failure.status == 401 || failure.status == 403) {
            return local(QStringLiteral("模型服务拒绝了 API Key（HTTP %1）").arg(failure.status),
                         QStringLiteral("The model service refused the API key (HTTP %1)").arg(failure.status));
        }
        return local(QStringLiteral("模型服务返回了错误（HTTP %1）").arg(failure.status),
                     QStringLiteral("The model service answered with an error (HTTP %1)").arg(failure.status));
    case Reason::unreadableReply:
        return local(QStringLiteral("模型服务的回复无法读取"), QStringLiteral("The model service's reply could not be read"));
    case Reason::plainHttp:
        return local(QStringLiteral("未发送 API Key：明文 http 只能连接本机"),
                     QStringLiteral("The API key was not sent: plain http is only allowed to this computer"));
    case Reason::other:
        return local(QStringLiteral("模型请求失败"), QStringLiteral("The model request failed"));
    case Reason::timedOut:
        why = l.text(QStringLiteral("响应超时"), QStringLiteral("timed out"));
        break;
    case Reason::refused:
        why = l.text(QStringLiteral("连接被拒绝"), QStringLiteral("connection refused"));
        break;
    case Reason::unreachable:
        why = l.text(QStringLiteral("无法访问服务器"), QStringLiteral("server unreachable"));
        break;
    case Reason::tls:
        why = l.text(QStringLiteral("安全连接失败"), QStringLiteral("secure connection failed"));
        break;
    case Reason::broken:
        why = l.text(QStringLiteral("连接中断"), QStringLiteral("connection broke off"));
        break;
    }
    return local(QStringLiteral("未能连接模型服务（%1）").arg(why),
                 QStringLiteral("Could not reach the model service (%1)").arg(why));
}

} // namespace pagora
