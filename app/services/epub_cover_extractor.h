#pragma once

#include "utils/zip_archive.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace pagora {

// Where an EPUB's own cover image is: the reference as written (trimmed), the entry's normalised path
// inside the archive, and the declared media type.
struct ResolvedEpubCoverRef {
    QString href;
    QString archivePath;
    std::optional<QString> mediaType;

    bool operator==(const ResolvedEpubCoverRef &) const = default;
};

// Finds an imported EPUB's cover image with its own small lookups over the archive (not the reading
// engine's): EPUB 2 cover metadata, then the EPUB 3 cover-image property, then the guide's cover page,
// then a manifest image named like a cover. Archive paths are compared after POSIX normalisation
// (exactly, else ignoring case, else as a suffix after "/"), without percent-decoding.
class EpubCoverExtractor {
public:
    // Copies the cover image of the EPUB at `absolutePath` into the covers folder on a worker and answers
    // "covers/cover_<ms><ext>", or nothing when the book has none or anything fails. Never fails; logs
    // the outcome.
    static QCoro::Task<std::optional<QString>> tryExtractEpubCover(QString absolutePath);

    struct Extraction {
        std::optional<QString> coverPath;
        // The line to log (empty when there is nothing to say).
        QString logLine;
    };
    // The synchronous body of tryExtractEpubCover, for any thread; logs nothing.
    static Extraction extract(const QString &absolutePath);

    // The cover reference whose entry exists in the archive, or nothing. Throws AppException when the
    // container, the package document or a cover page is not well-formed XML.
    static std::optional<ResolvedEpubCoverRef> resolveEpubCoverRef(const ZipArchive &archive);
    // The first file entry matching the path, or nullptr.
    static const ZipArchive::Entry *findArchiveFile(const ZipArchive &archive, const QString &path);
    // ".jpg", ".jpeg", ".png", ".webp" or ".gif": from the href's extension, else from the media type.
    static QString coverExtensionFrom(const QString &href, const std::optional<QString> &mediaType);
    // Drops "." and empty segments, resolves ".." against the segment before it (a leading one stays).
    static QString normalizePath(const QString &path);
};

} // namespace pagora
