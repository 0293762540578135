#include "epub_v3/cfi/epub_cfi_codec.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "large_book.h"
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/controller/reader_window_math.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <numeric>

namespace pagora::test {
namespace {

using epub::LayoutPage;

LayoutPage page(int chapter, int indexInChapter, int start, int end) {
    LayoutPage p;
    p.chapterIndex = chapter;
    p.pageIndexInChapter = indexInChapter;
    p.startOffset = start;
    p.endOffset = end;
    return p;
}

TEST(ReaderWindowMathTest, ProgressFractionsLandInTheRightChapter) {
    // Chapters of 100 and 300 characters: 400 in all.
    const std::vector<int> lengths{100, 300};
    struct Case {
        double fraction;
        int chapter;
        int offset;
    };
    const Case cases[] = {
        {0.5, 1, 100},  // 200 → past chapter 0's 100, 100 into chapter 1
        {0.25, 0, 100}, // 100 → reaches chapter 0's end exactly
        {1.0, 1, 300},  // 400 → the end of chapter 1
        {0.0, 0, 0},
        {7.0, 1, 300}, // clamped to 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fraction);
        const epub::ReadingPosition p = positionForProgress(c.fraction, lengths);
        EXPECT_EQ(p.chapterIndex, c.chapter);
        EXPECT_EQ(p.charOffset, c.offset);
    }
    // An empty book opens at its start.
    EXPECT_EQ(positionForProgress(0.7, {0, 0}), (epub::ReadingPosition{0, 0}));
}

TEST(ReaderWindowMathTest, PageSizeChangesOfAtMostOnePixelKeepTheLayout) {
    const std::optional<QSizeF> accepted = QSizeF(916, 716);
    EXPECT_FALSE(pageSizeChangeMatters(accepted, QSizeF(916.6, 716.9)));
    EXPECT_TRUE(pageSizeChangeMatters(accepted, QSizeF(918, 716)));
    EXPECT_TRUE(pageSizeChangeMatters(std::nullopt, QSizeF(916, 716)));
    EXPECT_EQ(layoutSignature(QSizeF(700, 916), 17, 1.75), QStringLiteral("700.0|916.0|17.0|1.75"));
}

TEST(ReaderWindowMathTest, NeighboursAreAskedForNearTheChapterEnds) {
    // Chapter 4 of a spine of 9 has ten pages; pages are numbered from 1 here.
    struct Case {
        int pageNumber;
        AdjacentChapters expected;
    };
    const Case cases[] = {
        {2, {std::nullopt, 3}},
        {3, {std::nullopt, std::nullopt}},
        {9, {5, std::nullopt}},
        {10, {5, std::nullopt}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pageNumber);
        EXPECT_EQ(adjacentChaptersToLoad(page(4, c.pageNumber - 1, 0, 0), 10, 9), c.expected);
    }
}

// Spreads pair the pages of one chapter from its first: a chapter of one page, and the last page of an
// odd count, stand alone, so each page is shown in the same item from either side.
TEST(ReaderWindowMathTest, SpreadsPairPagesOfOneChapterIntoDisplayItems) {
    const std::vector<LayoutPage> fivePages{page(0, 0, 0, 1), page(0, 1, 1, 2), page(0, 2, 2, 3), page(0, 3, 3, 4),
                                            page(0, 4, 4, 5)};
    EXPECT_EQ(displayItemStarts(fivePages, true), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(displayItemStarts(fivePages, false), (std::vector<int>{0, 1, 2, 3, 4}));
    // A title page of one page, chapters of three and two pages, another of one page.
    const std::vector<LayoutPage> book{page(0, 0, 0, 9), page(1, 0, 0, 1), page(1, 1, 1, 2), page(1, 2, 2, 3),
                                       page(2, 0, 0, 1), page(2, 1, 1, 2), page(3, 0, 0, 1)};
    EXPECT_EQ(displayItemStarts(book, true), (std::vector<int>{0, 1, 3, 4, 6}));
}

TEST(ReaderWindowMathTest, ProgressAtTheWindowsEnd) {
    // Chapters 0 and 1 of a three-chapter book are loaded; chapter lengths 100, 100, 100.
    const std::vector<int> lengths{100, 100, 100};
    const std::vector<LayoutPage> pages{page(0, 0, 0, 100), page(1, 0, 0, 60), page(1, 1, 60, 100)};
    ProgressInput in;
    in.pages = &pages;
    in.chapterLengths = &lengths;
    in.totalChars = 300;
    in.spineLength = 3;
    in.currentPageIndex = 2;
    in.currentChapterIndex = 1;
    // The window's last page, but later chapters exist: measured from its end offset, (100 + 100) / 300.
    EXPECT_DOUBLE_EQ(computeProgress(in), 200.0 / 300.0);
    // The same page as the last of the book is exactly 1.
    in.spineLength = 2;
    EXPECT_DOUBLE_EQ(computeProgress(in), 1.0);
    // A spread of chapter 0's last page and chapter 1's first is measured at the right page's end, in
    // chapter 1: (100 + 60) / 300.
    in.spineLength = 3;
    in.spread = true;
    in.currentPageIndex = 0;
    in.currentChapterIndex = 0;
    EXPECT_DOUBLE_EQ(computeProgress(in), 160.0 / 300.0);
}

TEST(ReaderWindowMathTest, ProgressWhileTheBookIsStillBeingRead) {
    // A ten-chapter book whose first two chapters (100 and 300 characters) are read: every later chapter
    // counts as their mean, 200, so the book counts as 2,000.
    const std::vector<int> lengths{100, 300, 0, 0, 0, 0, 0, 0, 0, 0};
    ProgressInput in;
    in.chapterLengths = &lengths;
    in.totalChars = 400;
    in.spineLength = 10;
    in.knownChapters = 2;
    in.scrolled = true;
    in.currentChapterIndex = 1;
    in.currentCharOffset = 100;
    EXPECT_DOUBLE_EQ(computeProgress(in), 200.0 / 2000.0);
    // Opened deep in the book, at chapter 7 offset 50: 400 + 5 × 200 before it.
    in.currentChapterIndex = 7;
    in.currentCharOffset = 50;
    EXPECT_DOUBLE_EQ(computeProgress(in), 1450.0 / 2000.0);
    const std::vector<LayoutPage> pages{page(7, 0, 0, 50), page(7, 1, 50, 120)};
    in.scrolled = false;
    in.pages = &pages;
    in.currentPageIndex = 1;
    EXPECT_DOUBLE_EQ(computeProgress(in), 1520.0 / 2000.0);
}

class ReaderControllerTest : public ReaderTestBase {
protected:
    std::unique_ptr<EpubV3ReaderController> open(const Book &book, std::optional<double> progress = std::nullopt,
                                                 std::optional<QString> cfi = std::nullopt,
                                                 ReaderIntervals intervals = {}) {
        auto controller = std::make_unique<EpubV3ReaderController>(
            EpubV3ReaderController::Params{book, progress, cfi, std::nullopt}, *store, preferences, intervals);
        controller->start();
        // The whole book is read: its chapter lengths are all known.
        EXPECT_TRUE(waitUntil([&] {
            return !controller->isLoading() && (controller->loadError() || controller->bookTextsComplete());
        }));
        return controller;
    }
    static void layOut(EpubV3ReaderController &controller, QSizeF body = QSizeF(600, 800)) {
        controller.handleBodySize(body);
        EXPECT_TRUE(waitUntil([&] { return !controller.pages().empty() && !controller.isRebuildingPages(); }));
    }
    QString cfiOf(const Book &book, int chapter, int offset) {
        const epub::ParsedEpub parsed = epub::EpubParser().parse(QStringLiteral("1"), book.filePath, book.title);
        const QByteArray bytes = *epub::EpubAssetResolver().loadBytes(parsed, parsed.spine[size_t(chapter)].href);
        return epub::EpubCfiCodec().generate(parsed, epub::ChapterTextIndexer().build(bytes), {chapter, offset});
    }
    QStringList threeChapters() {
        return {QStringLiteral("<p>%1</p>").arg(paragraphOfLength(100)),
                QStringLiteral("<p>%1</p>").arg(paragraphOfLength(300)),
                QStringLiteral("<p>%1</p>").arg(paragraphOfLength(200))};
    }
};

TEST_F(ReaderControllerTest, OpensAtTheGivenCfiThenTheStoredCfiThenTheProgress) {
    Book book = saveBook(threeChapters());
    const QString chapter1 = cfiOf(book, 1, 10);
    const QString chapter2 = cfiOf(book, 2, 20);
    // A CFI whose node path no longer exists in chapter 2 (text changed since it was stored).
    const QString stale = QStringLiteral("epubcfi(/6/6[c2]!/4/40/2:5)");
    struct Case {
        const char *name;
        std::optional<QString> jumpCfi;
        std::optional<QString> storedCfi;
        std::optional<double> jumpProgress;
        double storedProgress;
        int chapter;
        int offset;
    };
    const Case cases[] = {
        {"jump CFI wins", chapter1, chapter2, 0.9, 0, 1, 10},
        {"stored CFI before a jump progress", std::nullopt, chapter2, 0.0, 0, 2, 20},
        {"jump progress without CFIs", std::nullopt, std::nullopt, 0.5, 0.9, 1, 200},
        {"stored progress", std::nullopt, std::nullopt, std::nullopt, 0.1, 0, 60},
        {"empty jump CFI is not replaced", QString(), chapter2, 0.5, 0, 1, 200},
        {"stale CFI opens its own chapter", std::nullopt, stale, std::nullopt, 0, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        book.epubCfi = c.storedCfi;
        book.progress = c.storedProgress;
        auto controller = open(book, c.jumpProgress, c.jumpCfi);
        const epub::ReadingPosition p = controller->resolveInitialReadingPosition();
        EXPECT_EQ(p.chapterIndex, c.chapter);
        EXPECT_EQ(p.charOffset, c.offset);
    }
}

TEST_F(ReaderControllerTest, AStoredCfiDeepInALargeBookOpensOnTheSameWords) {
    // The benchmarks' large book, smaller: 300 chapters of Devanagari, Chinese and Latin paragraphs,
    // lists and tables. The reader reads only the chapters it shows; the words each CFI names are read
    // here the way the whole book used to be read before its first page: the chapter parsed from its
    // document, its text index built from the same bytes.
    bench::LargeBookShape shape;
    shape.chapters = 300;
    shape.paragraphs = 2;
    Book book;
    book.title = QStringLiteral("Large");
    book.author = QStringLiteral("Generated");
    book.format = QStringLiteral("epub");
    book.filePath = root() + QStringLiteral("/large.epub");
    bench::writeLargeBook(book.filePath, shape);
    store->saveBook(book);
    const epub::ParsedEpub parsed = epub::EpubParser().parse(QStringLiteral("1"), book.filePath, book.title);
    struct Case {
        const char *name;
        int chapter;
        double share; // of the chapter's text, before the position
    } cases[] = {
        {"the first chapter's start", 0, 0},
        {"deep in the book", 271, 0.6},
        {"the last chapter's last word", 299, 0.999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString href = parsed.spine[size_t(c.chapter)].href;
        const QByteArray bytes = *epub::EpubAssetResolver().loadBytes(parsed, href);
        const QString text = epub::chapterLayoutText(epub::ChapterXhtmlParser().parse(href, bytes).blocks);
        const int offset = int(c.share * (text.size() - 1));
        const QString words = text.mid(offset, 16);
        book.epubCfi = epub::EpubCfiCodec().generate(parsed, epub::ChapterTextIndexer().build(bytes), {c.chapter, offset});

        // Opened as the shelf opens it: the first page is laid out whatever the rest of the book's state.
        EpubV3ReaderController controller({book, std::nullopt, std::nullopt, std::nullopt}, *store, preferences);
        controller.start();
        ASSERT_TRUE(waitUntil([&] { return !controller.isLoading(); }));
        EXPECT_EQ(controller.resolveInitialReadingPosition(), (epub::ReadingPosition{c.chapter, offset}));
        layOut(controller);
        ASSERT_EQ(controller.currentChapterIndex(), c.chapter);
        const LayoutPage &page = controller.pages()[size_t(controller.currentPageIndex())];
        EXPECT_LE(page.startOffset, offset);
        EXPECT_GE(page.endOffset, offset);
        EXPECT_EQ(epub::chapterLayoutText(controller.chapter(c.chapter)->blocks).mid(offset, 16), words);
        EXPECT_EQ(controller.spineLength(), 300);
    }
}

TEST_F(ReaderControllerTest, TheBooksLengthsGrowInSpineOrderAsItsChaptersAreRead) {
    bench::LargeBookShape shape;
    shape.chapters = 100;
    shape.paragraphs = 1;
    Book book;
    book.title = QStringLiteral("Large");
    book.format = QStringLiteral("epub");
    book.filePath = root() + QStringLiteral("/large.epub");
    bench::writeLargeBook(book.filePath, shape);
    // Each chapter's plain-text length, read the way the whole book used to be read before its first page.
    const epub::ParsedEpub parsed = epub::EpubParser().parse(QStringLiteral("1"), book.filePath, book.title);
    std::vector<int> lengths;
    for (const epub::SpineChapter &spine : parsed.spine) {
        const QByteArray bytes = *epub::EpubAssetResolver().loadBytes(parsed, spine.href);
        lengths.push_back(int(epub::ChapterXhtmlParser().parse(spine.href, bytes).plainText.size()));
    }
    EpubV3ReaderController controller({book, std::nullopt, std::nullopt, std::nullopt}, *store, preferences);
    std::vector<std::vector<int>> seen;
    QObject::connect(&controller, &EpubV3ReaderController::changed, [&](unsigned flags) {
        if (flags & readerBookTextsChanged) {
            seen.push_back(controller.chapterLengths());
        }
    });
    controller.start();
    ASSERT_TRUE(waitUntil([&] { return controller.bookTextsComplete(); }));
    EXPECT_EQ(controller.chapterLengths(), lengths);
    EXPECT_EQ(controller.totalChars(), std::accumulate(lengths.begin(), lengths.end(), 0));
    // Several steps, each knowing a longer run of chapters from the first: a total that fills in.
    ASSERT_GT(seen.size(), 2u);
    size_t known = 0;
    for (const std::vector<int> &step : seen) {
        const size_t run = size_t(std::find(step.begin(), step.end(), 0) - step.begin());
        EXPECT_GE(run, known);
        EXPECT_TRUE(std::equal(step.begin(), step.begin() + long(run), lengths.begin()));
        known = run;
    }
}

TEST_F(ReaderControllerTest, PagingThroughABookHoldsOneWindowOfPagesAndMissesNone) {
    // Twelve chapters of one long paragraph: over a dozen pages each at 600 × 800, far more than the
    // window's budget of 100 pages in all.
    QStringList bodies;
    for (int i = 0; i < 12; ++i) {
        bodies << QStringLiteral("<p>%1</p>").arg(paragraphOfLength(20000));
    }
    auto controller = open(saveBook(bodies));
    layOut(*controller);
    EpubV3ReaderController &c = *controller;
    std::pair<int, int> last{0, 0}; // chapter, page in chapter
    int mostPagesOfAChapter = 0;
    int turns = 0;
    while (true) {
        const int next = c.currentPageIndex() + 1;
        if (next >= int(c.pages().size())) {
            if (c.pages().back().chapterIndex == 11) {
                break;
            }
            // The next chapter arrives with the neighbour loading.
            ASSERT_TRUE(waitUntil([&] { return next < int(c.pages().size()); }));
            continue;
        }
        const LayoutPage page = c.pages()[size_t(next)];
        c.handlePageChanged(next);
        ++turns;
        // Every page comes once, in order: the next page of the chapter or the first of the next one.
        const bool following = (page.chapterIndex == last.first && page.pageIndexInChapter == last.second + 1) ||
                               (page.chapterIndex == last.first + 1 && page.pageIndexInChapter == 0);
        ASSERT_TRUE(following) << page.chapterIndex << "/" << page.pageIndexInChapter;
        last = {page.chapterIndex, page.pageIndexInChapter};
        mostPagesOfAChapter =
            std::max(mostPagesOfAChapter, int(c.pageStore()->pagesForChapter(page.chapterIndex)->size()));
        // The pages held stay near the budget: the chapters nearest the reading position, of which the
        // last may pass it, and the one being added.
        EXPECT_LE(c.pageStore()->totalLoadedPageCount(),
                  EpubV3ReaderController::kPreloadPageBudget + 2 * mostPagesOfAChapter);
    }
    EXPECT_GT(turns, EpubV3ReaderController::kPreloadPageBudget);
    EXPECT_EQ(last.first, 11);
    EXPECT_EQ(size_t(last.second + 1), c.pageStore()->pagesForChapter(11)->size());
    // The first chapters were let go long ago.
    EXPECT_GT(c.loadedChapterIndexes().front(), 0);
}

TEST_F(ReaderControllerTest, AStoredOffsetTheTextNoLongerHasOpensAtTheNearestOne) {
    // Chapter 1 now holds "a😀b" (the emoji is two code units) and "xy".
    Book book = saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(100)),
                          QStringLiteral("<p>a\U0001F600b</p>"), QStringLiteral("<p>xy</p>")});
    struct Case {
        const char *name;
        int chapter;
        int storedOffset;
        int offset;
    };
    const Case cases[] = {
        {"inside a surrogate pair: the character's start", 1, 2, 1},
        {"a valid offset is kept", 1, 3, 3},
        {"past a shortened chapter: its end", 2, 40, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written against a longer text of the same node (its text has changed since).
        QString cfi = cfiOf(book, c.chapter, 0);
        cfi.replace(QRegularExpression(QStringLiteral(":0\\)$")), QStringLiteral(":%1)").arg(c.storedOffset));
        book.epubCfi = cfi;
        EXPECT_EQ(open(book)->resolveInitialReadingPosition(), (epub::ReadingPosition{c.chapter, c.offset}));
    }
}

TEST_F(ReaderControllerTest, ReadsItsPreferencesClamped) {
    preferences.setDouble(QStringLiteral("epub_v3_font_size"), 50);
    preferences.setDouble(QStringLiteral("epub_v3_line_height"), 3);
    preferences.setString(QStringLiteral("epub_v3_page_turn_animation"), QStringLiteral("curl"));
    preferences.setString(QStringLiteral("epub_v3_reader_mode"), QStringLiteral("sideways"));
    auto controller = open(saveBook(threeChapters()));
    EXPECT_EQ(controller->fontSize(), 40);
    EXPECT_EQ(controller->lineHeight(), 2.4);
    EXPECT_EQ(controller->pageTurnAnimation(), QStringLiteral("standard"));
    EXPECT_EQ(controller->readerMode(), QStringLiteral("paginated"));
    preferences.setDouble(QStringLiteral("epub_v3_font_size"), 10);
    EXPECT_EQ(open(saveBook(threeChapters()))->fontSize(), 12);
}

TEST_F(ReaderControllerTest, AnUnreadableChapterCountsAsEmpty) {
    // The third spine item names a file that is not in the archive.
    const QString path = root() + QStringLiteral("/gap.epub");
    writeZip(path, bookFiles(opfXml(QStringLiteral(
                                        "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                        "<item id=\"b\" href=\"b.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                        "<item id=\"c\" href=\"missing.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                        "<item id=\"d\" href=\"d.xhtml\" media-type=\"application/xhtml+xml\"/>"),
                                    QStringLiteral("<itemref idref=\"a\"/><itemref idref=\"b\"/>"
                                                   "<itemref idref=\"c\"/><itemref idref=\"d\"/>")),
                             {{QStringLiteral("OEBPS/a.xhtml"), xhtml(QStringLiteral("<p>aaaa</p>"))},
                              {QStringLiteral("OEBPS/b.xhtml"), xhtml(QStringLiteral("<p>bb</p>"))},
                              {QStringLiteral("OEBPS/d.xhtml"), xhtml(QStringLiteral("<p>dddddd</p>"))}}));
    Book book;
    book.id = 7;
    book.title = QStringLiteral("Gap");
    book.filePath = path;
    auto controller = open(book);
    EXPECT_FALSE(controller->loadError());
    EXPECT_EQ(controller->chapterLengths(), (std::vector<int>{4, 2, 0, 6}));
    EXPECT_EQ(controller->totalChars(), 12);
}

TEST_F(ReaderControllerTest, AChapterThatCannotBeParsedCostsOnlyItself) {
    // The second chapter is not well-formed XML.
    auto controller = open(saveBook({QStringLiteral("<p>aaaa</p>"), QStringLiteral("<p>unclosed"),
                                     QStringLiteral("<p>cc</p>")}));
    EXPECT_FALSE(controller->loadError());
    EXPECT_EQ(controller->chapterLengths(), (std::vector<int>{4, 0, 2}));
    EXPECT_FALSE(controller->chapter(1));
    layOut(*controller);
    EXPECT_EQ(controller->pages().front().chapterIndex, 0);
    EXPECT_EQ(controller->buildSearchChapterTexts(), (std::map<int, QString>{{0, "aaaa"}, {2, "cc"}}));
}

TEST_F(ReaderControllerTest, AFileThatIsNoBookShowsItsError) {
    Book book;
    book.title = QStringLiteral("Broken");
    book.filePath = writeFile(QStringLiteral("broken.epub"), QByteArray("not a zip"));
    auto controller = open(book);
    ASSERT_TRUE(controller->loadError());
    EXPECT_FALSE(controller->loadError()->isEmpty());
    EXPECT_TRUE(controller->pages().empty());
}

TEST(ReaderWindowMathTest, AnOffsetFindsThePageShowingIt) {
    // Pages [0,10) [10,20), an empty page (an image) at 20, [20,30).
    const std::vector<LayoutPage> pages{page(0, 0, 0, 10), page(0, 1, 10, 20), page(0, 2, 20, 20),
                                        page(0, 3, 20, 30)};
    struct Case {
        int offset;
        int page;
    } cases[] = {{0, 0}, {9, 0}, {10, 1}, {19, 1}, {20, 2}, {25, 3}, {30, 3}, {-5, 0}, {99, 3}};
    for (const Case &c : cases) {
        EXPECT_EQ(findBestPageIndexForPosition(pages, c.offset), c.page) << c.offset;
    }
    EXPECT_EQ(findBestPageIndexForPosition({}, 5), 0);
}

TEST_F(ReaderControllerTest, ThreeTurnsWithinTheDelaySaveOnceForTheLastPage) {
    // Five chapters of one long paragraph each: several pages per chapter at 600 × 800.
    QStringList bodies;
    for (int i = 0; i < 5; ++i) {
        bodies << QStringLiteral("<p>%1</p>").arg(paragraphOfLength(4000));
    }
    const Book book = saveBook(bodies);
    // A delay no test run reaches: the pending save is written by closing.
    auto controller = open(book, std::nullopt, std::nullopt, ReaderIntervals{3600 * 1000, 3600 * 1000});
    layOut(*controller);
    ASSERT_GE(controller->pages().size(), 4u);
    QSignalSpy saves(controller.get(), &EpubV3ReaderController::progressSaved);
    controller->handlePageChanged(1);
    controller->handlePageChanged(2);
    controller->handlePageChanged(3);
    EXPECT_EQ(saves.count(), 0);
    EXPECT_TRUE(controller->hasPendingSave());
    const int expectedOffset = controller->pages()[3].startOffset;
    // Closing the reader writes the pending save at once.
    controller.reset();
    const std::optional<Book> stored = store->getBookById(book.id);
    ASSERT_TRUE(stored && stored->epubCfi);
    auto reopened = open(*stored);
    EXPECT_EQ(reopened->resolveInitialReadingPosition(), (epub::ReadingPosition{0, expectedOffset}));
    // It opens on that page, not on the one before, which ends where it begins.
    layOut(*reopened);
    EXPECT_EQ(reopened->currentPageIndex(), 3);
    EXPECT_GT(stored->progress, 0);
}

// Neighbouring chapters are laid out in steps that let the screen run in between: a page turned (or
// followed by read-aloud) meanwhile stays on screen when they are added, not the page shown when they
// were started.
TEST_F(ReaderControllerTest, APageTurnedWhileTheNextChapterIsLaidOutStaysOnScreen) {
    const Book book = saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(4000)),
                                QStringLiteral("<p>%1</p>").arg(paragraphOfLength(4000)),
                                QStringLiteral("<p>%1</p>").arg(paragraphOfLength(4000))});
    auto controller = open(book, std::nullopt, std::nullopt, ReaderIntervals{3600 * 1000, 3600 * 1000});
    layOut(*controller);
    ASSERT_EQ(controller->loadedChapterIndexes(), std::vector<int>{0});
    ASSERT_GE(controller->pages().size(), 4u);
    ASSERT_EQ(controller->currentPageIndex(), 0);
    controller->firePendingPreload();
    ASSERT_LT(controller->loadedChapterIndexes().size(), 3u); // still laying out
    controller->handlePageChanged(3);
    ASSERT_TRUE(waitUntil([&] { return controller->loadedChapterIndexes().size() == 3; }));
    const epub::LayoutPage &shown = controller->pages()[size_t(controller->currentPageIndex())];
    EXPECT_EQ(shown.chapterIndex, 0);
    EXPECT_EQ(shown.pageIndexInChapter, 3);
}

