// DOCX to EPUB: the body's paragraphs, flattened tables and embedded pictures as one chapter.
#include "core/app_exception.h"
#include "core/text.h"
#include "core/worker.h"
#include "services/unified_epub_compiler.h"
#include "utils/storage_helper.h"
#include "utils/zip_archive.h"

#include <QHash>
#include <QStringDecoder>
#include <cstring>
#include <pugixml.hpp>

namespace pagora {

namespace {

// Part names are compared exactly, case included, with the entry names of the ZIP archive.
const QString kMainPart = QStringLiteral("word/document.xml");
const QString kRelationshipsPart = QStringLiteral("word/_rels/document.xml.rels");
const QString kMediaFolder = QStringLiteral("word/media/");

// Blocks are gathered in document order first and turned into markup only once the whole body has
// been read, so pictures and text keep their sequence.
struct DocBlock {
    enum class Type { paragraph, image };
    Type type;
    // The paragraph's text (it may hold line feeds) or the image's asset path inside "OEBPS".
    QString text;
};

// Compares only what follows the last colon, so "w:p" and a bare "p" both match "p" whichever
// prefix a document binds. The namespace itself is not checked: "w:t" and "m:t" both match "t".
bool hasLocalName(const char *qualified, const char *local) {
    const char *colon = std::strrchr(qualified, ':');
    return std::strcmp(colon ? colon + 1 : qualified, local) == 0;
}

// Descendant elements of `node` with the given local name, in document order (the walk is not recursive,
// so deep documents cannot exhaust the stack).
std::vector<pugi::xml_node> descendants(pugi::xml_node node, const char *local) {
    // The traversal starts below the given node, so that node is never among the results.
    // Returning true keeps the walk going into a matched element too, which means nested matches
    // are collected as well.
    struct Walker : pugi::xml_tree_walker {
        const char *local;
        std::vector<pugi::xml_node> found;
        bool for_each(pugi::xml_node &n) override {
            if (n.type() == pugi::node_element && hasLocalName(n.name(), local)) {
                found.push_back(n);
            }
            return true;
        }
    } walker;
    walker.local = local;
    node.traverse(walker);
    return walker.found;
}

// The concatenated text and CDATA below `node`, in document order.
QString textContent(pugi::xml_node node) {
    struct Walker : pugi::xml_tree_walker {
        QByteArray text;
        bool for_each(pugi::xml_node &n) override {
            // Whitespace-only text reaches this walker only because parsePart keeps such nodes.
            // The UTF-8 bytes are joined first and decoded once at the end.
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                text += n.value();
            }
            return true;
        }
    } walker;
    node.traverse(walker);
    return QString::fromUtf8(walker.text);
}

// The first file entry with the name wins when an archive holds duplicates; nullptr means there is
// none. The scan is linear, which suits the two lookups made per document.
const ZipArchive::Entry *findFile(const ZipArchive &archive, const QString &name) {
    for (const ZipArchive::Entry &entry : archive.entries()) {
        if (entry.isFile && entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// The part parsed as strict UTF-8 XML with exactly one root element; pugixml expands no DTD entities.
std::unique_ptr<pugi::xml_document> parsePart(const ZipArchive &archive, const ZipArchive::Entry &entry) {
    const QByteArray bytes = archive.readBytes(entry, ZipArchive::kMaxTextMemberBytes);
    // The decoded string is thrown away: decoding serves only to set the error flag, because
    // pugixml takes the raw bytes below without validating their encoding.
    QStringDecoder decoder(QStringConverter::Utf8);
    (void)QString(decoder.decode(bytes));
    if (decoder.hasError()) {
        throw AppException(entry.name + QStringLiteral(": invalid UTF-8"));
    }
    auto document = std::make_unique<pugi::xml_document>();
    // Keeping whitespace-only text matters for runs that hold a single space: "a", " ", "b" would
    // otherwise be joined as "ab". Comments, processing instructions, the declaration and the
    // doctype become nodes of their own types, which the element tests elsewhere pass over.
    const unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments |
                           pugi::parse_pi | pugi::parse_declaration | pugi::parse_doctype;
    const pugi::xml_parse_result parsed =
        document->load_buffer(bytes.constData(), size_t(bytes.size()), flags, pugi::encoding_utf8);
    if (!parsed) {
        throw AppException(QStringLiteral("%1: XML parse error: %2 at offset %3")
                               .arg(entry.name, QString::fromUtf8(parsed.description()))
                               .arg(parsed.offset));
    }
    // pugixml accepts several top-level elements, so "<a/><b/>" parses without an error but counts
    // 2 here and is refused. Only elements count, as a declaration or comment may stand beside the
    // root.
    int roots = 0;
    for (pugi::xml_node child : document->children()) {
        roots += child.type() == pugi::node_element ? 1 : 0;
    }
    if (roots != 1) {
        throw AppException(entry.name + QStringLiteral(": XML parse error: not exactly one root element"));
    }
    return document;
}

QHash<QString, QString> parseRelationships(const ZipArchive &archive) {
    QHash<QString, QString> relationships;
    const ZipArchive::Entry *entry = findFile(archive, kRelationshipsPart);
    // Without a relationships part the map stays empty: the text still converts, and addPicture
    // drops each picture because its id cannot be resolved.
    if (!entry) {
        return relationships;
    }
    const auto document = parsePart(archive, *entry);
    for (const pugi::xml_node &node : descendants(*document, "Relationship")) {
        const pugi::xml_attribute id = node.attribute("Id");
        const pugi::xml_attribute target = node.attribute("Target");
        if (id && target) {
            // A repeated Id replaces the earlier target.
            relationships.insert(QString::fromUtf8(id.value()), QString::fromUtf8(target.value()));
        }
    }
    return relationships;
}

// Whether a media entry's name stays inside the media folder: no "." or ".." segment, no backslash.
bool staysInMediaFolder(const QString &name) {
    // The prefix test has to come first, since the slice below requires a name at least as long as
    // the folder. "word/media/a/b.png" passes, while "word/media/../b.png" is refused for its ".."
    // segment.
    if (!name.startsWith(kMediaFolder) || name.contains(u'\\')) {
        return false;
    }
    for (QStringView segment : QStringView(name).sliced(kMediaFolder.size()).split(u'/')) {
        if (segment == u"." || segment == u"..") {
            return false;
        }
    }
    return true;
}

} // namespace

// Parses the document into blocks and assets, renders the blocks as one chapter and packages it.
// The library write is the last step, so an exception from any earlier one leaves no book behind.
UnifiedEpubCompiler::LibraryBuild
UnifiedEpubCompiler::_compileDocxOnWorker(const QString &path, const QString &title, const QString &author) {
    // The entry pointers in `main` and `media` are used until the last picture is read, so the
    // archive is held for the whole function.
    const std::shared_ptr<ZipArchive> archive = ZipArchive::open(path);
    const ZipArchive::Entry *main = findFile(*archive, kMainPart);
    if (!main) {
        throw AppException(QStringLiteral("DOCX 缺少 word/document.xml"));
    }
    const QHash<QString, QString> relationships = parseRelationships(*archive);
    QHash<QString, const ZipArchive::Entry *> media;
    for (const ZipArchive::Entry &entry : archive->entries()) {
        // Keeps the first of duplicate names, the same choice findFile makes.
        if (entry.isFile && entry.name.startsWith(kMediaFolder) && !media.contains(entry.name)) {
            media.insert(entry.name, &entry);
        }
    }

    // The nodes used below are mere handles into this document, so it must outlive them.
    const auto document = parsePart(*archive, *main);
    const std::vector<pugi::xml_node> bodies = descendants(document->document_element(), "body");
    if (bodies.empty()) {
        throw AppException(QStringLiteral("DOCX 缺少 body 节点"));
    }

    std::vector<DocBlock> blocks;
    Assets assets;
    // Resolves a blip's embed id through the relationships to a media entry, then adds an asset
    // and an image block together. A picture that fails any check is skipped silently and the
    // conversion goes on.
    const auto addPicture = [&](const pugi::xml_node &blip) {
        QString id;
        for (const pugi::xml_attribute &attribute : blip.attributes()) {
            if (hasLocalName(attribute.name(), "embed")) {
                id = QString::fromUtf8(attribute.value());
                break;
            }
        }
        if (id.isEmpty() || !relationships.contains(id)) {
            return;
        }
        QString name = relationships.value(id);
        // Targets are usually relative to the main part's folder: "media/image1.png" becomes
        // "word/media/image1.png", the form used by the keys of `media`.
        if (!name.startsWith(QStringLiteral("word/"))) {
            name.prepend(QStringLiteral("word/"));
        }
        // Only pictures inside the media folder whose extension can stand in a generated name are read.
        const QString extension = _safeAssetExtension(name);
        if (!media.contains(name) || !staysInMediaFolder(name) || extension.isEmpty()) {
            return;
        }
        // The number is the count of assets before this one is added, so accepted pictures are
        // named docx_0, docx_1 and so on without gaps. A picture used twice is stored twice, under
        // two names.
        const QString asset =
            QStringLiteral("images/docx_") + QString::number(qsizetype(assets.size())) + extension;
        assets.emplace_back(asset, archive->readBytes(*media.value(name), ZipArchive::kMaxImageMemberBytes));
        blocks.push_back({DocBlock::Type::image, asset});
    };

    // Only direct children of the first body named "p" or "tbl" give blocks; other elements are
    // passed over with their contents.
    for (pugi::xml_node child : bodies.front().children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        if (hasLocalName(child.name(), "p")) {
            QString text;
            // One sentence may be split over several "t" elements, so they are joined without a
            // separator: "Hel" and "lo" give "Hello". Trimming waits until after the join to keep
            // the spaces between pieces.
            for (const pugi::xml_node &t : descendants(child, "t")) {
                text += textContent(t);
            }
            text = trimUnicode(text);
            if (!text.isEmpty()) {
                blocks.push_back({DocBlock::Type::paragraph, text});
            }
            // Pictures come after the paragraph's whole text, wherever they stood inside it. A
            // paragraph with pictures but no text still yields them.
            for (const pugi::xml_node &blip : descendants(child, "blip")) {
                addPicture(blip);
            }
        } else if (hasLocalName(child.name(), "tbl")) {
            // A table becomes one text block with a line per row. Empty cells and rows are
            // dropped, so cells "Name", "" and "Age" give "Name | Age"; a cell's pieces are
            // trimmed and joined by one space.
            QStringList rows;
            for (const pugi::xml_node &row : descendants(child, "tr")) {
                QStringList cells;
                for (const pugi::xml_node &cell : descendants(row, "tc")) {
                    QStringList parts;
                    for (const pugi::xml_node &t : descendants(cell, "t")) {
                        const QString part = trimUnicode(textContent(t));
                        if (!part.isEmpty()) {
                            parts << part;
                        }
                    }
                    const QString cellText = parts.join(u' ');
                    if (!cellText.isEmpty()) {
                        cells << cellText;
                    }
                }
                if (!cells.isEmpty()) {
                    rows << cells.join(QStringLiteral(" | "));
                }
            }
            if (!rows.isEmpty()) {
                blocks.push_back({DocBlock::Type::paragraph, rows.join(u'\n')});
            }
        }
    }
    // A body that yields nothing still produces a book, with this notice as its only paragraph and
    // an asset count of 0.
    if (blocks.empty()) {
        blocks.push_back(
            {DocBlock::Type::paragraph, QStringLiteral("DOCX 内容为空或当前版本暂不支持该文档结构。")});
    }

    // A paragraph block gives one paragraph per line; blocks follow each other without a separator.
    QString html;
    for (const DocBlock &block : blocks) {
        if (block.type == DocBlock::Type::paragraph) {
            html += _paragraphsToHtml(block.text.split(u'\n'));
        } else {
            // The path enters the attribute unescaped, which holds because it consists of a fixed
            // prefix, a number and an extension of ASCII letters or digits.
            html += QStringLiteral("<figure><img src=\"") + block.text +
                    QStringLiteral("\" alt=\"\" /></figure>\n");
        }
    }
    const std::vector<Chapter> chapters = {{title, _chapterFileName(1), html}};
    const QByteArray bytes = _buildReflowableEpub(chapters, title, author, {}, assets, {});
    // The count is the number of pictures, matching the "embedded assets" unit that compileDocx
    // passes for the log line.
    return {StorageHelper::writeBytesToLibrary(bytes, _titleBaseName(title)), qsizetype(assets.size())};
}

QCoro::Task<CompiledPublication> UnifiedEpubCompiler::compileDocx(QString path, QString title,
                                                                  QString author) {
    // This function is no coroutine and returns before the work is done, so the lambda must
    // capture the strings by value.
    auto work = [=] { return _compileDocxOnWorker(path, title, author); };
    return _libraryBuildLogged(runOnWorker(std::move(work)), QStringLiteral("[Compiler][DOCX->EPUB]"),
                               QStringLiteral("embedded assets"));
}

} // namespace pagora
