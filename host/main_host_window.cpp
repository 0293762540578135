#include "main_host_window.h"

#include "app_main.h"

#include <QIcon>

namespace minglan {

MainHostWindow::MainHostWindow(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("书帆"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    resize(1180, 820);
    setMinimumSize(360, 480);
}

void MainHostWindow::start() {
    // The embedded view must not resize the window: keep the frame chosen above.
    const QRect frame = geometry();
    pagora::appMain(this);
    setGeometry(frame);
    registerNativeChannels();
}

void MainHostWindow::registerNativeChannels() {
    // Native channels the application calls through the method-channel registry are registered here,
    // before anything else of the host.
}

} // namespace minglan
