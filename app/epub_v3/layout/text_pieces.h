#pragma once

#include "epub_v3/parser/chapter_model.h"

#include <QColor>
#include <optional>
#include <utility>
#include <vector>

// What is drawn over a chapter's text besides the text itself: the reader's marks, the active search
// hit and the unit being read aloud, and how a run of text is cut into pieces that each carry one
// look. Pages and the scrolled column draw through the same cutter, so overlaps resolve alike in both.
namespace pagora::epub {

// The active search hit's fill, and the colour its text is drawn in on it (in either theme).
inline constexpr QRgb kSearchHitFill = 0xFFFFF3B0;
inline constexpr QRgb kSearchHitText = 0xFF212121;

// One mark as drawn on a page or a chapter: its range clipped to what is drawn, and its look.
struct MarkRange {
    int start = 0;
    int end = 0;
    // A highlighter fill; otherwise an underline.
    bool highlight = false;
    // ARGB as stored; a fill takes its alpha from `opacity`.
    QRgb color = 0;
    // A dashed underline; otherwise solid.
    bool dashed = false;
    double opacity = 1;
    // The mark's place in the reader's list (a tap hands it back).
    int annotation = -1;

    bool operator==(const MarkRange &) const = default;
};

// The ranges drawn over one page or chapter (chapter offsets, end excluded).
struct TextHighlights {
    // In the reader's list order: a later mark's fill or underline wins where marks overlap.
    std::vector<MarkRange> marks{};
    std::optional<std::pair<int, int>> search{};
    std::optional<std::pair<int, int>> listen{};
    QColor listenColor{};

    bool operator==(const TextHighlights &) const = default;
};

// One stretch of a run of text with one look.
struct TextPiece {
    int start = 0;
    int end = 0;
    // A painted background: a highlighter fill, or the search or listen colour.
    std::optional<QColor> background{};
    // A mark's underline: its colour and dash (thickness 1.5× a dashed, 2× a solid font line width).
    std::optional<QColor> underline{};
    bool dashed = false;
    // The search hit is drawn bold.
    bool bold = false;
    // The link the piece follows (index into the links given), or −1.
    int link = -1;
    // The mark a tap on the piece opens (the earliest one over it), or −1; −1 where a link is.
    int annotation = -1;
    // The text colour in place of the page's (and of a link's); none for those.
    std::optional<QColor> foreground{};

    bool operator==(const TextPiece &) const = default;
};

// A highlight's fill alpha: the stored opacity kept within [0.15, 0.45].
double markFillOpacity(double opacity);

// Cuts the run [start, start + length) at every edge of the marks, links and the two highlights that
// reach into it, and gives each piece its look: the marks over it in order, then the search hit's fill,
// text colour and bold, then the listen colour over that (with the page's text colour). A painted
// background replaces a mark's fill. A link over a piece makes it follow the link; otherwise the first
// mark over it takes a tap. A run with nothing over it is one plain piece.
std::vector<TextPiece> cutTextPieces(int start, int length, const TextHighlights &highlights,
                                     const std::vector<LinkRange> &links);

} // namespace pagora::epub