TEST_F(ReaderControllerTest, AChapterCrossingTicksTheRubberBandOnceAndNoSettle) {
    const Book book = saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(4000)),
                                QStringLiteral("<p>%1</p>").arg(paragraphOfLength(4000))});
    auto controller = open(book);
    layOut(*controller);
    controller->firePendingPreload();
    ASSERT_TRUE(waitUntil([&] { return controller->loadedChapterIndexes().size() == 2; }));
    const auto &pages = controller->pages();
    int firstOfChapter1 = -1;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].chapterIndex == 1) {
            firstOfChapter1 = int(i);
            break;
        }
    }
    ASSERT_GT(firstOfChapter1, 1);
    std::vector<ReaderHapticKind> ticks;
    QObject::connect(controller.get(), &EpubV3ReaderController::haptic,
                     [&](ReaderHapticKind kind) { ticks.push_back(kind); });
    // A swipe from the last page of chapter 0 into chapter 1.
    controller->handlePageChanged(firstOfChapter1 - 2);
    controller->handleScrollStart(0);
    controller->handlePageChanged(firstOfChapter1 - 1);
    controller->handleScrollEnd();
    controller->handleScrollStart(0);
    controller->handlePageChanged(firstOfChapter1);
    controller->handleScrollEnd();
    EXPECT_EQ(ticks, (std::vector<ReaderHapticKind>{ReaderHapticKind::settle, ReaderHapticKind::rubberBand}));
    // The next swipe inside the chapter settles again.
    ticks.clear();
    controller->handleScrollStart(0);
    controller->handlePageChanged(firstOfChapter1 + 1);
    controller->handleScrollEnd();
    EXPECT_EQ(ticks, (std::vector<ReaderHapticKind>{ReaderHapticKind::settle}));
}

