/*
 * Builds an archive in two steps: the member list is read from a file or from memory, then file
 * entries are indexed by normalised name. Lookups normalise the asked path the same way, so both
 * sides meet in one form. The pointers they return point into the archive's own entry list and
 * must not outlive it.
 */
#include "epub_v3/parser/epub_archive.h"

#include "epub_v3/parser/epub_path.h"

namespace pagora::epub {

std::shared_ptr<EpubArchive> EpubArchive::open(const QString &filePath) {
    std::shared_ptr<EpubArchive> archive(new EpubArchive());
    archive->openFile(filePath);
    archive->_indexNames();
    return archive;
}

std::shared_ptr<EpubArchive> EpubArchive::fromBytes(QByteArray bytes) {
    std::shared_ptr<EpubArchive> archive(new EpubArchive());
    archive->decode(std::move(bytes));
    archive->_indexNames();
    return archive;
}

void EpubArchive::_indexNames() {
    const std::vector<Entry> &list = entries();
    _fileByName.reserve(qsizetype(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].isFile) {
            const QString normalized = normalizeArchivePath(list[i].name);
            // Two members can normalise to one name; the earlier keeps it.
            if (!_fileByName.contains(normalized)) {
                _fileByName.insert(normalized, i);
            }
        }
    }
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
        // "a%20b.png" is retried as "a b.png"; a path that decodes to itself would only repeat the
        // miss above.
        if (decoded && *decoded != path) {
            return findExact(normalizeArchivePath(*decoded));
        }
    }
    return nullptr;
}

} // namespace pagora::epub
