#pragma once

#include "epub_v3/layout/text_measurer.h"

#include <QFont>
#include <QPointF>
#include <QString>
#include <memory>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QPaintDevice;
class QTextLayout;

// The one source of type and page geometry for reader pages. Page layout measures text through
// typeset() and the page renderer draws the very same lines with TypesetText::draw, so what is measured
// is what is drawn. Sizes are logical pixels.
//
// Fonts are resolved against paint devices of fixed DPI, so the screen's DPI never changes where pages
// break. Qt rounds a font's size to whole device pixels, so text is laid out on a device several times
// finer than a logical pixel (layoutScale: about 200 device pixels to the font size), which keeps
// fractional sizes (a heading at 1.3 × 17 is 22.1, not 22) to within 0.3%. Much finer is slow: from
// about 256 device pixels on, Qt's glyph cache stops helping and layout takes several times as long.
namespace pagora::epub {

// A plain text laid out in one style. Everything it reports is in logical pixels from the text's top
// left; offsets are offsets in the text.
class TypesetText {
public:
    TypesetText(std::unique_ptr<QTextLayout> layout, double lineBox, int scale);
    ~TypesetText();
    TypesetText(TypesetText &&) noexcept;
    TypesetText &operator=(TypesetText &&) noexcept;

    int lineCount() const;
    // The painted height: line count × line box.
    double height() const;
    TextLineMetrics lineMetrics(int index) const;
    // The text position nearest to a point.
    int positionAt(QPointF point) const;
    // Draws the lines with their top left at `topLeft` in the painter's coordinates.
    void draw(QPainter *painter, QPointF topLeft) const;

    // The underlying layout, in layout units (scale() per logical pixel).
    const QTextLayout &layout() const { return *_layout; }
    // Hands the layout over to a caller that keeps it beyond this text (a page's hit map).
    std::unique_ptr<QTextLayout> takeLayout() &&;
    int scale() const { return _scale; }

private:
    std::unique_ptr<QTextLayout> _layout;
    double _lineBox;
    int _scale;
};

class PageTypography {
public:
    // Logical pixels are 96 to the inch.
    static constexpr double kDpi = 96.0;

    // Headings: 1.3 × the reader's font size at a fixed line height of 1.4.
    static constexpr double kHeadingScale = 1.3;
    static constexpr double kHeadingLineHeight = 1.4;

    // Gaps the page budget reserves below each kind of item.
    static constexpr double kParagraphGap = 14;
    static constexpr double kHeadingGap = 16;
    static constexpr double kDividerGap = 24;
    static constexpr double kBlockGap = 16;

    // Page geometry: the usable height is the page height less 40 (at least 120); the first page of a
    // chapter keeps 96 at its top free (at most 60% of the usable height).
    static constexpr double kPageMargin = 40;
    static constexpr double kMinUsableHeight = 120;
    static constexpr double kFirstPageReserve = 96;
    static constexpr double kFirstPageReserveShare = 0.6;

    static constexpr double kDividerHeight = 20;
    // A list entry is its text's height plus this; a table row is at least kTableRowMinHeight and its
    // cells are padded by kTableCellPadding (width and height).
    static constexpr double kListEntryPadding = 8;
    static constexpr double kTableRowMinHeight = 28;
    static constexpr double kTableCellPadding = 16;
    static constexpr double kMinTableColumnWidth = 72;

    // Text widths of each kind of block on a page of the given width.
    static double paragraphWidth(double pageWidth) { return pageWidth - 1; }
    static double listEntryWidth(double pageWidth) { return pageWidth - 24; }
    static double quoteWidth(double pageWidth) { return pageWidth - 28; }
    // Table cells: the reader's font size less 1, in columns of (page width − 16) ÷ columns (clamped to
    // [72, page width]) less the cell padding.
    static double tableFontSize(double fontSize) { return fontSize - 1; }

    // A paragraph's left and right margins are at most 72, its first-line indent at most 96.
    static constexpr double kMaxSideIndent = 72;
    static constexpr double kMaxFirstLineIndent = 96;
    struct ParagraphIndents {
        double left = 0;
        double right = 0;
        double firstLine = 0;
    };
    // A paragraph's indents in logical pixels from its lengths in em at the reader's font size, each
    // clamped to [0, its maximum]; a missing length, or one that is NaN or infinite (or becomes infinite
    // at this size), counts as 0.
    static ParagraphIndents paragraphIndents(std::optional<double> textIndentEm,
                                             std::optional<double> leftIndentEm,
                                             std::optional<double> rightIndentEm, double fontSize);

    static double headingFontSize(double fontSize) { return fontSize * kHeadingScale; }
    // The height of one line: font size × line-height multiplier.
    static double lineBoxHeight(double fontSize, double lineHeight) { return fontSize * lineHeight; }
    // Room kept free at the top of a chapter's first page.
    static double firstPageReserve(double usableHeight);

    // Layout units per logical pixel for text of this size: about 200 device pixels to the font size.
    static int layoutScale(double fontSize);
    // The device of kDpi × scale that fonts and layouts of that scale are resolved against.
    static const QPaintDevice *device(int scale);

    // Reader text is set in two faces of one design: a Latin face for Latin, Greek and Cyrillic (and,
    // through the system's fallback, every other script it lacks) and a CJK face for Chinese, Japanese
    // and Korean. Punctuation, digits and spaces take the face of the script around them, so a
    // right quote in English text is the Latin face's narrow one and a quote in Chinese text the CJK
    // face's full-width one, whatever the system's language.
    enum class Face { sans, serif };
    // The families of a face for text outside CJK stretches (the Latin face), or inside them (the CJK
    // face, then the Latin one).
    static QStringList families(Face face, bool cjkFirst = false);
    // The stretches [start, end) of a text that take the CJK face first.
    static std::vector<std::pair<int, int>> cjkStretches(const QString &text);
    // Whether a character is one of those that start a CJK stretch: ideographs, kana, hangul and bopomofo,
    // and the punctuation and forms made for them. A text without any has no CJK stretch.
    static bool isCjk(char32_t c);
    // Sets a layout's font (of `face`, Latin first) and gives its CJK stretches the CJK face first.
    // Measuring and drawing through the same layout use the same faces.
    static void setFaces(QTextLayout &layout, QFont font, Face face);
    // The sans face at `pixelSize` logical pixels for text outside CJK stretches, once resolved against a
    // device.
    static QFont font(double pixelSize);

    // Whether letter spacing may be added to a text: only where every character is a glyph of its own
    // (Latin, Greek, Cyrillic, CJK, digits, punctuation). Scripts that join or shape their letters into
    // clusters (Arabic, Devanagari, Thai, ...) and combining marks would be torn apart.
    static bool allowsLetterSpacing(const QString &text);
    // `font` without its letter spacing where the text does not allow it.
    static QFont spacedFor(QFont font, const QString &text);

    // Lays out a plain text in one style: default family at `fontSize`, left to right, wrapping at word
    // boundaries (anywhere inside a word that is wider than the line), line feeds breaking lines. Each
    // line sits in a box of fontSize × lineHeight, its glyphs centred vertically, the first box at y 0.
    // The first line starts `firstLineIndent` to the right and is that much narrower. `alignment`
    // (left, centre, right, justify) moves glyphs within their lines; where the lines break is the same
    // for every alignment.
    static TypesetText typeset(const QString &text, double fontSize, double lineHeight, double maxWidth,
                               double firstLineIndent = 0, Qt::Alignment alignment = Qt::AlignLeft);
};

} // namespace pagora::epub
