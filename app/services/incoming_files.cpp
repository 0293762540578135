#include "services/incoming_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
        // Names are decoded as UTF-8: bytes that are not UTF-8 arrive as U+FFFD, which names no file.
        if (path.contains(QChar::ReplacementCharacter)) {
            return QStringLiteral("The file name is not valid UTF-8 and cannot be opened: ") + path;
        }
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

namespace {

// The local path an argument names (absolute, cleaned), before any check of the file.
std::optional<QString> namedPath(const QString &uriOrPath) {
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
    return QDir::cleanPath(path);
}

} // namespace

std::optional<QString> IncomingFiles::localPathOf(const QString &uriOrPath) {
    std::optional<QString> path = namedPath(uriOrPath);
    if (!path || !refuseLocalFile(*path).isEmpty()) {
        return std::nullopt;
    }
    return path;
}

int IncomingFiles::receive(const QStringList &urisOrPaths) {
    int taken = 0;
    for (const QString &item : urisOrPaths) {
        std::optional<QString> path = localPathOf(item);
        if (!path) {
            // A file whose name could not be decoded is passed on all the same, so that whoever
            // handles it tells the user why it cannot be opened.
            path = namedPath(item);
            if (!path || !path->contains(QChar::ReplacementCharacter) || QFileInfo::exists(*path)) {
                continue;
            }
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
