/*
 * Turns an opened EPUB archive into a ParsedEpub. Control runs from META-INF/container.xml to the
 * package document it names, then through manifest, spine and table of contents, with later steps
 * reading what earlier ones produced: the spine copies paths out of the manifest, chapter titles
 * come from matching table-of-contents targets to spine paths, and the layout and overlay steps
 * need both manifest and spine. A missing container or package document ends the parse with an
 * exception, while unusable manifest items and itemrefs are skipped.
 */
#include "epub_v3/parser/epub_parser.h"

#include "core/app_exception.h"
#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_path.h"
#include "epub_v3/parser/epub_text.h"
#include "epub_v3/parser/epub_xml_walk.h"
#include "epub_v3/parser/media_overlay_parser.h"
#include "epub_v3/parser/text_whitespace.h"
#include "epub_v3/parser/toc_parser.h"
#include "epub_v3/parser/xml_document.h"
#include "utils/logger.h"

#include <QHash>

namespace pagora::epub {

namespace {

const QString kPrePaginated = QStringLiteral("rendition:layout-pre-paginated");

// The package document's elements with this name. Some packages prefix every element ("opf:item"):
// when no element carries the plain name, those with this local name are taken instead.
std::vector<pugi::xml_node> packageElements(const XmlDocument &opf, const char *name) {
    // The walks leave out their start node, so they start from the root's parent to let the root
    // element itself match.
    const pugi::xml_node document = opf.root().parent();
    std::vector<pugi::xml_node> found = descendantsNamed(document, name);
    if (found.empty()) {
        forEachDescendantElement(document, [&](const pugi::xml_node &element) {
            if (hasLocalName(element, name)) {
                found.push_back(element);
            }
            return true;
        });
    }
    return found;
}

QString findOpfPath(const EpubArchive &archive) {
    const EpubArchive::Entry *container = archive.findFile(QStringLiteral("META-INF/container.xml"));
    if (!container) {
        throw AppException(QStringLiteral("EPUB container.xml not found"));
    }
    const XmlDocument document = XmlDocument::parse(archive.readText(*container));
    // Only the first rootfile in document order counts; a missing element and an empty full-path
    // end in the same exception.
    const pugi::xml_node rootfile = firstDescendantNamed(document.root().parent(), "rootfile");
    const QString fullPath = rootfile ? attribute(rootfile, "full-path") : QString();
    if (fullPath.isEmpty()) {
        throw AppException(QStringLiteral("EPUB rootfile full-path missing"));
    }
    return normalizeArchivePath(fullPath);
}

// The trimmed inner text of the first element with this local name whose text is not blank.
std::optional<QString> firstTextByLocalName(const XmlDocument &opf, const char *name) {
    std::optional<QString> found;
    forEachDescendantElement(opf.root().parent(), [&](const pugi::xml_node &element) {
        if (!hasLocalName(element, name)) {
            return true;
        }
        // Blank elements are passed over, so an empty title followed by one reading "Book" gives
        // "Book".
        QString text = trimWhitespace(innerText(element));
        if (text.isEmpty()) {
            return true;
        }
        found = std::move(text);
        return false;
    });
    return found;
}

EpubManifest parseManifest(const XmlDocument &opf, const QString &opfDirectory) {
    EpubManifest manifest;
    for (const pugi::xml_node &item : packageElements(opf, "item")) {
        const QString href = attribute(item, "href");
        if (!hasAttribute(item, "id") || href.isEmpty()) {
            continue;
        }
        EpubAssetRef ref;
        ref.id = attribute(item, "id");
        // Both paths come from the same raw href: with opfDirectory "OEBPS", "./text/a.xhtml"
        // gives href "text/a.xhtml" and fullPath "OEBPS/text/a.xhtml".
        ref.href = normalizeArchivePath(href);
        ref.fullPath = joinArchivePath(opfDirectory, href);
        ref.mediaType = attribute(item, "media-type");
        ref.properties = whitespaceTokens(attribute(item, "properties"));
        const QString overlay = attribute(item, "media-overlay");
        if (!overlay.isEmpty()) {
            ref.mediaOverlay = overlay;
        }
        manifest.insert(std::move(ref));
    }
    return manifest;
}

std::vector<SpineChapter> parseSpine(const XmlDocument &opf, const EpubManifest &manifest) {
    std::vector<SpineChapter> spine;
    for (const pugi::xml_node &itemref : packageElements(opf, "itemref")) {
        if (!hasAttribute(itemref, "idref")) {
            continue;
        }
        const QString idref = attribute(itemref, "idref");
        const EpubAssetRef *item = manifest.find(idref);
        // An idref that names no manifest item, or one that is not a chapter document, is dropped
        // without leaving a gap in the numbering.
        if (!item || !EpubParser::isChapterMediaType(item->mediaType, item->href)) {
            continue;
        }
        SpineChapter chapter;
        // Taken before the push, so index equals the position: if the second of three itemrefs is
        // skipped, the others get 0 and 1. The overlay map is keyed by this number.
        chapter.index = int(spine.size());
        chapter.idref = idref;
        chapter.href = item->href;
        chapter.fullPath = item->fullPath;
        chapter.mediaType = item->mediaType;
        chapter.mediaOverlayId = item->mediaOverlay;
        if (item->mediaOverlay) {
            // An id without a manifest item leaves only the href absent; the id stays set, and the
            // overlay parser logs it later.
            if (const EpubAssetRef *overlay = manifest.find(*item->mediaOverlay)) {
                chapter.mediaOverlayHref = overlay->href;
            }
        }
        spine.push_back(std::move(chapter));
    }
    return spine;
}

// Chapter archive path to the title of the first table-of-contents entry, depth first, pointing into it.
void collectChapterTitles(const std::vector<TocEntry> &entries, const QString &opfDirectory,
                          QHash<QString, QString> &titles) {
    for (const TocEntry &entry : entries) {
        // Untitled entries are passed over so that a later titled entry for the same file can
        // supply the chapter's name.
        if (!entry.href.isEmpty() && !entry.title.isEmpty()) {
            const qsizetype hash = entry.href.indexOf(u'#');
            // The fragment is cut off because chapters are matched by file: "text/a.xhtml#s2"
            // under "OEBPS" becomes "OEBPS/text/a.xhtml", the same form as SpineChapter::fullPath.
            const QString path = joinArchivePath(opfDirectory, hash < 0 ? entry.href : entry.href.left(hash));
            if (!titles.contains(path)) {
                titles.insert(path, entry.title);
            }
        }
        // Children come after their parent's own title is stored, so a parent wins over a nested
        // entry for the same file.
        collectChapterTitles(entry.children, opfDirectory, titles);
    }
}

// Looks in four places and stops at the first hit: the layout meta, the spine element, the
// itemrefs and the manifest items of accepted chapters. One pre-paginated chapter is enough to
// mark the whole book as fixed layout.
bool detectFixedLayout(const XmlDocument &opf, const EpubManifest &manifest,
                       const std::vector<SpineChapter> &spine) {
    for (const pugi::xml_node &meta : packageElements(opf, "meta")) {
        if (attribute(meta, "property") == u"rendition:layout" &&
            collapseWhitespace(innerText(meta)) == u"pre-paginated") {
            return true;
        }
    }
    const std::vector<pugi::xml_node> spines = packageElements(opf, "spine");
    if (!spines.empty() && attribute(spines.front(), "properties").contains(kPrePaginated)) {
        return true;
    }
    for (const pugi::xml_node &itemref : packageElements(opf, "itemref")) {
        if (attribute(itemref, "properties").contains(kPrePaginated)) {
            return true;
        }
    }
    for (const SpineChapter &chapter : spine) {
        const EpubAssetRef *item = manifest.find(chapter.idref);
        if (item && item->properties.contains(kPrePaginated)) {
            return true;
        }
    }
    return false;
}

void logParseStart(const QString &bookId, const QString &filePath) {
    Logger::log(QStringLiteral("[EpubV3][Parser] Parse start: bookId=") + bookId +
                QStringLiteral(", filePath=") + filePath);
}

// Takes the book by value and hands it back, so parse can log and return in one expression; when
// parsing throws, the start line has no matching done line.
ParsedEpub logParseDone(ParsedEpub book) {
    Logger::log(QStringLiteral("[EpubV3][Parser] Parse done: title=") + book.title +
                QStringLiteral(", spine=") + QString::number(book.spine.size()) + QStringLiteral(", toc=") +
                QString::number(book.toc.size()) + QStringLiteral(", fixedLayout=") +
                (book.isFixedLayout ? QStringLiteral("true") : QStringLiteral("false")) +
                QStringLiteral(", mediaOverlays=") + QString::number(book.mediaOverlays.size()));
    return book;
}

} // namespace

// Either sign is enough: a media type containing "html" in any case, such as
// "application/xhtml+xml", or else the file extension, so "a.HTM" passes even with an empty media
// type.
bool EpubParser::isChapterMediaType(const QString &mediaType, const QString &href) {
    if (mediaType.contains(QStringLiteral("html"), Qt::CaseInsensitive)) {
        return true;
    }
    const QString lower = href.toLower();
    return lower.endsWith(QStringLiteral(".xhtml")) || lower.endsWith(QStringLiteral(".html")) ||
           lower.endsWith(QStringLiteral(".htm"));
}

ParsedEpub EpubParser::parse(const QString &bookId, const QString &filePath,
                             const QString &fallbackTitle) const {
    logParseStart(bookId, filePath);
    // This archive serves only this parse; the asset resolver opens its own.
    const std::shared_ptr<EpubArchive> archive = EpubArchive::open(filePath);
    return logParseDone(parseArchive(*archive, filePath, fallbackTitle));
}

ParsedEpub EpubParser::parse(const QString &bookId, const EpubArchive &archive, const QString &filePath,
                             const QString &fallbackTitle) const {
    logParseStart(bookId, filePath);
    return logParseDone(parseArchive(archive, filePath, fallbackTitle));
}

ParsedEpub EpubParser::parseArchive(const EpubArchive &archive, const QString &filePath,
                                    const QString &fallbackTitle) const {
    ParsedEpub book;
    book.filePath = filePath;
    book.opfPath = findOpfPath(archive);
    const EpubArchive::Entry *opfEntry = archive.findFile(book.opfPath);
    if (!opfEntry) {
        throw AppException(QStringLiteral("EPUB OPF not found: ") + book.opfPath);
    }
    // This is "." when the package document lies at the archive root; joining then gives just the
    // normalised href.
    const QString opfDirectory = archiveDirectory(book.opfPath);
    const XmlDocument opf = XmlDocument::parse(archive.readText(*opfEntry));

    book.title = firstTextByLocalName(opf, "title").value_or(fallbackTitle);
    book.author = firstTextByLocalName(opf, "creator");
    book.manifest = parseManifest(opf, opfDirectory);
    book.spine = parseSpine(opf, book.manifest);
    book.toc = TocParser::parseToc(archive, book.manifest, opfDirectory, opf);

    QHash<QString, QString> titles;
    collectChapterTitles(book.toc, opfDirectory, titles);
    // Chapters that share a file get the same title; a chapter no titled entry points to keeps
    // none.
    for (SpineChapter &chapter : book.spine) {
        const auto title = titles.constFind(chapter.fullPath);
        if (title != titles.constEnd()) {
            chapter.title = *title;
        }
    }

    book.isFixedLayout = detectFixedLayout(opf, book.manifest, book.spine);
    // Needs the final spine, since the result is keyed by chapter index.
    book.mediaOverlays = MediaOverlayParser::parseMediaOverlays(archive, book.manifest, book.spine);
    return book;
}

} // namespace pagora::epub
