// In-book search: the text search, the debounced holder, and the reader's sheet, capsule and jump.
#include "core/text.h"
#include "core/worker.h"
#include "epub_v3/parser/book_texts.h"
#include "providers/epub_search_provider.h"
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/readers/v3/reader_chrome.h"
#include "screens/readers/v3/reader_search_capsule.h"
#include "services/epub_search_service.h"
#include "widgets/icon_button.h"
#include "widgets/overlay.h"
#include "widgets/reader/reader_search_sheet.h"
#include "widgets/search_field.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

// Reduces a result to chapter and offsets so that lists of expected hits can be written inline and
// compared whole. The end is exclusive: "aa" at the start of a chapter is {0, 0, 2}.
struct Hit {
    int64_t chapter;
    qsizetype start;
    qsizetype end;
    bool operator==(const Hit &) const = default;
};

// Keeps the order of the results, so comparing its output checks the ordering of the hits as well
// as their offsets.
std::vector<Hit> hitsOf(const std::vector<EpubSearchResult> &results) {
    std::vector<Hit> hits;
    for (const EpubSearchResult &r : results) {
        hits.push_back({r.chapterIndex, r.start, r.end});
    }
    return hits;
}

TEST(EpubSearchTest, HitsOverlapComeInChapterOrderAndKeepOffsets) {
    struct Case {
        const char *name;
        std::map<int, QString> texts;
        QString query;
        std::vector<Hit> expected;
    };
    // "aaaa" gives starts 0, 1 and 2 for "aa", so the scan moves on by one unit after a hit rather
    // than past its end. The query " whale " is trimmed: in "İİ Whale" the hit starts at 3, after
    // the space at 2, and is 5 units long. Chapters go by number, so 12 follows 3.
    const std::vector<Case> cases = {
        {"overlapping hits", {{0, QStringLiteral("aaaa")}}, QStringLiteral("aa"), {{0, 0, 2}, {0, 1, 3}, {0, 2, 4}}},
        {"chapters in ascending order",
         {{3, QStringLiteral("x")}, {0, QStringLiteral("x")}, {12, QStringLiteral("x")}},
         QStringLiteral("X"),
         {{0, 0, 1}, {3, 0, 1}, {12, 0, 1}}},
        // "İ" lower-cases to two units in QString::toLower; here every unit keeps its place.
        {"offsets after a dotted capital I", {{0, QStringLiteral("İİ Whale")}}, QStringLiteral(" whale "), {{0, 3, 8}}},
        {"a blank query finds nothing", {{0, QStringLiteral("   ")}}, QStringLiteral("  "), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hitsOf(EpubSearchService::search(c.texts, {}, c.query)), c.expected);
    }
    // A hit at 100 of 1000 characters: the snippet is 70..134, the hit 30..34 in it.
    QString text(1000, u'.');
    // Replaces four characters by four, so the text stays 1000 long. The snippet takes 30
    // characters on either side of the hit: 100 - 30 = 70 and 104 + 30 = 134, which makes 64 in
    // all.
    text.replace(100, 4, QStringLiteral("Moby"));
    const auto results = EpubSearchService::search({{0, text}}, {{0, QStringLiteral("Loomings")}}, QStringLiteral("moby"));
    // Asserted rather than expected, because the lines below index the first result.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].snippet, text.mid(70, 64));
    EXPECT_EQ(results[0].snippetMatchStart, 30);
    EXPECT_EQ(results[0].snippetMatchEnd, 34);
}

