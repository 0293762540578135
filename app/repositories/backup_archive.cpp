#include "repositories/backup_archive.h"

#include "core/app_exception.h"
#include "repositories/backup_crypto.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <zip.h>

namespace pagora {

namespace {

constexpr qsizetype kChunk = 256 * 1024;
// Stored files are mostly compressed already (EPUB, PDF, JPEG) or encrypted: the fastest level.
constexpr zip_uint32_t kFileCompressionLevel = 1;

QString zipText(zip_error_t *error) {
    return QString::fromUtf8(zip_error_strerror(error));
}

QString zipCodeText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    QString text = zipText(&error);
    zip_error_fini(&error);
    return text;
}

// What the zip sources below share: the error libzip asks for, and how they answer the commands
// every source answers alike.
class ZipSource {
public:
    ZipSource() { zip_error_init(&_error); }
    ~ZipSource() { zip_error_fini(&_error); }
    ZipSource(const ZipSource &) = delete;
    ZipSource &operator=(const ZipSource &) = delete;

protected:
    // The last error (ZIP_SOURCE_ERROR), the end of the source (ZIP_SOURCE_FREE: libzip is done with
    // it) and any command it does not support.
    template <class Source>
    static zip_int64_t answerOthers(Source *self, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->_error, data, len);
        case ZIP_SOURCE_FREE:
            delete self;
            return 0;
        default:
            zip_error_set(&self->_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_error_t _error;
};

// A zip source that reads a file from disk piece by piece while the archive is written, encrypting
// it on the way when a key is given. libzip owns it once added and frees it with ZIP_SOURCE_FREE.
class FileSource : public ZipSource {
public:
    FileSource(const QString &path, const std::optional<QByteArray> &key) : _path(path), _key(key) {
        _plainSize = QFile(path).size();
        _mtime = std::time(nullptr);
    }

