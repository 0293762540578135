/*
 * These tests check the reader's label texts first on hand-made pages and books, then the jumps of
 * a controller on a saved book, and last the scrubber of a whole reader screen under mouse events.
 * Progress is a share of the book's characters, so the fixture waits until all chapter texts are
 * read before it gives a page size and lets pages be laid out. Jumps run as coroutines and are
 * waited for, while a drag on the scrubber must leave the page alone until the button is released.
 */
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/controller/reader_chrome_labels.h"
#include "screens/readers/v3/reader_chrome.h"
#include "widgets/icon_button.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

const AppLocalizationsZh zh;
const AppLocalizationsEn en;

// Sets only the two fields given for each page, both counted from 0. The order of the list is the
// page order of the book, so a position in it serves as the current page index.
std::vector<epub::LayoutPage> pagesOf(std::initializer_list<std::pair<int, int>> chapterAndPage) {
    std::vector<epub::LayoutPage> pages;
    for (const auto &[chapter, page] : chapterAndPage) {
        epub::LayoutPage p;
        p.chapterIndex = chapter;
        p.pageIndexInChapter = page;
        pages.push_back(p);
    }
    return pages;
}

TEST(ReaderChromeLabelsTest, PageLabelsCountWithinTheChapterAndJoinASpreadsPages) {
    // Chapter 0 pages 1–4, then chapter 1's first page.
    const auto pages = pagesOf({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}});
    // `current` is a position in `pages`, while the label counts from 1 within the chapter:
    // position 2 holds page index 2 and its neighbour index 3, hence "3–4". A position of -1 falls
    // back to page 1.
    struct Case {
        int current;
        bool spread;
        const char *zh;
        const char *en;
    } cases[] = {
        {2, true, "第 3-4 页", "Pages 3–4"},
        {3, true, "第 4 页", "Page 4"}, // the right page belongs to the next chapter
        {2, false, "第 3 页", "Page 3"},
        {4, true, "第 1 页", "Page 1"}, // the last page: nothing to its right
        {-1, true, "第 1 页", "Page 1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pageStatusLabel(pages, c.current, c.spread, zh), QString::fromUtf8(c.zh)) << c.current;
        EXPECT_EQ(pageStatusLabel(pages, c.current, c.spread, en), QString::fromUtf8(c.en)) << c.current;
    }
    // With no pages even index 0 is out of range, and the label falls back to page 1.
    EXPECT_EQ(pageStatusLabel({}, 0, true, en), QStringLiteral("Page 1"));
}

TEST(ReaderChromeLabelsTest, ChaptersWithoutATitleAreNamedByTheirNumber) {
    epub::ParsedEpub book;
    for (int i = 0; i < 6; ++i) {
        epub::SpineChapter item;
        item.index = i;
        // Chapter 4 alone stays untitled; its label counts from 1 and so says 5.
        if (i != 4) {
            item.title = QStringLiteral("Title %1").arg(i);
        }
        book.spine.push_back(item);
    }
    const auto pages = pagesOf({{4, 0}, {4, 1}});
    // Page 1 in the list belongs to chapter 4, and it wins over the current chapter 0 passed after
    // it.
    EXPECT_EQ(currentChapterLabel(&book, pages, 1, 0, zh), QStringLiteral("第 5 章"));
    EXPECT_EQ(currentChapterLabel(&book, pages, 1, 0, en), QStringLiteral("Chapter 5"));
    // Without pages the current chapter is named; before the book is parsed the reader is "reading".
    EXPECT_EQ(currentChapterLabel(&book, {}, 0, 2, en), QStringLiteral("Title 2"));
    EXPECT_EQ(currentChapterLabel(nullptr, {}, 0, 2, zh), QStringLiteral("阅读中"));
    // Lengths 100, 0, 300 …: the scrubber's tooltip names the chapter the fraction lands in.
    const std::vector<int> lengths{100, 0, 300, 0, 100, 0};
    // The lengths add up to 500, so 0.2 is character 100, the very end of chapter 0. A position on
    // the border stays with the chapter that ends there and does not slip into the empty chapter
    // 1.
    EXPECT_EQ(scrubberTooltipForProgress(0.2, lengths, &book, QStringLiteral("now"), en),
              QStringLiteral("Title 0"));
    // 0.9 is character 450, beyond the 400 of the first four chapters, so it falls in the untitled
    // chapter 4.
    EXPECT_EQ(scrubberTooltipForProgress(0.9, lengths, &book, QStringLiteral("now"), en),
              QStringLiteral("Chapter 5"));
    // A total length of 0 leaves no chapter to choose, and the label passed in comes back.
    EXPECT_EQ(scrubberTooltipForProgress(0.9, {0, 0}, &book, QStringLiteral("now"), en),
              QStringLiteral("now"));

    EXPECT_EQ(progressPercentText(0.4251), QStringLiteral("42.5%"));
    EXPECT_EQ(progressPercentText(1), QStringLiteral("100.0%"));
    // NaN can come from dividing zero by zero; it has to read as zero progress.
    EXPECT_EQ(progressPercentText(std::nan("")), QStringLiteral("0.0%"));
}