TEST(EpubSearchNotifierTest, SearchesOnceTypingPausesAndKeepsResultsWhenClosed) {
    // The interval far outlasts the test, so a search runs when firePendingSearch is called and
    // not by itself in between.
    EpubSearchNotifier notifier(60000);
    QStringList searched;
    // Records the queries that really reach the search. In the text, "abc" stands at 0 and 8 and
    // "abd" at 4, hence two hits for the one and one for the other.
    const auto function = [&](const QString &query) {
        searched << query;
        return EpubSearchService::search({{0, QStringLiteral("abc abd abc")}}, {}, query);
    };
    // Blank: the empty state at once, no search waiting.
    notifier.searchWith(QStringLiteral("   "), function);
    EXPECT_EQ(notifier.state(), EpubSearchState());
    EXPECT_FALSE(notifier.hasPendingSearch());
    notifier.searchWith(QStringLiteral("ab"), function);
    notifier.searchWith(QStringLiteral("abc"), function);
    // The state announces the search while it is still waiting, already with the newest query.
    EXPECT_TRUE(notifier.state().isSearching);
    EXPECT_EQ(notifier.state().query, QStringLiteral("abc"));
    notifier.firePendingSearch();
    // "ab" was replaced before its wait ended, so it never reached the function.
    EXPECT_EQ(searched, QStringList{QStringLiteral("abc")});
    EXPECT_FALSE(notifier.state().isSearching);
    EXPECT_EQ(notifier.state().results->size(), 2u);
    // Typing again keeps the earlier hits listed while it waits.
    const EpubSearchState::Results earlier = notifier.state().results;
    notifier.searchWith(QStringLiteral("abd"), function);
    EXPECT_EQ(notifier.state().results, earlier);
    notifier.firePendingSearch();
    ASSERT_EQ(notifier.state().results->size(), 1u);
    // Activation stays within the results; closing the capsule keeps them.
    notifier.activate(1);
    // With a single hit, index 1 is out of range and is ignored; the active index stays empty
    // instead of being clamped to 0.
    EXPECT_FALSE(notifier.state().activeIndex);
    notifier.activate(0);
    EXPECT_EQ(notifier.state().activeIndex, 0);
    notifier.clearHighlight();
    EXPECT_FALSE(notifier.state().activeIndex);
    // clearHighlight drops the active index alone. clear, below, also drops the query and the
    // results and ends in the default state.
    EXPECT_EQ(notifier.state().results->size(), 1u);
    notifier.clear();
    EXPECT_EQ(notifier.state(), EpubSearchState());
}

TEST(EpubSearchNotifierTest, ASearchOverABookStillBeingReadGrowsAsItsChaptersArrive) {
    EpubSearchNotifier notifier(60000);
    // The last argument says whether the texts are the whole book. With false, the search stays
    // open for more chapters after it has run.
    notifier.search({{0, QStringLiteral("a narwhal")}}, {}, QStringLiteral("Narwhal"), {}, false);
    // Chapters read while the search waits are searched with the rest when it runs.
    notifier.addChapters({{1, QStringLiteral("narwhal narwhal")}}, {}, false);
    notifier.firePendingSearch();
    // "a narwhal" has its hit at 2..9, and "narwhal narwhal" at 0..7 and 8..15. The query was
    // typed with a capital and still matches.
    EXPECT_EQ(hitsOf(*notifier.state().results), (std::vector<Hit>{{0, 2, 9}, {1, 0, 7}, {1, 8, 15}}));
    EXPECT_TRUE(notifier.state().isSearching);
    // Later chapters append their hits; the active hit stays where it was; the last ones end the search.
    notifier.activate(1);
    notifier.addChapters({{3, QStringLiteral("none here")}}, {}, false);
    // True marks the last chapters, and that ends the search. New hits go to the end of the list,
    // which is why the active index 1 still names the hit {1, 0, 7}.
    notifier.addChapters({{4, QStringLiteral("NARWHAL")}}, {}, true);
    EXPECT_EQ(hitsOf(*notifier.state().results), (std::vector<Hit>{{0, 2, 9}, {1, 0, 7}, {1, 8, 15}, {4, 0, 7}}));
    EXPECT_FALSE(notifier.state().isSearching);
    EXPECT_EQ(notifier.state().activeIndex, 1);
    // Without a text search there is nothing to extend.
    notifier.clear();
    // clear also forgot the query, so a late chapter from the worker finds no search to extend and
    // the state stays the default one.
    notifier.addChapters({{5, QStringLiteral("narwhal")}}, {}, true);
    EXPECT_EQ(notifier.state(), EpubSearchState());
}

class ReaderSearchTest : public ReaderScreenTestBase {};

