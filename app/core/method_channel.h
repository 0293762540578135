#pragma once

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

using ChannelResult = std::variant<QVariant, ChannelError>;
using ChannelHandler = std::function<QCoro::Task<ChannelResult>(QString method, QVariantMap arguments)>;

// Named message channels between the application and the host. The host registers a handler per
// channel; the application invokes methods on it by name.
class MethodChannelRegistry {
public:
    static MethodChannelRegistry &instance();

    void setHandler(const QString &channel, ChannelHandler handler);
    void removeHandler(const QString &channel);
    bool hasHandler(const QString &channel) const { return _handlers.contains(channel); }

    // Answers ChannelError{"unimplemented", ...} when no handler is registered for the channel.
    QCoro::Task<ChannelResult> invoke(QString channel, QString method, QVariantMap arguments = {});

private:
    QHash<QString, ChannelHandler> _handlers;
};

} // namespace pagora
