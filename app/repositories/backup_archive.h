#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct zip;

namespace pagora {

// The backup's ZIP layer. Entries are streamed to and from disk piece by piece, so neither a whole
// archive nor a whole stored file is ever held in memory. Nothing here touches the database: these
// functions run on a worker thread.

// What a restore accepts from an archive received from outside.
struct BackupLimits {
    // One entry's data, as recorded and as actually read.
    int64_t maxEntryBytes = int64_t(2) << 30;
    // All entries a restore reads, together (also bounded by the free space beside the library).
    int64_t maxTotalBytes = int64_t(64) << 30;
    // "data.json" is parsed in memory.
    int64_t maxDocumentBytes = int64_t(256) << 20;
    int64_t maxCheckBytes = 4096;
};

// One stored file to add under its entry name, read from `path` while the archive is written.
struct BackupFileSource {
    QString entryName;
    QString path;
};

// Writes a backup archive to `path`: "data.json", then "check.bin" when given, then the files in
// order, every entry deflate-compressed with a UTF-8 name. With a key each file is encrypted on the
// way (BackupEncryptor). The archive is written beside `path` and moved over it only when complete,
// so a failure leaves a file of that name as it was. Throws AppException; a failure while the entries
// are encoded (a file that cannot be read, a full disk) is "Failed to encode zip: " and the cause.
void writeBackupArchive(const QString &path, const QByteArray &dataJson,
                        const std::optional<QByteArray> &checkBin, const std::vector<BackupFileSource> &files,
                        const std::optional<QByteArray> &fileKey);

// An archive opened for reading: only its directory is read on opening, entries on demand.
class BackupArchiveReader {
public:
    struct Entry {
        QString name;
        uint64_t index = 0;
        // The recorded size of the entry's data.
        int64_t size = 0;
    };

    // Throws AppException when the file cannot be read or is not a ZIP archive.
    explicit BackupArchiveReader(const QString &path);
    ~BackupArchiveReader();
    BackupArchiveReader(const BackupArchiveReader &) = delete;
    BackupArchiveReader &operator=(const BackupArchiveReader &) = delete;

    // In archive order.
    const std::vector<Entry> &entries() const { return _entries; }
    // The first entry of that name.
    const Entry *find(const QString &name) const;

    // Hands the entry's data to `sink` piece by piece. Fails when the data turns out longer or
    // shorter than recorded, or does not decompress.
    void read(const Entry &entry, const std::function<void(const char *, qsizetype)> &sink) const;
    QByteArray readAll(const Entry &entry) const;

private:
    zip *_zip = nullptr;
    std::vector<Entry> _entries;
};

// The last component of a slash-separated path ("" for one that ends with "/").
QString lastPathComponent(const QString &path);

// `name` when it is free, else the first of "stem_2.ext", "stem_3.ext", ... that is.
QString distinctFileName(const QString &name, const std::function<bool(const QString &)> &isTaken);

// Whether a restore must refuse the entry name: an absolute name, or one under "files/" that is not
// a plain file name ("files/", "files/.", "files/..", anything with "/" or "\" after "files/").
bool isUnsafeBackupEntryName(const QString &name);

} // namespace pagora