class ReaderChromeTest : public ReaderTestBase {
protected:
    // Pass `hasPages` as false for a book without text, whose finished layout has no pages;
    // waiting for some would run into the timeout. The waits use EXPECT because gtest's ASSERT
    // macros can't be used in a function that returns a value.
    std::unique_ptr<EpubV3ReaderController> open(const Book &book, bool hasPages = true) {
        auto controller = std::make_unique<EpubV3ReaderController>(
            EpubV3ReaderController::Params{book, std::nullopt, std::nullopt, std::nullopt}, *store,
            preferences, ReaderIntervals{400, 3600 * 1000});
        controller->start();
        // The whole book is read: its chapter lengths are all known.
        EXPECT_TRUE(waitUntil([&] { return !controller->isLoading() && controller->bookTextsComplete(); }));
        controller->handleBodySize(QSizeF(600, 800));
        EXPECT_TRUE(waitUntil([&] {
            // The last condition holds when the page list is filled and pages are expected, or
            // empty and none are.
            return !controller->isRebuildingPages() && controller->layoutSignature() &&
                   controller->pages().empty() != hasPages;
        }));
        return controller;
    }
    // Starts the jump and runs it to its end. `done` is set only after the awaited call has
    // finished, so false means that the jump did not end within the wait.
    static bool jump(EpubV3ReaderController &controller, double fraction) {
        bool done = false;
        auto run = [](EpubV3ReaderController *c, double f, bool *done) -> QCoro::Task<> {
            co_await c->jumpToProgress(f);
            *done = true;
        };
        run(&controller, fraction, &done);
        return waitUntil([&] { return done; });
    }
    // Needs a current index inside `pages()`, so it does not suit a book without text.
    static const epub::LayoutPage &currentPage(const EpubV3ReaderController &controller) {
        return controller.pages()[size_t(controller.currentPageIndex())];
    }
};

TEST_F(ReaderChromeTest, AJumpLandsOnThePageHoldingItsShareOfTheText) {
    // Lengths 100, 0 and 300.
    auto controller =
        open(saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(100)), QStringLiteral("<p></p>"),
                       QStringLiteral("<p>%1</p>").arg(paragraphOfLength(300))}));
    ASSERT_EQ(controller->chapterLengths(), (std::vector<int>{100, 0, 300}));
    // Of 400 characters, 0.5 is number 200, which is offset 100 in chapter 2 after the 100 of
    // chapter 0. 0.25 is number 100 and stays at the end of chapter 0.
    struct Case {
        double fraction;
        int chapter;
        int offset;
    } cases[] = {{0.5, 2, 100}, {0.25, 0, 100}, {0, 0, 0}, {1, 2, 300}};
    for (const Case &c : cases) {
        ASSERT_TRUE(jump(*controller, c.fraction));
        EXPECT_EQ(controller->currentChapterIndex(), c.chapter) << c.fraction;
        const epub::LayoutPage &page = currentPage(*controller);
        EXPECT_EQ(page.chapterIndex, c.chapter) << c.fraction;
        // Both bounds include the offset, since a jump to the end of a chapter lands on its last
        // page's `endOffset`.
        EXPECT_LE(page.startOffset, c.offset) << c.fraction;
        EXPECT_GE(page.endOffset, c.offset) << c.fraction;
    }
    // Two jumps asked for back to back: the one asked for last decides.
    bool firstDone = false;
    auto run = [](EpubV3ReaderController *c, bool *done) -> QCoro::Task<> {
        co_await c->jumpToProgress(0.9);
        *done = true;
    };
    // This jump aims at character 360, in chapter 2, and is not awaited before the next one
    // starts. The next aims at 40, in chapter 0. Both must have ended before the check, or a late
    // first jump could still move the page unseen.
    run(controller.get(), &firstDone);
    ASSERT_TRUE(jump(*controller, 0.1));
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    EXPECT_EQ(controller->currentChapterIndex(), 0);
}

TEST_F(ReaderChromeTest, ABookWithoutTextDoesNotMove) {
    auto controller = open(saveBook({QStringLiteral("<p></p>"), QStringLiteral("<p></p>")}), false);
    ASSERT_EQ(controller->totalChars(), 0);
    const int page = controller->currentPageIndex();
    ASSERT_TRUE(jump(*controller, 0.8));
    EXPECT_EQ(controller->currentChapterIndex(), 0);
    EXPECT_EQ(controller->currentPageIndex(), page);
    EXPECT_EQ(controller->scrubberTooltipForProgress(0.8, en), controller->currentChapterLabel(en));
}

