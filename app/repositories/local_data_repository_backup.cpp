#include "core/files.h"
#include "core/paths.h"
#include "core/worker.h"
#include "repositories/backup_archive.h"
#include "repositories/backup_crypto.h"
#include "repositories/backup_document.h"
#include "repositories/local_data_repository.h"
#include "repositories/side_file_store.h"
#include "utils/storage_helper.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>

// The full backup. The archive is written and read on a worker thread, streaming every entry to or
// from disk; the database is read and written on the UI thread, which owns its connection.

namespace pagora {
namespace {

const QString kLibraryFolder = QStringLiteral("solvane_library");
const QString kHomeBackupFolder = QStringLiteral("/WPS Sync/solvane/backups");

[[noreturn]] void fail(const char *text) {
    throw AppException(QString::fromLatin1(text));
}

// --- export

// "书帆-备份-" + local time as yyyyMMddHHmmss + ".pgb".
QString backupFileName(const DateTime &time) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch());
    return QStringLiteral("书帆-备份-") + local.toString(QStringLiteral("yyyyMMddHHmmss")) +
           QStringLiteral(".pgb");
}

// The stored files of the books, each stored path once, in book order (book file, pages, cover).
// Every file gets an entry name of its own: a base name already taken (or one the restore would
// refuse) is replaced by a distinct one, and the books' stored paths in the snapshot are rewritten
// to it, so a restore finds each book's own file.
std::vector<BackupFileSource> collectStoredFiles(std::vector<Book> &books) {
    std::vector<BackupFileSource> files;
    QSet<QString> seen;
    QSet<QString> taken;
    QHash<QString, QString> renamed;
    auto visit = [&](const QString &path) {
        if (path.isEmpty() || seen.contains(path)) {
            return;
        }
        seen.insert(path);
        const QString absolute = StorageHelper::getAbsolutePath(path);
        if (!QFileInfo(absolute).isFile()) {
            return;
        }
        const QString base = lastPathComponent(path);
        QString name = base;
        name.replace(QLatin1Char('\\'), QLatin1Char('_'));
        name = distinctFileName(name, [&](const QString &n) { return taken.contains(n); });
        taken.insert(name);
        if (name != base) {
            renamed.insert(path, name);
        }
        files.push_back({name, absolute});
    };
    for (const Book &book : books) {
        visit(book.filePath);
        for (const QString &path : book.filePaths) {
            visit(path);
        }
        if (book.coverPath) {
            visit(*book.coverPath);
        }
    }
    if (!renamed.isEmpty()) {
        auto rename = [&](QString &path) { path = renamed.value(path, path); };
        for (Book &book : books) {
            rename(book.filePath);
            for (QString &path : book.filePaths) {
                rename(path);
            }
            if (book.coverPath) {
                rename(*book.coverPath);
            }
        }
    }
    return files;
}

// Copies the backup into the folder under HOME, replacing a copy of the same name only once the new
// one is complete. Best effort: every failure is ignored.
void copyUnderHome(const QString &backup) {
    if (!qEnvironmentVariableIsSet("HOME")) {
        return;
    }
    const QString dir = qEnvironmentVariable("HOME") + kHomeBackupFolder;
    if (!QDir().mkpath(dir)) {
        return;
    }
    const QString name = QFileInfo(backup).fileName();
    const QString partial = dir + QStringLiteral("/.") + name + QStringLiteral(".part");
    QFile::remove(partial);
    if (!QFile::copy(backup, partial) || std::rename(QFile::encodeName(partial).constData(),
                                                     QFile::encodeName(dir + '/' + name).constData()) != 0) {
        QFile::remove(partial);
    }
}

// --- restore

// One "files/" entry, extracted into the staging folder and given its name in the library.
struct StagedFile {
    // The entry's name after "files/": the base name the backup's records use.
    QString name;
    // The extracted file; empty when the library already holds the same bytes under `libraryName`.
    QString stagedPath;
    QString libraryName;
};

struct StagedBackup {
    BackupContents contents;
    std::vector<StagedFile> files;
};

