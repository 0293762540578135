#include "core/paths.h"

#include "core/app_exception.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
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

QString privateTemporaryDirectory() {
    const QString dir = temporaryDirectory() + QStringLiteral("/pagora-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        throw AppException(QStringLiteral("Cannot create the private temporary folder: ") + dir);
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        throw AppException(QStringLiteral("The private temporary folder is not private: ") + dir);
    }
    return dir;
}

} // namespace pagora
