#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// What page layout produces and everything downstream consumes: laid-out pages of a chapter and the
// items on them. Items and pages are complete when made and never changed afterwards; items are shared
// through pointers to const.
//
// Layout offsets: a running count of the characters laid out in a chapter, block after block with
// nothing between blocks, starting at 0. Paragraphs and headings advance it by their trimmed text,
// quotes by their trimmed text, lists by their entry texts, tables by their trimmed cell texts; images
// and dividers do not advance it. UTF-16 code units throughout.
namespace pagora::epub {

enum class LayoutItemKind { Text, Image, Divider, Quote, List, Table };

// The base of the six item kinds; consumers switch on kind() and cast with itemAs().
class LayoutItem {
public:
    virtual ~LayoutItem() = default;
    virtual LayoutItemKind kind() const = 0;

    LayoutItem(const LayoutItem &) = delete;
    LayoutItem &operator=(const LayoutItem &) = delete;

    // Space budgeted for the item's content, without the gap below it.
    const double height;
    // Layout offsets of the item's text, end exclusive; equal for images and dividers.
    const int startOffset;
    const int endOffset;
    // The source block's id, on the first item made from a block only.
    const std::optional<QString> anchorId;

protected:
    LayoutItem(double height, int startOffset, int endOffset, std::optional<QString> anchorId)
        : height(height), startOffset(startOffset), endOffset(endOffset), anchorId(std::move(anchorId)) {}
};

using LayoutItemPtr = std::shared_ptr<const LayoutItem>;

// One chunk of a paragraph or heading: whole lines of its trimmed text.
class LayoutTextItem final : public LayoutItem {
public:
    static constexpr LayoutItemKind kKind = LayoutItemKind::Text;
    LayoutTextItem(double height, int startOffset, int endOffset, std::optional<QString> anchorId,
                   QString text, int lineCount, bool isHeading, std::optional<QString> textAlign,
                   std::optional<double> textIndentEm, std::optional<double> leftIndentEm,
                   std::optional<double> rightIndentEm)
        : LayoutItem(height, startOffset, endOffset, std::move(anchorId)), text(std::move(text)),
          lineCount(lineCount), isHeading(isHeading), textAlign(std::move(textAlign)),
          textIndentEm(textIndentEm), leftIndentEm(leftIndentEm), rightIndentEm(rightIndentEm) {}
    LayoutItemKind kind() const override { return kKind; }

    const QString text;
    const int lineCount;
    const bool isHeading;
    const std::optional<QString> textAlign;
    // In em, from the paragraph; absent on headings. The side margins are on every chunk of a
    // paragraph, the first-line indent only on its first chunk (a later chunk's first line is not the
    // paragraph's). PageTypography::paragraphIndents turns them into the pixels the text was measured
    // with.
    const std::optional<double> textIndentEm;
    const std::optional<double> leftIndentEm;
    const std::optional<double> rightIndentEm;
};

class LayoutImageItem final : public LayoutItem {
public:
    static constexpr LayoutItemKind kKind = LayoutItemKind::Image;
    LayoutImageItem(double height, int offset, std::optional<QString> anchorId, QString src, QString alt,
                    bool isOnlyBlock, std::optional<double> declaredWidth = std::nullopt,
                    std::optional<double> declaredHeight = std::nullopt)
        : LayoutItem(height, offset, offset, std::move(anchorId)), src(std::move(src)), alt(std::move(alt)),
          isOnlyBlock(isOnlyBlock), declaredWidth(declaredWidth), declaredHeight(declaredHeight) {}
    LayoutItemKind kind() const override { return kKind; }

