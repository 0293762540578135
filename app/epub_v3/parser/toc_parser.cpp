/*
 * Turns a book's navigation markup into a tree of titles and links. parseToc picks the source
 * document, a document parser finds the element that holds its top-level entries, and a recursive
 * walker builds the tree from there, starting at depth 1. Link targets go through resolveTocHref
 * with two directories: that of the document they were written in and that of the package
 * document. The entries hold strings of their own, so they outlive the parsed navigation XML,
 * which is local to parseToc.
 */
#include "epub_v3/parser/toc_parser.h"

#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_path.h"
#include "epub_v3/parser/epub_text.h"
#include "epub_v3/parser/epub_xml_walk.h"
#include "epub_v3/parser/text_whitespace.h"

namespace pagora::epub {

namespace {

// Whether a nav element is the table of contents (and not landmarks or a page list).
bool isTocNav(const pugi::xml_node &nav) {
    // The plain attribute counts only when the prefixed one is absent; a prefixed one that is
    // present but lacks the token is not overruled. The value is a list, so the token is looked
    // for among its parts rather than compared with the whole.
    const QString types =
        hasAttribute(nav, "epub:type") ? attribute(nav, "epub:type") : attribute(nav, "type");
    return whitespaceTokens(types).contains(QStringLiteral("toc"));
}

std::vector<TocEntry> parseNavOl(const pugi::xml_node &ol, const QString &baseDirectory,
                                 const QString &opfDirectory, int depth) {
    std::vector<TocEntry> entries;
    // The parser keeps whitespace-only text, so the nodes between items are passed over along with
    // foreign elements.
    for (pugi::xml_node li = ol.first_child(); li; li = li.next_sibling()) {
        if (li.type() != pugi::node_element || !hasQualifiedName(li, "li")) {
            continue;
        }
        const pugi::xml_node a = firstChildNamed(li, "a");
        const pugi::xml_node span = firstChildNamed(li, "span");
        TocEntry entry;
        // A link's text wins over a span's. An item with neither still becomes an entry with an
        // empty title, so the entries nested in it keep their place in the tree.
        entry.title = collapseWhitespace(a ? innerText(a) : span ? innerText(span) : QString());
        const QString target = a ? attribute(a, "href") : QString();
        if (!target.isEmpty()) {
            entry.href = TocParser::resolveTocHref(baseDirectory, target, opfDirectory);
        }
        const pugi::xml_node nested = firstChildNamed(li, "ol");
        // Bounds the recursion on deeply nested input. A list at depth 64 is still read; an item
        // in it keeps its title and link but gets no children.
        if (nested && depth < TocParser::kMaxDepth) {
            entry.children = parseNavOl(nested, baseDirectory, opfDirectory, depth + 1);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<TocEntry> parseNavPoints(const pugi::xml_node &parent, const QString &baseDirectory,
                                     const QString &opfDirectory, int depth) {
    std::vector<TocEntry> entries;
    for (pugi::xml_node point = parent.first_child(); point; point = point.next_sibling()) {
        if (point.type() != pugi::node_element || !hasQualifiedName(point, "navPoint")) {
            continue;
        }
        TocEntry entry;
        // A navPoint without a label of its own takes the first label below it.
        const pugi::xml_node text = firstDescendantNamed(point, "text");
        if (text) {
            entry.title = collapseWhitespace(innerText(text));
        }
        // As with the label, a navPoint without a content element of its own takes the first one
        // below it, so a heading that only groups others links to its first target.
        const pugi::xml_node content = firstDescendantNamed(point, "content");
        const QString target = content ? attribute(content, "src") : QString();
        if (!target.isEmpty()) {
            entry.href = TocParser::resolveTocHref(baseDirectory, target, opfDirectory);
        }
        if (depth < TocParser::kMaxDepth) {
            // Passes the navPoint itself as the parent: its label and content children are skipped
            // by the name test, and its direct navPoint children become the next level.
            entry.children = parseNavPoints(point, baseDirectory, opfDirectory, depth + 1);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Searches from the document node, the root's parent, so that the root element is itself among the
// descendants. The exact name is tried over the whole document before any prefixed one. Without a
// match the result is a null node, which the caller tests.
pugi::xml_node firstSpine(const XmlDocument &opf) {
    const pugi::xml_node document = opf.root().parent();
    if (pugi::xml_node spine = firstDescendantNamed(document, "spine")) {
        return spine;
    }
    // Package documents that prefix their elements ("opf:spine").
    pugi::xml_node found;
    forEachDescendantElement(document, [&](const pugi::xml_node &element) {
        if (hasLocalName(element, "spine")) {
            found = element;
            return false;
        }
        return true;
    });
    return found;
}

} // namespace

std::vector<TocEntry> TocParser::parseToc(const EpubArchive &archive, const EpubManifest &manifest,
                                          const QString &opfDirectory, const XmlDocument &opf) {
    for (const EpubAssetRef &item : manifest.items()) {
        if (!item.properties.contains(QStringLiteral("nav"))) {
            continue;
        }
        if (const EpubArchive::Entry *entry = archive.findFile(item.fullPath)) {
            const XmlDocument nav = XmlDocument::parse(archive.readText(*entry));
            std::vector<TocEntry> entries = parseNavDocument(nav, item.fullPath, opfDirectory);
            // An empty result does not end the search: a navigation document without a usable list
            // still lets the NCX supply the entries.
            if (!entries.empty()) {
                return entries;
            }
        }
        // Only the first item marked as navigation is tried, even when its file is absent from the
        // archive.
        break;
    }

    const pugi::xml_node spine = firstSpine(opf);
    // The spine names the NCX by manifest id, not by path, hence the manifest lookup before the
    // archive one. A gap at any of these steps means an empty table, not an error.
    const QString ncxId = spine ? attribute(spine, "toc") : QString();
    if (ncxId.isEmpty()) {
        return {};
    }
    const EpubAssetRef *ncxItem = manifest.find(ncxId);
    if (!ncxItem) {
        return {};
    }
    const EpubArchive::Entry *entry = archive.findFile(ncxItem->fullPath);
    if (!entry) {
        return {};
    }
    const XmlDocument ncx = XmlDocument::parse(archive.readText(*entry));
    return parseNcxDocument(ncx, ncxItem->fullPath, opfDirectory);
}

std::vector<TocEntry> TocParser::parseNavDocument(const XmlDocument &document, const QString &navPath,
                                                  const QString &opfDirectory) {
    pugi::xml_node tocNav;
    forEachDescendantElement(document.root().parent(), [&](const pugi::xml_node &element) {
        if (hasQualifiedName(element, "nav") && isTocNav(element)) {
            tocNav = element;
            return false;
        }
        return true;
    });
    if (!tocNav) {
        return {};
    }
    const pugi::xml_node ol = firstChildNamed(tocNav, "ol");
    if (!ol) {
        return {};
    }
    // Links are relative to the navigation document's own directory, which may differ from the
    // package document's.
    return parseNavOl(ol, archiveDirectory(navPath), opfDirectory, 1);
}

std::vector<TocEntry> TocParser::parseNcxDocument(const XmlDocument &document, const QString &ncxPath,
                                                  const QString &opfDirectory) {
    const pugi::xml_node navMap = firstDescendantNamed(document.root().parent(), "navMap");
    if (!navMap) {
        return {};
    }
    return parseNavPoints(navMap, archiveDirectory(ncxPath), opfDirectory, 1);
}

// Goes through the archive path to change the base. With base "OEBPS/nav", href
// "../text/c1.xhtml#s2" and package directory "OEBPS", the path becomes "OEBPS/text/c1.xhtml",
// then "text/c1.xhtml", and "#s2" is put back. The split is at the first hash, and an empty
// fragment loses its hash.
QString TocParser::resolveTocHref(const QString &baseDirectory, const QString &href,
                                  const QString &opfDirectory) {
    const qsizetype hash = href.indexOf(u'#');
    const QString pathPart = hash < 0 ? href : href.left(hash);
    const QString fragment = hash < 0 ? QString() : href.mid(hash + 1);
    QString target;
    if (!pathPart.isEmpty()) {
        const QString archivePath = joinArchivePath(baseDirectory, pathPart);
        // A package document at the archive's top has the directory ".", and there the archive
        // path is already the relative one.
        target = opfDirectory == u"." ? archivePath : relativeArchivePath(archivePath, opfDirectory);
    }
    if (fragment.isEmpty()) {
        return target;
    }
    return target + u'#' + fragment;
}

} // namespace pagora::epub
