#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace pagora {

// Receives what escapes fire-and-forget work: the error type of the guarded scope and the error's text.
using UnhandledErrorSink = std::function<void(const QString &errorType, const QString &message)>;

// Installed once by the error reporter; before that, escaping errors are printed.
void setUnhandledErrorSink(UnhandledErrorSink sink);

// Hands an error to the installed sink (or prints it when none is installed).
void reportUnhandledError(const QString &errorType, const QString &message);

// Runs a task without waiting for it; what it throws goes to the sink with the given error type.
void detach(QCoro::Task<> task, const QString &errorType = QStringLiteral("zone_error"));

} // namespace pagora
