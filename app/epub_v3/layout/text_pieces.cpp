/*
 * Splits a run of text into consecutive pieces that each have one look, so a drawer never has to
 * resolve overlaps itself. What reaches into the run is picked out first, its edges become sorted
 * cut points, and each gap between two cuts is then styled in layers, later layers overwriting
 * earlier ones.
 */
#include "epub_v3/layout/text_pieces.h"

#include <algorithm>

namespace pagora::epub {

double markFillOpacity(double opacity) {
    return std::clamp(opacity, 0.15, 0.45);
}

std::vector<TextPiece> cutTextPieces(int start, int length, const TextHighlights &highlights,
                                     const std::vector<LinkRange> &links) {
    const int end = start + std::max(0, length);
    // Half-open test: ranges that only touch, such as [0, 5) and [5, 9), do not overlap.
    const auto overlaps = [](int a0, int a1, int b0, int b1) { return a0 < b1 && b0 < a1; };
    std::vector<const MarkRange *> marks;
    for (const MarkRange &mark : highlights.marks) {
        if (overlaps(mark.start, mark.end, start, end)) {
            marks.push_back(&mark);
        }
    }
    std::vector<int> linkIndexes;
    for (size_t i = 0; i < links.size(); ++i) {
        if (overlaps(links[i].start, links[i].end, start, end)) {
            linkIndexes.push_back(int(i));
        }
    }
    const std::optional<std::pair<int, int>> search =
        highlights.search && overlaps(highlights.search->first, highlights.search->second, start, end)
            ? highlights.search
            : std::nullopt;
    const std::optional<std::pair<int, int>> listen =
        highlights.listen && overlaps(highlights.listen->first, highlights.listen->second, start, end)
            ? highlights.listen
            : std::nullopt;

    std::vector<int> cuts{start, end};
    // Edges outside the run are pulled to its ends. For the run [10, 20) with a mark [5, 14) and a
    // link [12, 30), the cuts become 10, 12, 14, 20.
    const auto addCut = [&](int at) { cuts.push_back(std::clamp(at, start, end)); };
    for (const MarkRange *mark : marks) {
        addCut(mark->start);
        addCut(mark->end);
    }
    for (const int i : linkIndexes) {
        addCut(links[size_t(i)].start);
        addCut(links[size_t(i)].end);
    }
    for (const auto &pair : {search, listen}) {
        if (pair) {
            addCut(pair->first);
            addCut(pair->second);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    // Shared edges must collapse to one cut, or the loop below would emit empty pieces.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    std::vector<TextPiece> pieces;
    // With no length all cuts fall on start and the loop would yield nothing; callers still get
    // one plain, empty piece.
    if (length <= 0) {
        pieces.push_back(TextPiece{start, start});
        return pieces;
    }
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        TextPiece piece{cuts[i], cuts[i + 1]};
        // No edge lies inside a piece, so a mark that overlaps it covers it whole. Fill and
        // underline are separate, so a piece can carry both from different marks.
        for (const MarkRange *mark : marks) {
            if (!overlaps(mark->start, mark->end, piece.start, piece.end)) {
                continue;
            }
            if (piece.annotation < 0) {
                piece.annotation = mark->annotation;
            }
            QColor color = QColor::fromRgba(mark->color);
            if (mark->highlight) {
                color.setAlphaF(float(markFillOpacity(mark->opacity)));
                piece.background = color;
            } else {
                piece.underline = color;
                piece.dashed = mark->dashed;
            }
        }
        if (search && overlaps(search->first, search->second, piece.start, piece.end)) {
            piece.background = QColor::fromRgba(kSearchHitFill);
            piece.foreground = QColor::fromRgba(kSearchHitText);
            piece.bold = true;
        }
        // Runs after the search step to win over its fill and text colour; bold stays set.
        if (listen && overlaps(listen->first, listen->second, piece.start, piece.end)) {
            piece.background = highlights.listenColor;
            piece.foreground.reset();
        }
        // Where links overlap, the lowest index wins.
        for (const int l : linkIndexes) {
            if (overlaps(links[size_t(l)].start, links[size_t(l)].end, piece.start, piece.end)) {
                piece.link = l;
                piece.annotation = -1;
                break;
            }
        }
        pieces.push_back(piece);
    }
    return pieces;
}

} // namespace pagora::epub