TEST_F(ReaderControllerTest, AFastSwipeSetsTheFastTurnUntilItEnds) {
    int64_t nowUs = 1'000'000;
    auto controller = std::make_unique<EpubV3ReaderController>(
        EpubV3ReaderController::Params{saveBook(threeChapters()), {}, {}, {}}, *store, preferences,
        ReaderIntervals{}, [&] { return DateTime::fromMicrosecondsSinceEpoch(nowUs); });
    controller->handleScrollStart(0);
    nowUs += 100'000;
    controller->handleScrollUpdate(100, false); // 1,000 px/s
    EXPECT_FALSE(controller->isFastPageTurn());
    nowUs += 10'000;
    controller->handleScrollUpdate(120, false); // 2,000 px/s
    EXPECT_TRUE(controller->isFastPageTurn());
    controller->handleScrollEnd();
    EXPECT_FALSE(controller->isFastPageTurn());
}

TEST_F(ReaderControllerTest, NewLayoutsKeepTheReadingPositionInsteadOfCreepingBack) {
    const Book book = saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(6000))});
    auto controller = open(book, std::nullopt, cfiOf(book, 0, 2500));
    // One page across the window, then the two halves of a spread, then back, then a narrow window.
    for (const QSizeF size : {QSizeF(1196, 716), QSizeF(584, 716), QSizeF(1196, 716), QSizeF(400, 600)}) {
        SCOPED_TRACE(size.width());
        controller->handleViewportChanged(size);
        const QString laidOut = QStringLiteral("%1.0|").arg(size.width());
        ASSERT_TRUE(waitUntil([&] {
            return controller->layoutSignature().value_or(QString()).startsWith(laidOut) &&
                   !controller->isRebuildingPages();
        }));
        EXPECT_EQ(controller->currentCharOffset(), 2500);
        const LayoutPage &shown = controller->pages()[size_t(controller->currentPageIndex())];
        EXPECT_LE(shown.startOffset, 2500);
        EXPECT_GT(shown.endOffset, 2500);
    }
}

