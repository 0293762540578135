#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

// The block model of one chapter: what the XHTML parser produces and what layout, rendering, search
// and read-aloud consume. Records are complete when made and never changed afterwards; blocks are
// shared through pointers to const. Every length and offset counts UTF-16 code units.
namespace pagora::epub {

// A stretch of text in one style.
struct TextRun {
    // Never empty when made by the parser; may hold line feeds (a line break is a run of one "\n").
    QString text;
    bool bold = false;
    bool italic = false;
    // Also set for the runs of a link.
    bool underline = false;
    // "#" + 3 or 6 lower-case hexadecimal digits.
    std::optional<QString> colorHex;
    std::optional<QString> backgroundColorHex;
    // Font size as a multiple of the base size.
    std::optional<double> fontScale;
    bool isSuperscript = false;
    bool isSubscript = false;
    // The enclosing link's target exactly as written.
    std::optional<QString> href;
    // The id of the outermost element of the block that has one and encloses this run.
    std::optional<QString> anchorId;

    // All ten style fields equal (the text is not compared).
    bool hasSameStyle(const TextRun &other) const;
};

using RunList = std::vector<TextRun>;

enum class ContentBlockKind { TextParagraph, Heading, Image, Divider, BlockQuote, List, Table };

// The base of the seven block kinds; consumers switch on kind() and cast with blockAs().
class ContentBlock {
public:
    virtual ~ContentBlock() = default;
    virtual ContentBlockKind kind() const = 0;

    ContentBlock(const ContentBlock &) = delete;
    ContentBlock &operator=(const ContentBlock &) = delete;

protected:
    ContentBlock() = default;
};

using ContentBlockPtr = std::shared_ptr<const ContentBlock>;
using BlockList = std::vector<ContentBlockPtr>;

class TextParagraph final : public ContentBlock {
public:
    static constexpr ContentBlockKind kKind = ContentBlockKind::TextParagraph;
    TextParagraph(RunList runs, std::optional<QString> anchorId, std::optional<QString> textAlign,
                  std::optional<double> textIndentEm, std::optional<double> leftIndentEm,
                  std::optional<double> rightIndentEm)
        : runs(std::move(runs)), anchorId(std::move(anchorId)), textAlign(std::move(textAlign)),
          textIndentEm(textIndentEm), leftIndentEm(leftIndentEm), rightIndentEm(rightIndentEm) {}
    ContentBlockKind kind() const override { return kKind; }

    // Never empty; no two neighbours share a style.
    const RunList runs;
    const std::optional<QString> anchorId;
    // The inline "text-align" value as written ("center", "justify", ...).
    const std::optional<QString> textAlign;
    const std::optional<double> textIndentEm;
    const std::optional<double> leftIndentEm;
    const std::optional<double> rightIndentEm;
};

// Any of h1 to h6; the level is not kept.
class HeadingBlock final : public ContentBlock {
public:
    static constexpr ContentBlockKind kKind = ContentBlockKind::Heading;
    HeadingBlock(RunList runs, std::optional<QString> anchorId, std::optional<QString> textAlign)
        : runs(std::move(runs)), anchorId(std::move(anchorId)), textAlign(std::move(textAlign)) {}
    ContentBlockKind kind() const override { return kKind; }

    const RunList runs;
    const std::optional<QString> anchorId;
    const std::optional<QString> textAlign;
};

class ImageBlock final : public ContentBlock {
public:
    static constexpr ContentBlockKind kKind = ContentBlockKind::Image;
    ImageBlock(QString src, std::optional<QString> anchorId, QString alt,
               std::optional<double> declaredWidth = std::nullopt,
               std::optional<double> declaredHeight = std::nullopt)
        : src(std::move(src)), anchorId(std::move(anchorId)), alt(std::move(alt)), declaredWidth(declaredWidth),
          declaredHeight(declaredHeight) {}
    ContentBlockKind kind() const override { return kKind; }

