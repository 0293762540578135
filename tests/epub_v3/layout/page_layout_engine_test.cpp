// The page-filling loop with the fake measurer: page geometry, ties, look-ahead before images,
// compaction of sparse pages and the chapter flags.
#include "epub_v3/cfi/cfi_errors.h"
#include "layout_test_util.h"

#include <gtest/gtest.h>

namespace pagora::epub::test {
namespace {

// 100 one-character lines of 12 at font size 12 and line height 1 on a page 10 wide.
TEST(PageLayoutEngine, FirstPageKeepsItsOpeningRoomFree) {
    QStringList letters;
    for (int i = 0; i < 100; ++i) {
        letters << QStringLiteral("a");
    }
    const BlockList blocks{para(letters.join(u' '))};
    struct Case {
        double pageHeight;
        double firstRoom;
        int firstLines;
        int secondLines;
    };
    for (const Case &c : {Case{700, 564, 47, 53}, Case{220, 84, 7, 15}, Case{160, 48, 4, 10}}) {
        SCOPED_TRACE(c.pageHeight);
        const auto pages = paginate(blocks, c.pageHeight, 10, 12, 1);
        ASSERT_GE(pages.size(), 2u);
        EXPECT_EQ(textItems(pages[0]).at(0)->height, c.firstRoom);
        EXPECT_EQ(textItems(pages[0]).at(0)->lineCount, c.firstLines);
        EXPECT_EQ(textItems(pages[1]).at(0)->lineCount, c.secondLines);
    }
    EXPECT_THROW(paginate(blocks, 119, 10, 12, 1), InvalidArgumentError);
}

TEST(PageLayoutEngine, EmptyChapterAndLoneImage) {
    EXPECT_TRUE(paginate({}, 700).empty());

    const auto pages = paginate({image(QStringLiteral("cover.jpg"))}, 700);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].items.size(), 1u);
    const auto *cover = itemAs<LayoutImageItem>(*pages[0].items[0]);
    ASSERT_NE(cover, nullptr);
    EXPECT_TRUE(cover->isOnlyBlock);
    EXPECT_EQ(cover->height, 660);
    EXPECT_EQ(cover->src, QStringLiteral("cover.jpg"));
    EXPECT_EQ(cover->startOffset, 0);
    EXPECT_EQ(cover->endOffset, 0);
    EXPECT_TRUE(pages[0].isChapterStart);
    EXPECT_TRUE(pages[0].isChapterEnd);

    // An image opening the smallest page (84 of room below the space kept free) shrinks to that room.
    const auto small = paginate({image(), para(QStringLiteral("after"))}, 220);
    ASSERT_EQ(small.size(), 2u);
    EXPECT_EQ(small[0].items.at(0)->height, 84 - 16);
}

// After a one-line paragraph the first page has pageHeight − 180 left. A divider needs 44, an image
// on a page 150 wide 166, a one-line short paragraph 44: exactly that much still fits.
TEST(PageLayoutEngine, TiesFitAndOnlyOverflowMovesToANewPage) {
    struct Case {
        const char *name;
        ContentBlockPtr second;
        double width;
        double need;
    };
    const std::vector<Case> cases = {
        {"divider", divider(), kWidth, 44},
        {"image", image(), 150, 166},
        {"short paragraph", para(QStringLiteral("x y")), kWidth, 44},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BlockList blocks{para(QStringLiteral("w")), c.second};
        EXPECT_EQ(paginate(blocks, 180 + c.need, c.width).size(), 1u);
        EXPECT_EQ(paginate(blocks, 180 + c.need - 1, c.width).size(), 2u);
    }
    // On a page without items nothing moves, however little room is left.
    const auto crowded = paginate({image(), para(QStringLiteral("x"))}, 160);
    ASSERT_EQ(crowded.size(), 2u);
    EXPECT_NE(itemAs<LayoutImageItem>(*crowded[0].items.at(0)), nullptr);
}

