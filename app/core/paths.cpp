#include "core/paths.h"

#include <QDir>
#include <QStandardPaths>

namespace pagora {

QString documentsDirectory() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/pagora";
    QDir().mkpath(dir);
    return dir;
}

QString temporaryDirectory() {
    const QString dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

} // namespace pagora