    static zip_int64_t callback(void *userdata, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto *self = static_cast<FileSource *>(userdata);
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_OPEN:
            return self->open();
        case ZIP_SOURCE_READ:
            return self->read(static_cast<char *>(data), len);
        case ZIP_SOURCE_CLOSE:
            // Sources live until the whole archive is written: keep nothing of a finished one.
            self->_file.close();
            self->_encryptor.reset();
            self->_pending = QByteArray();
            self->_pendingAt = 0;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *st = static_cast<zip_stat_t *>(data);
            zip_stat_init(st);
            st->size =
                zip_uint64_t(self->_key ? BackupCrypto::encryptedSize(self->_plainSize) : self->_plainSize);
            st->mtime = self->_mtime;
            st->comp_method = ZIP_CM_STORE;
            st->encryption_method = ZIP_EM_NONE;
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(zip_stat_t);
        }
        default:
            return answerOthers(self, data, len, cmd);
        }
    }

private:
    zip_int64_t open() {
        _file.setFileName(_path);
        if (!_file.open(QIODevice::ReadOnly)) {
            zip_error_set(&_error, ZIP_ER_OPEN, errno);
            return -1;
        }
        if (_file.size() != _plainSize) {
            // The size was announced when the entry was added; a file that changed since is refused.
            zip_error_set(&_error, ZIP_ER_CHANGED, 0);
            return -1;
        }
        try {
            _encryptor.reset(_key ? new BackupEncryptor(*_key) : nullptr);
        } catch (const std::exception &) {
            zip_error_set(&_error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        _pending.clear();
        _pendingAt = 0;
        _readBytes = 0;
        _done = false;
        return 0;
    }

    zip_int64_t read(char *out, zip_uint64_t len) {
        try {
            while (_pendingAt == _pending.size() && !_done) {
                refill();
            }
        } catch (const std::exception &) {
            zip_error_set(&_error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        if (_file.error() != QFileDevice::NoError) {
            zip_error_set(&_error, ZIP_ER_READ, 0);
            return -1;
        }
        const qsizetype n =
            qsizetype(std::min<zip_uint64_t>(len, zip_uint64_t(_pending.size() - _pendingAt)));
        std::memcpy(out, _pending.constData() + _pendingAt, size_t(n));
        _pendingAt += n;
        return n;
    }

    void refill() {
        _pending.resize(kChunk);
        const qint64 n = _file.read(_pending.data(), kChunk);
        if (n < 0) {
            throw AppException(_file.errorString());
        }
        _pending.resize(qsizetype(n));
        _pendingAt = 0;
        _readBytes += n;
        if (_encryptor) {
            QByteArray plain;
            plain.swap(_pending);
            _encryptor->update(plain.constData(), plain.size(), _pending);
        }
        if (n == 0) {
            if (_readBytes != _plainSize) {
                throw AppException(QStringLiteral("file changed while it was read"));
            }
            if (_encryptor) {
                _encryptor->finish(_pending);
            }
            _done = true;
        }
    }

    QString _path;
    std::optional<QByteArray> _key;
    int64_t _plainSize = 0;
    time_t _mtime = 0;
    QFile _file;
    std::unique_ptr<BackupEncryptor> _encryptor;
    QByteArray _pending;
    qsizetype _pendingAt = 0;
    int64_t _readBytes = 0;
    bool _done = false;
};

// --- the central directory, read from disk

uint16_t le16(const char *p) {
    return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
}
uint32_t le32(const char *p) {
    return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16;
}
uint64_t le64(const char *p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}
void put16(QByteArray &out, uint64_t v) {
    out.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF));
}
void put32(QByteArray &out, uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16 & 0xFFFF);
}
void put64(QByteArray &out, uint64_t v) {
    put32(out, v & 0xFFFFFFFF);
    put32(out, v >> 32);
}

constexpr qint64 kEndRecordSize = 22;
constexpr qint64 kEnd64RecordSize = 56;
constexpr qint64 kEnd64LocatorSize = 20;
constexpr qint64 kDirectoryRecordSize = 46;

// Where the central directory lies, as the end records say.
struct DirectoryPlace {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t count = 0;
};

// The place of the central directory of a single-disk archive, or none when the end records are not
// plainly those of one.
std::optional<DirectoryPlace> findDirectory(QFile &file) {
    const qint64 size = file.size();
    const qint64 tailSize = std::min<qint64>(size, kEndRecordSize + 0xFFFF);
    if (tailSize < kEndRecordSize || !file.seek(size - tailSize)) {
        return std::nullopt;
    }
    const QByteArray tail = file.read(tailSize);
    if (tail.size() != tailSize) {
        return std::nullopt;
    }
    // The last end record whose comment reaches exactly to the end of the file.
    qsizetype at = tail.size() - kEndRecordSize;
    for (; at >= 0; --at) {
        const char *p = tail.constData() + at;
        if (le32(p) == 0x06054b50 && at + kEndRecordSize + le16(p + 20) == tail.size()) {
            break;
        }
    }
    if (at < 0) {
        return std::nullopt;
    }
    const char *end = tail.constData() + at;
    if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10)) {
        return std::nullopt;
    }
    DirectoryPlace place{le32(end + 16), le32(end + 12), le16(end + 10)};
    const qint64 endAt = size - tailSize + at;
    if (place.count == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF) {
        // The 64-bit end record, through its locator just before the end record.
        char locator[kEnd64LocatorSize];
        char end64[kEnd64RecordSize];
        if (endAt < kEnd64LocatorSize || !file.seek(endAt - kEnd64LocatorSize) ||
            file.read(locator, kEnd64LocatorSize) != kEnd64LocatorSize || le32(locator) != 0x07064b50 ||
            le32(locator + 4) != 0 || le32(locator + 16) != 1 || !file.seek(qint64(le64(locator + 8))) ||
            file.read(end64, kEnd64RecordSize) != kEnd64RecordSize || le32(end64) != 0x06064b50 ||
            le32(end64 + 16) != 0 || le32(end64 + 20) != 0 || le64(end64 + 24) != le64(end64 + 32)) {
            return std::nullopt;
        }
        place = {le64(end64 + 48), le64(end64 + 40), le64(end64 + 32)};
    }
    if (place.offset + place.size > uint64_t(endAt) || place.offset + place.size < place.offset) {
        return std::nullopt;
    }
    return place;
}

