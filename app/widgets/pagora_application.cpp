/*
 * Catches errors at two levels: around the delivery of a single event, where they are reported and
 * the loop never notices, and around the whole event loop, where a hook decides between starting
 * the loop again and passing the error to the caller of run().
 */
#include "widgets/pagora_application.h"

#include "core/app_exception.h"
#include "services/error_reporter.h"

#include <exception>

namespace pagora {
namespace {

void passToToolkitHook(const QString &message) {
    if (const ToolkitErrorHook &hook = toolkitErrorHook()) {
        hook(ToolkitErrorDetails{message, std::nullopt,
                                 QString::fromLatin1(PagoraApplication::kToolkitLibrary)});
    }
}

} // namespace

PagoraApplication::PagoraApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool PagoraApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        passToToolkitHook(errorText(e));
    } catch (...) {
        passToToolkitHook(QStringLiteral("unknown error"));
    }
    // The handler never gave its own answer, so the event counts as not handled.
    return false;
}

int PagoraApplication::run() {
    for (;;) {
        QString message;
        // Holds the exception beyond its catch block, so the rethrow below passes on the same
        // object with its type.
        std::exception_ptr error;
        try {
            return QApplication::exec();
        } catch (const std::exception &e) {
            message = errorText(e);
            error = std::current_exception();
        } catch (...) {
            message = QStringLiteral("unknown error");
            error = std::current_exception();
        }
        const UncaughtErrorHook &hook = uncaughtErrorHook();
        if (!hook || !hook(message, std::nullopt)) {
            std::rethrow_exception(error);
        }
    }
}

} // namespace pagora
