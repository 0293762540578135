/*
 * Finds the cover image inside an EPUB archive and stores its bytes as a cover file. The search
 * goes from the container to the package document, whose manifest and metadata are then asked in
 * four ways for a cover. The first way that names a manifest item settles the choice, even if its
 * file turns out to be absent; only the cover page's candidates are checked on the spot, so a miss
 * there lets the search by name run. Errors travel as exceptions up to the synchronous extraction,
 * which turns them into a log line, so a caller sees a book without a cover rather than a failure.
 */
#include "services/epub_cover_extractor.h"

#include "core/app_exception.h"
#include "core/text.h"
#include "core/worker.h"
#include "services/cover_generator.h"
#include "utils/logger.h"

#include <QRegularExpression>
#include <functional>
#include <pugixml.hpp>

namespace pagora {

namespace {

// Recorded as the type of an image found through the cover page. coverExtensionFrom has no case
// for it, so such an image without a known extension is stored as ".jpg".
const QString kXhtmlMediaType = QStringLiteral("application/xhtml+xml");

// A parsed XML entry; a document that is not well-formed (or has other than one root element) throws.
class XmlEntry {
public:
    explicit XmlEntry(const QString &text) {
        const QByteArray utf8 = text.toUtf8();
        // Comments, processing instructions, the declaration and the doctype are kept as nodes, so
        // code walking the tree has to check for elements. The text is already decoded, so the
        // encoding is fixed to UTF-8 whatever the declaration names.
        const unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments |
                               pugi::parse_pi | pugi::parse_declaration | pugi::parse_doctype;
        const pugi::xml_parse_result result =
            _document.load_buffer(utf8.constData(), size_t(utf8.size()), flags, pugi::encoding_utf8);
        if (!result) {
            throw AppException(QStringLiteral("XML parse error: %1 at offset %2")
                                   .arg(QString::fromUtf8(result.description()))
                                   .arg(result.offset));
        }
        // pugixml accepts several top-level elements, so they are counted here; a comment or
        // doctype beside the root does not count.
        int roots = 0;
        for (const pugi::xml_node &child : _document.children()) {
            roots += child.type() == pugi::node_element;
        }
        if (roots != 1) {
            throw AppException(QStringLiteral("XML parse error: expected one root element"));
        }
    }

    // Every element, in document order, whose local name equals `name` ignoring case.
    std::vector<pugi::xml_node> elementsByLocalName(const QString &name) const {
        std::vector<pugi::xml_node> found;
        forEachElement([&](const pugi::xml_node &node) {
            if (localName(node).compare(name, Qt::CaseInsensitive) == 0) {
                found.push_back(node);
            }
        });
        return found;
    }

    // Visits a parent before its children, in document order. It keeps its own stack instead of
    // recursing, so deeply nested XML cannot exhaust the call stack. There is no way to stop
    // early; a visitor that is done must ignore the remaining calls.
    void forEachElement(const std::function<void(const pugi::xml_node &)> &visit) const {
        std::vector<pugi::xml_node> stack;
        for (pugi::xml_node child = _document.last_child(); child; child = child.previous_sibling()) {
            stack.push_back(child);
        }
        while (!stack.empty()) {
            const pugi::xml_node node = stack.back();
            stack.pop_back();
            if (node.type() != pugi::node_element) {
                continue;
            }
            visit(node);
            // Children are pushed from last to first because the last one pushed is taken first:
            // for children b and c, b and all its descendants are visited before c.
            for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
                stack.push_back(child);
            }
        }
    }

