/*
 * Stores books and covers under the documents directory and screen captures in a temporary folder,
 * and resolves stored paths. The writers make sure of their folder, settle on a free or given
 * name, write the data and return a path. For books and covers it is the short form that
 * getAbsolutePath turns back into a full one. Book names start with a time in milliseconds that
 * keeps them apart.
 */
#include "utils/storage_helper.h"

#include "core/app_exception.h"
#include "core/date_time.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace pagora {
namespace {

// The library's folders are the user's own (mode 0700).
QString ensureDir(const QString &path) {
    ensurePrivateDirectory(path);
    return path;
}

// Names carry the time in milliseconds; when a file of that name exists already (two writes in one
// millisecond), the next free millisecond is taken so that nothing is overwritten.
QString freeName(const QString &dir, const std::function<QString(int64_t)> &nameFor) {
    // nameFor must put the time it is given into the name, or the loop could not end. If
    // "1700000000000_a.epub" exists, "1700000000001_a.epub" is tried next.
    int64_t ms = DateTime::now().millisecondsSinceEpoch();
    QString name = nameFor(ms);
    while (QFileInfo::exists(dir + QLatin1Char('/') + name)) {
        name = nameFor(++ms);
    }
    return name;
}

// A name of blanks alone is empty once sanitised; the fallback keeps a readable stem after the
// time.
QString publicationName(const QString &name) {
    const QString sanitized = StorageHelper::sanitizeFileName(name);
    return sanitized.isEmpty() ? QStringLiteral("publication") : sanitized;
}

} // namespace

QString StorageHelper::_getLibraryDir() {
    return ensureDir(documentsDirectory() + QStringLiteral("/solvane_library"));
}

QString StorageHelper::_getCoversDir() {
    return ensureDir(documentsDirectory() + QStringLiteral("/covers"));
}

QString StorageHelper::getLibraryPath() {
    return _getLibraryDir();
}

QString StorageHelper::getAbsolutePath(const QString &path) {
    if (path.startsWith(QLatin1Char('/'))) {
        return path;
    }
    // The prefix stays in the path because writeBytesToCovers stores it as the folder's name. The
    // library default below would look for covers inside the library.
    if (path.startsWith(QStringLiteral("covers/"))) {
        return documentsDirectory() + QLatin1Char('/') + path;
    }
    return _getLibraryDir() + QLatin1Char('/') + path;
}

// Both kinds of slash become underscores, so the result is a single path component. Trimming comes
// last: " a/b:  c " gives "a_b_ c". The result may be empty, which callers have to handle.
QString StorageHelper::sanitizeFileName(const QString &name) {
    static const QRegularExpression forbidden(QStringLiteral(R"([\\/:*?"<>|])"));
    static const QRegularExpression spaces(QString::fromUtf16(kUnicodeSpaceClass) + QLatin1Char('+'));
    QString result = name;
    result.replace(forbidden, QStringLiteral("_"));
    result.replace(spaces, QStringLiteral(" "));
    return trimUnicode(result);
}

QString StorageHelper::copyToSandbox(const QString &sourcePath) {
    const QFileInfo source(sourcePath);
    if (!source.exists()) {
        // A missing source gives its own path back, with no copy made and no exception.
        return sourcePath;
    }
    const QString dir = _getLibraryDir();
    const QString suffix = source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix();
    // The suffix includes its dot: "a.tar.gz" splits into "a.tar" and ".gz", and the new name is
    // the time, "_" and the two joined again.
    const QString base = source.fileName().left(source.fileName().size() - suffix.size());
    const QString name = freeName(dir, [&](int64_t ms) { return QString::number(ms) + '_' + base + suffix; });
    if (!QFile::copy(sourcePath, dir + QLatin1Char('/') + name)) {
        throw AppException(QStringLiteral("Cannot copy file: ") + sourcePath);
    }
    // The copy takes the source's mode; in the library it is the user's own.
    makePrivate(dir + QLatin1Char('/') + name);
    return name;
}