// Page 0 holds 240. The paragraph before an image moves on only when less than half the usable
// height (168) is left.
TEST(PageLayoutEngine, ParagraphBeforeAnImageMovesOnlyWhenLessThanHalfIsLeft) {
    const double height = pageHeightForFirstPageRoom(240);
    const auto pageOfSecondParagraph = [&](const QString &first, const QString &second) {
        const auto pages = paginate({para(first), para(second), image()}, height);
        for (size_t i = 0; i < pages.size(); ++i) {
            for (const LayoutTextItem *item : textItems(pages[i])) {
                if (item->startOffset == int(first.size())) {
                    return int(i);
                }
            }
        }
        return -1;
    };
    // 196 left (one line placed): the paragraph starts here and is split.
    EXPECT_EQ(pageOfSecondParagraph(words(6), words(48)), 0);
    // 106 left (four lines placed): it starts on the next page, whole.
    EXPECT_EQ(pageOfSecondParagraph(words(24), words(24)), 1);
}

TEST(PageLayoutEngine, HeadingWithShortParagraphAndImageStaysTogether) {
    const double height = pageHeightForFirstPageRoom(240);
    const BlockList withImage{para(words(24)), heading(QStringLiteral("Head")),
                              para(QStringLiteral("w001 w002")), image()};
    const BlockList withoutImage{para(words(24)), heading(QStringLiteral("Head")),
                                 para(QStringLiteral("w001 w002"))};
    // The heading is never pulled back by the compaction either.
    EXPECT_EQ(describe(paginate(withImage, height)).toStdString(),
              "0-119:T0-119x4 | 119-132:H119-123x1 T123-132x1 I132-132");
    EXPECT_EQ(describe(paginate(withoutImage, height)).toStdString(), "0-132:T0-119x4 H119-123x1 T123-132x1");
}

// Page 0 is filled by 8 lines. On page 1 a paragraph of 6 lines leaves 142 (less than half), so the
// 3-line paragraph before an image starts page 2; the image does not fit after it and goes to page 3.
// Compaction pulls the paragraph back onto page 1, page 2 disappears and the image page becomes page 2.
TEST(PageLayoutEngine, CompactionPullsTextBackAndRenumbersPages) {
    const auto pages = paginate({para(words(48)), para(words(36)), para(words(18)), image()},
                                pageHeightForFirstPageRoom(240));
    EXPECT_EQ(describe(pages).toStdString(),
              "0-239:T0-239x8 | 239-507:T239-418x6 T418-507x3 | 507-507:I507-507");
    ASSERT_EQ(pages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[size_t(i)].pageIndexInChapter, i);
        EXPECT_EQ(pages[size_t(i)].isChapterStart, i == 0);
        EXPECT_EQ(pages[size_t(i)].isChapterEnd, i == 2);
    }
}

// The first page holds 240 of its 336: after 7 lines (224 with the gap) a short paragraph moves on to
// keep whole, and the compaction must not pull it back into the opening room.
TEST(PageLayoutEngine, CompactionKeepsTheFirstPagesOpeningRoom) {
    const auto pages =
        paginate({para(words(42)), para(QStringLiteral("w001 w002"))}, pageHeightForFirstPageRoom(240));
    EXPECT_EQ(describe(pages).toStdString(), "0-209:T0-209x7 | 209-218:T209-218x1");
}

// Whether a chapter takes more than one page is answered as its pagination would answer it, also where
// a short paragraph moved on to a second page overshoots the first by less than the compaction's
// tolerance and is pulled back onto it, an empty paragraph after it (first-page rooms are tried in
// quarter pixels: 267.5 and 267.75 make one page of the first chapter).
TEST(PageLayoutEngine, SeveralPagesAsThePaginationHasThem) {
    QStringList letters;
    for (int i = 0; i < 400; ++i) {
        letters << QStringLiteral("a");
    }
    const BlockList chapters[] = {
        {para(words(42)), para(QStringLiteral("w001 w002")), para(QString())},
        {para(words(30)), para(words(18)), para(words(18)), para(words(2)), image()},
        {heading(QStringLiteral("Title"))},
        {para(letters.join(u' '))},
    };
    for (size_t c = 0; c < std::size(chapters); ++c) {
        for (double room = 150; room <= 330; room += 0.25) {
            SCOPED_TRACE(testing::Message() << "chapter " << c << ", room " << room);
            const double height = pageHeightForFirstPageRoom(room);
            EXPECT_EQ(fakeEngine()->spansSeveralPages(chapters[c], kFont, kLine, height, kWidth),
                      paginate(chapters[c], height).size() > 1);
        }
    }
}

} // namespace
} // namespace pagora::epub::test
