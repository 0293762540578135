#include "services/incoming_files.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

namespace pagora {

QString refuseLocalFile(const QString &path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        return QStringLiteral("Not a local absolute path: ") + path;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat: a link is judged by itself, never followed.
    if (::lstat(native.constData(), &info) != 0) {
        return QStringLiteral("File not found: ") + path;
    }
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("Not a regular file: ") + path;
    }
    if (info.st_uid != ::getuid()) {
        return QStringLiteral("Not your file: ") + path;
    }
    if (::access(native.constData(), R_OK) != 0) {
        return QStringLiteral("File not readable: ") + path;
    }
    return QString();
}

IncomingFiles::IncomingFiles(QObject *parent) : QObject(parent) {}

std::optional<QString> IncomingFiles::localPathOf(const QString &uriOrPath) {
    QString path;
    if (uriOrPath.startsWith(QLatin1Char('/'))) {
        path = uriOrPath;
    } else {
        const QUrl url(uriOrPath, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("file") ||
            !(url.host().isEmpty() || url.host() == QLatin1String("localhost"))) {
            return std::nullopt;
        }
        path = url.toLocalFile();
    }
    path = QDir::cleanPath(path);
    if (!refuseLocalFile(path).isEmpty()) {
        return std::nullopt;
    }
    return path;
}

int IncomingFiles::receive(const QStringList &urisOrPaths) {
    int taken = 0;
    for (const QString &item : urisOrPaths) {
        const std::optional<QString> path = localPathOf(item);
        if (!path) {
            continue;
        }
        ++taken;
        if (_subscribed) {
            emit received(*path);
        } else {
            _pending.append(*path);
        }
    }
    return taken;
}

void IncomingFiles::subscribe() {
    _subscribed = true;
    const QStringList waiting = std::exchange(_pending, {});
    for (const QString &path : waiting) {
        emit received(path);
    }
}

void IncomingFiles::unsubscribe() {
    _subscribed = false;
}

} // namespace pagora