TEST_F(ReaderControllerTest, ALayoutChangeDuringARebuildIsLaidOutWhenItEnds) {
    QStringList bodies;
    for (int i = 0; i < 3; ++i) {
        bodies << QStringLiteral("<p>%1</p>").arg(paragraphOfLength(3000));
    }
    auto controller = open(saveBook(bodies));
    // A new page size arrives while the first layout runs.
    bool resized = false;
    QObject::connect(controller.get(), &EpubV3ReaderController::changed, [&](unsigned flags) {
        if ((flags & readerRebuildingChanged) && controller->isRebuildingPages() && !resized) {
            resized = true;
            controller->handleViewportChanged(QSizeF(400, 600));
        }
    });
    controller->handleViewportChanged(QSizeF(500, 700));
    ASSERT_TRUE(waitUntil([&] {
        return controller->layoutSignature() == QStringLiteral("400.0|600.0|17.0|1.75") &&
               !controller->isRebuildingPages();
    }));
    EXPECT_TRUE(resized);
}

TEST_F(ReaderControllerTest, ActivatingAChapterMovesTheView) {
    QStringList bodies;
    for (int i = 0; i < 4; ++i) {
        bodies << QStringLiteral("<p>%1</p>").arg(paragraphOfLength(3000));
    }
    auto controller = open(saveBook(bodies), std::nullopt, std::nullopt, ReaderIntervals{400, 3600 * 1000});
    layOut(*controller);
    QSignalSpy syncs(controller.get(), &EpubV3ReaderController::viewSyncRequested);
    int target = -2;
    auto run = [&]() -> QCoro::Task<> { target = co_await controller->ensureChapterLoaded(3, true); };
    run();
    ASSERT_TRUE(waitUntil([&] { return target != -2; }));
    ASSERT_GE(target, 0);
    EXPECT_EQ(controller->currentChapterIndex(), 3);
    // The chapter before is laid out beside the page shown (its index then moves with it).
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<int> &loaded = controller->loadedChapterIndexes();
        return std::find(loaded.begin(), loaded.end(), 2) != loaded.end();
    }));
    const epub::LayoutPage &shown = controller->pages()[size_t(controller->currentPageIndex())];
    EXPECT_EQ(std::make_pair(shown.chapterIndex, shown.pageIndexInChapter), std::make_pair(3, 0));
    ASSERT_GE(syncs.count(), 1);
    EXPECT_EQ(syncs.last().at(0).toInt(), controller->currentDisplayIndex());
}

TEST_F(ReaderControllerTest, AnAnchorLinkMovesToItsPageInTheChapter) {
    const Book book = saveBook({QStringLiteral("<p id=\"top\">%1</p><p>%2</p><p id=\"fn1\">note</p>")
                                    .arg(paragraphOfLength(3000), paragraphOfLength(3000))});
    auto controller = open(book, std::nullopt, std::nullopt, ReaderIntervals{3600 * 1000, 3600 * 1000});
    layOut(*controller);
    const int last = int(controller->pages().size()) - 1;
    ASSERT_GT(last, 0);
    controller->handleInlineLinkTap(QStringLiteral("#fn1"));
    EXPECT_EQ(controller->currentPageIndex(), last);
    // Back to an earlier page.
    controller->handleInlineLinkTap(QStringLiteral("#top"));
    EXPECT_EQ(controller->currentPageIndex(), 0);
    controller->handleInlineLinkTap(QStringLiteral("#nowhere"));
    EXPECT_EQ(controller->currentPageIndex(), 0);
}

} // namespace
} // namespace pagora::test
