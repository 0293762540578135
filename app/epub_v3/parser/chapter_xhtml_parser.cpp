#include "epub_v3/parser/chapter_xhtml_parser.h"

#include "epub_v3/parser/chapter_inline.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xml_walk.h"
#include "epub_v3/parser/html_entities.h"
#include "epub_v3/parser/text_whitespace.h"
#include "epub_v3/parser/xml_document.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pagora::epub {

namespace {

bool isElement(const pugi::xml_node &node) {
    return node.type() == pugi::node_element;
}

// How far a definition's description is set in from its term, as a browser sets it (40 px).
constexpr double kDescriptionIndentEm = 2.5;

// A paragraph without an element of its own: no id, no alignment, no first-line indent.
std::shared_ptr<const TextParagraph> plainParagraph(RunList runs, std::optional<double> leftIndentEm = {}) {
    return std::make_shared<const TextParagraph>(std::move(runs), std::nullopt, std::nullopt, std::nullopt,
                                                 leftIndentEm, std::nullopt);
}

std::optional<double> styleEm(const pugi::xml_node &element, const char *property) {
    return parseFontScale(extractStyleValue(element, QString::fromLatin1(property)));
}

// A width or height attribute in CSS pixels: a positive number, "px" after it or not. Percentages and
// other units give none.
std::optional<double> pixelLength(const pugi::xml_node &element, const char *name) {
    QString value = trimWhitespace(attribute(element, name)).toLower();
    if (value.endsWith(u"px")) {
        value.chop(2);
    }
    const std::optional<double> pixels = readDecimal(trimWhitespace(value));
    if (!pixels || !(*pixels > 0)) {
        return std::nullopt;
    }
    return pixels;
}

bool hasVisibleCharacter(const char *utf8) {
    // ASCII whitespace (all there is between tags) is stepped over at once; the rest is decoded character
    // by character, without making a string. No whitespace character takes more than three bytes.
    for (const auto *p = reinterpret_cast<const unsigned char *>(utf8 + std::strspn(utf8, kAsciiWhitespaceBytes));
         *p != '\0';) {
        char16_t c = 0;
        if (p[0] < 0x80) {
            c = p[0];
            p += 1;
        } else if (p[0] >= 0xC2 && p[0] <= 0xDF && (p[1] & 0xC0) == 0x80) {
            c = char16_t(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if ((p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            c = char16_t(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            if (c < 0x800) {
                return true; // an overlong form reads as a replacement character
            }
            p += 3;
        } else {
            return true; // a character beyond the first plane, or a malformed one (a replacement character)
        }
        if (!isPatternWhitespace(c)) {
            return true;
        }
    }
    return false;
}

class BlockParser {
public:
    // Learns, in one pass over the body, which elements hold text and where each element's first
    // picture is, so that nested containers do not search the same subtree again and again.
    explicit BlockParser(const pugi::xml_node &body) {
        // The elements around the node being looked at, the body first, with what was found in them so
        // far. What is found inside an element is found inside all of its ancestors: marking goes up
        // until an ancestor that has it already.
        struct Open {
            const void *element;
            bool holdsText = false;
            bool hasImage = false;
        };
        std::vector<Open> open{{body.internal_object()}};
        walkDescendants(body, [&](const pugi::xml_node &n) {
            const void *parent = n.parent().internal_object();
            while (open.back().element != parent) {
                open.pop_back();
            }
            if (n.type() == pugi::node_pcdata) {
                // Once the parent holds text, more text in it changes nothing.
                if (!open.back().holdsText && hasVisibleCharacter(n.value())) {
                    for (auto it = open.rbegin(); it != open.rend() && !it->holdsText; ++it) {
                        it->holdsText = true;
                        _holdingText.push_back(it->element);
                    }
                }
                return false;
            }
            if (!isElement(n)) {
                return false;
            }
            const ElementName name = elementName(n);
            if (isNeverShown(n, name, StyleDeclarations(n))) {
                return false; // nothing inside counts: no text, no picture
            }
            // A picture is an img or image element named in lower case.
            if ((name.tag == HtmlTag::Img && hasLocalName(n, "img")) ||
                (name.tag == HtmlTag::Image && hasLocalName(n, "image"))) {
                for (auto it = open.rbegin(); it != open.rend() && !it->hasImage; ++it) {
                    it->hasImage = true;
                    _firstImage.emplace_back(it->element, n);
                }
            }
            open.push_back({n.internal_object()});
            return true;
        });
        std::sort(_holdingText.begin(), _holdingText.end());
        std::sort(_firstImage.begin(), _firstImage.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
    }

    // The blocks of the children of the body, of a container or of a quote. Consecutive inline
    // content (text and inline elements such as span, a and br) makes one paragraph, as in HTML; every
    // other element gives its blocks by the block rules. A child that gives no block and holds no text
    // (a paragraph or a link wrapping a picture) stands for its first picture.
    BlockList childBlocks(const pugi::xml_node &element) {
        BlockList blocks;
        std::vector<pugi::xml_node> inlineRun;
        const auto append = [this, &blocks](BlockList more) {
            _placeWaitingIds(more);
            blocks.insert(blocks.end(), std::make_move_iterator(more.begin()),
                          std::make_move_iterator(more.end()));
        };
        const auto endInlineRun = [&] {
            if (inlineRun.empty()) {
                return;
            }
            InlineRunsBuilder builder;
            for (const pugi::xml_node &node : inlineRun) {
                builder.add(node);
            }
            RunList runs = builder.finish();
            if (!runs.empty()) {
                append({plainParagraph(std::move(runs), _descriptionIndent())});
            } else {
                for (const pugi::xml_node &node : inlineRun) {
                    if (ContentBlockPtr picture = nestedImage(node)) {
                        append({std::move(picture)});
                        break;
                    }
                }
            }
            inlineRun.clear();
        };
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_pcdata) {
                inlineRun.push_back(child);
                continue;
            }
            if (!isElement(child)) {
                continue; // comments, CDATA and processing instructions neither give blocks nor end a run
            }
            const ElementName name = elementName(child);
            if (name.isInline) {
                inlineRun.push_back(child);
                continue;
            }
            endInlineRun();
            if (isNeverShown(child, name, StyleDeclarations(child)) || name.givesNoBlock) {
                continue;
            }
            BlockList own;
            if (name.tag == HtmlTag::Svg) {
                // Among blocks an svg element is a container, so that its picture is found.
                const DepthGuard guard(*this);
                own = containerBlocks(child);
            } else {
                own = blockNodes(child, name);
            }
            if (own.empty() && !holdsText(child)) {
                if (ContentBlockPtr picture = nestedImage(child)) {
                    // The element the picture stands in for keeps its id (a paragraph around it).
                    _enclose(_elementsEnclosing++, child, {picture});
                    own.push_back(std::move(picture));
                }
            }
            append(std::move(own));
        }
        endInlineRun();
        return blocks;
    }

    // The ids of elements that make no block of their own, as placed so far; those of empty elements
    // still waiting for a block go to the chapter's end.
    std::vector<EnclosingAnchor> enclosingAnchors() const {
        std::vector<std::pair<int, EnclosingAnchor>> placed = _enclosing;
        for (const auto &[order, id] : _waitingIds) {
            placed.push_back({order, {id, nullptr, nullptr}});
        }
        // In document order: an element before the elements inside it.
        std::stable_sort(placed.begin(), placed.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<EnclosingAnchor> anchors;
        anchors.reserve(placed.size());
        for (auto &[order, anchor] : placed) {
            anchors.push_back(std::move(anchor));
        }
        return anchors;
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

    // While the children of a definition's description are read, their paragraphs are set in.
    struct DescriptionGuard {
        explicit DescriptionGuard(BlockParser &parser) : _parser(parser) { ++_parser._descriptionDepth; }
        ~DescriptionGuard() { --_parser._descriptionDepth; }
        BlockParser &_parser;
    };

    // The left indent of paragraphs made here: none outside descriptions, one step per description.
    std::optional<double> _descriptionIndent(std::optional<double> own = {}) const {
        if (_descriptionDepth == 0) {
            return own;
        }
        return own.value_or(0) + kDescriptionIndentEm * _descriptionDepth;
    }

    // The blocks of one element below the body level that is shown and may give blocks (childBlocks
    // leaves out the others): none or one, except for a container, which gives the blocks of its
    // children.
    BlockList blockNodes(const pugi::xml_node &node, const ElementName &name) {
        const DepthGuard guard(*this);
        if (name.tag == HtmlTag::Dd) {
            const DescriptionGuard description(*this);
            return containerBlocks(node);
        }
        if (name.isContainer) {
            return containerBlocks(node);
        }
        ContentBlockPtr block;
        if (name.tag == HtmlTag::P) {
            block = paragraph(node);
        } else if (name.tag == HtmlTag::Dt) {
            // A term reads in bold above its description.
            InlineStyle term;
            term.bold = true;
            block = paragraph(node, term);
        } else if (name.tag == HtmlTag::Heading) {
            block = heading(node);
        } else if (name.tag == HtmlTag::Img || name.tag == HtmlTag::Image) {
            block = image(node);
        } else if (name.tag == HtmlTag::Hr) {
            block = DividerBlock::shared();
        } else if (name.tag == HtmlTag::Blockquote) {
            block = blockQuote(node);
        } else if (name.tag == HtmlTag::Ul) {
            return list(node, false);
        } else if (name.tag == HtmlTag::Ol) {
            return list(node, !isInsideNav(node));
        } else if (name.tag == HtmlTag::Table) {
            // A caption is a paragraph of its own above the rows.
            BlockList blocks;
            for (pugi::xml_node caption = node.first_child(); caption; caption = caption.next_sibling()) {
                if (isElement(caption) && elementName(caption).tag == HtmlTag::Caption && !isNeverShown(caption)) {
                    if (ContentBlockPtr text = paragraph(caption)) {
                        blocks.push_back(std::move(text));
                    }
                }
            }
            if (ContentBlockPtr rows = table(node)) {
                blocks.push_back(std::move(rows));
            }
            return blocks;
        } else {
            block = paragraph(node);
        }
        if (!block) {
            return {};
        }
        return {std::move(block)};
    }

    // A container's blocks. Its text is never dropped: it gives the blocks of its children, nested
    // containers alike, so separate paragraphs stay separate. Only a container without text stands for
    // its first picture.
    BlockList containerBlocks(const pugi::xml_node &element) {
        const int order = _elementsEnclosing++;
        if (!holdsText(element)) {
            if (ContentBlockPtr picture = nestedImage(element)) {
                _enclose(order, element, {picture});
                return {std::move(picture)};
            }
        }
        BlockList blocks = childBlocks(element);
        _enclose(order, element, blocks);
        return blocks;
    }

    // Records the id of an element that makes no block of its own over the blocks made for it: from
    // the first to the last. An element without blocks waits for the next block made after it.
    // Dividers have no width, so they neither start nor end the span. `order` is the element's place in
    // document order among these elements.
    void _enclose(int order, const pugi::xml_node &element, const BlockList &blocks) {
        std::optional<QString> id = extractAnchorId(element);
        if (!id) {
            return;
        }
        const auto isDivider = [](const ContentBlockPtr &b) { return b->kind() == ContentBlockKind::Divider; };
        const auto first = std::find_if_not(blocks.begin(), blocks.end(), isDivider);
        if (first == blocks.end()) {
            _waitingIds.push_back({order, std::move(*id)});
            return;
        }
        const auto last = std::find_if_not(blocks.rbegin(), blocks.rend(), isDivider);
        _enclosing.push_back({order, {std::move(*id), first->get(), last->get()}});
    }

    // Ids of empty elements met before these blocks lie where the first of them starts.
    void _placeWaitingIds(const BlockList &blocks) {
        const auto first = std::find_if(blocks.begin(), blocks.end(), [](const ContentBlockPtr &b) {
            return b->kind() != ContentBlockKind::Divider;
        });
        if (first == blocks.end()) {
            return;
        }
        for (auto &[order, id] : _waitingIds) {
            _enclosing.push_back({order, {std::move(id), first->get(), nullptr}});
        }
        _waitingIds.clear();
    }

    ContentBlockPtr paragraph(const pugi::xml_node &element, const InlineStyle &style = {}) {
        RunList runs = parseInlineRuns(element, style);
        if (runs.empty()) {
            return nullptr;
        }
        return std::make_shared<const TextParagraph>(
            std::move(runs), extractAnchorId(element),
            extractStyleValue(element, QStringLiteral("text-align")), styleEm(element, "text-indent"),
            _descriptionIndent(styleEm(element, "margin-left")), styleEm(element, "margin-right"));
    }

    ContentBlockPtr heading(const pugi::xml_node &element) {
        RunList runs = parseInlineRuns(element);
        if (runs.empty()) {
            return nullptr;
        }
        return std::make_shared<const HeadingBlock>(std::move(runs), extractAnchorId(element),
                                                    extractStyleValue(element, QStringLiteral("text-align")));
    }

    ContentBlockPtr image(const pugi::xml_node &element) {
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
                                                  collapseWhitespace(attribute(element, "alt")),
                                                  pixelLength(element, "width"), pixelLength(element, "height"));
    }

    // The first img or image element below, if it makes an image; later ones are not tried.
    ContentBlockPtr nestedImage(const pugi::xml_node &element) {
        const void *key = element.internal_object();
        const auto found = std::lower_bound(_firstImage.begin(), _firstImage.end(), key,
                                            [](const auto &entry, const void *wanted) { return entry.first < wanted; });
        return found == _firstImage.end() || found->first != key ? nullptr : image(found->second);
    }

    ContentBlockPtr blockQuote(const pugi::xml_node &element) {
        BlockList blocks = childBlocks(element);
        if (blocks.empty()) {
            return nullptr;
        }
        return std::make_shared<const BlockQuoteBlock>(std::move(blocks), extractAnchorId(element));
    }

    static bool isInsideNav(const pugi::xml_node &element) {
        for (pugi::xml_node a = element.parent(); a; a = a.parent()) {
            if (isElement(a) && hasLocalName(a, "nav")) {
                return true;
            }
        }
        return false;
    }

    // A list's entries, and the pictures of its items: a picture is no text of its entry, so it
    // follows the entry's text as an image block, and the rest of the list goes on after it with its
    // numbering.
    BlockList list(const pugi::xml_node &element, bool ordered) {
        BlockList blocks;
        std::vector<ListBlock::Item> items;
        int firstNumber = 1;
        const auto endPart = [&] {
            if (items.empty()) {
                return;
            }
            auto part = std::make_shared<const ListBlock>(
                ordered, std::move(items), blocks.empty() ? extractAnchorId(element) : std::nullopt, firstNumber);
            firstNumber += int(listEntryTexts(*part).size());
            blocks.push_back(std::move(part));
            items.clear();
        };
        for (pugi::xml_node li = element.first_child(); li; li = li.next_sibling()) {
            if (!isElement(li) || !hasLocalName(li, "li") || isNeverShown(li)) {
                continue;
            }
            // The whole inline content of the item, nested lists included, is its one run list.
            RunList runs = parseInlineRuns(li);
            if (!runs.empty()) {
                items.push_back(ListBlock::Item{std::move(runs)});
            }
            BlockList pictures;
            walkDescendants(li, [&](const pugi::xml_node &n) {
                if (!isElement(n) || isNeverShown(n)) {
                    return false;
                }
                if (hasLocalName(n, "img") || hasLocalName(n, "image")) {
                    if (ContentBlockPtr picture = image(n)) {
                        pictures.push_back(std::move(picture));
                    }
                }
                return true;
            });
            if (!pictures.empty()) {
                endPart();
                blocks.insert(blocks.end(), std::make_move_iterator(pictures.begin()),
                              std::make_move_iterator(pictures.end()));
            }
        }
        endPart();
        return blocks;
    }

    ContentBlockPtr table(const pugi::xml_node &element) {
        // The table's own rows at any depth (in header, body and footer groups). A table nested in a
        // cell gives no rows of its own here: its text is part of that cell.
        std::vector<TableRowBlock> rows;
        walkDescendants(element, [&](const pugi::xml_node &tr) {
            if (!isElement(tr) || isNeverShown(tr) || hasLocalName(tr, "table")) {
                return false;
            }
            if (!hasLocalName(tr, "tr")) {
                return true;
            }
            TableRowBlock row;
            for (pugi::xml_node cell = tr.first_child(); cell; cell = cell.next_sibling()) {
                if (!isElement(cell)) {
                    continue;
                }
                const bool header = hasLocalName(cell, "th");
                if (header || hasLocalName(cell, "td")) {
                    row.cells.push_back(TableCellBlock{parseInlineRuns(cell)});
                    row.isHeader = row.isHeader || header;
                }
            }
            if (!row.cells.empty()) {
                rows.push_back(std::move(row));
            }
            return false;
        });
        if (rows.empty()) {
            return nullptr;
        }
        const bool hasHeader = rows.front().isHeader;
        return std::make_shared<const SimpleTable>(std::move(rows), hasHeader, extractAnchorId(element));
    }

    // Whether any text outside ignored elements is more than whitespace.
    bool holdsText(const pugi::xml_node &element) const {
        return std::binary_search(_holdingText.begin(), _holdingText.end(), element.internal_object());
    }

    int _depth = 0;
    int _descriptionDepth = 0;
    // Ids of elements without blocks of their own, with their place in document order; the waiting ones
    // belong to empty elements and lie where the next block starts.
    std::vector<std::pair<int, EnclosingAnchor>> _enclosing;
    std::vector<std::pair<int, QString>> _waitingIds;
    int _elementsEnclosing = 0;
    // The elements that hold text, in address order.
    std::vector<const void *> _holdingText;
    // An element to the first img or image element below it in document order, in address order.
    std::vector<std::pair<const void *, pugi::xml_node>> _firstImage;
};

} // namespace

NormalizedChapter ChapterXhtmlParser::parse(const QString &href, QByteArray bytes) const {
    // Once `bytes` lets go (at the end of this statement, not inside the parse call), the XML parser holds
    // them alone and parses them where they lie.
    QByteArray numeric = htmlReferencesAsNumeric(std::exchange(bytes, {}));
    const XmlDocument document = XmlDocument::parseUtf8(std::move(numeric));
    requireSingleProlog(document);
    const pugi::xml_node documentNode = document.root().parent();

    BlockList blocks;
    std::vector<EnclosingAnchor> enclosing;
    if (const pugi::xml_node body = firstElementWithLocalName(documentNode, u"body")) {
        BlockParser parser(body);
        blocks = parser.childBlocks(body);
        enclosing = parser.enclosingAnchors();
    } else {
        // A document without a body is one paragraph of all the text it shows.
        QString text;
        for (const TextRun &run : parseInlineRuns(document.root())) {
            text += run.text;
        }
        if (!text.isEmpty()) {
            blocks.push_back(plainParagraph({styledRun(InlineStyle{}, std::move(text))}));
        }
    }

    NormalizedChapter chapter;
    chapter.href = href;
    chapter.plainText = chapterPlainText(blocks);
    chapter.linkRanges = computeLinkRanges(blocks);
    chapter.anchorRanges = computeAnchorRanges(blocks, enclosing);
    chapter.blocks = std::move(blocks);
    return chapter;
}

} // namespace pagora::epub
