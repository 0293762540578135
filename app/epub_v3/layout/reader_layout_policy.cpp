/*
 * Stateless arithmetic on sizes, page counts and scroll positions: the spread decision feeds the
 * page size, while the easing curve and the edge test each stand alone.
 */
#include "epub_v3/layout/reader_layout_policy.h"

#include <algorithm>
#include <cmath>

namespace pagora::epub {

namespace {

constexpr double kViewportInset = 84;
constexpr double kSpreadGutter = 28;

} // namespace

bool ReaderLayoutPolicy::shouldUseSpread(int chapterPageCount, const QString &readerMode, QSizeF size) {
    return readerMode == QLatin1String("paginated") && chapterPageCount > 1 && size.width() > size.height();
}

QSizeF ReaderLayoutPolicy::computePageViewport(int chapterPageCount, const QString &readerMode, QSizeF size) {
    const double width = std::clamp(size.width() - kViewportInset, 220.0, 1600.0);
    const double height = std::clamp(size.height() - kViewportInset, 220.0, 2400.0);
    // The spread test takes the full size, before the inset and clamping. 1200 × 800 with several
    // paginated pages gives width 1116, so each page is (1116 − 28) / 2 = 544 wide.
    const double pageWidth = shouldUseSpread(chapterPageCount, readerMode, size)
                                 ? std::clamp((width - kSpreadGutter) / 2, 220.0, 900.0)
                                 : width;
    return {pageWidth, height};
}

double paperShape(double x) {
    const double t = std::clamp(x, -1.0, 1.0);
    if (t == 0) {
        return 0;
    }
    // The clamp keeps the base of the power within [0, 1], never negative; 0.5 gives about 0.67.
    return std::copysign(1 - std::pow(1 - std::abs(t), 1.6), t);
}

double ReaderPaperScrollPhysics::applyBoundaryConditions(const ScrollPositionMetrics &position,
                                                         double value) const {
    const double p = position.pixels;
    // Resting exactly on the edge counts as being at it. The refused part is negative here,
    // positive at the trailing end.
    if (value < p && p <= position.minScrollExtent) {
        return allowLeadingOverscroll ? 0 : value - p;
    }
    if (value > p && p >= position.maxScrollExtent) {
        return allowTrailingOverscroll ? 0 : value - p;
    }
    return 0;
}

} // namespace pagora::epub
