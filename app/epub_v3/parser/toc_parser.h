#pragma once

#include "epub_v3/parser/epub_package.h"
#include "epub_v3/parser/xml_document.h"

namespace pagora::epub {

class EpubArchive;

// The table of contents: from the EPUB 3 navigation document, or from the NCX when that gives no
// entry. Every href is written relative to the package document's directory, so its path part
// compares equal to SpineChapter::href.
class TocParser {
public:
    // Lists nested deeper than this are left out.
    static constexpr int kMaxDepth = 64;

    // Throws XmlParseError when the navigation document or the NCX is not well-formed.
    static std::vector<TocEntry> parseToc(const EpubArchive &archive, const EpubManifest &manifest,
                                          const QString &opfDirectory, const XmlDocument &opf);

    // The entries of a navigation document found at the given archive path.
    static std::vector<TocEntry> parseNavDocument(const XmlDocument &document, const QString &navPath,
                                                  const QString &opfDirectory);
    // The entries of an NCX found at the given archive path.
    static std::vector<TocEntry> parseNcxDocument(const XmlDocument &document, const QString &ncxPath,
                                                  const QString &opfDirectory);

    // A link target written in a document of baseDirectory, made relative to the package document's
    // directory; the fragment is kept as written, without percent-decoding.
    static QString resolveTocHref(const QString &baseDirectory, const QString &href,
                                  const QString &opfDirectory);
};

} // namespace pagora::epub