    // As written in the element, trimmed, never empty; relative to the chapter document.
    const QString src;
    const std::optional<QString> anchorId;
    // Whitespace-collapsed description; "" when there is none.
    const QString alt;
    // The element's width and height attributes in CSS pixels, where given as a positive number of
    // pixels; the image is never drawn larger than they say.
    const std::optional<double> declaredWidth;
    const std::optional<double> declaredHeight;
};

// A horizontal rule. All dividers are the one instance shared().
class DividerBlock final : public ContentBlock {
public:
    static constexpr ContentBlockKind kKind = ContentBlockKind::Divider;
    static const std::shared_ptr<const DividerBlock> &shared();
    ContentBlockKind kind() const override { return kKind; }

    DividerBlock() = default;
};

class BlockQuoteBlock final : public ContentBlock {
public:
    static constexpr ContentBlockKind kKind = ContentBlockKind::BlockQuote;
    BlockQuoteBlock(BlockList blocks, std::optional<QString> anchorId)
        : blocks(std::move(blocks)), anchorId(std::move(anchorId)) {}
    ContentBlockKind kind() const override { return kKind; }

    // Never empty; any kind, quotes included.
    const BlockList blocks;
    const std::optional<QString> anchorId;
};

class ListBlock final : public ContentBlock {
public:
    static constexpr ContentBlockKind kKind = ContentBlockKind::List;
    // One item: one or more run lists (several when gathered from the item's paragraphs and headings).
    using Item = std::vector<RunList>;
    ListBlock(bool ordered, std::vector<Item> items, std::optional<QString> anchorId, int firstNumber = 1)
        : ordered(ordered), items(std::move(items)), anchorId(std::move(anchorId)), firstNumber(firstNumber) {}
    ContentBlockKind kind() const override { return kKind; }

    const bool ordered;
    // Never empty; no item and no run list in an item is empty.
    const std::vector<Item> items;
    const std::optional<QString> anchorId;
    // The number of the first entry of an ordered list: a list that goes on after a picture of one of
    // its items keeps counting.
    const int firstNumber;
};

// A cell of a table row; not a content block. The runs may be empty.
struct TableCellBlock {
    RunList runs;
};

// A row of a table; not a content block. Never without cells.
struct TableRowBlock {
    std::vector<TableCellBlock> cells;
    // At least one cell was a header cell.
    bool isHeader = false;
};

class SimpleTable final : public ContentBlock {
public:
    static constexpr ContentBlockKind kKind = ContentBlockKind::Table;
    SimpleTable(std::vector<TableRowBlock> rows, bool hasHeader, std::optional<QString> anchorId)
        : rows(std::move(rows)), hasHeader(hasHeader), anchorId(std::move(anchorId)) {}
    ContentBlockKind kind() const override { return kKind; }

    // Never empty, in document order.
    const std::vector<TableRowBlock> rows;
    // The first row's isHeader.
    const bool hasHeader;
    const std::optional<QString> anchorId;
};

// The block as its concrete kind, or nullptr when it is of another kind.
template <class T> const T *blockAs(const ContentBlock &block) {
    return block.kind() == T::kKind ? static_cast<const T *>(&block) : nullptr;
}

// The id of a block of any kind (a divider has none).
std::optional<QString> blockAnchorId(const ContentBlock &block);

// A linked stretch of the chapter's layout text; start < end.
struct LinkRange {
    int start = 0;
    int end = 0;
    QString href;

    bool operator==(const LinkRange &) const = default;
};

// Where an element id lies in the chapter's layout text; start <= end.
struct AnchorRange {
    QString anchorId;
    int start = 0;
    int end = 0;

    bool operator==(const AnchorRange &) const = default;
};

// One parsed chapter.
struct NormalizedChapter {
    // The chapter reference the caller passed to the parser, unchanged.
    QString href;
    BlockList blocks;
    // Non-empty block plain texts joined by blank lines, trimmed; its length is the chapter's
    // character count in book-wide totals.
    QString plainText;
    std::vector<LinkRange> linkRanges;
    std::vector<AnchorRange> anchorRanges;
};

} // namespace pagora::epub
