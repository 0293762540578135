/*
 * Tries to open a file according to its format and turns the first problem found into one
 * exception with a Chinese and an English reason. The entry point tests that the file exists, is
 * readable and has content, then hands over to one checker per format. The checkers throw a
 * Refusal, which knows the reason but not the file name; the entry point adds the name when it
 * rethrows. Archive errors are translated where they arise, because the entry point catches
 * Refusal alone and another exception would pass through it without a bilingual reason.
 */
#include "services/book_file_check.h"

#include "core/worker.h"
#include "services/epub_cover_extractor.h"
#include "utils/image_format.h"
#include "utils/zip_archive.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPdfDocument>
#include <QUrl>
#include <pugixml.hpp>

namespace pagora {

// The base class is initialised before the members, so the message is put together while fileName
// and reasonZh still hold their text; the moves into the members come afterwards.
UnreadableBookFile::UnreadableBookFile(QString fileName, QString reasonZh, QString reasonEn)
    : AppException(QStringLiteral("无法导入「") + fileName + QStringLiteral("」：") + reasonZh),
      _fileName(std::move(fileName)), _reasonZh(std::move(reasonZh)), _reasonEn(std::move(reasonEn)) {}

QString UnreadableBookFile::messageIn(bool zh) const {
    return zh ? message() : QStringLiteral("Cannot import “") + _fileName + QStringLiteral("”: ") + _reasonEn;
}

namespace {

// Thrown inside the EPUB walk; the caller turns it into the file's refusal.
struct Refusal {
    QString zh;
    QString en;
};

const Refusal kDamagedEpub{QStringLiteral("文件已损坏，无法作为 EPUB 打开"),
                           QStringLiteral("the file is damaged and cannot be opened as an EPUB")};
// A member that unpacks to more than the reader takes (a zip bomb among them): refused for its size,
// as the reader refuses it, not as damaged.
const Refusal kTooLargeMember{QStringLiteral("文件过大：其中的文件解压后超出上限"),
                              QStringLiteral("the file is too large: a file inside it unpacks beyond the limit")};

// A well-formed XML document with one root element, as the reader parses package files. A member that
// does not unpack is `damaged`.
std::unique_ptr<pugi::xml_document> parseXml(const ZipArchive &archive, const ZipArchive::Entry &entry,
                                             const Refusal &damaged) {
    QByteArray utf8;
    try {
        utf8 = archive.readText(entry).toUtf8();
    } catch (const ZipMemberTooLargeError &) {
        // Handled ahead of the general AppException case, so a size failure keeps its own wording
        // whatever refusal the caller passed as damaged.
        throw kTooLargeMember;
    } catch (const AppException &) {
        throw damaged;
    }
    auto document = std::make_unique<pugi::xml_document>();
    // The extra flags keep comments, processing instructions, the declaration and the doctype as
    // nodes, which is why the root count below has to look at node types.
    const unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments |
                           pugi::parse_pi | pugi::parse_declaration | pugi::parse_doctype;
    // Malformed XML returns null instead of throwing, so each caller can word its own refusal;
    // only a member that fails to unpack throws from here.
    if (!document->load_buffer(utf8.constData(), size_t(utf8.size()), flags, pugi::encoding_utf8)) {
        return nullptr;
    }
    // pugixml accepts several top-level elements, so the single root is enforced by counting: a
    // comment followed by one element gives 1 and passes, two sibling elements give 2 and yield
    // null.
    int roots = 0;
    for (const pugi::xml_node &child : document->children()) {
        roots += child.type() == pugi::node_element ? 1 : 0;
    }
    return roots == 1 ? std::move(document) : nullptr;
}

QString localName(const pugi::xml_node &node) {
    const QString name = QString::fromUtf8(node.name());
    // Without a prefix indexOf gives -1, so mid(0) keeps the whole name; for "opf:item" it gives 3
    // and mid(4) leaves "item".
    return name.mid(name.indexOf(u':') + 1);
}

// Elements with this local name, in document order.
std::vector<pugi::xml_node> elementsNamed(const pugi::xml_document &document, const char *name) {
    // The collected nodes are handles into the document's tree, so the document must outlive their
    // use.
    std::vector<pugi::xml_node> found;
    const QString wanted = QString::fromLatin1(name);
    struct Walker : pugi::xml_tree_walker {
        const QString *wanted;
        std::vector<pugi::xml_node> *found;
        bool for_each(pugi::xml_node &node) override {
            if (node.type() == pugi::node_element && localName(node) == *wanted) {
                found->push_back(node);
            }
            // Returning false would end the whole traversal at this node.
            return true;
        }
    } walker;
    walker.wanted = &wanted;
    walker.found = &found;
    pugi::xml_node root = document;
    root.traverse(walker);
    return found;
}

QString attributeOf(const pugi::xml_node &node, const char *name) {
    // A missing attribute reads as an empty string in pugixml, so callers see absent, empty and
    // blank attributes alike.
    return QString::fromUtf8(node.attribute(name).value()).trimmed();
}

// The file entry at this archive path (normalised; percent-decoded as a second try), as the reader
// looks entries up.
const ZipArchive::Entry *entryAt(const ZipArchive &archive, const QString &path) {
    // The path as written goes first, so an entry whose name really contains "%20" is preferred to
    // one with a space; the decoded form is tried only when no entry matched.
    for (const QString &candidate : {path, QUrl::fromPercentEncoding(path.toUtf8())}) {
        const QString wanted = EpubCoverExtractor::normalizePath(candidate);
        for (const ZipArchive::Entry &entry : archive.entries()) {
            if (entry.isFile && EpubCoverExtractor::normalizePath(entry.name) == wanted) {
                return &entry;
            }
        }
    }
    return nullptr;
}

// Follows the chain a reading needs: container, package document, manifest, then the first spine
// item that leads to an entry. Each link is looked up from the one before, so the order is fixed.
void checkEpub(const QString &path) {
    std::shared_ptr<ZipArchive> archive;
    try {
        archive = ZipArchive::open(path);
    } catch (const AppException &) {
        throw kDamagedEpub;
    }
    const ZipArchive::Entry *container = entryAt(*archive, QStringLiteral("META-INF/container.xml"));
    if (!container) {
        throw Refusal{QStringLiteral("缺少 META-INF/container.xml，不是完整的 EPUB"),
                      QStringLiteral("META-INF/container.xml is missing, so it is not a complete EPUB")};
    }
    const auto containerXml = parseXml(*archive, *container, kDamagedEpub);
    QString packagePath;
    // Malformed container XML leaves packagePath empty and so ends in the same refusal as a
    // container that names no package.
    if (containerXml) {
        for (const pugi::xml_node &rootfile : elementsNamed(*containerXml, "rootfile")) {
            // The first rootfile alone decides; the loop stops there even if its full-path is
            // empty.
            packagePath = attributeOf(rootfile, "full-path");
            break;
        }
    }
    if (packagePath.isEmpty()) {
        throw Refusal{QStringLiteral("EPUB 的 container.xml 已损坏，找不到内容文件"),
                      QStringLiteral("the EPUB's container.xml is damaged and names no package document")};
    }
    const ZipArchive::Entry *packageEntry = entryAt(*archive, packagePath);
    const auto package = packageEntry ? parseXml(*archive, *packageEntry, kDamagedEpub) : nullptr;
    if (!package) {
        throw Refusal{QStringLiteral("EPUB 的内容文件（OPF）缺失或已损坏"),
                      QStringLiteral("the EPUB's package document (OPF) is missing or damaged")};
    }
    const qsizetype slash = packagePath.lastIndexOf(u'/');
    // Manifest links are relative to the package document's folder: "OEBPS/content.opf" gives
    // "OEBPS/", while "content.opf" at the archive root gives an empty base.
    const QString base = slash < 0 ? QString() : packagePath.left(slash + 1);
    QHash<QString, QString> hrefById;
    for (const pugi::xml_node &item : elementsNamed(*package, "item")) {
        // A repeated id overwrites the earlier entry, so the last item with that id is the one the
        // spine resolves to.
        hrefById.insert(attributeOf(item, "id"), attributeOf(item, "href"));
    }
    for (const pugi::xml_node &itemref : elementsNamed(*package, "itemref")) {
        // An unknown idref yields an empty href, and that itemref is skipped like one whose entry
        // is absent. If the first itemref dangles and the second resolves, the second is the
        // chapter tested.
        const QString href = hrefById.value(attributeOf(itemref, "idref"));
        const ZipArchive::Entry *chapter = href.isEmpty() ? nullptr : entryAt(*archive, base + href);
        if (!chapter) {
            continue;
        }
        // The first chapter must decompress, within the reader's own cap on a chapter: a damaged
        // archive often fails only here, and a chapter the reader would refuse is refused now.
        try {
            (void)archive->readBytes(*chapter, ZipArchive::kMaxTextMemberBytes);
        } catch (const ZipMemberTooLargeError &) {
            throw kTooLargeMember;
        } catch (const AppException &) {
            throw kDamagedEpub;
        }
        // One chapter that unpacks is enough; later ones are not read, which keeps the check short
        // for long books.
        return;
    }
    throw Refusal{QStringLiteral("EPUB 中没有可阅读的章节"),
                  QStringLiteral("the EPUB has no readable chapter")};
}

void checkPdf(const QString &path) {
    QPdfDocument document;
    const QPdfDocument::Error error = document.load(path);
    // The count is taken before close, which unloads the document. The error is tested before the
    // count further down, so a failed load is not reported as a PDF without pages.
    const int pages = error == QPdfDocument::Error::None ? document.pageCount() : 0;
    document.close();
    if (error == QPdfDocument::Error::IncorrectPassword ||
        error == QPdfDocument::Error::UnsupportedSecurityScheme) {
        throw Refusal{QStringLiteral("PDF 有密码保护，无法打开"),
                      QStringLiteral("the PDF is password protected and cannot be opened")};
    }
    if (error != QPdfDocument::Error::None) {
        throw Refusal{QStringLiteral("文件已损坏，无法作为 PDF 打开"),
                      QStringLiteral("the file is damaged and cannot be opened as a PDF")};
    }
    if (pages < 1) {
        throw Refusal{QStringLiteral("PDF 中没有任何页面"), QStringLiteral("the PDF has no pages")};
    }
}

void checkDocx(const QString &path) {
    const Refusal damaged{QStringLiteral("文件已损坏，无法作为 DOCX 打开"),
                          QStringLiteral("the file is damaged and cannot be opened as a DOCX document")};
    std::shared_ptr<ZipArchive> archive;
    try {
        archive = ZipArchive::open(path);
    } catch (const AppException &) {
        throw damaged;
    }
    for (const ZipArchive::Entry &entry : archive->entries()) {
        // The name must match exactly here, with no normalising or percent-decoding as in the EPUB
        // lookup.
        if (entry.isFile && entry.name == u"word/document.xml") {
            const auto document = parseXml(*archive, entry, damaged);
            // The null test comes first because elementsNamed needs a parsed document.
            if (!document || elementsNamed(*document, "body").empty()) {
                throw damaged;
            }
            return;
        }
    }
    throw Refusal{QStringLiteral("缺少正文 word/document.xml，不是 Word 文档"),
                  QStringLiteral("word/document.xml is missing, so it is not a Word document")};
}

void checkImage(const QString &path) {
    QImageReader reader(path);
    readAsOwnFormat(reader);
    // A picture larger than the decoder will allocate (its header says so) is refused as such, not
    // as damaged.
    const QSize size = reader.size();
    // Qt gives the limit in megabytes, and 0 means no limit, hence the test for a positive value
    // below.
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    // Four bytes per pixel are assumed, in 64-bit arithmetic so large dimensions cannot overflow.
    // With a limit of 256 MB, 8192×8192 needs exactly 268435456 bytes and passes, while 8193×8192
    // is refused. An unknown size skips this test and is left to the decode.
    if (size.isValid() && limitBytes > 0 && qint64(size.width()) * size.height() * 4 > limitBytes) {
        const QString pixels = QString::number(size.width()) + QStringLiteral("×") + QString::number(size.height());
        throw Refusal{QStringLiteral("图片太大（") + pixels + QStringLiteral(" 像素），无法显示"),
                      QStringLiteral("the image is too large to show (") + pixels + QStringLiteral(" pixels)")};
    }
    // The whole picture is decoded, since a readable header says nothing about the pixel data
    // after it.
    if (reader.read().isNull()) {
        throw Refusal{QStringLiteral("图片已损坏，无法显示"),
                      QStringLiteral("the image is damaged and cannot be shown")};
    }
}

} // namespace

void BookFileCheck::check(const QString &format, const QString &path, const QString &fileName) {
    try {
        const QFileInfo info(path);
        // A directory fails isFile, so it gets the same refusal as a missing path.
        if (!info.isFile() || !info.isReadable()) {
            throw Refusal{QStringLiteral("文件不存在或无法读取"),
                          QStringLiteral("the file does not exist or cannot be read")};
        }
        if (info.size() == 0) {
            throw Refusal{QStringLiteral("文件是空的"), QStringLiteral("the file is empty")};
        }
        // Text and unlisted formats match no branch below and pass on the tests above alone.
        const QString kind = format.toLower();
        if (kind == u"epub") {
            checkEpub(path);
        } else if (kind == u"pdf") {
            checkPdf(path);
        } else if (kind == u"docx") {
            checkDocx(path);
        } else if (kind == u"png" || kind == u"jpg" || kind == u"jpeg") {
            checkImage(path);
        }
    } catch (const Refusal &refusal) {
        throw UnreadableBookFile(fileName, refusal.zh, refusal.en);
    }
}

QCoro::Task<> BookFileCheck::checkOnWorker(QString format, QString path, QString fileName) {
    // The lambda owns copies of the strings, so the work on the other thread does not depend on
    // the caller's variables.
    auto work = [format, path, fileName] { check(format, path, fileName); };
    co_await runOnWorker(std::move(work));
}

} // namespace pagora