    static QString localName(const pugi::xml_node &node) {
        const QString name = QString::fromUtf8(node.name());
        // Without a colon indexOf answers -1, so mid(0) keeps the whole name; "opf:item" becomes
        // "item".
        return name.mid(name.indexOf(u':') + 1);
    }

private:
    // Owns the tree that the nodes handed out point into, so this object must outlive them.
    pugi::xml_document _document;
};

// The attribute's value trimmed; empty when absent.
QString trimmedAttribute(const pugi::xml_node &node, const char *name) {
    return trimUnicode(QString::fromUtf8(node.attribute(name).value()));
}

// The POSIX directory of an archive path; "." for a path without "/".
QString directoryOf(const QString &path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral(".") : path.left(slash);
}

// With base "OEBPS/text", the href "../images/c.png" becomes "OEBPS/images/c.png". An empty base
// or "." stands for the archive's root and adds no segment.
QString resolveArchivePath(const QString &base, const QString &href) {
    if (base.isEmpty() || base == u".") {
        return EpubCoverExtractor::normalizePath(href);
    }
    return EpubCoverExtractor::normalizePath(base + u'/' + href);
}

XmlEntry readXml(const ZipArchive &archive, const ZipArchive::Entry &entry) {
    return XmlEntry(archive.readText(entry));
}

ResolvedEpubCoverRef referenceTo(const pugi::xml_node &item, const QString &packageDir, bool lowerMediaType) {
    const QString href = trimmedAttribute(item, "href");
    const QString mediaType = trimmedAttribute(item, "media-type");
    std::optional<QString> type;
    // For a pugixml attribute, empty() means that it is absent, not that its value is blank:
    // media-type="" gives an empty string, a missing one gives no type.
    if (!item.attribute("media-type").empty()) {
        type = lowerMediaType ? mediaType.toLower() : mediaType;
    }
    return {href, resolveArchivePath(packageDir, href), type};
}

// The reference confirmed by an archive entry: its archive path, else its href, else its href without
// leading "../"; the entry's own normalised name becomes the archive path.
std::optional<ResolvedEpubCoverRef> locateExistingCoverRef(const ZipArchive &archive,
                                                           const ResolvedEpubCoverRef &ref) {
    QString stripped = ref.href;
    // A last resort for references that climb too far: "../../images/c.jpg" is also tried as
    // "images/c.jpg".
    while (stripped.startsWith(QStringLiteral("../"))) {
        stripped = stripped.mid(3);
    }
    QStringList tried;
    for (const QString &candidate : {ref.archivePath, EpubCoverExtractor::normalizePath(ref.href),
                                     EpubCoverExtractor::normalizePath(stripped)}) {
        // Candidates often coincide, for instance when the package document lies at the root;
        // skipping repeats saves another pass over the entries.
        if (tried.contains(candidate)) {
            continue;
        }
        tried << candidate;
        if (const ZipArchive::Entry *entry = EpubCoverExtractor::findArchiveFile(archive, candidate)) {
            return ResolvedEpubCoverRef{ref.href, EpubCoverExtractor::normalizePath(entry->name),
                                        ref.mediaType};
        }
    }
    return std::nullopt;
}

// Follows the metadata's "cover" entry to the manifest item with that id. Names are compared in
// lower case, but ids must match exactly. A meta without content is passed over, while a matching
// item without an href ends this way with nothing, and the caller tries the next.
std::optional<ResolvedEpubCoverRef> findEpub2CoverRef(const XmlEntry &opf, const QString &packageDir) {
    QString id;
    for (const pugi::xml_node &meta : opf.elementsByLocalName(QStringLiteral("meta"))) {
        if (trimmedAttribute(meta, "name").toLower() == u"cover" &&
            !trimmedAttribute(meta, "content").isEmpty()) {
            id = trimmedAttribute(meta, "content");
            break;
        }
    }
    if (id.isEmpty()) {
        return std::nullopt;
    }
    for (const pugi::xml_node &item : opf.elementsByLocalName(QStringLiteral("item"))) {
        if (trimmedAttribute(item, "id") == id) {
            if (trimmedAttribute(item, "href").isEmpty()) {
                return std::nullopt;
            }
            return referenceTo(item, packageDir, false);
        }
    }
    return std::nullopt;
}

std::optional<ResolvedEpubCoverRef> findEpub3CoverRef(const XmlEntry &opf, const QString &packageDir) {
    static const QRegularExpression spaces(QString::fromUtf16(kUnicodeSpaceClass) + u'+');
    for (const pugi::xml_node &item : opf.elementsByLocalName(QStringLiteral("item"))) {
        // The attribute is a list of words, so it is split and compared word by word: "svg
        // cover-image" matches, "my-cover-image" does not.
        const QStringList tokens = QString::fromUtf8(item.attribute("properties").value())
                                       .toLower()
                                       .split(spaces, Qt::SkipEmptyParts);
        if (tokens.contains(QStringLiteral("cover-image"))) {
            if (trimmedAttribute(item, "href").isEmpty()) {
                return std::nullopt;
            }
            return referenceTo(item, packageDir, false);
        }
    }
    return std::nullopt;
}

// Goes from the guide's first "cover" reference to its page and takes the first image there whose
// file is in the archive. No reference, an empty href or a missing page gives nothing.
std::optional<ResolvedEpubCoverRef> findGuideCoverPageRef(const ZipArchive &archive, const XmlEntry &opf,
                                                          const QString &packageDir) {
    QString pagePath;
    for (const pugi::xml_node &reference : opf.elementsByLocalName(QStringLiteral("reference"))) {
        if (trimmedAttribute(reference, "type").toLower() == u"cover") {
            const QString href = trimmedAttribute(reference, "href");
            if (href.isEmpty()) {
                return std::nullopt;
            }
            pagePath = resolveArchivePath(packageDir, href);
            break;
        }
    }
    if (pagePath.isEmpty()) {
        return std::nullopt;
    }
    const ZipArchive::Entry *page = EpubCoverExtractor::findArchiveFile(archive, pagePath);
    if (!page) {
        return std::nullopt;
    }
    // Images of the cover page, in document order: img src, image href (or xlink:href without href).
    const XmlEntry document = readXml(archive, *page);
    // Taken from the entry's own name, because the page may have been matched by suffix and its
    // image references are relative to where it really lies.
    const QString pageDir = directoryOf(EpubCoverExtractor::normalizePath(page->name));
    std::optional<ResolvedEpubCoverRef> found;
    document.forEachElement([&](const pugi::xml_node &node) {
        // The walk cannot be stopped, so later elements are skipped once an image is found. An
        // image missing from the archive leaves `found` empty, and the next one gets its turn.
        if (found) {
            return;
        }
        const QString name = XmlEntry::localName(node).toLower();
        QString value;
        if (name == u"img") {
            value = trimmedAttribute(node, "src");
        } else if (name == u"image") {
            // The presence of href decides, not its value: with an empty href the element is
            // skipped even if it has an xlink:href.
            value = trimmedAttribute(node, node.attribute("href") ? "href" : "xlink:href");
        }
        if (!value.isEmpty()) {
            found =
                locateExistingCoverRef(archive, {value, resolveArchivePath(pageDir, value), kXhtmlMediaType});
        }
    });
    return found;
}

// Takes the first manifest image with a telling id or href. An item with href "images/cover.jpg"
// or "cover_01.png" matches; "cover1.jpg" matches only if its id contains "cover".
std::optional<ResolvedEpubCoverRef> findHeuristicCoverRef(const XmlEntry &opf, const QString &packageDir) {
    for (const pugi::xml_node &item : opf.elementsByLocalName(QStringLiteral("item"))) {
        const QString href = trimmedAttribute(item, "href");
        if (href.isEmpty() ||
            !trimmedAttribute(item, "media-type").toLower().startsWith(QStringLiteral("image/"))) {
            continue;
        }
        const QString lowerHref = href.toLower();
        if (trimmedAttribute(item, "id").toLower().contains(QStringLiteral("cover")) ||
            lowerHref.contains(QStringLiteral("cover.")) || lowerHref.contains(QStringLiteral("cover_"))) {
            return referenceTo(item, packageDir, true);
        }
    }
    return std::nullopt;
}

} // namespace

