#pragma once

#include "core/http.h"

namespace pagora {

// Why a connection gave no complete answer, as a screen tells the user.
enum class HttpFailureKind {
    refused,     // the server's computer turned the connection away
    unreachable, // no way to the server: unknown host, network down, a proxy's failure
    timedOut,    // the network's own time-out
    tls,         // the secure connection could not be set up
    broken,      // the connection broke off or the answer was cut short
};

// The connection failed (HttpClient); the message keeps the details for the log.
class HttpTransportException : public HttpException {
public:
    HttpTransportException(const QString &message, HttpFailureKind kind)
        : HttpException(message), _kind(kind) {}

    HttpFailureKind kind() const { return _kind; }

private:
    HttpFailureKind _kind;
};

} // namespace pagora
