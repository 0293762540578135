#pragma once

#include "epub_v3/layout/layout_page.h"
#include "epub_v3/layout/text_pieces.h"
#include "epub_v3/parser/chapter_model.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTextLayout>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

// Draws one laid-out page of a chapter as a paper card: every item at the place, size and line breaks
// the page layout measured (the same type and widths as PageTypography), a chapter's opening in place
// of its first heading and an ornament after its last line where there is room. Painting answers a hit
// map of the page: its lines with their chapter offsets, its links and its images, so selection and
// taps address the characters that were drawn.
namespace pagora::epub {

enum class PageSide { single, left, right };

// Where a page goes inside the slot given to it.
struct PageFrame {
    // The paper card.
    QRectF card;
    // The top left of the text area the layout measured: its width is the layout's page width.
    QPointF textOrigin;
    // The layout's page width and usable height.
    QSizeF textSize;
};

struct PageStyle {
    double fontSize = 17;
    double lineHeight = 1.75;
    bool dark = false;
    bool debugLayout = false;
    QColor paper;
    QColor text;
    QColor primary;
    QColor divider;
    QColor raised;
    QColor link;
    QColor selection;
};

// Images of the page, drawn by whoever holds their bytes.
class PageImageSource {
public:
    virtual ~PageImageSource() = default;
    // Draws the image of `item` into `rect` (device pixel ratio `dpr`), or its placeholder.
    virtual void paintImage(QPainter &painter, const LayoutImageItem &item, const QRectF &rect, double dpr) = 0;
};

// A text drawn on the page: its layout (in layout units, `scale` per logical pixel) and the chapter
// offset of its first character.
struct PageTextRun {
    std::shared_ptr<QTextLayout> layout;
    int scale = 1;
    // Horizontal condensing applied when drawing (1: none).
    double squeeze = 1;
    double lineBox = 0;
    QPointF origin;
    QRectF rect;
    // None for text that has no place in the chapter's offsets (repeated table header cells).
    std::optional<int> chapterStart;
    int length = 0;
    // The chapter's links are drawn in it.
    bool withLinks = true;
    // The top of each line's box from the text's top (a line holding only white space takes no room in
    // a paragraph, as layout measures it).
    std::vector<double> lineTops;
    // The line whose box holds a height from the text's top (the nearest line).
    int lineAtY(double y) const;
};

struct PageHitMap {
    struct Link {
        QRectF rect;
        QString href;
    };
    struct Image {
        QRectF rect;
        std::shared_ptr<const LayoutImageItem> item;
    };
    std::vector<PageTextRun> texts;
    // Where marks are drawn, for taps: the mark's place in the reader's list.
    struct Mark {
        QRectF rect;
        int annotation = -1;
    };
    std::vector<Link> links;
    std::vector<Image> images;
    std::vector<Mark> marks;
    QRectF textArea;

    // The chapter offset of the character boundary nearest to a point on a text; none off every text.
    std::optional<int> offsetAt(QPointF point, bool nearest = false) const;
    // The word around a point as chapter offsets [start, end).
    std::optional<std::pair<int, int>> wordAt(QPointF point) const;
    // The page's text between two chapter offsets.
    QString textBetween(int start, int end) const;
    // The link under a point.
    std::optional<QString> linkAt(QPointF point) const;
    // The mark under a point (its place in the reader's list).
    std::optional<int> markAt(QPointF point) const;
    // [start, end) narrowed to the drawn characters from the first to the last that is not white space;
    // none when there is no such character.
    std::optional<std::pair<int, int>> trimmedRange(int start, int end) const;
    const Image *imageAt(QPointF point) const;
};

class PagePainter {
public:
    static constexpr double kCardTopInset = 18;
    static constexpr double kCardBottomInset = 24;

    // The card and text area of a page in `slot` for a layout page size `pageSize`.
    static PageFrame frameFor(const QRectF &slot, QSizeF pageSize, PageSide side);

    // Text alignment of a CSS word: center, right, justify; anything else left.
    static Qt::Alignment mapTextAlign(const std::optional<QString> &textAlign);

    // The marker drawn before entry `entry` of a list chunk: "•", or the entry's list number and "."; none
    // for the rest of an entry begun on an earlier page.
    static std::optional<QString> listMarker(const LayoutListItem &list, int entry);
    // A text laid out by the page layout's own typesetting (PageTypography::typeset), aligned as asked. With
    // `collapseBlankLines`, a line holding only white space takes no room, as layout measures a paragraph:
    // the lines below it move up.
    static PageTextRun layOutText(const QString &text, double fontSize, double lineHeight, double width,
                                  Qt::Alignment align, bool collapseBlankLines = false,
                                  double firstLineIndent = 0);
    // Places a laid-out text at `origin` with the chapter offset of its first character, adds it and the
    // boxes of its links and marks to `hits`, and draws it when there is a painter.
    static void paintText(QPainter *painter, PageTextRun run, QPointF origin, std::optional<int> chapterStart,
                          bool withLinks, const PageStyle &style, const std::vector<LinkRange> &links,
                          std::optional<std::pair<int, int>> selection, PageHitMap &hits,
                          const TextHighlights &highlights = {});
    // Draws a placed text: its links in the link colour and underlined, the marks and highlights cut into
    // pieces (fills and underlines placed by the line's own glyph positions; the search hit emboldened by
    // stroking its glyph outlines, so advances stay as measured), the selected range shaded.
    static void drawPlacedText(QPainter &painter, const PageTextRun &run, const PageStyle &style,
                               const std::vector<LinkRange> &links,
                               std::optional<std::pair<int, int>> selection,
                               const TextHighlights &highlights = {});

    // Paints the page's card and items and answers its hit map. `selection` is a chapter range
    // highlighted on the page; `highlights` the marks and highlights of the page, the search hit in
    // paragraphs, headings, quotes, list entries and table cells alike. Without a painter nothing is
    // drawn and the hit map is still made.
    static PageHitMap paint(QPainter *painter, const LayoutPage &page, const PageFrame &frame, PageSide side,
                            const PageStyle &style, const std::vector<LinkRange> &links,
                            PageImageSource *images, std::optional<std::pair<int, int>> selection = {},
                            const TextHighlights &highlights = {});
};

} // namespace pagora::epub