    const QString src;
    const QString alt;
    // The image is the chapter's only block.
    const bool isOnlyBlock;
    // The image element's width and height in CSS pixels, where it gives them (ImageBlock).
    const std::optional<double> declaredWidth;
    const std::optional<double> declaredHeight;
};

class LayoutDividerItem final : public LayoutItem {
public:
    static constexpr LayoutItemKind kKind = LayoutItemKind::Divider;
    LayoutDividerItem(double height, int offset) : LayoutItem(height, offset, offset, std::nullopt) {}
    LayoutItemKind kind() const override { return kKind; }
};

class LayoutQuoteItem final : public LayoutItem {
public:
    static constexpr LayoutItemKind kKind = LayoutItemKind::Quote;
    LayoutQuoteItem(double height, int startOffset, int endOffset, std::optional<QString> anchorId,
                    QString text)
        : LayoutItem(height, startOffset, endOffset, std::move(anchorId)), text(std::move(text)) {}
    LayoutItemKind kind() const override { return kKind; }

    const QString text;
};

class LayoutListItem final : public LayoutItem {
public:
    static constexpr LayoutItemKind kKind = LayoutItemKind::List;
    LayoutListItem(double height, int startOffset, int endOffset, std::optional<QString> anchorId,
                   bool ordered, QStringList items, int firstNumber = 1, bool continuesEntry = false)
        : LayoutItem(height, startOffset, endOffset, std::move(anchorId)), ordered(ordered),
          items(std::move(items)), firstNumber(firstNumber), continuesEntry(continuesEntry) {}
    LayoutItemKind kind() const override { return kKind; }

    const bool ordered;
    // The entries of this chunk, as laid out (not trimmed). An entry taller than a page is split
    // between its lines: the chunk's last entry may stop inside its text and the next chunk's first one
    // go on with the rest (the pieces, joined, are the entry).
    const QStringList items;
    // The list number of the chunk's first entry (1 on the first chunk); the entries after it count on.
    const int firstNumber;
    // The first entry goes on with an entry begun on an earlier page: it has no marker of its own.
    const bool continuesEntry;
};

class LayoutTableItem final : public LayoutItem {
public:
    static constexpr LayoutItemKind kKind = LayoutItemKind::Table;
    LayoutTableItem(double height, int startOffset, int endOffset, std::optional<QString> anchorId,
                    std::vector<QStringList> rows, int repeatedHeaderRows = 0)
        : LayoutItem(height, startOffset, endOffset, std::move(anchorId)), rows(std::move(rows)),
          repeatedHeaderRows(repeatedHeaderRows) {}
    LayoutItemKind kind() const override { return kKind; }

    // The layout offset of a cell's first character: the item's rows after the repeated header rows
    // count from startOffset on, cell after cell with nothing between them. None for a cell of a
    // repeated header row (its text was counted where the row was first shown) and for a cell that is
    // not in the item.
    std::optional<int> cellOffset(int row, int column) const;

    // The chunk's rows of trimmed cell texts; a continuation starts with the repeated header rows.
    const std::vector<QStringList> rows;
    // How many of the rows at the top repeat header rows of an earlier chunk; 0 on a first chunk.
    const int repeatedHeaderRows;
};

// The item as its concrete kind, or nullptr when it is of another kind.
template <class T> const T *itemAs(const LayoutItem &item) {
    return item.kind() == T::kKind ? static_cast<const T *>(&item) : nullptr;
}

// One laid-out page of a chapter.
struct LayoutPage {
    int chapterIndex = 0;
    int pageIndexInChapter = 0;
    // Top to bottom.
    std::vector<LayoutItemPtr> items;
    int startOffset = 0;
    int endOffset = 0;
    bool isChapterStart = false;
    bool isChapterEnd = false;
};

// A chapter's pages in reading order, shared read-only between the page store and the reader.
using LayoutPageList = std::shared_ptr<const std::vector<LayoutPage>>;

// The gap that the page budget reserves below an item: 14 below a paragraph chunk, 16 below a heading
// chunk, 24 below a divider, 16 below an image, quote, list or table.
double gapBelow(const LayoutItem &item);

// The sum over the items of their height plus the gap below each.
double consumedHeight(const std::vector<LayoutItemPtr> &items);

} // namespace pagora::epub