bool sameBytes(const QString &a, const QString &b) {
    QFile first(a);
    QFile second(b);
    if (first.size() != second.size() || !first.open(QIODevice::ReadOnly) ||
        !second.open(QIODevice::ReadOnly)) {
        return false;
    }
    constexpr qint64 kPiece = 1 << 20;
    for (;;) {
        const QByteArray x = first.read(kPiece);
        const QByteArray y = second.read(kPiece);
        if (x != y) {
            return false;
        }
        if (x.isEmpty()) {
            return first.error() == QFileDevice::NoError && second.error() == QFileDevice::NoError;
        }
    }
}

QString strictUtf8(const QByteArray &bytes, const QString &what) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw AppException(QStringLiteral("FormatException: %1 is not valid UTF-8").arg(what));
    }
    return text;
}

// Checks the whole archive (names, sizes, password, document) and extracts its files into the
// staging folder, deciding where each goes in the library. Writes nothing else; runs on a worker.
StagedBackup checkAndStage(const QString &path, const std::optional<QString> &password,
                           const QString &documents, const QString &staging, const DateTime &restoreTime,
                           const BackupLimits &limits) {
    const BackupArchiveReader archive(path);
    const BackupArchiveReader::Entry *data = archive.find(QStringLiteral("data.json"));
    if (!data) {
        fail("Invalid backup: data.json not found");
    }
    const BackupArchiveReader::Entry *check = archive.find(QStringLiteral("check.bin"));

    // Names and sizes, before any entry is read.
    std::vector<const BackupArchiveReader::Entry *> fileEntries;
    QHash<QString, size_t> fileEntryAt;
    int64_t total = data->size + (check ? check->size : 0);
    int64_t fileBytes = 0;
    for (const BackupArchiveReader::Entry &entry : archive.entries()) {
        if (isUnsafeBackupEntryName(entry.name)) {
            throw AppException(QStringLiteral("Invalid backup: unsafe entry name \"%1\"").arg(entry.name));
        }
        if (!entry.name.startsWith(QStringLiteral("files/"))) {
            continue;
        }
        if (entry.size > limits.maxEntryBytes) {
            throw AppException(QStringLiteral("Invalid backup: %1 is too large (%2 bytes, at most %3)")
                                   .arg(entry.name)
                                   .arg(entry.size)
                                   .arg(limits.maxEntryBytes));
        }
        // Of two entries with one name the later counts.
        const QString name = entry.name.mid(6);
        if (auto at = fileEntryAt.find(name); at != fileEntryAt.end()) {
            total -= fileEntries[*at]->size;
            fileBytes -= fileEntries[*at]->size;
            fileEntries[*at] = nullptr;
        }
        fileEntryAt.insert(name, fileEntries.size());
        fileEntries.push_back(&entry);
        total += entry.size;
        fileBytes += entry.size;
    }
    std::erase(fileEntries, nullptr);
    if (data->size > limits.maxDocumentBytes) {
        throw AppException(QStringLiteral("Invalid backup: data.json is too large (%1 bytes, at most %2)")
                               .arg(data->size)
                               .arg(limits.maxDocumentBytes));
    }
    if (total > limits.maxTotalBytes) {
        throw AppException(
            QStringLiteral("Invalid backup: its entries hold %1 bytes, at most %2 are accepted")
                .arg(total)
                .arg(limits.maxTotalBytes));
    }
    const int64_t available = QStorageInfo(documents).bytesAvailable();
    if (available >= 0 && fileBytes > available) {
        throw AppException(
            QStringLiteral("Not enough free space to restore the backup: %1 bytes needed, %2 available")
                .arg(fileBytes)
                .arg(available));
    }

    // The password.
    if (check) {
        if (!password) {
            fail("BACKUP_LOCKED");
        }
        bool matches = false;
        try {
            if (check->size <= limits.maxCheckBytes) {
                const QString text = strictUtf8(archive.readAll(*check), QStringLiteral("check.bin"));
                matches = BackupCrypto::_decryptString(text, *password) ==
                          QLatin1String(BackupCrypto::kPasswordCheckMarker);
            }
        } catch (const std::exception &) {
            matches = false;
        }
        if (!matches) {
            fail(BackupCrypto::kInvalidPassword);
        }
    }

    // The document.
    const QString text = strictUtf8(archive.readAll(*data), QStringLiteral("data.json"));
    Json document;
    try {
        document = json::parse(password ? BackupCrypto::_decryptString(text, *password) : text);
        if (!document.is_object()) {
            fail("data.json is not a JSON object");
        }
    } catch (const std::exception &) {
        fail(password ? BackupCrypto::kInvalidPassword : "BACKUP_LOCKED");
    }
    const bool isEncrypted = document.contains("isEncrypted") && document["isEncrypted"] == true;
    if (isEncrypted && !password) {
        fail("BACKUP_LOCKED");
    }
    StagedBackup staged;
    staged.contents = BackupDocument::read(document, restoreTime);
    document = Json();

    // The files, into the staging folder on the library's file system, so each moves into place by a
    // rename once everything has been checked.
    const std::optional<QByteArray> key =
        password && isEncrypted ? std::optional(BackupCrypto::_deriveKey(*password)) : std::nullopt;
    const QString library = documents + QLatin1Char('/') + kLibraryFolder;
    QSet<QString> taken;
    for (const BackupArchiveReader::Entry *entry : fileEntries) {
        taken.insert(entry->name.mid(6));
    }
    for (const BackupArchiveReader::Entry *entry : fileEntries) {
        StagedFile file;
        file.name = entry->name.mid(6);
        file.stagedPath = staging + QLatin1Char('/') + QString::number(staged.files.size());
        QFile out(file.stagedPath);
        if (!out.open(QIODevice::WriteOnly)) {
            throw AppException(QStringLiteral("Cannot write %1: %2").arg(file.stagedPath, out.errorString()));
        }
        std::unique_ptr<BackupDecryptor> decryptor(key ? new BackupDecryptor(*key) : nullptr);
        QByteArray plain;
        auto write = [&](const char *bytes, qsizetype n) {
            if (out.write(bytes, n) != n) {
                throw AppException(
                    QStringLiteral("Cannot write %1: %2").arg(file.stagedPath, out.errorString()));
            }
        };
        archive.read(*entry, [&](const char *bytes, qsizetype n) {
            if (!decryptor) {
                write(bytes, n);
                return;
            }
            plain.clear();
            decryptor->update(bytes, n, plain);
            write(plain.constData(), plain.size());
        });
        if (decryptor) {
            plain.clear();
            decryptor->finish(plain);
            write(plain.constData(), plain.size());
        }
        if (!out.flush()) {
            throw AppException(QStringLiteral("Cannot write %1: %2").arg(file.stagedPath, out.errorString()));
        }
        out.close();

        // Never over a library file with other bytes: such a file keeps its name and the restored
        // one gets a new name.
        const QString target = library + QLatin1Char('/') + file.name;
        file.libraryName = file.name;
        if (QFileInfo::exists(target)) {
            if (sameBytes(file.stagedPath, target)) {
                QFile::remove(file.stagedPath);
                file.stagedPath.clear();
            } else {
                file.libraryName = distinctFileName(file.name, [&](const QString &n) {
                    return taken.contains(n) || QFileInfo::exists(library + QLatin1Char('/') + n);
                });
                taken.insert(file.libraryName);
            }
        }
        staged.files.push_back(file);
    }
    return staged;
}