TEST_F(ReaderSearchTest, ASearchRightAfterOpeningWaitsForTheOneReadOfTheBook) {
    // Enough chapters that the worker is still reading them when the search starts.
    constexpr int kChapters = 600;
    QStringList bodies;
    for (int i = 0; i < kChapters; ++i) {
        bodies << QStringLiteral("<p>Chapter %1 has a narwhal.</p>").arg(i);
    }
    const Book book = saveBook(bodies);
    // The counter is static and other tests add to it too, so the test compares the difference
    // from here on.
    const long readsBefore = epub::BookTexts::chaptersRead();
    EpubV3ReaderScreen *screen = openReader(book, QSize(600, 800), false);
    ASSERT_TRUE(screen);
    EpubV3ReaderController *controller = screen->controller();
    ASSERT_TRUE(waitUntil([&] { return !controller->isLoading(); }));
    // Guards the premise: if the texts were complete by now, the search would not have to wait and
    // the test would prove nothing.
    ASSERT_FALSE(controller->bookTextsComplete());
    screen->searchNotifier().setDebounceInterval(0);
    // The task is kept because it finishes when the sheet is done with; that is checked after a
    // hit is chosen.
    auto opened = screen->openSearchSheet();
    ReaderSearchSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = host->findChild<ReaderSearchSheet *>()) != nullptr; }));
    QTest::keyClicks(sheet->field()->lineEdit(), QStringLiteral("narwhal"));
    // The search counts as running until the last chapter has been read, so the results taken
    // after this wait cover the whole book.
    ASSERT_TRUE(waitUntil([&] { return !screen->searchNotifier().state().isSearching; }));
    // Every chapter's hit, in chapter order, and each chapter read once for the book's texts.
    const EpubSearchState::Results results = screen->searchNotifier().state().results;
    ASSERT_EQ(results->size(), size_t(kChapters));
    for (int i = 0; i < kChapters; ++i) {
        EXPECT_EQ((*results)[size_t(i)].chapterIndex, i);
    }
    EXPECT_EQ(sheet->statusText(), QStringLiteral("共找到 %1 处").arg(kChapters));
    // A second read of the book could still be queued on the pool; it has to finish before the
    // counter is compared, or it would go unnoticed.
    workerPool().waitForDone();
    EXPECT_EQ(epub::BookTexts::chaptersRead() - readsBefore, kChapters);
    // Typed again once the book is read, the search covers every chapter at once.
    QTest::keyClick(sheet->field()->lineEdit(), Qt::Key_Backspace);
    // Backspace leaves "narwha", which still occurs once in each chapter, so the count is
    // unchanged.
    ASSERT_TRUE(waitUntil([&] { return !screen->searchNotifier().state().isSearching; }));
    EXPECT_EQ(screen->searchNotifier().state().results->size(), size_t(kChapters));
    sheet->choose(kChapters - 1);
    ASSERT_TRUE(waitUntil([&] { return opened.isReady(); }));
    EXPECT_EQ(screen->searchNotifier().state().activeIndex, kChapters - 1);
}

TEST_F(ReaderSearchTest, MobyDicksWhaleHitsMatchACaseInsensitiveCount) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/moby-dick.epub");
    Book book;
    book.title = QStringLiteral("Moby-Dick");
    book.author = QStringLiteral("Herman Melville");
    book.format = QStringLiteral("epub");
    book.filePath = path;
    store->saveBook(book);
    EpubV3ReaderController controller({book, std::nullopt, std::nullopt, std::nullopt}, *store, preferences);
    controller.start();
    // Loading ends before the texts are complete, so both are awaited; otherwise the texts taken
    // below could lack chapters.
    ASSERT_TRUE(waitUntil([&] { return !controller.isLoading() && controller.bookTextsComplete(); }));
    const std::map<int, QString> texts = controller.buildSearchChapterTexts();
    qsizetype counted = 0;
    for (const auto &[index, text] : texts) {
        // QString::count includes overlapping matches, as the search does, and "whale" cannot
        // overlap itself, so the two totals are comparable.
        counted += text.count(QStringLiteral("whale"), Qt::CaseInsensitive);
    }
    const auto results = EpubSearchService::search(texts, controller.buildSearchChapterTitles(), QStringLiteral("whale"));
    // Keeps the comparison below from passing on empty texts, where both sides would be 0.
    EXPECT_GT(counted, 1000);
    EXPECT_EQ(qsizetype(results.size()), counted);
}

