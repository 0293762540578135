#pragma once

#include "core/app_exception.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QVariant>
#include <functional>
#include <variant>

namespace pagora {

// A failure answered by the other side of a channel.
struct ChannelError {
    QString code;
    QString message;
    bool operator==(const ChannelError &) const = default;
};

// A channel failure thrown to a caller that passes it on: the other side's code, and its message as
// the exception's text.
class PlatformException : public AppException {
public:
    PlatformException(QString code, const QString &message) : AppException(message), _code(std::move(code)) {}
    explicit PlatformException(const ChannelError &error) : PlatformException(error.code, error.message) {}

    const QString &code() const noexcept { return _code; }

private:
    QString _code;
};

using ChannelResult = std::variant<QVariant, ChannelError>;
// A call carries one argument value of any kind (usually a map); the handler checks it.
using ChannelHandler = std::function<QCoro::Task<ChannelResult>(QString method, QVariant arguments)>;

// Named message channels between the application and the host. The host registers a handler per
// channel; the application invokes methods on it by name.
class MethodChannelRegistry {
public:
    static MethodChannelRegistry &instance();

    void setHandler(const QString &channel, ChannelHandler handler);
    void removeHandler(const QString &channel);
    bool hasHandler(const QString &channel) const { return _handlers.contains(channel); }

    // The code a handler answers for a method it does not know, and the registry for a channel
    // without a handler.
    static constexpr const char *kUnimplemented = "unimplemented";

    // Answers ChannelError{"unimplemented", ...} when no handler is registered for the channel.
    QCoro::Task<ChannelResult> invoke(QString channel, QString method, QVariant arguments = {});

private:
    QHash<QString, ChannelHandler> _handlers;
};

} // namespace pagora