// One record of the central directory as it stands on disk.
struct DirectoryRecord {
    QByteArray bytes;
    QByteArray name;
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    int32_t method = 0;
};

// Reads the directory's records one by one; false when they are not what the end records say.
bool forEachRecord(QFile &file, const DirectoryPlace &place,
                   const std::function<void(const DirectoryRecord &)> &visit) {
    if (!file.seek(qint64(place.offset))) {
        return false;
    }
    DirectoryRecord record;
    uint64_t read = 0;
    for (uint64_t i = 0; i < place.count; ++i) {
        record.bytes = file.read(kDirectoryRecordSize);
        if (record.bytes.size() != kDirectoryRecordSize || le32(record.bytes.constData()) != 0x02014b50) {
            return false;
        }
        const char *p = record.bytes.constData();
        const qint64 variable = qint64(le16(p + 28)) + le16(p + 30) + le16(p + 32);
        record.bytes += file.read(variable);
        if (record.bytes.size() != kDirectoryRecordSize + variable) {
            return false;
        }
        p = record.bytes.constData();
        record.method = le16(p + 10);
        record.compressedSize = le32(p + 20);
        record.size = le32(p + 24);
        record.name = record.bytes.mid(kDirectoryRecordSize, le16(p + 28));
        // The 64-bit sizes of the extra field, present for those that do not fit.
        const char *extra = p + kDirectoryRecordSize + le16(p + 28);
        const char *extraEnd = extra + le16(p + 30);
        while (extraEnd - extra >= 4) {
            const uint16_t id = le16(extra);
            const uint16_t length = le16(extra + 2);
            const char *field = extra + 4;
            if (field + length > extraEnd) {
                break;
            }
            if (id == 0x0001) {
                const char *fieldEnd = field + length;
                for (uint64_t *value : {&record.size, &record.compressedSize}) {
                    if (*value == 0xFFFFFFFF && fieldEnd - field >= 8) {
                        *value = le64(field);
                        field += 8;
                    }
                }
                break;
            }
            extra = field + length;
        }
        read += uint64_t(record.bytes.size());
        visit(record);
    }
    return read == place.size;
}

// The entries a restore reads: the data document, the password marker and the stored files.
bool isReadByARestore(const QByteArray &name) {
    return name == "data.json" || name == "check.bin" || name.startsWith("files/");
}

// The archive as libzip is shown it: its bytes up to the central directory as they are on disk, then
// a directory of only the entries a restore reads, and end records for it. An archive of a million
// entries nothing reads then costs libzip no more than one of none.
class ArchiveView : public ZipSource {
public:
    ArchiveView(const QString &path, uint64_t directoryOffset, QByteArray tail)
        : _directoryOffset(directoryOffset), _tail(std::move(tail)) {
        _file.setFileName(path);
    }

    // A source libzip owns once an archive is opened from it (and frees with ZIP_SOURCE_FREE).
    static zip_source_t *source(const QString &path, uint64_t directoryOffset, const QByteArray &tail) {
        auto *view = new ArchiveView(path, directoryOffset, tail);
        zip_source_t *source = zip_source_function_create(&ArchiveView::callback, view, nullptr);
        if (!source) {
            delete view;
        }
        return source;
    }

    static zip_int64_t callback(void *userdata, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto *self = static_cast<ArchiveView *>(userdata);
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, -1);
        case ZIP_SOURCE_OPEN:
            if (!self->_file.isOpen() && !self->_file.open(QIODevice::ReadOnly)) {
                zip_error_set(&self->_error, ZIP_ER_OPEN, errno);
                return -1;
            }
            self->_at = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return self->read(static_cast<char *>(data), len);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t at = zip_source_seek_compute_offset(self->_at, self->size(), data, len, &self->_error);
            if (at < 0) {
                return -1;
            }
            self->_at = uint64_t(at);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return zip_int64_t(self->_at);
        case ZIP_SOURCE_STAT: {
            auto *st = static_cast<zip_stat_t *>(data);
            zip_stat_init(st);
            st->size = self->size();
            st->valid = ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        default:
            return answerOthers(self, data, len, cmd);
        }
    }