// Traced: "/OEBPS/./text/../images/c.png" loses the empty and "." segments, ".." removes "text",
// and "OEBPS/images/c.png" remains. "../../a" stays as it is, since there is no named segment to
// remove.
QString EpubCoverExtractor::normalizePath(const QString &path) {
    QStringList segments;
    for (const QString &segment : path.split(u'/')) {
        if (segment.isEmpty() || segment == u".") {
            continue;
        }
        if (segment == u".." && !segments.isEmpty() && segments.last() != u"..") {
            segments.removeLast();
        } else {
            segments << segment;
        }
    }
    return segments.join(u'/');
}

const ZipArchive::Entry *EpubCoverExtractor::findArchiveFile(const ZipArchive &archive, const QString &path) {
    const QString wanted = normalizePath(path);
    // The slash makes the suffix match whole segments: "cover.jpg" finds "OEBPS/cover.jpg" but not
    // "OEBPS/backcover.jpg".
    const QString suffix = u'/' + wanted;
    for (const ZipArchive::Entry &entry : archive.entries()) {
        if (!entry.isFile) {
            continue;
        }
        const QString name = normalizePath(entry.name);
        // All three tests run on one entry before the next is looked at, so the archive's order,
        // not the kind of match, decides between several candidates.
        if (name == wanted || name.compare(wanted, Qt::CaseInsensitive) == 0 || name.endsWith(suffix)) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<ResolvedEpubCoverRef> EpubCoverExtractor::resolveEpubCoverRef(const ZipArchive &archive) {
    const ZipArchive::Entry *container = findArchiveFile(archive, QStringLiteral("META-INF/container.xml"));
    if (!container) {
        return std::nullopt;
    }
    QString opfPath;
    const XmlEntry containerXml = readXml(archive, *container); // the nodes below live in it
    // The first rootfile with a path is used; later ones, which may describe other renditions, are
    // ignored.
    for (const pugi::xml_node &rootfile : containerXml.elementsByLocalName(QStringLiteral("rootfile"))) {
        const QString fullPath = trimmedAttribute(rootfile, "full-path");
        if (!fullPath.isEmpty()) {
            opfPath = normalizePath(fullPath);
            break;
        }
    }
    if (opfPath.isEmpty()) {
        return std::nullopt;
    }
    const ZipArchive::Entry *opfEntry = findArchiveFile(archive, opfPath);
    if (!opfEntry) {
        return std::nullopt;
    }
    const XmlEntry opf = readXml(archive, *opfEntry);
    // Manifest and guide hrefs are relative to the package document's folder.
    const QString packageDir = directoryOf(opfPath);

    std::optional<ResolvedEpubCoverRef> ref = findEpub2CoverRef(opf, packageDir);
    if (!ref) {
        ref = findEpub3CoverRef(opf, packageDir);
    }
    if (!ref) {
        // This reference already names an existing entry, so it is returned without the check at
        // the end, which the manifest references still need.
        if (std::optional<ResolvedEpubCoverRef> page = findGuideCoverPageRef(archive, opf, packageDir)) {
            return page;
        }
        ref = findHeuristicCoverRef(opf, packageDir);
    }
    return ref ? locateExistingCoverRef(archive, *ref) : std::nullopt;
}

QString EpubCoverExtractor::coverExtensionFrom(const QString &href, const std::optional<QString> &mediaType) {
    const QString lowerHref = href.toLower();
    // The href's extension wins over the declared type: "c.png" declared as image/webp is stored
    // as ".png". A type not listed below, image/jpeg included, or no type at all ends as ".jpg".
    for (const char *extension : {".jpg", ".jpeg", ".png", ".webp", ".gif"}) {
        if (lowerHref.endsWith(QLatin1String(extension))) {
            return QString::fromLatin1(extension);
        }
    }
    const QString type = mediaType.value_or(QString()).toLower();
    if (type == u"image/png") {
        return QStringLiteral(".png");
    }
    if (type == u"image/webp") {
        return QStringLiteral(".webp");
    }
    if (type == u"image/gif") {
        return QStringLiteral(".gif");
    }
    return QStringLiteral(".jpg");
}

EpubCoverExtractor::Extraction EpubCoverExtractor::extract(const QString &absolutePath) {
    try {
        const std::shared_ptr<ZipArchive> archive = ZipArchive::open(absolutePath);
        const std::optional<ResolvedEpubCoverRef> ref = resolveEpubCoverRef(*archive);
        // A book without a cover is a normal outcome: the result has neither a path nor a log
        // line.
        if (!ref) {
            return {};
        }
        const ZipArchive::Entry *entry = findArchiveFile(*archive, ref->archivePath);
        if (!entry) {
            return {};
        }
        const QByteArray bytes = archive->readBytes(*entry, ZipArchive::kMaxImageMemberBytes);
        // An empty entry counts as no cover, so no empty picture file is stored.
        if (bytes.isEmpty()) {
            return {};
        }
        const QString stored =
            CoverGenerator::storeCover(bytes, coverExtensionFrom(ref->href, ref->mediaType));
        return {stored, QStringLiteral("[Import][Cover] Extracted EPUB cover: ") + ref->archivePath +
                            QStringLiteral(" -> ") + stored};
    } catch (const std::exception &e) {
        return {std::nullopt, QStringLiteral("[Import][Cover] Cover extraction failed: ") + errorText(e)};
    }
}

QCoro::Task<std::optional<QString>> EpubCoverExtractor::tryExtractEpubCover(QString absolutePath) {
    auto work = [absolutePath] { return extract(absolutePath); };
    const Extraction extraction = co_await runOnWorker(std::move(work));
    // Logging waits until the worker has handed back its result, because extract itself only
    // prepares the line.
    if (!extraction.logLine.isEmpty()) {
        Logger::log(extraction.logLine);
    }
    const std::optional<QString> coverPath = extraction.coverPath;
    co_return coverPath;
}

} // namespace pagora
