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
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0) {
        text.remove(at, 11);
    }
    return text;
}

std::optional<QString> networkFailureText(const AppLocalizations &l, const std::exception &error) {
    const auto *transport = dynamic_cast<const HttpTransportException *>(&error);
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

QString modelFailureNotice(const AppLocalizations &l, const ModelServiceFailure &failure) {
    using Reason = ModelServiceFailure::Reason;
    QString why;
    switch (failure.reason) {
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
    case Reason::httpStatus:
        why = QStringLiteral("HTTP %1").arg(failure.status);
        break;
    case Reason::unreadableReply:
        why = l.text(QStringLiteral("回复无法读取"), QStringLiteral("unreadable reply"));
        break;
    case Reason::other:
        why = l.text(QStringLiteral("请求失败"), QStringLiteral("request failed"));
        break;
    }
    return l
        .text(QStringLiteral("未能连接模型服务（%1），以下为本地回答。"),
              QStringLiteral("Could not reach the model service (%1). This is a local answer."))
        .arg(why);
}

} // namespace pagora
