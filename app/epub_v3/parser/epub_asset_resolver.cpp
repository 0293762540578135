/*
 * Resolves an href to a manifest item, then serves that member's bytes from a byte cache or from
 * an archive kept open per book path. Both caches are static, so all resolver instances share them
 * and clearing a book through one clears it for the others.
 */
#include "epub_v3/parser/epub_asset_resolver.h"

#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_path.h"

namespace pagora::epub {

std::map<QString, std::shared_ptr<EpubArchive>> EpubAssetResolver::_archiveCache;
std::map<QString, QByteArray> EpubAssetResolver::_assetBytesCache;

namespace {

const QString kKeySeparator = QStringLiteral("::");

const EpubAssetRef *findByHref(const EpubManifest &manifest, const QString &href, bool decodePaths) {
    if (const EpubAssetRef *item = manifest.findByPath(href, decodePaths)) {
        return item;
    }
    // A reference relative to a chapter in a sibling folder ("../Images/a.png").
    if (href.contains(QStringLiteral(".."))) {
        QString stripped = href;
        // Drops every leading step: "../../Images/a.png" becomes "Images/a.png", which the
        // manifest can match as the tail of "OEBPS/Images/a.png". The chapter's folder is not
        // known here, so among several such tails the first item in manifest order wins.
        while (stripped.startsWith(QStringLiteral("../"))) {
            stripped.remove(0, 3);
        }
        if (stripped != href) {
            return manifest.findByPath(stripped, decodePaths);
        }
    }
    return nullptr;
}

} // namespace

const EpubAssetRef *EpubAssetResolver::findItem(const EpubManifest &manifest, const QString &href) {
    // An id wins over a path, and a path as written wins over its decoded form.
    if (const EpubAssetRef *item = manifest.find(href)) {
        return item;
    }
    if (const EpubAssetRef *item = findByHref(manifest, href, false)) {
        return item;
    }
    // Hrefs are often percent-encoded on one side and plain on the other: compare decoded forms.
    const std::optional<QString> decoded = percentDecode(href);
    return decoded ? findByHref(manifest, *decoded, true) : nullptr;
}

std::optional<QByteArray> EpubAssetResolver::loadBytes(const ParsedEpub &book, const QString &href,
                                                       int64_t limit) const {
    return _read(book, href, limit, true);
}

std::optional<QByteArray> EpubAssetResolver::readBytesUncached(const ParsedEpub &book, const QString &href) const {
    return _read(book, href, ZipArchive::kMaxTextMemberBytes, false);
}

std::optional<QByteArray> EpubAssetResolver::_read(const ParsedEpub &book, const QString &href, int64_t limit,
                                                   bool keep) {
    const EpubAssetRef *item = findItem(book.manifest, href);
    if (!item) {
        return std::nullopt;
    }
    // Keyed by the resolved path, not the href, so different spellings of one item share an entry.
    const QString key = book.filePath + kKeySeparator + item->fullPath;
    // Looked up for uncached reads too; `keep` only decides whether newly read bytes are stored.
    // The limit applies to reads from the archive, not to a hit here.
    const auto cached = _assetBytesCache.find(key);
    if (cached != _assetBytesCache.end()) {
        return cached->second;
    }
    const std::shared_ptr<EpubArchive> archive = openCachedArchive(book.filePath);
    const EpubArchive::Entry *entry = archive->findFile(item->fullPath);
    if (!entry) {
        return std::nullopt;
    }
    QByteArray bytes = archive->readBytes(*entry, limit);
    if (keep) {
        _assetBytesCache.insert_or_assign(key, bytes);
    }
    return bytes;
}

void EpubAssetResolver::clearBook(const QString &filePath) const {
    // Drops only the cache's reference; a caller still holding the shared pointer keeps its
    // archive alive.
    _archiveCache.erase(filePath);
    const QString prefix = filePath + kKeySeparator;
    // Keys are sorted, so those with this prefix form one run starting here. The separator keeps
    // "a.epub" from also clearing "a.epub2".
    auto it = _assetBytesCache.lower_bound(prefix);
    while (it != _assetBytesCache.end() && it->first.startsWith(prefix)) {
        it = _assetBytesCache.erase(it);
    }
}

bool EpubAssetResolver::holdsBook(const QString &filePath) const {
    return _archiveCache.count(filePath) > 0;
}

std::shared_ptr<EpubArchive> EpubAssetResolver::openCachedArchive(const QString &filePath) {
    const auto cached = _archiveCache.find(filePath);
    if (cached != _archiveCache.end()) {
        return cached->second;
    }
    // When this throws, nothing has been cached, so the next call tries the file again.
    std::shared_ptr<EpubArchive> archive = EpubArchive::open(filePath);
    _archiveCache.insert_or_assign(filePath, archive);
    return archive;
}

} // namespace pagora::epub
