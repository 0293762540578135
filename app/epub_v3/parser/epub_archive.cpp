#include "epub_v3/parser/epub_archive.h"

#include "core/app_exception.h"
#include "epub_v3/parser/epub_path.h"

#include <QFile>
#include <zip.h>

namespace pagora::epub {

namespace {

QString zipErrorText(zip_error_t *error) {
    return QString::fromUtf8(zip_error_strerror(error));
}

QString sizeText(int64_t bytes) {
    if (bytes >= (int64_t(1) << 20) && bytes % (int64_t(1) << 20) == 0) {
        return QString::number(bytes >> 20) + QStringLiteral(" MiB");
    }
    return QString::number(bytes) + QStringLiteral(" bytes");
}

} // namespace

std::shared_ptr<EpubArchive> EpubArchive::open(const QString &filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("Cannot open file %1: %2").arg(filePath, file.errorString()));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw AppException(QStringLiteral("Cannot read file %1: %2").arg(filePath, file.errorString()));
    }
    return fromBytes(std::move(bytes));
}

std::shared_ptr<EpubArchive> EpubArchive::fromBytes(QByteArray bytes) {
    std::shared_ptr<EpubArchive> archive(new EpubArchive());
    archive->_data = std::move(bytes);

    zip_error_t error;
    zip_error_init(&error);
    // The buffer outlives the archive: both belong to this object and the buffer is never modified.
    zip_source_t *source =
        zip_source_buffer_create(archive->_data.constData(), zip_uint64_t(archive->_data.size()), 0, &error);
    if (!source) {
        const QString text = zipErrorText(&error);
        zip_error_fini(&error);
        throw AppException(QStringLiteral("Cannot open ZIP archive: ") + text);
    }
    archive->_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive->_zip) {
        const QString text = zipErrorText(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        throw AppException(QStringLiteral("Cannot open ZIP archive: ") + text);
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive->_zip, 0);
    archive->_entries.reserve(size_t(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive->_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!name) {
            continue;
        }
        Entry entry;
        entry.name = QString::fromUtf8(name);
        entry.normalizedName = normalizeArchivePath(entry.name);
        entry.isFile = !entry.name.endsWith(u'/');
        entry.zipIndex = zip_uint64_t(i);
        if (entry.isFile && !archive->_fileByName.contains(entry.normalizedName)) {
            archive->_fileByName.insert(entry.normalizedName, archive->_entries.size());
        }
        archive->_entries.push_back(std::move(entry));
    }
    return archive;
}

EpubArchive::~EpubArchive() {
    if (_zip) {
        zip_discard(_zip);
    }
}

const EpubArchive::Entry *EpubArchive::findExact(const QString &normalizedPath) const {
    const auto found = _fileByName.constFind(normalizedPath);
    return found == _fileByName.constEnd() ? nullptr : &_entries[*found];
}

const EpubArchive::Entry *EpubArchive::findFile(const QString &path) const {
    if (const Entry *entry = findExact(normalizeArchivePath(path))) {
        return entry;
    }
    if (path.contains(u'%')) {
        const std::optional<QString> decoded = percentDecode(path);
        if (decoded && *decoded != path) {
            return findExact(normalizeArchivePath(*decoded));
        }
    }
    return nullptr;
}

QByteArray EpubArchive::readBytes(const Entry &entry, int64_t limit) const {
    zip_file_t *member = zip_fopen_index(_zip, entry.zipIndex, 0);
    if (!member) {
        throw AppException(QStringLiteral("Cannot read archive member %1: %2")
                               .arg(entry.name, zipErrorText(zip_get_error(_zip))));
    }
    QByteArray content;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(_zip, entry.zipIndex, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
        stat.size <= zip_uint64_t(limit)) {
        content.reserve(qsizetype(stat.size));
    }
    // The declared size is not trusted: stop at the limit whatever the header says.
    char chunk[64 * 1024];
    for (;;) {
        const zip_int64_t read = zip_fread(member, chunk, sizeof chunk);
        if (read < 0) {
            const QString text = zipErrorText(zip_file_get_error(member));
            zip_fclose(member);
            throw AppException(QStringLiteral("Cannot read archive member %1: %2").arg(entry.name, text));
        }
        if (read == 0) {
            break;
        }
        if (int64_t(content.size()) + read > limit) {
            zip_fclose(member);
            throw AppException(QStringLiteral("Archive member too large: %1 (more than %2)")
                                   .arg(entry.name, sizeText(limit)));
        }
        content.append(chunk, qsizetype(read));
    }
    zip_fclose(member);
    return content;
}

QString EpubArchive::readText(const Entry &entry) const {
    return QString::fromUtf8(readBytes(entry, kMaxTextMemberBytes));
}

} // namespace pagora::epub
