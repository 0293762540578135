#include "epub_v3/parser/chapter_xhtml_parser.h"

#include "epub_v3/parser/chapter_inline.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xml_walk.h"
#include "epub_v3/parser/text_whitespace.h"
#include "epub_v3/parser/xml_document.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace pagora::epub {

namespace {

QString lowerName(const pugi::xml_node &element) {
    return localName(element).toLower();
}

bool isElement(const pugi::xml_node &node) {
    return node.type() == pugi::node_element;
}

// Elements that give no block wherever the block level meets them.
bool shouldIgnoreElement(const QString &name) {
    return name == u"style" || name == u"script" || name == u"head" || name == u"title" || name == u"meta" ||
           name == u"link";
}

// Elements the body level descends into.
bool isContainerBlock(const QString &name) {
    return name == u"nav" || name == u"div" || name == u"section" || name == u"article" || name == u"main" ||
           name == u"figure" || name == u"svg";
}

// Containers below the body level (svg there is read as a paragraph of its text).
bool isNestedContainer(const QString &name) {
    return name != u"svg" && isContainerBlock(name);
}

std::shared_ptr<const TextParagraph> plainParagraph(QString text) {
    return std::make_shared<const TextParagraph>(RunList{styledRun(InlineStyle{}, std::move(text))},
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt);
}

std::optional<double> styleEm(const pugi::xml_node &element, const char *property) {
    return parseFontScale(extractStyleValue(element, QString::fromLatin1(property)));
}

bool hasVisibleCharacter(const char *utf8) {
    const QString text = QString::fromUtf8(utf8);
    return std::any_of(text.begin(), text.end(), [](QChar c) { return !isPatternWhitespace(c.unicode()); });
}

class BlockParser {
public:
    // Learns, in one pass over the body, which elements hold text and where each element's first
    // picture is, so that nested containers do not search the same subtree again and again.
    explicit BlockParser(const pugi::xml_node &body) {
        std::vector<pugi::xml_node> nodes;
        walkDescendants(body, [&](const pugi::xml_node &n) {
            if (isElement(n) || n.type() == pugi::node_pcdata) {
                nodes.push_back(n);
            }
            return true;
        });
        // In reverse document order every node comes after all of its descendants.
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            const pugi::xml_node &n = *it;
            const void *parent = n.parent().internal_object();
            if (n.type() == pugi::node_pcdata) {
                if (hasVisibleCharacter(n.value())) {
                    _holdingText.insert(parent);
                }
                continue;
            }
            // Text inside scripts, styles and titles does not count as a container's text.
            if (_holdingText.contains(n.internal_object()) && !shouldIgnoreElement(lowerName(n))) {
                _holdingText.insert(parent);
            }
            const QString name = localName(n);
            if (name == u"img" || name == u"image") {
                _firstImage[parent] = n;
            } else if (const auto found = _firstImage.find(n.internal_object()); found != _firstImage.end()) {
                _firstImage[parent] = found->second;
            }
        }
    }

    // One direct child of the body.
    BlockList topLevelBlocks(const pugi::xml_node &node) {
        if (!isElement(node)) {
            return blockNodes(node);
        }
        const QString name = lowerName(node);
        if (shouldIgnoreElement(name)) {
            return {};
        }
        if (isContainerBlock(name)) {
            const DepthGuard guard(*this);
            return containerBlocks(node, true);
        }
        return blockNodes(node);
    }

private:
    struct DepthGuard {
        explicit DepthGuard(BlockParser &parser) : _parser(parser) {
            if (++_parser._depth > ChapterXhtmlParser::kMaxBlockDepth) {
                throw ChapterParseError(QStringLiteral("Chapter blocks are nested more than %1 levels deep")
                                            .arg(ChapterXhtmlParser::kMaxBlockDepth));
            }
        }
        ~DepthGuard() { --_parser._depth; }
        BlockParser &_parser;
    };

