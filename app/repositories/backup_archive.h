#pragma once

#include "core/app_exception.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct zip;
struct zip_file;

namespace pagora {

// The backup's ZIP layer. Entries are streamed to and from disk piece by piece, so neither a whole
// archive nor a whole stored file is ever held in memory. Nothing here touches the database: these
// functions run on a worker thread.

// One stored file to add under its entry name, read from `path` while the archive is written.
struct BackupFileSource {
    QString entryName;
    QString path;
};

// Writes a backup archive to `path`: "data.json" (the bytes of the file `dataJsonFile`, as they are),
// then "check.bin" when given, then the files in order, every entry deflate-compressed with a UTF-8
// name. With a key each file is encrypted on the way (BackupEncryptor). The archive is written beside
// `path` and moved over it only when complete, so a failure leaves a file of that name as it was.
// Throws AppException; a failure while the entries are encoded (a file that cannot be read, a full
// disk) is "Failed to encode zip: " and the cause.
void writeBackupArchive(const QString &path, const QString &dataJsonFile,
                        const std::optional<QByteArray> &checkBin, const std::vector<BackupFileSource> &files,
                        const std::optional<QByteArray> &fileKey);

// A file that cannot be opened as a ZIP archive at all. Its message is the reader's detail, in
// English; the screens say it in the interface's language.
class UnopenableBackup : public AppException {
public:
    using AppException::AppException;
};

// The most a restore reads of "check.bin" (the marker's text form is 44 bytes).
inline constexpr int64_t kMaxCheckBytes = 4096;

// An archive opened for reading a backup: only its directory is read on opening, entries on demand.
// Only the entries a restore reads ("data.json", "check.bin" and those under "files/") are listed and
// held in memory; the others cost nothing, however many there are. (An archive whose directory is not
// plainly that of a single-disk ZIP file is left to libzip whole: then every entry is listed.)
class BackupArchiveReader {
public:
    struct Entry {
        QString name;
        uint64_t index = 0;
        // The recorded size of the entry's data.
        int64_t size = 0;
        int64_t compressedSize = 0;
        int32_t compressionMethod = 0;

        // Whether compressed data of the recorded length can expand to the recorded size: deflate
        // expands at most about 1,032 to 1, a stored entry not at all. (Data that turns out longer or
        // shorter than recorded is refused while it is read.)
        bool sizeIsPlausible() const;
    };

    // Hands out an entry's data piece by piece, checking it against the recorded size.
    class EntryStream {
    public:
        EntryStream(const BackupArchiveReader &archive, const Entry &entry);
        ~EntryStream();
        EntryStream(const EntryStream &) = delete;
        EntryStream &operator=(const EntryStream &) = delete;

        // The next piece of the data; false at the end. Fails when the data turns out longer or
        // shorter than recorded, or does not decompress.
        bool next(QByteArray &piece);

    private:
        const Entry &_entry;
        zip_file *_file = nullptr;
        int64_t _total = 0;
    };

    // Throws UnopenableBackup when the file cannot be read or is not a ZIP archive; an archive with two
    // entries of one name is refused as an invalid backup (readers would disagree on which counts).
    explicit BackupArchiveReader(const QString &path);
    ~BackupArchiveReader();
    BackupArchiveReader(const BackupArchiveReader &) = delete;
    BackupArchiveReader &operator=(const BackupArchiveReader &) = delete;

    // The entries a restore reads (or every entry, see above), in archive order.
    const std::vector<Entry> &entries() const { return _entries; }
    // Every entry of the archive, the unlisted ones too, in archive order, read from the directory on
    // disk one at a time (an unlisted entry has no index: it cannot be read).
    void forEachEntry(const std::function<void(const Entry &)> &visit) const;
    // The entry of that name.
    const Entry *find(const QString &name) const;

    QByteArray readAll(const Entry &entry) const;

private:
    // Where the archive's own directory lies, when libzip was shown only the listed entries.
    struct Directory {
        uint64_t offset = 0;
        uint64_t size = 0;
        uint64_t count = 0;
    };

    QString _path;
    std::optional<Directory> _directory;
    zip *_zip = nullptr;
    std::vector<Entry> _entries;
};

// The last component of a slash-separated path ("" for one that ends with "/").
QString lastPathComponent(const QString &path);

// `name` when it is free, else the first of "stem_2.ext", "stem_3.ext", ... that is.
QString distinctFileName(const QString &name, const std::function<bool(const QString &)> &isTaken);

// Whether a restore must refuse the entry name: one under "files/" whose last component is "." or
// "..", which would name the library folder or its parent. Every other "files/" entry goes to the
// library under its last component (a folder entry, ending in "/", names no file); an entry outside
// "files/" is never read, whatever its name.
bool isUnsafeBackupEntryName(const QString &name);

// A file name as the library stores it: a "\" (a path separator elsewhere) becomes "_".
QString libraryFileName(const QString &name);

} // namespace pagora
