/*
 * Sets the application's organisation, internal and displayed names, and makes closing the last
 * window end the program.
 */
#include "application_names.h"

#include <QApplication>

namespace minglan {

void nameApplication() {
    QApplication::setOrganizationName(QStringLiteral("Pagora"));
    QApplication::setApplicationName(QStringLiteral("pagora"));
    QApplication::setApplicationDisplayName(QStringLiteral("书帆"));
    QApplication::setQuitOnLastWindowClosed(true);
}

} // namespace minglan