std::optional<QByteArray> readIfExists(const QString &path) {
    QFile file(path);
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    return file.readAll();
}

// Puts a side file back as it was before the restore (best effort: this runs while a failure is
// already on its way to the caller).
void putBack(const QString &path, const std::optional<QByteArray> &bytes) {
    if (!bytes) {
        QFile::remove(path);
        return;
    }
    try {
        writeFileAtomically(path, *bytes);
    } catch (const AppException &) {
        // Nothing more can be done here; the restore's own failure is what the caller sees.
    }
}

} // namespace

QCoro::Task<QString> LocalDataRepository::exportData(std::optional<QString> password) {
    LibraryDatabase &db = _database();
    BackupSnapshot snapshot;
    snapshot.exportedAt = DateTime::now();
    snapshot.isEncrypted = password.has_value();

    snapshot.books = db.booksByCreatedAtDesc();
    std::sort(snapshot.books.begin(), snapshot.books.end(),
              [](const Book &a, const Book &b) { return a.id < b.id; });
    auto bookTags = db.loadAllTags(LibraryDatabase::Links::book);
    for (Book &book : snapshot.books) {
        book.tags = std::move(bookTags[book.id]);
    }
    snapshot.notes = db.allNotes();
    auto noteTags = db.loadAllTags(LibraryDatabase::Links::note);
    for (Note &note : snapshot.notes) {
        note.tags = std::move(noteTags[note.id]);
    }
    const SideFileStore sideFiles;
    snapshot.annotations = sideFiles._readAllAnnotations();
    snapshot.mippoUserMemory = sideFiles.getMippoUserMemory();
    snapshot.tags = db.allTags();
    snapshot.scanWatchFolders = db.allScanWatchFolders();
    snapshot.scanImportRecords = db.allScanImportRecords();

    std::vector<BackupFileSource> files = collectStoredFiles(snapshot.books);
    const QString target = temporaryDirectory() + QLatin1Char('/') + backupFileName(snapshot.exportedAt);

    auto work = [snapshot = std::move(snapshot), files = std::move(files), password, target] {
        const QByteArray text = json::dump(BackupDocument::build(snapshot));
        QByteArray dataJson = text;
        std::optional<QByteArray> checkBin;
        std::optional<QByteArray> key;
        if (password) {
            // The text form of the encryption, from the document's UTF-8 bytes.
            dataJson = BackupCrypto::_encryptBytes(text, *password).toBase64();
            checkBin =
                BackupCrypto::_encryptString(QLatin1String(BackupCrypto::kPasswordCheckMarker), *password)
                    .toUtf8();
            key = BackupCrypto::_deriveKey(*password);
        }
        writeBackupArchive(target, dataJson, checkBin, files, key);
        copyUnderHome(target);
        return target;
    };
    const QString written = co_await runOnWorker(std::move(work));
    co_return written;
}

