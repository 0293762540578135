#include "services/leftover_sweep.h"

#include "core/app_exception.h"
#include "core/paths.h"
#include "core/staging.h"
#include "core/task.h"
#include "core/worker.h"
#include "repositories/data_repository.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QCoro/QCoroTimer>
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

// Removes the stale folders and files of `parent` whose names begin with `prefix` (UTF-8) and end
// with `suffix`.
void sweepStaging(const QString &parent, const char *prefix, const QDateTime &startedAt, QStringList &removed,
                  const QString &suffix = QString()) {
    if (parent.isEmpty()) {
        return;
    }
    const QStringList names =
        QDir(parent).entryList({QString::fromUtf8(prefix) + QLatin1Char('*') + suffix},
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

// How many entries one batch of the start-up's sweep looks at: a few milliseconds of work, the most
// a quit waits for.
constexpr int kSweepBatch = 256;

QCoro::Task<> sweepInBatches(std::shared_ptr<LeftoverSweep> sweep) {
    // The window is shown first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    try {
        for (;;) {
            auto batch = [sweep] { return sweep->sweepSome(kSweepBatch); };
            const bool more = co_await runOnWorker(std::move(batch));
            if (!more) {
                break;
            }
        }
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[System][Storage] Leftover sweep stopped: ") + errorText(e));
    }
    if (!sweep->removed().isEmpty()) {
        Logger::log(QStringLiteral("[System][Storage] Removed %1 leftovers of interrupted work")
                        .arg(sweep->removed().size()));
    }
}

} // namespace

struct LeftoverSweep::State {
    std::vector<Book> books;
    QStringList alsoInUse;
    QDateTime startedAt;
    QStringList removed;
    bool stagingSwept = false;
    // Every file in use, by the path its stored path resolves to.
    QSet<QString> inUse;
    // The library and covers folders, the one being looked through first.
    QStringList folders;
    std::unique_ptr<QDirIterator> entries;
};

LeftoverSweep::LeftoverSweep(std::vector<Book> books, QStringList alsoInUse, QDateTime startedAt)
    : _state(std::make_unique<State>()) {
    _state->books = std::move(books);
    _state->alsoInUse = std::move(alsoInUse);
    _state->startedAt = std::move(startedAt);
}

LeftoverSweep::~LeftoverSweep() = default;

const QStringList &LeftoverSweep::removed() const {
    return _state->removed;
}

bool LeftoverSweep::sweepSome(int count) {
    State &s = *_state;
    if (!s.stagingSwept) {
        s.stagingSwept = true;
        const QString documents = documentsDirectory();
        QString own;
        try {
            own = libraryTemporaryDirectory();
        } catch (const AppException &) {
            // Nothing of this library's can be in a folder that cannot be made.
        }
        sweepStaging(own, kCompileStagingPrefix, s.startedAt, s.removed);
        sweepStaging(documents, kRestoreStagingPrefix, s.startedAt, s.removed);
        sweepStaging(own, kBackupDocumentPrefix, s.startedAt, s.removed);
        sweepStaging(own, kBackupArchivePrefix, s.startedAt, s.removed);
        sweepStaging(homeBackupFolder(), kPartialCopyPrefix, s.startedAt, s.removed,
                     QLatin1Char('.') + libraryKey() + QStringLiteral(".part"));

        // With no book at all the database may be new or replaced while the library folder still
        // holds the only copies of the user's books: those are never taken for leftovers.
        if (s.books.empty()) {
            return false;
        }
        // A name alone says nothing: the library and the covers folder may each hold a file of one name.
        auto need = [&](const QString &stored) {
            if (!stored.isEmpty()) {
                s.inUse.insert(identity(StorageHelper::getAbsolutePath(stored)));
            }
        };
        for (const Book &book : s.books) {
            need(book.filePath);
            for (const QString &page : book.filePaths) {
                need(page);
            }
            if (book.coverPath) {
                need(*book.coverPath);
            }
        }
        for (const QString &stored : s.alsoInUse) {
            need(stored);
        }
        s.folders = {documents + QStringLiteral("/solvane_library"), documents + QStringLiteral("/covers")};
        return true;
    }
    while (count > 0) {
        if (!s.entries) {
            if (s.folders.isEmpty()) {
                return false;
            }
            s.entries = std::make_unique<QDirIterator>(
                s.folders.takeFirst(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        }
        if (!s.entries->hasNext()) {
            s.entries.reset();
            continue;
        }
        const QString path = s.entries->next();
        --count;
        struct stat info {};
        if (s.inUse.contains(identity(path)) || !ownStatus(path, info) || !S_ISREG(info.st_mode) ||
            modified(info) >= s.startedAt) {
            continue;
        }
        if (QFile::remove(path)) {
            s.removed << path;
        }
    }
    return true;
}

void startLeftoverSweep(DataRepository &repository,
                        const std::function<QStringList(const std::vector<Book> &)> &alsoInUse,
                        const QDateTime &startedAt) {
    std::shared_ptr<LeftoverSweep> sweep;
    try {
        std::vector<Book> books = repository.getAllBooks();
        QStringList inUse = alsoInUse(books);
        for (const Book &book : books) {
            // Only a gallery's pages are recognised as pictures of their own.
            if (!book.filePaths.isEmpty()) {
                for (const ImageOcrPage &page : repository.getImageOcrPagesByBook(book.id)) {
                    inUse << page.imageRelativePath;
                }
            }
        }
        sweep = std::make_shared<LeftoverSweep>(std::move(books), std::move(inUse), startedAt);
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[System][Storage] Leftover sweep skipped: ") + errorText(e));
        return;
    }
    detach(sweepInBatches(std::move(sweep)));
}

} // namespace pagora
