#pragma once

#include "epub_v3/layout/layout_page.h"
#include "epub_v3/layout/page_builder.h"
#include "epub_v3/layout/text_measurer.h"
#include "epub_v3/parser/chapter_model.h"

#include <memory>
#include <optional>
#include <vector>

// Lays the blocks of one chapter out into pages of a fixed size, font size and line height.
//
// Pages are filled block by block. Short paragraphs stay whole, headings and short paragraphs stay with
// the image after them, a paragraph leaves neither a lone line at the bottom of a page nor a widow or a
// few characters at the top of the next, long blocks are split across pages (tables between rows with
// their header rows repeated, lists between entries, quotes between lines; a table row or list entry
// taller than a page between its lines), and at the end text is pulled back onto pages left sparse.
// Nothing is drawn below a page's usable height, short of a single line taller than the page.
namespace pagora::epub {

class PageLayoutEngine {
public:
    // The app's engine, measuring with Qt's text layout.
    static const std::shared_ptr<const PageLayoutEngine> &shared();

    explicit PageLayoutEngine(std::shared_ptr<const TextMeasurer> measurer);

    // The chapter's pages in reading order, all carrying `chapterIndex`; an empty list for a chapter that
    // lays out nothing. `lineHeight` multiplies the font size. Throws InvalidArgumentError for a page
    // height below 120 and, when the chapter has a table, a page width below 72.
    std::vector<LayoutPage> paginate(const BlockList &blocks, int chapterIndex, double fontSize,
                                     double lineHeight, double pageHeight, double pageWidth) const;
    // Whether paginate would give more than one page, found without laying out more of a long chapter
    // than its first pages. Throws as paginate does.
    bool spansSeveralPages(const BlockList &blocks, double fontSize, double lineHeight, double pageHeight,
                           double pageWidth) const;

    // The usable height of a page: its height less 40, at least 120. Throws InvalidArgumentError for a
    // page height below 120.
    static double usableHeight(double pageHeight);

private:
    // Characters other than whitespace.
    static int _compactLength(QStringView text);
    // At most 48 characters other than whitespace.
    static bool _isShortText(QStringView text);

    struct MeasuredLine {
        // The line's text is the measured text from start to end (trailing whitespace removed).
        int start = 0;
        int end = 0;
        double height = 0;
    };
    struct MeasuredParagraph {
        // The trimmed text that was measured.
        QString text;
        // At least one.
        std::vector<MeasuredLine> lines;
    };
    struct FitResult {
        QString text;
        double height = 0;
        int lineCount = 0;
        int totalLineCount = 0;
    };
    // The indents a paragraph carries onto every chunk.
    struct Indents {
        std::optional<double> text;
        std::optional<double> left;
        std::optional<double> right;
    };
    // A paragraph or heading to be split into chunks of whole lines.
    struct TextBlock {
        QString text;
        bool isHeading = false;
        std::optional<QString> anchorId;
        std::optional<QString> textAlign;
        // None on headings.
        Indents indents;
    };

    // Lays the blocks out onto `page` in order, until they are all placed or, between two blocks, the
    // builder has begun `stopAtPages` pages. Whether it stopped.
    bool _fill(PageBuilder &page, const BlockList &blocks, int stopAtPages) const;
    std::optional<MeasuredParagraph> _measureParagraphLines(const QString &text, double fontSize,
                                                            double lineHeight, double maxWidth,
                                                            double firstLineIndent = 0) const;
    void _paginateTextBlock(PageBuilder &page, const TextBlock &block) const;
    static int _rebalanceTextChunkLines(bool pageHasItems, bool isHeading, const MeasuredParagraph &paragraph,
                                        int compactLength, int count, int firstLine);
    static FitResult _buildFitResultForLines(int count, const MeasuredParagraph &paragraph, int firstLine);
    FitResult _fitText(const QString &text, double fontSize, double maxHeight, double lineHeight,
                       double maxWidth) const;
    double _estimateTextHeight(const QString &text, double fontSize, double lineHeight, double width) const;
    // What a table's cells measure at the page's width: each cell's text is laid out once for the
    // estimate, the row heights and the split together.
    class TableCells;
    // The width of a cell's text in a row of `columns` cells; throws InvalidArgumentError for a page
    // width below 72.
    static double _tableCellTextWidth(double pageWidth, int columns);
    // The rows' heights added up, held between the bounds of a table's estimate.
    static double _estimateTableHeight(const std::vector<QStringList> &rows, TableCells &measured);
    // One row's height: its tallest cell with padding, at least the minimum row height.
    static double _tableRowHeight(const QStringList &cells, TableCells &measured);
    // A row taller than `room` cut in two between lines of its cells, so that the first part fits: each
    // part keeps every column, the first holding the text up to the cut and the second the rest (a cell
    // wholly on one side is empty on the other), so that the parts' cells, read in order, are the row's.
    // None when not even one line fits.
    static std::optional<std::pair<QStringList, QStringList>> _splitTableRow(const QStringList &cells,
                                                                             TableCells &measured, double room);
    static double _estimateImageHeight(const PageGeometry &geometry);
    std::optional<double> _estimateUpcomingImageClusterHeight(const ContentBlock &block,
                                                              const ContentBlock *next,
                                                              const ContentBlock *afterNext,
                                                              const PageGeometry &geometry) const;

    void _paginateTableBlock(PageBuilder &page, const SimpleTable &table) const;
    void _paginateListBlock(PageBuilder &page, const ListBlock &list) const;
    void _paginateQuoteBlock(PageBuilder &page, const BlockQuoteBlock &quote) const;
    void _placeImage(PageBuilder &page, const ImageBlock &image, bool isOnlyBlock,
                     const ContentBlock *next) const;
    static void _placeDivider(PageBuilder &page);

    // value clamped to [lower, upper]; throws InvalidArgumentError naming `what` when lower > upper.
    static double _checkedClamp(double value, double lower, double upper, const char *what);

    static std::vector<LayoutPage> _compactSparsePages(std::vector<LayoutPage> pages, double usable,
                                                       double firstPageCapacity);
    static bool _canPullLeadingItemBackward(const std::vector<LayoutItemPtr> &previous,
                                            const std::vector<LayoutItemPtr> &next, double usable,
                                            double capacity);
    static std::vector<LayoutPage> _markChapterBoundaries(std::vector<LayoutPage> pages);

    std::shared_ptr<const TextMeasurer> _measurer;
};

} // namespace pagora::epub