private:
    uint64_t size() const { return _directoryOffset + uint64_t(_tail.size()); }

    zip_int64_t read(char *out, zip_uint64_t len) {
        len = std::min<zip_uint64_t>(len, size() - std::min(_at, size()));
        zip_uint64_t done = 0;
        if (_at < _directoryOffset && len > 0) {
            const qint64 n = std::min<qint64>(qint64(len), qint64(_directoryOffset - _at));
            if ((_file.pos() != qint64(_at) && !_file.seek(qint64(_at))) || _file.read(out, n) != n) {
                zip_error_set(&_error, ZIP_ER_READ, errno);
                return -1;
            }
            done = zip_uint64_t(n);
        }
        if (done < len) {
            std::memcpy(out + done, _tail.constData() + (_at + done - _directoryOffset), size_t(len - done));
            done = len;
        }
        _at += done;
        return zip_int64_t(done);
    }

    QFile _file;
    uint64_t _directoryOffset;
    // The directory of the entries shown and its end records.
    QByteArray _tail;
    uint64_t _at = 0;
};

// The end records for a directory of `count` records and `size` bytes at `offset`, written after it.
void appendEndRecords(QByteArray &out, uint64_t offset, uint64_t size, uint64_t count) {
    if (count >= 0xFFFF || size >= 0xFFFFFFFF || offset >= 0xFFFFFFFF) {
        const uint64_t end64At = offset + size;
        put32(out, 0x06064b50);
        put64(out, kEnd64RecordSize - 12);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, size);
        put64(out, offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, end64At);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, std::min<uint64_t>(count, 0xFFFF));
    put16(out, std::min<uint64_t>(count, 0xFFFF));
    put32(out, std::min<uint64_t>(size, 0xFFFFFFFF));
    put32(out, std::min<uint64_t>(offset, 0xFFFFFFFF));
    put16(out, 0);
}

} // namespace

void writeBackupArchive(const QString &path, const QString &dataJsonFile,
                        const std::optional<QByteArray> &checkBin, const std::vector<BackupFileSource> &files,
                        const std::optional<QByteArray> &fileKey) {
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        throw AppException(QStringLiteral("Cannot create %1: %2").arg(path, zipCodeText(code)));
    }
    auto fail = [&](const QString &what) {
        const QString text = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        throw AppException(QStringLiteral("%1: %2").arg(what, text));
    };
    auto add = [&](const QString &name, zip_source_t *source, zip_uint32_t level) {
        if (!source) {
            fail(QStringLiteral("Cannot add %1").arg(name));
        }
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail(QStringLiteral("Cannot add %1").arg(name));
        }
        if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, level) != 0) {
            fail(QStringLiteral("Cannot compress %1").arg(name));
        }
    };

    auto addFile = [&](const QString &name, const QString &file, const std::optional<QByteArray> &key,
                       zip_uint32_t level) {
        auto *state = new FileSource(file, key);
        zip_source_t *source = zip_source_function(archive, &FileSource::callback, state);
        if (!source) {
            delete state;
        }
        add(name, source, level);
    };

    // The fastest level for the document too: most of a large one is Base64 of pictures, which
    // deflate barely shrinks, and a higher level costs several times the time.
    addFile(QStringLiteral("data.json"), dataJsonFile, std::nullopt, kFileCompressionLevel);
    if (checkBin) {
        // The buffer outlives the archive: libzip reads it in zip_close.
        add(QStringLiteral("check.bin"),
            zip_source_buffer(archive, checkBin->constData(), zip_uint64_t(checkBin->size()), 0), 0);
    }
    for (const BackupFileSource &file : files) {
        addFile(QStringLiteral("files/") + file.entryName, file.path, fileKey, kFileCompressionLevel);
    }
    // The entries are compressed (and the files read) here, while the archive is written.
    if (zip_close(archive) != 0) {
        fail(QStringLiteral("Failed to encode zip"));
    }
}

