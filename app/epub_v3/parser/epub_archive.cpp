#include "epub_v3/parser/epub_archive.h"

#include "epub_v3/parser/epub_path.h"

namespace pagora::epub {

std::shared_ptr<EpubArchive> EpubArchive::open(const QString &filePath) {
    return fromBytes(readFile(filePath));
}

std::shared_ptr<EpubArchive> EpubArchive::fromBytes(QByteArray bytes) {
    std::shared_ptr<EpubArchive> archive(new EpubArchive());
    archive->decode(std::move(bytes));
    const std::vector<Entry> &entries = archive->entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].isFile) {
            const QString normalized = normalizeArchivePath(entries[i].name);
            if (!archive->_fileByName.contains(normalized)) {
                archive->_fileByName.insert(normalized, i);
            }
        }
    }
    return archive;
}

const EpubArchive::Entry *EpubArchive::findExact(const QString &normalizedPath) const {
    const auto found = _fileByName.constFind(normalizedPath);
    return found == _fileByName.constEnd() ? nullptr : &entries()[*found];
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

} // namespace pagora::epub