    // The blocks of one node below the body level: none or one, except for a container, which gives
    // the blocks of its children.
    BlockList blockNodes(const pugi::xml_node &node) {
        if (node.type() == pugi::node_pcdata) {
            QString text = collapseWhitespace(nodeValue(node));
            if (text.isEmpty()) {
                return {};
            }
            return {plainParagraph(std::move(text))};
        }
        if (!isElement(node)) {
            return {};
        }
        const DepthGuard guard(*this);
        const QString name = lowerName(node);
        if (shouldIgnoreElement(name)) {
            return {};
        }
        if (isNestedContainer(name)) {
            return containerBlocks(node, false);
        }
        ContentBlockPtr block;
        if (name == u"p") {
            block = paragraph(node);
        } else if (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6') {
            block = heading(node);
        } else if (name == u"img" || name == u"image") {
            block = image(node);
        } else if (name == u"hr") {
            block = DividerBlock::shared();
        } else if (name == u"blockquote") {
            block = blockQuote(node);
        } else if (name == u"ul") {
            block = list(node, false);
        } else if (name == u"ol") {
            block = list(node, !isInsideNav(node));
        } else if (name == u"table") {
            block = table(node);
        } else {
            block = paragraph(node);
        }
        if (!block) {
            return {};
        }
        return {std::move(block)};
    }

    // A container's blocks. Its text is never dropped: it gives the blocks of its children, each child
    // read by the block rules, nested containers alike, so separate paragraphs stay separate. Only a
    // container without text stands for its first image. A child that gives no block and holds no
    // text (a paragraph wrapping a picture) stands for its first image too.
    BlockList containerBlocks(const pugi::xml_node &element, bool topLevel) {
        if (!holdsText(element)) {
            if (ContentBlockPtr picture = nestedImage(element)) {
                return {std::move(picture)};
            }
        }
        // A hidden container at the body level is still read; below it, it hides its content.
        if (!topLevel && isDisplayNone(element)) {
            return {};
        }
        BlockList blocks;
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            BlockList childBlocks;
            if (isElement(child) && lowerName(child) == u"svg") {
                // Inside a container an svg is a container too, so its picture is found.
                const DepthGuard guard(*this);
                childBlocks = containerBlocks(child, false);
            } else {
                childBlocks = blockNodes(child);
            }
            if (childBlocks.empty() && isElement(child) && !shouldIgnoreElement(lowerName(child)) &&
                !holdsText(child)) {
                if (ContentBlockPtr picture = nestedImage(child)) {
                    childBlocks.push_back(std::move(picture));
                }
            }
            blocks.insert(blocks.end(), std::make_move_iterator(childBlocks.begin()),
                          std::make_move_iterator(childBlocks.end()));
        }
        if (!blocks.empty()) {
            return blocks;
        }
        if (ContentBlockPtr own = paragraph(element)) {
            return {std::move(own)};
        }
        return {};
    }

    ContentBlockPtr paragraph(const pugi::xml_node &element) {
        if (isDisplayNone(element)) {
            return nullptr;
        }
        RunList runs = parseInlineRuns(element);
        if (runs.empty()) {
            return nullptr;
        }
        return std::make_shared<const TextParagraph>(
            std::move(runs), extractAnchorId(element),
            extractStyleValue(element, QStringLiteral("text-align")), styleEm(element, "text-indent"),
            styleEm(element, "margin-left"), styleEm(element, "margin-right"));
    }

    ContentBlockPtr heading(const pugi::xml_node &element) {
        if (isDisplayNone(element)) {
            return nullptr;
        }
        RunList runs = parseInlineRuns(element);
        if (runs.empty()) {
            return nullptr;
        }
        return std::make_shared<const HeadingBlock>(std::move(runs), extractAnchorId(element),
                                                    extractStyleValue(element, QStringLiteral("text-align")));
    }

    ContentBlockPtr image(const pugi::xml_node &element) {
        if (isDisplayNone(element)) {
            return nullptr;
        }
        // The first attribute present decides, even when it is blank.
        std::optional<QString> source;
        for (const char *name : {"src", "href", "xlink:href"}) {
            if (hasAttribute(element, name)) {
                source = trimWhitespace(attribute(element, name));
                break;
            }
        }
        if (!source || source->isEmpty()) {
            return nullptr;
        }
        return std::make_shared<const ImageBlock>(*source, extractAnchorId(element),
                                                  collapseWhitespace(attribute(element, "alt")));
    }

    // The first img or image element below, if it makes an image; later ones are not tried.
    ContentBlockPtr nestedImage(const pugi::xml_node &element) {
        const auto found = _firstImage.find(element.internal_object());
        return found == _firstImage.end() ? nullptr : image(found->second);
    }

    ContentBlockPtr blockQuote(const pugi::xml_node &element) {
        if (isDisplayNone(element)) {
            return nullptr;
        }
        BlockList blocks;
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            BlockList childBlocks = blockNodes(child);
            blocks.insert(blocks.end(), std::make_move_iterator(childBlocks.begin()),
                          std::make_move_iterator(childBlocks.end()));
        }
        if (blocks.empty()) {
            return nullptr;
        }
        return std::make_shared<const BlockQuoteBlock>(std::move(blocks), extractAnchorId(element));
    }

    static bool isInsideNav(const pugi::xml_node &element) {
        for (pugi::xml_node a = element.parent(); a; a = a.parent()) {
            if (isElement(a) && localName(a) == u"nav") {
                return true;
            }
        }
        return false;
    }

    ContentBlockPtr list(const pugi::xml_node &element, bool ordered) {
        if (isDisplayNone(element)) {
            return nullptr;
        }
        std::vector<ListBlock::Item> items;
        for (pugi::xml_node li = element.first_child(); li; li = li.next_sibling()) {
            if (!isElement(li) || localName(li) != u"li") {
                continue;
            }
            ListBlock::Item item;
            // The whole inline content of the item, nested lists included, is one run list.
            RunList runs = parseInlineRuns(li);
            if (!runs.empty()) {
                item.push_back(std::move(runs));
            } else {
                for (pugi::xml_node child = li.first_child(); child; child = child.next_sibling()) {
                    for (const ContentBlockPtr &block : blockNodes(child)) {
                        if (const auto *p = blockAs<TextParagraph>(*block)) {
                            item.push_back(p->runs);
                        } else if (const auto *h = blockAs<HeadingBlock>(*block)) {
                            item.push_back(h->runs);
                        }
                    }
                }
            }
            if (!item.empty()) {
                items.push_back(std::move(item));
            }
        }
        if (items.empty()) {
            return nullptr;
        }
        return std::make_shared<const ListBlock>(ordered, std::move(items), extractAnchorId(element));
    }

    ContentBlockPtr table(const pugi::xml_node &element) {
        if (isDisplayNone(element)) {
            return nullptr;
        }
        // Every row below the table counts, rows of nested tables included.
        std::vector<TableRowBlock> rows;
        walkDescendants(element, [&](const pugi::xml_node &tr) {
            if (!isElement(tr) || localName(tr) != u"tr") {
                return true;
            }
            TableRowBlock row;
            for (pugi::xml_node cell = tr.first_child(); cell; cell = cell.next_sibling()) {
                if (!isElement(cell)) {
                    continue;
                }
                const QString name = localName(cell);
                if (name == u"td" || name == u"th") {
                    row.cells.push_back(TableCellBlock{parseInlineRuns(cell)});
                    row.isHeader = row.isHeader || name == u"th";
                }
            }
            if (!row.cells.empty()) {
                rows.push_back(std::move(row));
            }
            return true;
        });
        if (rows.empty()) {
            return nullptr;
        }
        const bool hasHeader = rows.front().isHeader;
        return std::make_shared<const SimpleTable>(std::move(rows), hasHeader, extractAnchorId(element));
    }

    // Whether any text outside ignored elements is more than whitespace.
    bool holdsText(const pugi::xml_node &element) const {
        return _holdingText.contains(element.internal_object());
    }

    int _depth = 0;
    std::unordered_set<const void *> _holdingText;
    // An element to the first img or image element below it in document order.
    std::unordered_map<const void *, pugi::xml_node> _firstImage;
};

} // namespace