// --- reading

BackupArchiveReader::BackupArchiveReader(const QString &path) : _path(path) {
    // The directory is read from disk first: when it is plainly that of a single-disk archive, libzip is
    // shown only the entries a restore reads. Anything else goes to libzip as it is, which refuses it
    // or reads its whole directory.
    std::optional<QByteArray> shown;
    {
        QFile file(path);
        std::optional<DirectoryPlace> place;
        if (file.open(QIODevice::ReadOnly) && (place = findDirectory(file))) {
            QByteArray directory;
            uint64_t count = 0;
            const bool whole = forEachRecord(file, *place, [&](const DirectoryRecord &record) {
                if (isReadByARestore(record.name)) {
                    directory += record.bytes;
                    ++count;
                }
            });
            if (whole) {
                appendEndRecords(directory, place->offset, uint64_t(directory.size()), count);
                shown = std::move(directory);
                _directory = {place->offset, place->size, place->count};
            }
        }
    }
    auto open = [&](int flags, int &code) -> zip_t * {
        if (!shown) {
            return zip_open(QFile::encodeName(path).constData(), flags, &code);
        }
        zip_source_t *source = ArchiveView::source(path, _directory->offset, *shown);
        zip_error_t error;
        zip_error_init(&error);
        zip_t *archive = source ? zip_open_from_source(source, flags, &error) : nullptr;
        if (!archive) {
            code = source ? zip_error_code_zip(&error) : ZIP_ER_MEMORY;
            zip_source_free(source);
        }
        zip_error_fini(&error);
        return archive;
    };

    int code = 0;
    _zip = open(ZIP_RDONLY | ZIP_CHECKCONS, code);
    if (!_zip && shown && code != ZIP_ER_EXISTS) {
        // Whatever is wrong, it is told as libzip tells it of the archive itself.
        shown.reset();
        _directory.reset();
        _zip = open(ZIP_RDONLY | ZIP_CHECKCONS, code);
    }
    if (!_zip && code == ZIP_ER_EXISTS) {
        // Two entries of one name: opened again without the check only to name them.
        if (zip_t *lenient = open(ZIP_RDONLY, code)) {
            QSet<QString> seen;
            QString repeated;
            const zip_int64_t count = zip_get_num_entries(lenient, 0);
            for (zip_int64_t i = 0; i < count && repeated.isNull(); ++i) {
                const QString name =
                    QString::fromUtf8(zip_get_name(lenient, zip_uint64_t(i), ZIP_FL_ENC_GUESS));
                if (seen.contains(name)) {
                    repeated = name;
                }
                seen.insert(name);
            }
            zip_discard(lenient);
            throw AppException(
                QStringLiteral("Invalid backup: more than one entry is named \"%1\"").arg(repeated));
        }
        code = ZIP_ER_EXISTS;
    }
    if (!_zip) {
        throw UnopenableBackup(QStringLiteral("Cannot open the backup: %1").arg(zipCodeText(code)));
    }
    const zip_int64_t count = zip_get_num_entries(_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        const char *name = zip_get_name(_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
        if (!name || zip_stat_index(_zip, zip_uint64_t(i), 0, &st) != 0 || (st.valid & kNeeded) != kNeeded) {
            const QString text = QString::fromUtf8(zip_strerror(_zip));
            zip_discard(_zip);
            throw UnopenableBackup(QStringLiteral("Cannot open the backup: %1").arg(text));
        }
        _entries.push_back({QString::fromUtf8(name), zip_uint64_t(i), int64_t(st.size), int64_t(st.comp_size),
                            int32_t(st.comp_method)});
    }
}

BackupArchiveReader::~BackupArchiveReader() {
    zip_discard(_zip);
}

void BackupArchiveReader::forEachEntry(const std::function<void(const Entry &)> &visit) const {
    if (!_directory) {
        for (const Entry &entry : _entries) {
            visit(entry);
        }
        return;
    }
    QFile file(_path);
    Entry entry;
    const bool whole = file.open(QIODevice::ReadOnly) &&
                       forEachRecord(file, {_directory->offset, _directory->size, _directory->count},
                                     [&](const DirectoryRecord &record) {
                                         entry.name = QString::fromUtf8(record.name);
                                         entry.size = int64_t(record.size);
                                         entry.compressedSize = int64_t(record.compressedSize);
                                         entry.compressionMethod = record.method;
                                         visit(entry);
                                     });
    if (!whole) {
        throw AppException(QStringLiteral("Invalid backup: the archive changed while it was read"));
    }
}

const BackupArchiveReader::Entry *BackupArchiveReader::find(const QString &name) const {
    for (const Entry &entry : _entries) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

bool BackupArchiveReader::Entry::sizeIsPlausible() const {
    switch (compressionMethod) {
    case ZIP_CM_STORE:
        return size == compressedSize;
    case ZIP_CM_DEFLATE:
        // A deflate block of 258-byte matches is the densest form (about 1,032 to 1); some room over
        // that, and for the smallest entries.
        return size <= compressedSize * 1100 + 4096;
    default:
        return true;
    }
}

BackupArchiveReader::EntryStream::EntryStream(const BackupArchiveReader &archive, const Entry &entry)
    : _entry(entry), _file(zip_fopen_index(archive._zip, entry.index, 0)) {
    if (!_file) {
        throw AppException(QStringLiteral("Cannot read %1 in the backup: %2")
                               .arg(entry.name, QString::fromUtf8(zip_strerror(archive._zip))));
    }
}

BackupArchiveReader::EntryStream::~EntryStream() {
    zip_fclose(_file);
}

bool BackupArchiveReader::EntryStream::next(QByteArray &piece) {
    piece.resize(kChunk);
    const zip_int64_t n = zip_fread(_file, piece.data(), zip_uint64_t(piece.size()));
    if (n < 0) {
        throw AppException(QStringLiteral("Cannot read %1 in the backup: %2")
                               .arg(_entry.name, QString::fromUtf8(zip_file_strerror(_file))));
    }
    piece.resize(qsizetype(n));
    _total += n;
    if (_total > _entry.size) {
        throw AppException(
            QStringLiteral("Invalid backup: %1 holds more data than its recorded size").arg(_entry.name));
    }
    if (n == 0 && _total != _entry.size) {
        throw AppException(
            QStringLiteral("Invalid backup: %1 holds less data than its recorded size").arg(_entry.name));
    }
    return n > 0;
}

QByteArray BackupArchiveReader::readAll(const Entry &entry) const {
    QByteArray data;
    data.reserve(qsizetype(entry.size));
    EntryStream stream(*this, entry);
    QByteArray piece;
    while (stream.next(piece)) {
        data.append(piece);
    }
    return data;
}

// --- names

QString lastPathComponent(const QString &path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString distinctFileName(const QString &name, const std::function<bool(const QString &)> &isTaken) {
    if (!isTaken(name)) {
        return name;
    }
    // "book.epub" -> "book_2.epub"; a leading dot does not start an extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = stem + QLatin1Char('_') + QString::number(n) + extension;
        if (!isTaken(candidate)) {
            return candidate;
        }
    }
}

bool isUnsafeBackupEntryName(const QString &name) {
    if (!name.startsWith(QStringLiteral("files/"))) {
        return false;
    }
    const QString file = lastPathComponent(name);
    return file == QLatin1String(".") || file == QLatin1String("..");
}

QString libraryFileName(const QString &name) {
    QString safe = name;
    return safe.replace(QLatin1Char('\\'), QLatin1Char('_'));
}

} // namespace pagora
