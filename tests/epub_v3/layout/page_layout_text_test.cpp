// Paragraph splitting with the fake measurer: where a paragraph breaks across pages, and that no line is
// ever placed where it does not fit.
#include "epub_v3/layout/page_typography.h"
#include "layout_test_util.h"

#include <gtest/gtest.h>
#include <limits>

namespace pagora::epub::test {
namespace {

struct SplitCase {
    const char *name;
    BlockList blocks;
    double pageHeight;
    const char *expected;
    double fontSize = kFont;
    double lineHeight = kLine;
};

// Each case: the block list, the page height and the pages as describe() writes them. A line is 30
// tall; the first page has pageHeight − 136 free.
TEST(PageLayoutTextSplit, ParagraphsBreakByTheWidowShortTailAndLoneLineRules) {
    const std::vector<SplitCase> cases = {
        // 10 lines of 240 characters, 8 fit: 8 and 2.
        {"eight of ten fit",
         {para(words(60))},
         pageHeightForFirstPageRoom(240),
         "0-239:T0-239x8 | 239-299:T240-299x2"},
        // 9 fit, but one line alone would start the next page.
        {"widow", {para(words(60))}, pageHeightForFirstPageRoom(270), "0-239:T0-239x8 | 239-299:T240-299x2"},
        // The last two lines hold 4 characters: one more line goes over with them.
        {"short tail",
         {para(words(54) + QStringLiteral("\nab\ncd"))},
         pageHeightForFirstPageRoom(270),
         "0-239:T0-239x8 | 239-275:T240-275x3"},
        // Below 220 characters a paragraph is split where the page ends, even before a single line.
        {"short paragraph not rebalanced",
         {para(words(54) + QStringLiteral("\nx"))},
         pageHeightForFirstPageRoom(270),
         "0-269:T0-269x9 | 269-271:T270-271x1"},
        // After 6 lines one more fits: with 5 lines to come the paragraph starts on a new page ...
        {"lone line",
         {para(words(36)), para(words(30))},
         pageHeightForFirstPageRoom(240),
         "0-179:T0-179x6 | 179-328:T179-328x5"},
        // ... with only 2 to come the fitting line is placed.
        {"lone line of two",
         {para(words(36)), para(words(10, 5))},
         pageHeightForFirstPageRoom(240),
         "0-208:T0-179x6 T179-208x1 | 208-238:T209-238x1"},
        // A paragraph that fills the page exactly leaves its gap unpaid: the next starts a new page.
        {"page used up by a gap",
         {para(words(48)), para(words(18))},
         pageHeightForFirstPageRoom(240),
         "0-239:T0-239x8 | 239-328:T239-328x3"},
        // 16 left: not even one line fits, so nothing is placed there.
        {"line that does not fit",
         {para(words(42)), para(words(10, 5))},
         pageHeightForFirstPageRoom(240),
         "0-209:T0-209x7 | 209-268:T209-268x2"},
        // Lines taller than any page are still placed, each alone on its page.
        {"line taller than the page",
         {para(QStringLiteral("abc")), para(QStringLiteral("def"))},
         160,
         "0-3:T0-3x1 | 3-6:T3-6x1",
         100,
         2},
        // Blank paragraphs place nothing and count nothing; no separator between blocks.
        {"offsets",
         {para(QStringLiteral("hello")), para(QStringLiteral(" \n ")), para(QStringLiteral("world"))},
         700,
         "0-10:T0-5x1 T5-10x1"},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(paginate(c.blocks, c.pageHeight, kWidth, c.fontSize, c.lineHeight)).toStdString(),
                  c.expected);
    }
}

// The first line is indented 1.5 em (30 px, three characters): it holds five words, later lines six.
TEST(PageLayoutTextSplit, ChunksCarryTheirTextTheAnchorOnceAndTheFirstLineIndentOnTheFirstChunk) {
    const QString text = words(60);
    const auto pages = paginate({para(text, QStringLiteral("p1"), 1.5)}, pageHeightForFirstPageRoom(240));
    ASSERT_EQ(pages.size(), 2u);
    const LayoutTextItem *first = textItems(pages[0]).at(0);
    const LayoutTextItem *second = textItems(pages[1]).at(0);
    // 5 + 7 × 6 = 47 words on the first page's eight lines.
    EXPECT_EQ(first->text, text.left(47 * 5 - 1));
    EXPECT_EQ(second->text, text.mid(47 * 5));
    EXPECT_EQ(first->height, 8 * kLineBox);
    EXPECT_EQ(first->anchorId, QStringLiteral("p1"));
    EXPECT_FALSE(second->anchorId.has_value());
    EXPECT_EQ(first->textIndentEm, 1.5);
    EXPECT_EQ(second->textIndentEm, std::nullopt);
    EXPECT_FALSE(first->isHeading);
}

// Twelve words of four letters (59 characters); unindented lines hold 30 characters, six words.
TEST(PageLayoutTextSplit, ParagraphsAreMeasuredAtTheWidthTheirClampedIndentsLeave) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        std::optional<double> textIndent, left, right;
        int lines;
        double leftPx, rightPx, firstLinePx;
    };
    const Case cases[] = {
        {"none", {}, {}, {}, 2, 0, 0, 0},
        // 180 wide: three words a line.
        {"margins_3em_each", {}, 3.0, 3.0, 4, 60, 60, 0},
        // 200 capped at 72: 228 wide, four words a line.
        {"margin_capped_at_72", {}, 10.0, {}, 3, 72, 0, 0},
        // 200 capped at 96: a first line of 204 holds four words, then six a line.
        {"first_line_capped_at_96", 10.0, {}, {}, 3, 0, 0, 96},
        {"negative_is_0", -2.0, -2.0, {}, 2, 0, 0, 0},
        {"nan_is_0", kNaN, kNaN, kNaN, 2, 0, 0, 0},
        {"infinite_is_0", kInf, -kInf, kInf, 2, 0, 0, 0},
        {"infinite_at_this_size_is_0", {}, 1e308, {}, 2, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PageTypography::ParagraphIndents px =
            PageTypography::paragraphIndents(c.textIndent, c.left, c.right, kFont);
        EXPECT_EQ(px.left, c.leftPx);
        EXPECT_EQ(px.right, c.rightPx);
        EXPECT_EQ(px.firstLine, c.firstLinePx);
        const BlockList blocks{std::make_shared<TextParagraph>(runs(words(12)), std::nullopt, std::nullopt,
                                                               c.textIndent, c.left, c.right)};
        const auto pages = paginate(blocks, 700);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(textItems(pages[0]).at(0)->lineCount, c.lines);
    }
}

TEST(PageLayoutTextSplit, HeadingsAreSetLargerAndNeverRebalanced) {
    // 26 px at line height 1.4: lines of 36.4 holding 23 characters. Ten one-word lines of 230
    // characters, nine fit: a paragraph would move one more line over, a heading does not.
    const auto pages = paginate({heading(words(10, 23))}, pageHeightForFirstPageRoom(9 * 36.4 + 18));
    ASSERT_EQ(pages.size(), 2u);
    const LayoutTextItem *first = textItems(pages[0]).at(0);
    EXPECT_TRUE(first->isHeading);
    EXPECT_EQ(first->lineCount, 9);
    EXPECT_DOUBLE_EQ(first->height, 9 * 26 * PageTypography::kHeadingLineHeight);
    EXPECT_EQ(textItems(pages[1]).at(0)->lineCount, 1);
}

} // namespace
} // namespace pagora::epub::test
