/*
 * Checks how text selected on a page is turned back into a range of its chapter. The page's text
 * items are joined into one string, each with a slice that ties its place there to its chapter
 * offset; a selection is looked up in that string and carried over through the slices. The tests
 * share one fixture page whose offsets run on from 100.
 */
#include "epub_v3/selection/layout_range_map.h"

#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

LayoutItemPtr text(const QString &t, int start) {
    return std::make_shared<LayoutTextItem>(30, start, start + int(t.size()), std::nullopt, t, 1, false,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// Chapter 3: "Hello world." at 100, a quote (not mapped), "Second paragraph here." at 112 (a page that
// continues a chunk starting mid-chapter), an image, "Hello again" at 134.
LayoutPage page() {
    // The double space makes the second text 23 characters long, so it covers 112 to 135 and the
    // last text runs from 135 to 146. The quote and the image have no text length in the chapter.
    LayoutPage p;
    p.chapterIndex = 3;
    p.items = {
        text(QStringLiteral("Hello world."), 100),
        std::make_shared<LayoutQuoteItem>(30, 112, 112, std::nullopt, QStringLiteral("Quoted words")),
        text(QStringLiteral("Second  paragraph here."), 112),
        std::make_shared<LayoutImageItem>(100, 135, std::nullopt, QStringLiteral("a.png"), QString(), false),
        text(QStringLiteral("Hello again"), 135)};
    return p;
}

TEST(LayoutRangeMap, SlicesLineUpTextItemsOnly) {
    const LayoutRangeMap map = LayoutRangeMap::fromPage(page());
    EXPECT_EQ(map.chapterIndex(), 3);
    EXPECT_EQ(map.pageText(), QStringLiteral("Hello world.Second  paragraph here.Hello again"));
    ASSERT_EQ(map.slices().size(), 3u);
    EXPECT_EQ(map.slices()[1].chapterStart, 112);
    // 12 characters come before this slice and it is 23 long, so it ends at 35. A page offset p
    // inside it lies at chapter offset 112 + (p - 12).
    EXPECT_EQ(map.slices()[1].pageTextStart, 12);
    EXPECT_EQ(map.slices()[1].pageTextEnd, 35);
}

TEST(LayoutRangeMap, FindsSelectionsExactlyThenWithWhitespaceNormalised) {
    const LayoutRangeMap map = LayoutRangeMap::fromPage(page());
    struct Case {
        const char *name;
        QString selection;
        std::optional<SelectionRange> range;
    };
    // Ends are exclusive. "paragraph" is at 20 to 29 in the page text, hence 120 to 129. "Hello"
    // also occurs at 35, but the match at 0 is taken. Across paragraphs, the selection's line
    // break matches nothing and its single space matches two: page offsets 6 to 29.
    const std::vector<Case> cases = {
        {"inside one paragraph", QStringLiteral("world"), SelectionRange{3, 106, 111}},
        {"trimmed first", QStringLiteral("  paragraph\n"), SelectionRange{3, 120, 129}},
        {"first occurrence wins", QStringLiteral("Hello"), SelectionRange{3, 100, 105}},
        // The toolkit joins paragraphs with a line break; the page text has none between them.
        {"across paragraphs", QStringLiteral("world.\nSecond paragraph"), SelectionRange{3, 106, 129}},
        {"across an image", QStringLiteral("here.\n\nHello again"), SelectionRange{3, 130, 146}},
        {"whitespace only", QStringLiteral(" \n\t "), std::nullopt},
        {"only in a quote", QStringLiteral("Quoted"), std::nullopt},
        {"not on the page", QStringLiteral("missing"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SelectionRange> found = map.findSelection(c.selection);
        // Also protects the reads of c.range below, which would be invalid if just one side had a
        // value.
        ASSERT_EQ(found.has_value(), c.range.has_value());
        if (found) {
            EXPECT_EQ(found->chapterIndex, c.range->chapterIndex);
            EXPECT_EQ(found->start, c.range->start);
            EXPECT_EQ(found->end, c.range->end);
        }
    }
    EXPECT_FALSE(LayoutRangeMap::fromPage(LayoutPage{}).findSelection(QStringLiteral("x")).has_value());
}

} // namespace
} // namespace pagora::epub
