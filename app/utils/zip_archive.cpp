/*
 * Opens a ZIP archive through libzip, from a file or from bytes in memory, and reads members up to
 * a size limit. The two factories differ only in the libzip source they build; both end in _open,
 * which lists the entries once. Reading goes back to libzip by the index kept in the entry, so an
 * entry belongs to the archive that listed it. Failures to open or read are thrown as exceptions.
 */
#include "utils/zip_archive.h"

#include "core/app_exception.h"

#include <QFile>
#include <algorithm>
#include <zip.h>

namespace pagora {

namespace {

QString zipErrorText(zip_error_t *error) {
    return QString::fromUtf8(zip_error_strerror(error));
}

QString sizeText(int64_t bytes) {
    // Only whole mebibytes are shortened, so the text is exact: 2097152 gives "2 MiB", 2097153
    // gives "2097153 bytes".
    if (bytes >= (int64_t(1) << 20) && bytes % (int64_t(1) << 20) == 0) {
        return QString::number(bytes >> 20) + QStringLiteral(" MiB");
    }
    return QString::number(bytes) + QStringLiteral(" bytes");
}

} // namespace

std::shared_ptr<ZipArchive> ZipArchive::open(const QString &filePath) {
    std::shared_ptr<ZipArchive> archive(new ZipArchive());
    archive->openFile(filePath);
    return archive;
}

std::shared_ptr<ZipArchive> ZipArchive::fromBytes(QByteArray bytes) {
    std::shared_ptr<ZipArchive> archive(new ZipArchive());
    archive->decode(std::move(bytes));
    return archive;
}

void ZipArchive::decode(QByteArray bytes) {
    // The bytes move into the member before the source is made, because libzip reads them in
    // place. The 0 passed with them leaves freeing them to this object.
    _data = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    // The buffer outlives the archive: both belong to this object and the buffer is never modified.
    zip_source_t *source = zip_source_buffer_create(_data.constData(), zip_uint64_t(_data.size()), 0, &error);
    if (!source) {
        // The text is copied before zip_error_fini, which may free the string it comes from.
        const QString text = zipErrorText(&error);
        zip_error_fini(&error);
        throw AppException(QStringLiteral("Cannot open ZIP archive: ") + text);
    }
    zip_error_fini(&error);
    _open(source);
}

void ZipArchive::openFile(const QString &filePath) {
    // The file is opened here first so that one that cannot be read is reported as such, not as a
    // broken archive.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("Cannot open file %1: %2").arg(filePath, file.errorString()));
    }
    file.close();
    zip_error_t error;
    zip_error_init(&error);
    // Offset 0 and length -1 take the file from its start to its end.
    zip_source_t *source = zip_source_file_create(QFile::encodeName(filePath).constData(), 0, -1, &error);
    if (!source) {
        const QString text = zipErrorText(&error);
        zip_error_fini(&error);
        throw AppException(QStringLiteral("Cannot read file %1: %2").arg(filePath, text));
    }
    zip_error_fini(&error);
    _open(source);
}

void ZipArchive::_open(zip_source_t *source) {
    zip_error_t error;
    zip_error_init(&error);
    // On success the archive owns the source and frees it when discarded; on failure the source is
    // still ours and has to be freed here.
    _zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!_zip) {
        const QString text = zipErrorText(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        throw AppException(QStringLiteral("Cannot open ZIP archive: ") + text);
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(_zip, 0);
    // The clamp keeps a negative count from becoming a huge size.
    _entries.reserve(size_t(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        // With this flag libzip returns names as UTF-8 whatever encoding it guesses for the stored
        // ones.
        const char *name = zip_get_name(_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!name) {
            continue;
        }
        Entry entry;
        entry.name = QString::fromUtf8(name);
        entry.isFile = !entry.name.endsWith(u'/');
        // Entries without a name are skipped, so a position in _entries can differ from libzip's
        // index, which is therefore kept.
        entry.zipIndex = zip_uint64_t(i);
        _entries.push_back(std::move(entry));
    }
}

ZipArchive::~ZipArchive() {
    if (_zip) {
        // Nothing was changed, so the archive is discarded, not written back. This runs before the
        // members are destroyed, while the buffer libzip reads is still there.
        zip_discard(_zip);
    }
}

// The limit must not be negative, and must be below the largest int64_t because one is added to
// it.
QByteArray ZipArchive::readBytes(const Entry &entry, int64_t limit) const {
    auto tooLarge = [&] {
        return ZipMemberTooLargeError(
            QStringLiteral("Archive member too large: %1 (more than %2)").arg(entry.name, sizeText(limit)));
    };
    // The most this member may give: its recorded size, and never more than the limit.
    int64_t expected = limit;
    bool recorded = false;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(_zip, entry.zipIndex, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
        // A member recorded as too large is refused before anything is inflated.
        if (stat.size > zip_uint64_t(limit)) {
            throw tooLarge();
        }
        expected = int64_t(stat.size);
        recorded = true;
    }
    zip_file_t *member = zip_fopen_index(_zip, entry.zipIndex, 0);
    if (!member) {
        throw AppException(QStringLiteral("Cannot read archive member %1: %2")
                               .arg(entry.name, zipErrorText(zip_get_error(_zip))));
    }
    QByteArray content;
    if (recorded) {
        content.reserve(qsizetype(expected));
    }
    // One byte more than expected is asked for, to tell a member that inflates beyond it.
    char chunk[64 * 1024];
    for (;;) {
        // For 100 expected bytes the first round asks for 101. If 100 arrive, the next asks for 1
        // and gets 0. At least 1 is asked for each time, so a read of 0 means the end.
        const int64_t wanted =
            std::min<int64_t>(int64_t(sizeof chunk), expected + 1 - int64_t(content.size()));
        const zip_int64_t read = zip_fread(member, chunk, zip_uint64_t(wanted));
        if (read < 0) {
            const QString text = zipErrorText(zip_file_get_error(member));
            zip_fclose(member);
            throw AppException(QStringLiteral("Cannot read archive member %1: %2").arg(entry.name, text));
        }
        if (read == 0) {
            break;
        }
        if (int64_t(content.size()) + read > expected) {
            zip_fclose(member);
            // Without a recorded size, expected is the limit itself, so passing it breaks the
            // caller's limit; with one, the archive contradicts itself.
            if (!recorded) {
                throw tooLarge();
            }
            throw AppException(
                QStringLiteral("Archive member larger than its recorded size: %1 (%2 bytes recorded)")
                    .arg(entry.name)
                    .arg(expected));
        }
        content.append(chunk, qsizetype(read));
    }
    zip_fclose(member);
    return content;
}

QString ZipArchive::readText(const Entry &entry) const {
    // Bytes that are not valid UTF-8 become replacement characters, while a member over the limit
    // throws as in readBytes.
    return QString::fromUtf8(readBytes(entry, kMaxTextMemberBytes));
}

} // namespace pagora