NormalizedChapter ChapterXhtmlParser::parse(const QString &href, const QByteArray &bytes) const {
    const XmlDocument document = XmlDocument::parse(QString::fromUtf8(bytes));
    requireSingleProlog(document);
    const pugi::xml_node documentNode = document.root().parent();

    BlockList blocks;
    if (const pugi::xml_node body = firstElementWithLocalName(documentNode, u"body")) {
        BlockParser parser(body);
        for (pugi::xml_node child = body.first_child(); child; child = child.next_sibling()) {
            BlockList childBlocks = parser.topLevelBlocks(child);
            blocks.insert(blocks.end(), std::make_move_iterator(childBlocks.begin()),
                          std::make_move_iterator(childBlocks.end()));
        }
    }
    if (blocks.empty()) {
        // Nothing came from the body: the chapter is all the document's text in one paragraph.
        QString text = collapseWhitespace(innerText(documentNode));
        if (!text.isEmpty()) {
            blocks.push_back(plainParagraph(std::move(text)));
        }
    }

    NormalizedChapter chapter;
    chapter.href = href;
    chapter.plainText = chapterPlainText(blocks);
    chapter.linkRanges = computeLinkRanges(blocks);
    chapter.anchorRanges = computeAnchorRanges(blocks);
    chapter.blocks = std::move(blocks);
    return chapter;
}

} // namespace pagora::epub
