#pragma once

#include <QSizeF>
#include <QString>

// Pure decisions around the page layout: whether pages are shown as a spread and what page size layout
// gets, the easing of a page turn, and how a drag behaves at the ends of the paged view.
namespace pagora::epub {

class ReaderLayoutPolicy {
public:
    // Two pages side by side: the paginated reading mode, a chapter of more than one page and a size
    // wider than tall.
    static bool shouldUseSpread(int chapterPageCount, const QString &readerMode, QSizeF size);

    // The page size layout gets for the size available to the reader: 84 less each way (width within
    // [220, 1600], height within [220, 2400]), and for a spread half the width less 28 (within [220, 900]).
    static QSizeF computePageViewport(int chapterPageCount, const QString &readerMode, QSizeF size);
};

// The page-turn easing: steep at first, flat towards ±1; odd, with 0 → 0 and ±1 → ±1. Inputs are clamped
// to [−1, 1].
double paperShape(double x);

// Where a scroll position stands: its pixels and its scroll extent.
struct ScrollPositionMetrics {
    double pixels = 0;
    double minScrollExtent = 0;
    double maxScrollExtent = 0;
};

// Dragging at the ends of the paged view. At an end whose flag is set the view may travel past the edge
// and bounce back; at an end whose flag is clear an outward move is refused whole and reported as
// overscroll (which the reader answers by loading the next chapter). A move that starts inside the
// extent is never limited.
class ReaderPaperScrollPhysics {
public:
    ReaderPaperScrollPhysics(bool allowLeadingOverscroll, bool allowTrailingOverscroll)
        : allowLeadingOverscroll(allowLeadingOverscroll), allowTrailingOverscroll(allowTrailingOverscroll) {}

    // The part of the move to `value` that is refused (overscroll); 0 lets it all happen.
    double applyBoundaryConditions(const ScrollPositionMetrics &position, double value) const;

    bool allowLeadingOverscroll;
    bool allowTrailingOverscroll;
};

} // namespace pagora::epub