using ReaderChromeScreenTest = ReaderScreenTestBase;

TEST_F(ReaderChromeScreenTest, TheScrubberMovesOnlyItsThumbAndTooltipUntilReleased) {
    QStringList bodies;
    // Four equal chapters make 12000 characters. 0.3, 0.6 and 0.8 fall in chapters 1, 2 and 3, so
    // a seek made during the drag would leave chapter 0 and be noticed.
    for (int i = 0; i < 4; ++i) {
        bodies << QStringLiteral("<p>%1</p>").arg(paragraphOfLength(3000));
    }
    EpubV3ReaderScreen *screen = openReader(saveBook(bodies));
    ASSERT_TRUE(screen);
    EpubV3ReaderController *controller = screen->controller();
    // The percentage below is the whole book's, once all its chapters are read.
    ASSERT_TRUE(waitUntil([&] { return controller->bookTextsComplete(); }));
    // Hidden at first; the hairline is always there.
    EXPECT_FALSE(screen->bottomCapsule()->isVisible());
    EXPECT_TRUE(screen->hairline()->isVisible());
    EXPECT_TRUE(screen->hairline()->testAttribute(Qt::WA_TransparentForMouseEvents));
    controller->toggleChrome();
    ASSERT_TRUE(screen->bottomCapsule()->isVisible());
    ASSERT_TRUE(screen->topCapsule()->isVisible());
    EXPECT_EQ(screen->topCapsule()->chapterLabel(), QStringLiteral("Chapter 1"));
    EXPECT_EQ(screen->bottomCapsule()->label(), QStringLiteral("Chapter 1 · 第 1 页"));
    const QString percent = progressPercentText(controller->currentProgress());
    EXPECT_EQ(screen->bottomCapsule()->percentText(), percent);
    // The back button is a labelled, focusable control.
    IconButton *back = screen->topCapsule()->backButton();
    EXPECT_FALSE(back->toolTip().isEmpty());
    EXPECT_EQ(back->accessibleName(), back->toolTip());
    EXPECT_NE(back->focusPolicy() & Qt::TabFocus, 0);

    ReaderScrubber *scrubber = screen->bottomCapsule()->scrubber();
    const QRectF track = scrubber->trackRect();
    // Gives a point in the scrubber's own coordinates. Cutting to whole pixels shifts the fraction
    // a little, so the drag values are compared with a tolerance.
    const auto at = [&](double fraction) {
        return QPoint(int(track.left() + fraction * track.width()), scrubber->height() / 2);
    };
    const int page = controller->currentPageIndex();
    QSignalSpy seeks(screen->bottomCapsule(), &ReaderBottomCapsule::seekRequested);
    QTest::mousePress(scrubber, Qt::LeftButton, Qt::NoModifier, at(0.3));
    QTest::mouseMove(scrubber, at(0.6));
    QTest::mouseMove(scrubber, at(0.8));
    QWidget *tooltip = screen->bottomCapsule()->tooltip();
    ASSERT_TRUE(tooltip);
    EXPECT_TRUE(tooltip->isVisible());
    EXPECT_EQ(tooltip->parentWidget(), screen->window());
    // A widget's geometry is in its parent's coordinates, so this comparison relies on the window
    // being the tooltip's parent.
    EXPECT_TRUE(screen->window()->rect().contains(tooltip->geometry()));
    ASSERT_TRUE(screen->bottomCapsule()->dragValue());
    EXPECT_NEAR(*screen->bottomCapsule()->dragValue(), 0.8, 0.01);
    EXPECT_NEAR(scrubber->fraction(), 0.8, 0.01);
    // Only the thumb and the tooltip moved.
    QCoreApplication::processEvents();
    // Pending events have been processed by now, so a seek queued by the moves would be counted
    // too.
    EXPECT_EQ(seeks.count(), 0);
    EXPECT_EQ(controller->currentPageIndex(), page);
    EXPECT_EQ(controller->currentChapterIndex(), 0);
    EXPECT_EQ(screen->bottomCapsule()->percentText(), percent);

    QTest::mouseRelease(scrubber, Qt::LeftButton, Qt::NoModifier, at(0.8));
    // The release sends the one seek and clears the drag state at once; only the page change that
    // follows has to be waited for.
    EXPECT_EQ(seeks.count(), 1);
    EXPECT_FALSE(screen->bottomCapsule()->tooltip());
    EXPECT_FALSE(screen->bottomCapsule()->dragValue());
    ASSERT_TRUE(waitUntil([&] { return controller->currentChapterIndex() == 3; }));
    EXPECT_EQ(screen->topCapsule()->chapterLabel(), QStringLiteral("Chapter 4"));

    // The back button leaves the reader.
    QSignalSpy closed(screen, &EpubV3ReaderScreen::closed);
    back->click();
    EXPECT_EQ(closed.count(), 1);
}

} // namespace
} // namespace pagora::test
