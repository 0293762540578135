/*
 * Pins the reader layout's numbers: when a window gets a spread, how large one page is, how the
 * paper curve maps its input, and how much of a scroll move is refused at an edge. The tests share
 * no state and pass literal values straight to the code under test.
 */
#include "epub_v3/layout/reader_layout_policy.h"

#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

TEST(ReaderLayoutPolicy, SpreadAndPageViewport) {
    struct Case {
        QSizeF window;
        int pages;
        const char *mode;
        bool spread;
        QSizeF page;
    };
    // Expected sizes fit window minus 84 per axis, and a spread also loses 28 before halving:
    // (1280 - 84 - 28) / 2 = 584. The 3000 wide window stops at 786 per page, and neither side
    // drops below 220.
    const std::vector<Case> cases = {
        {{1280, 800}, 10, "paginated", true, {584, 716}},  {{1280, 800}, 10, "scrolled", false, {1196, 716}},
        {{1280, 800}, 1, "paginated", false, {1196, 716}}, {{3000, 2000}, 5, "paginated", true, {786, 1916}},
        {{400, 300}, 5, "paginated", true, {220, 220}},    {{200, 900}, 5, "paginated", false, {220, 816}},
        {{800, 800}, 5, "paginated", false, {716, 716}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height() << " " << c.mode);
        const QString mode = QString::fromLatin1(c.mode);
        EXPECT_EQ(ReaderLayoutPolicy::shouldUseSpread(c.pages, mode, c.window), c.spread);
        EXPECT_EQ(ReaderLayoutPolicy::computePageViewport(c.pages, mode, c.window), c.page);
    }
}

TEST(ReaderLayoutPolicy, PaperShape) {
    const std::vector<std::pair<double, double>> values = {
        {0.1, 0.1551},   {0.25, 0.3689}, {0.5, 0.6701}, {0.75, 0.8912}, {0.9, 0.9749},
        {-0.5, -0.6701}, {1, 1},         {-1, -1},      {2, 1},         {-3, -1}};
    for (const auto &[x, y] : values) {
        // The table is rounded to four decimals, so the tolerance is half of the last digit.
        // Inputs beyond 1 or -1 must give the end values.
        EXPECT_NEAR(paperShape(x), y, 5e-5) << x;
    }
    EXPECT_EQ(paperShape(0.0), 0.0);
    EXPECT_EQ(paperShape(-0.0), 0.0);
}

TEST(ReaderPaperScrollPhysics, OutwardMovesAtAClosedEdgeAreRefusedWhole) {
    const ScrollPositionMetrics atStart{0, 0, 500};
    const ScrollPositionMetrics atEnd{500, 0, 500};
    const ScrollPositionMetrics inside{250, 0, 500};
    const ReaderPaperScrollPhysics closed(false, false);
    const ReaderPaperScrollPhysics open(true, true);
    // The result is the refused part of the move, signed like the move; 0 lets it through.
    EXPECT_EQ(closed.applyBoundaryConditions(atStart, -10), -10);
    EXPECT_EQ(open.applyBoundaryConditions(atStart, -10), 0);
    EXPECT_EQ(closed.applyBoundaryConditions(atStart, 10), 0);
    // Only the overshoot counts: 512 - 500 = 12.
    EXPECT_EQ(closed.applyBoundaryConditions(atEnd, 512), 12);
    EXPECT_EQ(open.applyBoundaryConditions(atEnd, 512), 0);
    EXPECT_EQ(closed.applyBoundaryConditions(atEnd, 490), 0);
    // A move that starts inside is never limited here, even past an edge.
    EXPECT_EQ(closed.applyBoundaryConditions(inside, 900), 0);
    EXPECT_EQ(closed.applyBoundaryConditions(inside, -900), 0);
}

} // namespace
} // namespace pagora::epub
