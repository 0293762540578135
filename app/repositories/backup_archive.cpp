#include "repositories/backup_archive.h"

#include "core/app_exception.h"
#include "repositories/backup_crypto.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <zip.h>

namespace pagora {

QString UnusableBackup::causeZh() const {
    switch (_cause) {
    case Cause::notABackup:
        return QStringLiteral("无法打开备份文件，它不是有效的书帆备份");
    case Cause::noData:
        return QStringLiteral("备份文件中没有书库数据");
    case Cause::unreadableData:
        return QStringLiteral("备份中的书库数据已损坏，无法读取");
    case Cause::damaged:
        break;
    }
    return QStringLiteral("备份文件已损坏");
}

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

// A zip source that reads a file from disk piece by piece while the archive is written, encrypting
// it on the way when a key is given. libzip owns it once added and frees it with ZIP_SOURCE_FREE.
class FileSource {
public:
    FileSource(const QString &path, const std::optional<QByteArray> &key) : _path(path), _key(key) {
        zip_error_init(&_error);
        _plainSize = QFile(path).size();
        _mtime = std::time(nullptr);
    }
    ~FileSource() { zip_error_fini(&_error); }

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
    zip_error_t _error;
    QFile _file;
    std::unique_ptr<BackupEncryptor> _encryptor;
    QByteArray _pending;
    qsizetype _pendingAt = 0;
    int64_t _readBytes = 0;
    bool _done = false;
};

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

BackupArchiveReader::BackupArchiveReader(const QString &path) {
    int code = 0;
    _zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!_zip && code == ZIP_ER_EXISTS) {
        // Two entries of one name: opened again without the check only to name them.
        if (zip_t *lenient = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code)) {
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
            throw UnusableBackup(UnusableBackup::Cause::damaged,
                                 QStringLiteral("Invalid backup: more than one entry is named \"%1\"").arg(repeated));
        }
        code = ZIP_ER_EXISTS;
    }
    if (!_zip) {
        throw UnusableBackup(UnusableBackup::Cause::notABackup,
                             QStringLiteral("Cannot open the backup: %1").arg(zipCodeText(code)));
    }
    const zip_int64_t count = zip_get_num_entries(_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        const char *name = zip_get_name(_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
        if (!name || zip_stat_index(_zip, zip_uint64_t(i), 0, &st) != 0 || (st.valid & kNeeded) != kNeeded) {
            const QString text = QString::fromUtf8(zip_strerror(_zip));
            zip_discard(_zip);
            throw UnusableBackup(UnusableBackup::Cause::notABackup,
                                 QStringLiteral("Cannot open the backup: %1").arg(text));
        }
        _entries.push_back({QString::fromUtf8(name), zip_uint64_t(i), int64_t(st.size), int64_t(st.comp_size),
                            int32_t(st.comp_method)});
    }
}

BackupArchiveReader::~BackupArchiveReader() {
    zip_discard(_zip);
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
        throw UnusableBackup(UnusableBackup::Cause::damaged,
                             QStringLiteral("Cannot read %1 in the backup: %2")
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
        throw UnusableBackup(UnusableBackup::Cause::damaged,
                             QStringLiteral("Cannot read %1 in the backup: %2")
                                 .arg(_entry.name, QString::fromUtf8(zip_file_strerror(_file))));
    }
    piece.resize(qsizetype(n));
    _total += n;
    if (_total > _entry.size) {
        throw UnusableBackup(UnusableBackup::Cause::damaged,
                             QStringLiteral("Invalid backup: %1 holds more data than its recorded size")
                                 .arg(_entry.name));
    }
    if (n == 0 && _total != _entry.size) {
        throw UnusableBackup(UnusableBackup::Cause::damaged,
                             QStringLiteral("Invalid backup: %1 holds less data than its recorded size")
                                 .arg(_entry.name));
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
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        drive.match(name).hasMatch()) {
        return true;
    }
    if (!name.startsWith(QStringLiteral("files/"))) {
        return false;
    }
    const QString file = name.mid(6);
    return file.isEmpty() || file == QLatin1String(".") || file == QLatin1String("..") ||
           file.contains(QLatin1Char('/'));
}

QString libraryFileName(const QString &name) {
    QString safe = name;
    return safe.replace(QLatin1Char('\\'), QLatin1Char('_'));
}

} // namespace pagora
