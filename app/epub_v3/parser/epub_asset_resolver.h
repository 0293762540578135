#pragma once

#include "epub_v3/parser/epub_package.h"
#include "utils/zip_archive.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace pagora::epub {

class EpubArchive;

// The bytes of one member of an opened book (a chapter document, an image, an audio file), found by
// an href. Decoded archives and member bytes stay in process-wide caches, keyed by the book's file
// path, until clearBook. Use from the UI thread only.
class EpubAssetResolver {
public:
    // href: a manifest id, a chapter's href, an image source as written in a chapter, or a segment's
    // audioHref; without fragment or query. Gives nothing when no manifest item matches or its file is
    // not in the archive (nothing is cached then). Throws AppException when the file cannot be read,
    // is not a ZIP archive, or the member cannot be read or inflates to more than `limit` bytes (the
    // cap of what the caller reads: documents and other text by default, images and media pass their
    // own). Every caller asking for the same member gets the same shared buffer.
    std::optional<QByteArray> loadBytes(const ParsedEpub &book, const QString &href,
                                        int64_t limit = ZipArchive::kMaxTextMemberBytes) const;
    // The same document read from the cached archive without keeping its bytes: for documents that are
    // kept in another form once read (a chapter's parsed model), so that a book read from end to end
    // does not hold every chapter's text twice.
    std::optional<QByteArray> readBytesUncached(const ParsedEpub &book, const QString &href) const;

    // The book's archive, opened and cached when it is not yet. Throws AppException as loadBytes does.
    static std::shared_ptr<EpubArchive> openCachedArchive(const QString &filePath);

    // Drops the book's archive and all its cached member bytes.
    void clearBook(const QString &filePath) const;
    // Whether the book's archive is cached (an open reader holds it).
    bool holdsBook(const QString &filePath) const;

    // The manifest item an href names; nullptr when none.
    static const EpubAssetRef *findItem(const EpubManifest &manifest, const QString &href);

private:
    static std::optional<QByteArray> _read(const ParsedEpub &book, const QString &href, int64_t limit,
                                            bool keep);

    static std::map<QString, std::shared_ptr<EpubArchive>> _archiveCache;
    static std::map<QString, QByteArray> _assetBytesCache;
};

} // namespace pagora::epub
