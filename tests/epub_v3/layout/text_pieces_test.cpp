#include "epub_v3/layout/text_pieces.h"

#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

MarkRange fill(int start, int end, QRgb color, double opacity, int annotation) {
    return MarkRange{start, end, true, color, false, opacity, annotation};
}

MarkRange underline(int start, int end, QRgb color, bool dashed, int annotation) {
    return MarkRange{start, end, false, color, dashed, 1.0, annotation};
}

TEST(TextPiecesTest, OverlapsResolveByOrderAndKind) {
    const QColor search = QColor::fromRgba(0xFFFFF3B0);
    const QColor onSearch = QColor::fromRgba(0xFF212121);
    const QColor listen(10, 20, 30, 46);
    struct Case {
        const char *name;
        TextHighlights highlights;
        std::vector<LinkRange> links;
        // Run [100, 120).
        std::vector<TextPiece> expected;
    };
    const auto alpha = [](QRgb rgb, double a) {
        QColor c = QColor::fromRgba(rgb);
        c.setAlphaF(float(a));
        return c;
    };
    const std::vector<Case> cases = {
        {"nothing over the run: one plain piece", {}, {}, {{100, 120}}},
        // Two fills overlap on [105, 110): the later colour fills, the earlier mark takes the tap.
        {"later fill wins, earlier mark opens",
         {{fill(100, 110, 0xFFFF0000, 0.35, 0), fill(105, 120, 0xFF0000FF, 0.35, 1)}},
         {},
         {{100, 105, alpha(0xFFFF0000, 0.35), {}, false, false, -1, 0},
          {105, 110, alpha(0xFF0000FF, 0.35), {}, false, false, -1, 0},
          {110, 120, alpha(0xFF0000FF, 0.35), {}, false, false, -1, 1}}},
        // Stored opacities outside [0.15, 0.45] are kept inside it.
        {"opacity clamped low and high",
         {{fill(90, 105, 0xFFFFEB3B, 0.05, 0), fill(110, 130, 0xFFFFEB3B, 0.9, 1)}},
         {},
         {{100, 105, alpha(0xFFFFEB3B, 0.15), {}, false, false, -1, 0},
          {105, 110},
          {110, 120, alpha(0xFFFFEB3B, 0.45), {}, false, false, -1, 1}}},
        // A fill and an underline combine; the search hit paints over the fill, bold in its dark text colour;
        // the listen colour paints over the search hit, keeps it bold and gives back the page's text colour.
        {"search then listen over marks",
         {{fill(100, 120, 0xFFFF0000, 0.35, 0), underline(100, 120, 0xFF00FF00, true, 1)},
          std::pair{104, 112},
          std::pair{108, 116},
          listen},
         {},
         {{100, 104, alpha(0xFFFF0000, 0.35), QColor::fromRgba(0xFF00FF00), true, false, -1, 0},
          {104, 108, search, QColor::fromRgba(0xFF00FF00), true, true, -1, 0, onSearch},
          {108, 112, listen, QColor::fromRgba(0xFF00FF00), true, true, -1, 0},
          {112, 116, listen, QColor::fromRgba(0xFF00FF00), true, false, -1, 0},
          {116, 120, alpha(0xFFFF0000, 0.35), QColor::fromRgba(0xFF00FF00), true, false, -1, 0}}},
        // A link inside a mark follows the link; outside the link the mark opens.
        {"a link in a mark follows the link",
         {{underline(100, 120, 0xFF0000FF, false, 3)}},
         {{110, 115, QStringLiteral("#n1")}},
         {{100, 110, {}, QColor::fromRgba(0xFF0000FF), false, false, -1, 3},
          {110, 115, {}, QColor::fromRgba(0xFF0000FF), false, false, 0, -1},
          {115, 120, {}, QColor::fromRgba(0xFF0000FF), false, false, -1, 3}}},
        {"ranges beyond the run are clipped",
         {{underline(50, 300, 0xFF0000FF, false, 0)}},
         {},
         {{100, 120, {}, QColor::fromRgba(0xFF0000FF), false, false, -1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cutTextPieces(100, 20, c.highlights, c.links), c.expected);
    }
}

TEST(TextPiecesTest, AnEmptyRunIsOneEmptyPiece) {
    TextHighlights highlights;
    highlights.marks = {fill(0, 10, 0xFFFF0000, 0.35, 0)};
    EXPECT_EQ(cutTextPieces(5, 0, highlights, {}), (std::vector<TextPiece>{{5, 5}}));
}

} // namespace
} // namespace pagora::epub
