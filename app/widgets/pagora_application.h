#pragma once

#include <QApplication>

namespace pagora {

// The application object of the host. Errors must not cross Qt's event loop: what an event handler
// throws is caught here and handed to the toolkit error hook, and what still escapes the loop goes
// to the uncaught-error hook (see services/error_reporter.h).
class PagoraApplication : public QApplication {
    Q_OBJECT
public:
    // The name given as the catching library in toolkit error reports.
    static constexpr const char *kToolkitLibrary = "qt_widgets";

    PagoraApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Runs the event loop until the application quits. An error that escapes the loop is handed to
    // the uncaught-error hook; when the hook has handled it the loop runs on, otherwise it is rethrown.
    static int run();
};

} // namespace pagora
