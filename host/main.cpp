#include "main_host_window.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Pagora"));
    QApplication::setApplicationName(QStringLiteral("pagora"));
    QApplication::setApplicationDisplayName(QStringLiteral("书帆"));
    QApplication::setQuitOnLastWindowClosed(true);

    minglan::MainHostWindow window;
    window.start();
    window.show();
    return QApplication::exec();
}
