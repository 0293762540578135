#pragma once

#include "epub_v3/parser/epub_package.h"

#include <QString>

namespace pagora::epub {

class EpubArchive;

// Reads what an EPUB file's package declares: container, package document (metadata, manifest,
// spine), table of contents, fixed-layout flag and media overlays. Chapter documents are not read.
// Holds no state.
class EpubParser {
public:
    // bookId is only logged; filePath is the absolute path of the EPUB file; fallbackTitle is used when
    // the package names no title. Throws AppException with "EPUB container.xml not found",
    // "EPUB rootfile full-path missing" or "EPUB OPF not found: <path>", and the underlying error for
    // an unreadable file, a broken archive, or a container, package document, navigation document or
    // NCX that is not well-formed XML.
    ParsedEpub parse(const QString &bookId, const QString &filePath, const QString &fallbackTitle) const;
    // The same, from the file's archive already open (so that whoever reads its chapters next does not
    // open the file again).
    ParsedEpub parse(const QString &bookId, const EpubArchive &archive, const QString &filePath,
                     const QString &fallbackTitle) const;

    // The same steps on an archive already open, without the start and done log lines. filePath is
    // only stored in the result.
    ParsedEpub parseArchive(const EpubArchive &archive, const QString &filePath,
                            const QString &fallbackTitle) const;

    static bool isChapterMediaType(const QString &mediaType, const QString &href);
};

} // namespace pagora::epub
