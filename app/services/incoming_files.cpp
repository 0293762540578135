#include "services/incoming_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

namespace pagora {

std::optional<LocalFileRefusal> refuseLocalFile(const QString &path) {
    const auto refusal = [&path](const char16_t *zh, const char16_t *en) {
        return LocalFileRefusal{QString::fromUtf16(zh) + path, QString::fromUtf16(en) + path};
    };
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        return refusal(u"不是本机文件的完整路径：", u"Not a local absolute path: ");
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat: a link is judged by itself, never followed.
    if (::lstat(native.constData(), &info) != 0) {
        // Names are decoded as UTF-8: bytes that are not UTF-8 arrive as U+FFFD, which names no file.
        if (path.contains(QChar::ReplacementCharacter)) {
            return refusal(u"文件名不是有效的 UTF-8 编码，无法打开：",
                           u"The file name is not valid UTF-8 and cannot be opened: ");
        }
        return refusal(u"文件不存在：", u"File not found: ");
    }
    if (!S_ISREG(info.st_mode)) {
        return refusal(u"不是普通文件：", u"Not a regular file: ");
    }
    if (info.st_uid != ::getuid()) {
        return refusal(u"不是当前用户的文件：", u"Not your file: ");
    }
    if (::access(native.constData(), R_OK) != 0) {
        return refusal(u"文件无法读取：", u"File not readable: ");
    }
    return std::nullopt;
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
    if (!path || refuseLocalFile(*path)) {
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