QString StorageHelper::writeBytesToLibrary(const QByteArray &bytes, const QString &name) {
    const QString dir = _getLibraryDir();
    const QString stem = publicationName(name);
    // The ending is added to whatever the name holds, so a name passed with ".epub" would carry it
    // twice.
    const QString fileName =
        freeName(dir, [&](int64_t ms) { return QString::number(ms) + '_' + stem + ".epub"; });
    writeFileAtomically(dir + QLatin1Char('/') + fileName, bytes);
    return fileName;
}

QString StorageHelper::moveFileToLibrary(const QString &sourcePath, const QString &name) {
    const QString dir = _getLibraryDir();
    const QString stem = publicationName(name);
    const QString fileName =
        freeName(dir, [&](int64_t ms) { return QString::number(ms) + '_' + stem + ".epub"; });
    const QString target = dir + QLatin1Char('/') + fileName;
    // QFile::rename copies across file systems and removes the source only after a full copy.
    if (!QFile::rename(sourcePath, target)) {
        // A file that cannot be renamed may still be readable, so a copy is tried before giving
        // up. The source is removed only after a full copy, and a failure to remove it does not
        // fail the move.
        if (!QFile::copy(sourcePath, target)) {
            throw AppException(QStringLiteral("Cannot move file: ") + sourcePath);
        }
        QFile::remove(sourcePath);
    }
    // A moved file can bring its old mode along, so the mode is set after either route.
    makePrivate(target);
    return fileName;
}

QString StorageHelper::writeBytesToCovers(const QByteArray &bytes, const QString &name) {
    const QString dir = _getCoversDir();
    // A usable name is kept without a time, so the same name leads to the same stored path.
    const QString sanitized = sanitizeFileName(name);
    const QString fileName =
        sanitized.isEmpty()
            ? freeName(dir,
                       [](int64_t ms) { return QStringLiteral("cover_") + QString::number(ms) + ".png"; })
            : sanitized;
    writeFileAtomically(dir + QLatin1Char('/') + fileName, bytes);
    return QStringLiteral("covers/") + fileName;
}

QString StorageHelper::_getScreenCropDir() {
    // One private folder per run (mode 0700, made by mkdtemp so nobody else can have made it first);
    // made again when it has been removed or the temporary directory has changed meanwhile.
    static QString dir;
    const QString prefix = temporaryDirectory() + QStringLiteral("/screen_crops_");
    // On the first call dir is empty and fails the prefix test, so the folder is made then and
    // reused by later calls.
    if (!dir.startsWith(prefix) || !QFileInfo(dir).isDir()) {
        // mkdtemp writes its chosen characters over the six X in place, so it needs a writable
        // buffer, from which dir is then read.
        QByteArray pattern = QFile::encodeName(prefix + QStringLiteral("XXXXXX"));
        if (!::mkdtemp(pattern.data())) {
            throw AppException(QStringLiteral("Cannot create a folder for screen captures: ") +
                               QString::fromLocal8Bit(strerror(errno)));
        }
        dir = QFile::decodeName(pattern);
    }
    return dir;
}

QString StorageHelper::saveScreenCrop(const QByteArray &bytes) {
    const QString dir = _getScreenCropDir();
    for (int64_t ms = DateTime::now().millisecondsSinceEpoch();; ++ms) {
        QFile file(dir + QStringLiteral("/crop_") + QString::number(ms) + QStringLiteral(".png"));
        // Created exclusively: an existing file of that name is never written through.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // A taken name moves on to the next millisecond. Any other cause, such as a missing
            // folder, would fail for every name and loop for ever, so it throws.
            if (file.exists()) {
                continue;
            }
            throw AppException(QStringLiteral("Cannot write screen capture: ") + file.errorString());
        }
        // QFile buffers its writes, so a full disk may show only at the flush. The error text is
        // saved before closing and removing the partial file, which can change it.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            const QString error = file.errorString();
            file.close();
            file.remove();
            throw AppException(QStringLiteral("Cannot write screen capture: ") + error);
        }
        file.close();
        return file.fileName();
    }
}

} // namespace pagora
