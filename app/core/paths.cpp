/*
 * Works out where the application keeps its data, backups and temporaries, and closes those places
 * to other users. Most of it rests on ensurePrivateDirectory, which throws on failure;
 * documentsDirectory and makeTreePrivate swallow such failures. The temporary folders nest: the
 * platform's folder, then one for the user, then one for the library, named by a hash of the
 * documents path.
 */
#include "core/paths.h"

#include "core/app_exception.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pagora {

QString documentsDirectory() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/pagora";
    try {
        // Runs on each call, so a folder removed in the meantime is made again. The path is
        // returned even when this fails.
        ensurePrivateDirectory(dir);
    } catch (const AppException &) {
        // The caller's own file work reports what went wrong with this folder.
    }
    return dir;
}

void ensurePrivateDirectory(const QString &dir) {
    if (!QDir().mkpath(dir)) {
        throw AppException(QStringLiteral("Cannot create directory '%1'").arg(dir));
    }
    // mkpath also succeeds for an existing folder and does not set this mode itself, so it is set
    // separately, on the last folder only.
    if (::chmod(QFile::encodeName(dir).constData(), 0700) != 0) {
        throw AppException(QStringLiteral("Cannot make directory '%1' private").arg(dir));
    }
}

void ensurePrivateFile(const QString &path) {
    // Must come first: O_CREAT makes the file but no missing parent folder.
    ensurePrivateDirectory(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW: a link planted at the path is refused, never followed.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw AppException(QStringLiteral("Cannot create file '%1'").arg(path));
    }
    // The mode given to open() counts only for a file it creates. This call also covers an
    // existing file, and acts on the one just opened. The result is kept so that the descriptor is
    // closed before any throw.
    const int changed = ::fchmod(fd, 0600);
    ::close(fd);
    if (changed != 0) {
        throw AppException(QStringLiteral("Cannot make file '%1' private").arg(path));
    }
}

void makePrivate(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat describes a link itself, not its target, so the check below can refuse it.
    if (::lstat(native.constData(), &info) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw AppException(QStringLiteral("Cannot make file '%1' private").arg(path));
    }
    if (S_ISLNK(info.st_mode) || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) {
        throw AppException(QStringLiteral("Cannot make file '%1' private: not a regular file").arg(path));
    }
    const mode_t wanted = S_ISDIR(info.st_mode) ? 0700 : 0600;
    // 07777 strips the file type and keeps the permission bits: 0100644 becomes 0644, differs from
    // 0600 and is changed, while a file already at 0600 is left alone.
    if ((info.st_mode & 07777) != wanted && ::chmod(native.constData(), wanted) != 0) {
        throw AppException(QStringLiteral("Cannot make file '%1' private").arg(path));
    }
}

void makeTreePrivate(const QString &folder) {
    struct stat info {};
    if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &info) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        return;
    }
    // Catches per entry, so one failure does not stop the rest of the walk.
    auto tighten = [](const QString &path) {
        try {
            makePrivate(path);
        } catch (const AppException &) {
            // Left as it is: the file's own user finds it where it was.
        }
    };
    // Done before the iterator is built: 0700 also gives the owner the right to list the folder.
    tighten(folder);
    // Links are listed as entries of their own and never entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat entry {};
        // Filters out links, sockets and the like, which makePrivate would answer with an
        // exception.
        if (::lstat(QFile::encodeName(path).constData(), &entry) == 0 && entry.st_uid == ::getuid() &&
            (S_ISDIR(entry.st_mode) || S_ISREG(entry.st_mode))) {
            tighten(path);
        }
    }
}

namespace {

// The folders of the backup folder under HOME, outermost first; empty without HOME.
QStringList homeBackupFolders() {
    if (!qEnvironmentVariableIsSet("HOME")) {
        return {};
    }
    const QString sync = qEnvironmentVariable("HOME") + QStringLiteral("/WPS Sync");
    return {sync, sync + QStringLiteral("/solvane"), sync + QStringLiteral("/solvane/backups")};
}

} // namespace

QString homeBackupFolder() {
    const QStringList folders = homeBackupFolders();
    return folders.isEmpty() ? QString() : folders.back();
}

void ensureHomeBackupFolder() {
    // Each level needs its own call, outermost first. A single call with the innermost path would
    // create the parents too, but without restricting them.
    for (const QString &folder : homeBackupFolders()) {
        ensurePrivateDirectory(folder);
    }
}

QString temporaryDirectory() {
    const QString dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

QString privateTemporaryDirectory() {
    // The user id keeps users who share one temporary directory apart: user 1000 gets
    // "pagora-1000".
    const QString dir = temporaryDirectory() + QStringLiteral("/pagora-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(dir);
    // An existing folder is no error yet; the check below decides whether it can be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        throw AppException(QStringLiteral("Cannot create the private temporary folder: ") + dir);
    }
    struct stat info {};
    // An existing folder is refused, not repaired. 077 selects the rights of group and others:
    // 0700 leaves 0 and passes, 0750 leaves 050 and throws.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        throw AppException(QStringLiteral("The private temporary folder is not private: ") + dir);
    }
    return dir;
}

QString libraryKey() {
    const QByteArray documents = QDir(documentsDirectory()).absolutePath().toUtf8();
    // The first 12 of the 40 hex digits. Another path or hash gives another name, and so another
    // temporary folder.
    return QString::fromLatin1(QCryptographicHash::hash(documents, QCryptographicHash::Sha1).toHex().left(12));
}

QString libraryTemporaryDirectory() {
    const QString dir = privateTemporaryDirectory() + QStringLiteral("/library-") + libraryKey();
    ensurePrivateDirectory(dir);
    return dir;
}

} // namespace pagora
