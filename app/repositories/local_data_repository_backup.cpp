#include "core/files.h"
#include "core/paths.h"
#include "core/staging.h"
#include "core/worker.h"
#include "repositories/backup_archive.h"
#include "repositories/backup_crypto.h"
#include "repositories/backup_document.h"
#include "repositories/local_data_repository.h"
#include "repositories/side_file_store.h"
#include "repositories/sql_support.h"
#include "utils/storage_helper.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <algorithm>
#include <memory>
#include <unistd.h>
#include <unordered_map>

// The full backup. Both directions run on a worker thread, streaming every archive entry to or from
// disk, and reach the database through a connection of the worker's own: the UI thread's connection
// goes on reading the library meanwhile (a restore's records appear to it all at once, when they are
// committed).

namespace pagora {
namespace {

const QString kLibraryFolder = QStringLiteral("solvane_library");

[[noreturn]] void fail(const char *text) {
    throw AppException(QString::fromLatin1(text));
}

// Writes pieces into an open file, each through `coder` first when there is one (an encryptor or a
// decryptor: update() as the pieces come, finish() at the end).
template <class Coder> class FileSink {
public:
    FileSink(QFileDevice &file, std::optional<Coder> &coder) : _file(file), _coder(coder) {}

    void write(const QByteArray &piece) {
        if (!_coder) {
            put(piece);
            return;
        }
        _coded.clear();
        _coder->update(piece.constData(), piece.size(), _coded);
        put(_coded);
    }

    // Ends the coding and flushes the file.
    void finish() {
        if (_coder) {
            _coded.clear();
            _coder->finish(_coded);
            put(_coded);
        }
        if (!_file.flush()) {
            fail();
        }
    }

private:
    void put(const QByteArray &bytes) {
        if (_file.write(bytes) != bytes.size()) {
            fail();
        }
    }
    [[noreturn]] void fail() {
        throw AppException(QStringLiteral("Cannot write %1: %2").arg(_file.fileName(), _file.errorString()));
    }

    QFileDevice &_file;
    std::optional<Coder> &_coder;
    QByteArray _coded;
};

// --- export

// "书帆-备份-" + local time as yyyyMMddHHmmss + ".pgb"; when an earlier backup has that name here or in
// the folder under HOME (two exports in one second), the first free "…_2.pgb", "…_3.pgb", ... The file
// is created empty at once, so an export that starts meanwhile takes another name.
QString reserveBackupFile(const QString &folder, const DateTime &time) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch());
    const QString wanted = QString::fromUtf8(kBackupArchivePrefix) +
                           local.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(".pgb");
    const QString home = homeBackupFolder();
    for (;;) {
        const QString name = distinctFileName(wanted, [&](const QString &candidate) {
            return QFileInfo::exists(folder + QLatin1Char('/') + candidate) ||
                   (!home.isEmpty() && QFileInfo::exists(home + QLatin1Char('/') + candidate));
        });
        QFile file(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return file.fileName();
        }
        if (!file.exists()) {
            throw AppException(
                QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
        }
    }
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

// Everything the backup holds but the files, as one consistent state of the library: the records are
// read in one read transaction, through a connection of the calling thread's own.
BackupSnapshot readSnapshot(const QString &databasePath, const DateTime &exportedAt, bool encrypted) {
    BackupSnapshot snapshot;
    snapshot.exportedAt = exportedAt;
    snapshot.isEncrypted = encrypted;

    LibraryDatabase db(databasePath);
    sql::exec(db.connection(), QStringLiteral("BEGIN"));
    try {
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
        snapshot.tags = db.allTags();
        snapshot.scanWatchFolders = db.allScanWatchFolders();
        snapshot.scanImportRecords = db.allScanImportRecords();
        sql::exec(db.connection(), QStringLiteral("COMMIT"));
    } catch (...) {
        db.connection().rollback();
        throw;
    }
    const SideFileStore sideFiles;
    snapshot.annotations = sideFiles.readAllAnnotations();
    snapshot.mippoUserMemory = sideFiles.getMippoUserMemory();
    return snapshot;
}

// Copies the backup into the folder under HOME under its own name, once the copy is complete; an
// earlier backup there is never replaced (one that took the name meanwhile leaves this copy numbered).
// Best effort: every failure is ignored.
void copyUnderHome(const QString &backup) {
    const QString dir = homeBackupFolder();
    if (dir.isEmpty()) {
        return;
    }
    try {
        ensureHomeBackupFolder();
    } catch (const AppException &) {
        return;
    }
    const QString name = QFileInfo(backup).fileName();
    // "." + the name + "." + the library's key + ".part": the sweep at start knows its own library's
    // by their beginning and end, and leaves another library's copy being written alone.
    const QString partial = dir + QStringLiteral("/.") + name + QLatin1Char('.') + libraryKey() + QStringLiteral(".part");
    QFile::remove(partial);
    if (QFile::copy(backup, partial) && QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString free =
            distinctFileName(name, [&](const QString &n) { return QFileInfo::exists(dir + '/' + n); });
        // link() never replaces a file, unlike rename().
        [[maybe_unused]] const int linked =
            ::link(QFile::encodeName(partial).constData(), QFile::encodeName(dir + '/' + free).constData());
    }
    QFile::remove(partial);
}

// --- restore

// One "files/" entry, extracted into the staging folder and given its name in the library.
struct StagedFile {
    // The last component of the entry's name: the base name the backup's records use.
    QString name;
    // The extracted file; empty when the library already holds the same bytes under `libraryName`.
    QString stagedPath;
    QString libraryName;
};

// A checked backup: its records are read again from the archive as they are stored.
struct StagedBackup {
    std::unique_ptr<BackupArchiveReader> archive;
    const BackupArchiveReader::Entry *data = nullptr;
    // The key the document was read with (a password given).
    std::optional<QByteArray> documentKey;
    std::unique_ptr<BackupDocumentReader> document;
    std::vector<ReadingAnnotation> annotations;
    // None: the backup carries no memory, and the stored one is removed.
    std::optional<MippoUserMemory> mippoUserMemory;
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

bool isBase64Byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=' || c == '\n' || c == '\r';
}

// The text of "data.json" as it streams out of the archive: checked as UTF-8 on the way and, with a
// key, decoded from its text form, the decrypted text's malformed sequences replaced.
class DocumentText {
public:
    DocumentText(const BackupArchiveReader &archive, const BackupArchiveReader::Entry &entry,
                 const std::optional<QByteArray> &key)
        : _stream(archive, entry), _utf8(Utf8Stream::Mode::strict, QStringLiteral("data.json")),
          _decrypted(Utf8Stream::Mode::replace, QStringLiteral("data.json")) {
        if (key) {
            _decoder.emplace(*key);
        }
    }

    // Whether the text so far could be the encrypted text form: Base64 (and line breaks) only, not empty.
    bool looksEncrypted() const { return _looksEncrypted && _length > 0; }

    // The next piece of the text; false at the end. The entry's bytes that are not UTF-8 fail first,
    // wherever they are: a failure to decrypt is thrown only once the whole entry has been checked.
    bool next(QByteArray &piece) {
        piece.clear();
        while (piece.isEmpty() && !_ended) {
            QByteArray checked;
            if (_stream.next(_bytes)) {
                _utf8.update(_bytes.constData(), _bytes.size(), checked);
                _looksEncrypted =
                    _looksEncrypted && std::all_of(_bytes.cbegin(), _bytes.cend(), isBase64Byte);
                _length += _bytes.size();
            } else {
                _utf8.finish(checked);
                _ended = true;
            }
            if (!_decoder) {
                piece = std::move(checked);
            } else if (!_undecryptable) {
                try {
                    QByteArray plain;
                    _decoder->update(checked.constData(), checked.size(), plain);
                    if (_ended) {
                        _decoder->finish(plain);
                    }
                    _decrypted.update(plain.constData(), plain.size(), piece);
                    if (_ended) {
                        _decrypted.finish(piece);
                    }
                } catch (const AppException &) {
                    _undecryptable = true;
                    piece.clear();
                }
            }
        }
        if (_ended && _undecryptable) {
            fail(BackupCrypto::kInvalidPassword);
        }
        return !piece.isEmpty();
    }

    // Reads what is left, so that whatever is wrong further on is reported.
    void drain() {
        QByteArray piece;
        while (next(piece)) {
        }
    }

private:
    BackupArchiveReader::EntryStream _stream;
    QByteArray _bytes;
    Utf8Stream _utf8;
    std::optional<BackupTextDecoder> _decoder;
    Utf8Stream _decrypted;
    bool _ended = false;
    bool _undecryptable = false;
    bool _looksEncrypted = true;
    qsizetype _length = 0;
};

// Checks the whole archive (names, sizes, password, document) and extracts its files into the
// staging folder, deciding where each goes in the library. Writes nothing else; runs on a worker.
StagedBackup checkAndStage(const QString &path, const std::optional<QString> &password,
                           const QString &documents, const QString &staging, const DateTime &restoreTime) {
    StagedBackup staged;
    staged.archive = std::make_unique<BackupArchiveReader>(path);
    const BackupArchiveReader &archive = *staged.archive;
    const BackupArchiveReader::Entry *data = archive.find(QStringLiteral("data.json"));
    if (!data) {
        throw AppException(QStringLiteral("Invalid backup: data.json not found"));
    }
    const BackupArchiveReader::Entry *check = archive.find(QStringLiteral("check.bin"));

    // Names and sizes of every entry, before any is read. No size is too large as such; a size that
    // the compressed data cannot hold is a lie.
    archive.forEachEntry([](const BackupArchiveReader::Entry &entry) {
        if (isUnsafeBackupEntryName(entry.name)) {
            throw AppException(QStringLiteral("Invalid backup: unsafe entry name \"%1\"").arg(entry.name));
        }
        if (!entry.sizeIsPlausible()) {
            throw AppException(
                QStringLiteral("Invalid backup: %1 is too large (%2 bytes recorded for %3 compressed bytes)")
                    .arg(entry.name)
                    .arg(entry.size)
                    .arg(entry.compressedSize));
        }
    });
    // The files, each under the last component of its name (a folder entry, ending in "/", names
    // none); of several entries with one such name, the last in the archive is the one the library
    // keeps.
    std::vector<const BackupArchiveReader::Entry *> fileEntries;
    QSet<QString> fileNames;
    for (auto entry = archive.entries().rbegin(); entry != archive.entries().rend(); ++entry) {
        const QString name = lastPathComponent(entry->name);
        if (entry->name.startsWith(QStringLiteral("files/")) && !name.isEmpty() &&
            !fileNames.contains(name)) {
            fileNames.insert(name);
            fileEntries.push_back(&*entry);
        }
    }
    std::reverse(fileEntries.begin(), fileEntries.end());

    // The password: right when the marker decrypts with valid padding to ten bytes, whatever they
    // are (another writer's marker may differ from ours), and the document then decrypts too.
    if (check) {
        if (!password) {
            fail("BACKUP_LOCKED");
        }
        bool matches = false;
        try {
            matches = check->size <= kMaxCheckBytes &&
                      BackupCrypto::decryptTextForm(archive.readAll(*check), *password).size() ==
                          BackupCrypto::kPasswordCheckMarkerSize;
        } catch (const std::exception &) {
            matches = false;
        }
        if (!matches) {
            fail(BackupCrypto::kInvalidPassword);
        }
    }

    // The document, read as it streams out of the archive.
    staged.data = data;
    staged.documentKey = password ? std::optional(BackupCrypto::deriveKey(*password)) : std::nullopt;
    staged.document = std::make_unique<BackupDocumentReader>(restoreTime);
    BackupDocumentReader &reader = *staged.document;
    {
        DocumentText text(archive, *data, staged.documentKey);
        const BackupDocumentReader::Pieces next = [&text](QByteArray &piece) { return text.next(piece); };
        if (!reader.read(next)) {
            text.drain();
            // Without a password only a document in the encrypted form asks for one: anything else
            // is a damaged backup, which no password would open.
            if (password) {
                fail(BackupCrypto::kInvalidPassword);
            }
            if (text.looksEncrypted()) {
                fail("BACKUP_LOCKED");
            }
            throw AppException(QStringLiteral("Invalid backup: data.json is not a readable data document"));
        }
    }
    const bool isEncrypted = reader.isEncrypted();
    if (isEncrypted && !password) {
        fail("BACKUP_LOCKED");
    }
    reader.check();
    staged.annotations = reader.takeAnnotations();
    staged.mippoUserMemory = reader.takeMippoUserMemory();

    // Only the files a restored book names are written: an entry nothing names would only fill the
    // library (and the disk) with files the next start's sweep removes again. What is written must
    // fit on the disk.
    const QSet<QString> &named = reader.bookFileNames();
    std::erase_if(fileEntries, [&](const BackupArchiveReader::Entry *entry) {
        return !named.contains(lastPathComponent(entry->name));
    });
    int64_t fileBytes = 0;
    for (const BackupArchiveReader::Entry *entry : fileEntries) {
        fileBytes += entry->size;
    }
    const int64_t available = QStorageInfo(documents).bytesAvailable();
    if (available >= 0 && fileBytes > available) {
        throw AppException(
            QStringLiteral("Not enough free space to restore the backup: %1 bytes needed, %2 available")
                .arg(fileBytes)
                .arg(available));
    }

    // The files, into the staging folder on the library's file system, so each moves into place by a
    // rename once everything has been checked.
    const std::optional<QByteArray> key =
        password && isEncrypted ? std::optional(BackupCrypto::deriveKey(*password)) : std::nullopt;
    const QString library = documents + QLatin1Char('/') + kLibraryFolder;
    // The names the entries have in the library; a numbered name never takes one of them.
    QSet<QString> wanted;
    for (const BackupArchiveReader::Entry *entry : fileEntries) {
        wanted.insert(libraryFileName(lastPathComponent(entry->name)));
    }
    QSet<QString> assigned;
    for (const BackupArchiveReader::Entry *entry : fileEntries) {
        StagedFile file;
        file.name = lastPathComponent(entry->name);
        file.stagedPath = staging + QLatin1Char('/') + QString::number(staged.files.size());
        QFile out(file.stagedPath);
        // The file goes into the library as it is: the user's own.
        if (!out.open(QIODevice::WriteOnly) ||
            !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            throw AppException(QStringLiteral("Cannot write %1: %2").arg(file.stagedPath, out.errorString()));
        }
        std::optional<BackupDecryptor> decryptor;
        if (key) {
            decryptor.emplace(*key);
        }
        FileSink<BackupDecryptor> sink(out, decryptor);
        BackupArchiveReader::EntryStream stream(archive, *entry);
        QByteArray piece;
        while (stream.next(piece)) {
            sink.write(piece);
        }
        sink.finish();
        out.close();

        // Under its own name (a "\" made "_"), unless a library file with other bytes has it: then the
        // first of "name_2", "name_3", ... that is free, or that already holds these very bytes (so a
        // backup restored twice writes no file twice).
        const QString own = libraryFileName(file.name);
        bool reused = false;
        file.libraryName = distinctFileName(own, [&](const QString &candidate) {
            if (assigned.contains(candidate) || (candidate != own && wanted.contains(candidate))) {
                return true;
            }
            const QString target = library + QLatin1Char('/') + candidate;
            if (!QFileInfo::exists(target)) {
                return false;
            }
            reused = sameBytes(file.stagedPath, target);
            return !reused;
        });
        if (reused) {
            QFile::remove(file.stagedPath);
            file.stagedPath.clear();
        } else {
            assigned.insert(file.libraryName);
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

// Stores the backup's records as the document hands them over, inside the restore's transaction.
class RecordWriter final : public BackupRecordSink {
public:
    // `libraryNames`: the names the backup's files got in the library, by the names the records use.
    RecordWriter(LibraryDatabase &db, const QHash<QString, QString> &libraryNames)
        : _db(db), _libraryNames(libraryNames) {}

    void tag(BackupTag &entry) override {
        std::optional<Tag> tag = _db.firstTagByName(entry.tag.name);
        if (!tag) {
            tag = entry.tag;
            tag->id = autoAssignId;
            _db.putTag(*tag);
        }
        _tags[entry.backupId] = *tag;
    }

    void book(BackupBook &entry) override {
        Book &book = entry.book;
        libraryPath(book.filePath);
        for (QString &page : book.filePaths) {
            libraryPath(page);
        }
        if (book.coverPath) {
            libraryPath(*book.coverPath);
        }
        _db.putBook(book);
        if (entry.backupId) {
            _bookIds[*entry.backupId] = book.id;
        }
        _db.saveTags(LibraryDatabase::Links::book, book.id, tagsFor(entry.tagIds));
    }

    void note(BackupNote &entry) override {
        entry.note.bookId = restoredBookId(entry.note.bookId).value_or(-1);
        _db.putNote(entry.note);
        _db.saveTags(LibraryDatabase::Links::note, entry.note.id, tagsFor(entry.tagIds));
    }

    void scanWatchFolder(ScanWatchFolder &folder) override { _db.putScanWatchFolder(folder); }

    void scanImportRecord(ScanImportRecord &record) override {
        if (record.bookId) {
            record.bookId = restoredBookId(*record.bookId);
        }
        _db.putScanImportRecordBySourceFingerprint(record);
    }

    // A record whose book is not among the restored ones belongs to no book, never to whichever
    // current book happens to have that id.
    std::optional<int64_t> restoredBookId(int64_t id) const {
        if (auto it = _bookIds.find(id); it != _bookIds.end()) {
            return it->second;
        }
        return isStoredId(id) ? std::nullopt : std::optional(id);
    }

private:
    void libraryPath(QString &stored) const { stored = _libraryNames.value(stored, stored); }

    std::vector<Tag> tagsFor(const std::vector<int64_t> &ids) const {
        std::vector<Tag> tags;
        for (int64_t id : ids) {
            if (auto it = _tags.find(id); it != _tags.end()) {
                tags.push_back(it->second);
            }
        }
        return tags;
    }

    LibraryDatabase &_db;
    const QHash<QString, QString> &_libraryNames;
    // The tag standing for each backup tag id, and the new id of each restored book by its backup id.
    std::unordered_map<int64_t, Tag> _tags;
    std::unordered_map<int64_t, int64_t> _bookIds;
};

// Puts a checked and staged backup into the library: the files move in, then every record is written
// in one transaction as the document is read once more, with the side files rewritten inside it. A
// failure anywhere undoes all of it.
// Runs on a worker, through a connection of its own: the UI thread's connection keeps reading the
// library as it was until the transaction commits.
void writeRestored(StagedBackup &staged, const QString &databasePath, const QString &documents) {
    LibraryDatabase db(databasePath);
    const SideFileStore sideFiles;
    std::vector<ReadingAnnotation> annotations = sideFiles.readAllAnnotations();
    const QString annotationFile = sideFiles.annotationStorageFile();
    const QString memoryFile = sideFiles.userMemoryFile();
    const std::optional<QByteArray> annotationsBefore = readIfExists(annotationFile);
    const std::optional<QByteArray> memoryBefore = readIfExists(memoryFile);

    const QString library = documents + QLatin1Char('/') + kLibraryFolder;
    const bool libraryExisted = QFileInfo(library).isDir();
    std::vector<QString> moved;
    bool sideFilesTouched = false;
    try {
        ensurePrivateDirectory(library);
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
        db.writeTransaction([&] {
            RecordWriter writer(db, libraryNames);
            staged.document->replay(
                [&staged]() -> BackupDocumentReader::Pieces {
                    auto text = std::make_shared<DocumentText>(*staged.archive, *staged.data, staged.documentKey);
                    return [text](QByteArray &piece) { return text->next(piece); };
                },
                writer);

            // The backup's annotations join the current ones under fresh ids.
            int64_t nextId = SideFileStore::allocateAnnotationId(annotations);
            for (ReadingAnnotation &annotation : staged.annotations) {
                annotation.id = nextId++;
                annotation.bookId = writer.restoredBookId(annotation.bookId).value_or(-1);
                annotations.push_back(std::move(annotation));
            }
            sideFilesTouched = true;
            sideFiles.writeAllAnnotations(annotations);
            if (staged.mippoUserMemory) {
                sideFiles.saveMippoUserMemory(*staged.mippoUserMemory);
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

} // namespace

QCoro::Task<QString> LocalDataRepository::exportData(std::optional<QString> password) {
    const QString databasePath = _database().connection().databaseName();
    const DateTime exportedAt = DateTime::now();
    // The archive holds the whole library: it is written where only this user can look, and readable
    // only by them.
    const QString target = reserveBackupFile(libraryTemporaryDirectory(), exportedAt);

    auto work = [databasePath, exportedAt, password, target] {
        BackupSnapshot snapshot = readSnapshot(databasePath, exportedAt, password.has_value());
        const std::vector<BackupFileSource> files = collectStoredFiles(snapshot.books);
        // The document goes to a file first, record by record (with a password, encrypted into its
        // text form on the way), and from there into the archive like any stored file: it is never
        // held whole in memory.
        QTemporaryFile document(QFileInfo(target).absolutePath() + QLatin1Char('/') +
                                QLatin1String(kBackupDocumentPrefix) + QStringLiteral("XXXXXX"));
        if (!document.open()) {
            throw AppException(
                QStringLiteral("Cannot write %1: %2").arg(document.fileTemplate(), document.errorString()));
        }
        std::optional<BackupTextEncoder> encoder;
        std::optional<QByteArray> checkBin;
        std::optional<QByteArray> key;
        if (password) {
            key = BackupCrypto::deriveKey(*password);
            encoder.emplace(*key);
            checkBin =
                BackupCrypto::encryptString(QLatin1String(BackupCrypto::kPasswordCheckMarker), *password)
                    .toUtf8();
        }
        FileSink<BackupTextEncoder> sink(document, encoder);
        BackupDocument::write(snapshot, [&sink](const QByteArray &piece) { sink.write(piece); });
        sink.finish();
        writeBackupArchive(target, document.fileName(), checkBin, files, key);
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        copyUnderHome(target);
        return target;
    };
    try {
        const QString written = co_await runOnWorker(std::move(work));
        co_return written;
    } catch (...) {
        // The name was reserved for this export only.
        QFile::remove(target);
        throw;
    }
}

QCoro::Task<> LocalDataRepository::importData(QString path, std::optional<QString> password) {
    const QString databasePath = _database().connection().databaseName();
    const QString documents = documentsDirectory();
    const DateTime restoreTime = DateTime::now();

    // The folder the files are extracted into, hidden beside the library. It belongs to this scope, on
    // this thread: it goes, with whatever is left in it, when the restore ends, however it ends.
    const QTemporaryDir staging(documents + QLatin1Char('/') + QLatin1String(kRestoreStagingPrefix) +
                                QStringLiteral("XXXXXX"));
    if (!staging.isValid()) {
        throw AppException(QStringLiteral("Cannot create a folder for the restore: ") +
                           staging.errorString());
    }
    auto work = [=, stagingPath = staging.path()] {
        StagedBackup staged = checkAndStage(path, password, documents, stagingPath, restoreTime);
        writeRestored(staged, databasePath, documents);
    };
    co_await runOnWorker(std::move(work));
}

} // namespace pagora