QCoro::Task<> LocalDataRepository::importData(QString path, std::optional<QString> password) {
    LibraryDatabase &db = _database();
    const QString documents = documentsDirectory();
    const DateTime restoreTime = DateTime::now();

    // 1. Check everything and extract the files into a hidden folder beside the library. The folder
    // belongs to this scope, on this thread: it goes, with whatever is left in it, when the restore
    // ends, however it ends.
    const QTemporaryDir staging(documents + QStringLiteral("/.pgb-restore-XXXXXX"));
    if (!staging.isValid()) {
        throw AppException(QStringLiteral("Cannot create a folder for the restore: ") + staging.errorString());
    }
    auto work = [=, stagingPath = staging.path()] {
        return checkAndStage(path, password, documents, stagingPath, restoreTime, BackupLimits{});
    };
    StagedBackup staged = co_await runOnWorker(std::move(work));
    BackupContents &contents = staged.contents;

    // 2. Write: the files move into the library, then every record in one transaction, with the side
    // files rewritten inside it. A failure anywhere undoes all of it.
    const SideFileStore sideFiles;
    std::vector<ReadingAnnotation> annotations = sideFiles._readAllAnnotations();
    const QString annotationFile = sideFiles._annotationStorageFile();
    const QString memoryFile = sideFiles._userMemoryFile();
    const std::optional<QByteArray> annotationsBefore = readIfExists(annotationFile);
    const std::optional<QByteArray> memoryBefore = readIfExists(memoryFile);

    const QString library = documents + QLatin1Char('/') + kLibraryFolder;
    const bool libraryExisted = QFileInfo(library).isDir();
    std::vector<QString> moved;
    bool sideFilesTouched = false;
    try {
        if (!QDir().mkpath(library)) {
            throw AppException(QStringLiteral("Cannot create directory: ") + library);
        }
        QHash<QString, QString> libraryNames;
        QSet<QString> planned;
        for (const StagedFile &file : staged.files) {
            planned.insert(file.libraryName);
        }
        for (const StagedFile &file : staged.files) {
            QString name = file.libraryName;
            if (!file.stagedPath.isEmpty()) {
                // A rename never replaces a file; one that appeared meanwhile makes us pick another name.
                while (!QFile::rename(file.stagedPath, library + QLatin1Char('/') + name)) {
                    if (!QFileInfo::exists(library + QLatin1Char('/') + name)) {
                        throw AppException(
                            QStringLiteral("Cannot write %1").arg(library + QLatin1Char('/') + name));
                    }
                    name = distinctFileName(name, [&](const QString &n) {
                        return planned.contains(n) || QFileInfo::exists(library + QLatin1Char('/') + n);
                    });
                    planned.insert(name);
                }
                moved.push_back(library + QLatin1Char('/') + name);
            }
            libraryNames.insert(file.name, name);
        }
        auto libraryPath = [&](QString &stored) { stored = libraryNames.value(stored, stored); };

        db.writeTransaction([&] {
            std::unordered_map<int64_t, Tag> tagMap;
            for (const BackupTag &entry : contents.tags) {
                std::optional<Tag> tag = db.firstTagByName(entry.tag.name);
                if (!tag) {
                    tag = entry.tag;
                    tag->id = autoAssignId;
                    db.putTag(*tag);
                }
                tagMap[entry.backupId] = *tag;
            }
            auto tagsFor = [&](const std::vector<int64_t> &ids) {
                std::vector<Tag> tags;
                for (int64_t id : ids) {
                    if (auto it = tagMap.find(id); it != tagMap.end()) {
                        tags.push_back(it->second);
                    }
                }
                return tags;
            };

            std::unordered_map<int64_t, int64_t> bookIds;
            for (BackupBook &entry : contents.books) {
                Book &book = entry.book;
                libraryPath(book.filePath);
                for (QString &page : book.filePaths) {
                    libraryPath(page);
                }
                if (book.coverPath) {
                    libraryPath(*book.coverPath);
                }
                db.putBook(book);
                if (entry.backupId) {
                    bookIds[*entry.backupId] = book.id;
                }
                db.saveTags(LibraryDatabase::Links::book, book.id, tagsFor(entry.tagIds));
            }
            // A record whose book is not among the restored ones belongs to no book, never to
            // whichever current book happens to have that id.
            auto restoredBookId = [&](int64_t id) -> std::optional<int64_t> {
                if (auto it = bookIds.find(id); it != bookIds.end()) {
                    return it->second;
                }
                return isStoredId(id) ? std::nullopt : std::optional(id);
            };

            for (BackupNote &entry : contents.notes) {
                entry.note.bookId = restoredBookId(entry.note.bookId).value_or(-1);
                db.putNote(entry.note);
                db.saveTags(LibraryDatabase::Links::note, entry.note.id, tagsFor(entry.tagIds));
            }
            for (ScanWatchFolder &folder : contents.scanWatchFolders) {
                db.putScanWatchFolder(folder);
            }
            for (ScanImportRecord &record : contents.scanImportRecords) {
                if (record.bookId) {
                    record.bookId = restoredBookId(*record.bookId);
                }
                db.putScanImportRecordBySourceFingerprint(record);
            }

            // The backup's annotations join the current ones under fresh ids.
            int64_t nextId = SideFileStore::_allocateAnnotationId(annotations);
            for (ReadingAnnotation &annotation : contents.annotations) {
                annotation.id = nextId++;
                annotation.bookId = restoredBookId(annotation.bookId).value_or(-1);
                annotations.push_back(annotation);
            }
            sideFilesTouched = true;
            sideFiles._writeAllAnnotations(annotations);
            if (contents.mippoUserMemory) {
                sideFiles.saveMippoUserMemory(*contents.mippoUserMemory);
            } else {
                sideFiles.clearMippoUserMemory();
            }
        });
    } catch (...) {
        if (sideFilesTouched) {
            putBack(annotationFile, annotationsBefore);
            putBack(memoryFile, memoryBefore);
        }
        for (const QString &file : moved) {
            QFile::remove(file);
        }
        if (!libraryExisted) {
            QDir().rmdir(library);
        }
        throw;
    }
}

} // namespace pagora