TEST_F(ReaderSearchTest, AChosenHitShowsItsPageAndTheCapsuleCountsIt) {
    // The word stands once near the end of a long chapter 1 and once in chapter 2.
    const Book book = saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(200)),
                                QStringLiteral("<p>%1 narwhal</p>").arg(paragraphOfLength(4000)),
                                QStringLiteral("<p>A narwhal.</p>")});
    EpubV3ReaderScreen *screen = openReader(book);
    ASSERT_TRUE(screen);
    screen->searchNotifier().setDebounceInterval(0);
    EpubV3ReaderController *controller = screen->controller();
    controller->toggleChrome();
    auto opened = screen->openSearchSheet();
    ReaderSearchSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = host->findChild<ReaderSearchSheet *>()) != nullptr; }));
    // The sheet opens at 70 % of the window; its handle drags it between 40 % and 95 %.
    BottomSheet *bottom = BottomSheet::of(sheet);
    EXPECT_EQ(bottom->heightFraction(), 0.7);
    // The first target lies above the window and the second far below it, so the drags end at the
    // upper and lower limit.
    for (const auto &[toY, fraction] : {std::pair{-100, 0.95}, std::pair{2000, 0.4}}) {
        QWidget *panel = bottom->panel();
        const auto drag = [&](QEvent::Type type, QPointF local) {
            // The buttons passed are those still down after the event, hence none on release.
            QMouseEvent event(type, local, panel->mapToGlobal(local), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(panel, &event);
        };
        drag(QEvent::MouseButtonPress, QPointF(panel->width() / 2.0, 10));
        // Turns a height in the panel's parent into panel coordinates: with the panel at 240, -100
        // becomes -340. The release reads the panel's position again, since the move may have
        // shifted it.
        drag(QEvent::MouseMove, QPointF(panel->width() / 2.0, toY - panel->y()));
        drag(QEvent::MouseButtonRelease, QPointF(panel->width() / 2.0, toY - panel->y()));
        EXPECT_NEAR(*bottom->heightFraction(), fraction, 0.002);
    }
    sheet->field()->setText(QStringLiteral("NARWHAL"));
    ASSERT_TRUE(waitUntil([&] { return !screen->searchNotifier().state().isSearching; }));
    EXPECT_EQ(sheet->statusText(), QStringLiteral("共找到 2 处"));
    ASSERT_EQ(sheet->model()->rowCount(), 2);
    // A copy, because it is still needed after the choice has closed the sheet.
    const EpubSearchResult first = *sheet->model()->resultAt(0);
    EXPECT_EQ(first.chapterIndex, 1);
    sheet->choose(0);
    ASSERT_TRUE(waitUntil([&] { return opened.isReady(); }));
    EXPECT_EQ(screen->searchNotifier().state().activeIndex, 0);
    EXPECT_TRUE(screen->searchCapsule()->isVisible());
    // The capsule counts from 1 while the active index counts from 0. The query is shown as typed,
    // in capitals.
    EXPECT_EQ(screen->searchCapsule()->countText(), QStringLiteral("1 / 2"));
    EXPECT_EQ(screen->searchCapsule()->queryText(), QStringLiteral("「NARWHAL」"));
    // The page shown holds the hit's first character, and the hit is drawn there.
    const auto current = [&]() -> const epub::LayoutPage & { return controller->pages()[size_t(controller->currentPageIndex())]; };
    // The jump runs asynchronously and may animate, so each poll ends the motion and looks the
    // page up afresh.
    ASSERT_TRUE(waitUntil([&] {
        screen->pagedView()->finishMotion();
        return current().chapterIndex == 1 && current().endOffset > first.start;
    }));
    const epub::LayoutPage &page = current();
    EXPECT_EQ(page.chapterIndex, 1);
    // The wait only proved that the page ends after the hit's start; this adds that the page does
    // not begin after it.
    EXPECT_LE(page.startOffset, first.start);
    EXPECT_LT(first.start, page.endOffset);
    EXPECT_EQ(controller->highlightsForPage(controller->currentPageIndex()).search,
              std::make_pair(int(first.start), int(first.end)));
    // Next moves on to chapter 2; close keeps the hits and removes the highlight and the capsule.
    QTest::mouseClick(screen->searchCapsule()->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        screen->pagedView()->finishMotion();
        return current().chapterIndex == 2;
    }));
    EXPECT_EQ(screen->searchCapsule()->countText(), QStringLiteral("2 / 2"));
    QTest::mouseClick(screen->searchCapsule()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(screen->searchCapsule()->isVisible());
    // Closing clears the hit in the controller too, so the pages stop drawing it, while the
    // notifier keeps its list for the next opening of the sheet.
    EXPECT_FALSE(controller->activeSearchHit());
    EXPECT_EQ(screen->searchNotifier().state().results->size(), 2u);
}

} // namespace
} // namespace pagora::test
