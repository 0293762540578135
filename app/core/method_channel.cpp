/*
 * Routes a call by channel name to the handler registered for it and awaits the answer. An unknown
 * channel is answered with a ChannelError value, not an exception.
 */
#include "core/method_channel.h"

namespace pagora {

MethodChannelRegistry &MethodChannelRegistry::instance() {
    static MethodChannelRegistry registry;
    return registry;
}

void MethodChannelRegistry::setHandler(const QString &channel, ChannelHandler handler) {
    // Replaces an earlier handler of the same channel.
    _handlers.insert(channel, std::move(handler));
}

void MethodChannelRegistry::removeHandler(const QString &channel) { _handlers.remove(channel); }

// The parameters are taken by value because the coroutine may outlive the caller's own strings.
QCoro::Task<ChannelResult> MethodChannelRegistry::invoke(QString channel, QString method, QVariant arguments) {
    const auto it = _handlers.constFind(channel);
    if (it == _handlers.constEnd()) {
        co_return ChannelError{QString::fromLatin1(kUnimplemented),
                               QStringLiteral("No handler for channel ") + channel};
    }
    // Copy the handler: it may be replaced while the call is in flight.
    const ChannelHandler handler = *it;
    co_return co_await handler(std::move(method), std::move(arguments));
}

} // namespace pagora
