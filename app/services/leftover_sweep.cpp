#include "services/leftover_sweep.h"

#include "core/paths.h"
#include "core/staging.h"
#include "utils/storage_helper.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sys/stat.h>
#include <unistd.h>

namespace pagora {
namespace {

// The entry's own status (a link is not followed); false when it cannot be read or is not ours.
bool ownStatus(const QString &path, struct stat &info) {
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid == ::getuid();
}

QDateTime modified(const struct stat &info) {
    return QDateTime::fromMSecsSinceEpoch(int64_t(info.st_mtim.tv_sec) * 1000 +
                                          info.st_mtim.tv_nsec / 1000000);
}

// Whether the folder and everything in it were last changed before `startedAt`.
bool folderIsStale(const QString &folder, const QDateTime &startedAt) {
    struct stat info {};
    if (!ownStatus(folder, info) || !S_ISDIR(info.st_mode) || modified(info) >= startedAt) {
        return false;
    }
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat entry {};
        if (::lstat(QFile::encodeName(it.next()).constData(), &entry) != 0 || modified(entry) >= startedAt) {
            return false;
        }
    }
    return true;
}

// Removes the stale folders and files of `parent` whose names begin with `prefix` (UTF-8).
void sweepStaging(const QString &parent, const char *prefix, const QDateTime &startedAt,
                  QStringList &removed) {
    if (parent.isEmpty()) {
        return;
    }
    const QStringList names =
        QDir(parent).entryList({QString::fromUtf8(prefix) + QLatin1Char('*')},
                               QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = parent + QLatin1Char('/') + name;
        struct stat info {};
        if (!ownStatus(path, info)) {
            continue;
        }
        if (S_ISDIR(info.st_mode)
                ? folderIsStale(path, startedAt) && QDir(path).removeRecursively()
                : S_ISREG(info.st_mode) && modified(info) < startedAt && QFile::remove(path)) {
            removed << path;
        }
    }
}

// The path with every link in it resolved when it exists, else cleaned: two names of one file match.
QString identity(const QString &path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

} // namespace

QStringList sweepLeftovers(const std::vector<Book> &books, const QStringList &alsoInUse,
                           const QDateTime &startedAt) {
    QStringList removed;
    const QString documents = documentsDirectory();
    sweepStaging(temporaryDirectory(), kCompileStagingPrefix, startedAt, removed);
    sweepStaging(documents, kRestoreStagingPrefix, startedAt, removed);
    sweepStaging(privateTemporaryDirectory(), kBackupDocumentPrefix, startedAt, removed);
    sweepStaging(privateTemporaryDirectory(), kBackupArchivePrefix, startedAt, removed);
    sweepStaging(homeBackupFolder(), kPartialCopyPrefix, startedAt, removed);

    // With no book at all the database may be new or replaced while the library folder still holds
    // the only copies of the user's books: those are never taken for leftovers.
    if (books.empty()) {
        return removed;
    }

    // Every file in use, by the path its stored path resolves to. A name alone says nothing: the
    // library and the covers folder may each hold a file of one name.
    QSet<QString> inUse;
    auto need = [&](const QString &stored) {
        if (!stored.isEmpty()) {
            inUse.insert(identity(StorageHelper::getAbsolutePath(stored)));
        }
    };
    for (const Book &book : books) {
        need(book.filePath);
        for (const QString &page : book.filePaths) {
            need(page);
        }
        if (book.coverPath) {
            need(*book.coverPath);
        }
    }
    for (const QString &stored : alsoInUse) {
        need(stored);
    }
    for (const QString &folder :
         QStringList{documents + QStringLiteral("/solvane_library"), documents + QStringLiteral("/covers")}) {
        const QStringList entries =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : entries) {
            const QString path = folder + QLatin1Char('/') + name;
            struct stat info {};
            if (inUse.contains(identity(path)) || !ownStatus(path, info) ||
                !S_ISREG(info.st_mode) || modified(info) >= startedAt) {
                continue;
            }
            if (QFile::remove(path)) {
                removed << path;
            }
        }
    }
    return removed;
}

} // namespace pagora
