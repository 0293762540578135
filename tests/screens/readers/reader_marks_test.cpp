// Where a selection lies, the marks on the text and what is drawn over it, through the reader's
// controller on generated books.
#include "core/paths.h"
#include "epub_v3/cfi/chapter_text_index.h"
#include "epub_v3/cfi/epub_cfi_codec.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/controller/reader_window_math.h"
#include "screens/readers/v3/reader_text_actions.h"

#include "support/await.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

using epub::LayoutPage;

// Only the chapter and the character range are filled in, so these pages suit functions that go by
// offsets and not ones that read laid-out content. The range is half-open: endOffset is the first
// character that no longer belongs to the page.
LayoutPage pageOf(int chapter, int start, int end) {
    LayoutPage page;
    page.chapterIndex = chapter;
    page.startOffset = start;
    page.endOffset = end;
    return page;
}

TEST(SelectionCandidatesTest, MostLikelyPagesFirst) {
    // Eleven pages: chapter 0 holds pages 0..5, chapter 1 pages 6..10.
    std::vector<LayoutPage> pages;
    // Offsets run on across the chapter break, so page 6 is chapter 1 at 60..70. The expected
    // lists hold indexes into this vector, not offsets.
    for (int i = 0; i < 11; ++i) {
        pages.push_back(pageOf(i < 6 ? 0 : 1, i * 10, i * 10 + 10));
    }
    struct Case {
        const char *name;
        int current;
        bool scrolled;
        bool spread;
        int positionPage;
        std::vector<int> expected;
    };
    // At equal distance the lower index comes first, as with 7 before 9 around page 8. The order
    // in the last case fits distances counted from -1: pages 0, 1 and 2 lie within three of it,
    // then come chapter 1's other pages 6, 8, 9, 10, and 3, 4, 5 are left over.
    const std::vector<Case> cases = {
        {"a single page searches only itself", 3, false, false, -1, {3}},
        {"a spread's left page, then its right", 4, false, true, -1, {4, 5}},
        {"the last page of a spread has no right page", 10, false, true, -1, {10}},
        // Around the position page 8 up to 3 away (5..11), then chapter 0's pages by distance from 8
        // (none left but 0..4: 4, 3, 2, 1, 0), then the rest by distance.
        {"scrolled: around the position, then the current chapter", 5, true, false, 8,
         {5, 8, 7, 9, 6, 10, 4, 3, 2, 1, 0}},
        // No page holds the position: the current page, then from the first page on.
        {"scrolled without a position page", 7, true, false, -1, {7, 0, 1, 2, 6, 8, 9, 10, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selectionCandidatePageIndexes(pages, c.current, c.scrolled, c.spread, c.positionPage), c.expected);
    }
    // The current page normally heads the list. With no pages, index 0 would point past the end,
    // so the answer has to be empty.
    EXPECT_TRUE(selectionCandidatePageIndexes({}, 0, true, false, -1).empty());
}

TEST(SelectionCandidatesTest, AJumpLandsOnThePageShowingTheFirstCharacter) {
    // Two touching pages of chapter 2 and one of chapter 3. The result is an index into this whole
    // vector, not a page number inside the chapter.
    const std::vector<LayoutPage> pages = {pageOf(2, 0, 100), pageOf(2, 100, 200), pageOf(3, 0, 50)};
    // 100 is the end of the first page and the start of the second: the second shows it.
    EXPECT_EQ(pageIndexShowingCharOffset(pages, 2, 100), 1);
    EXPECT_EQ(pageIndexShowingCharOffset(pages, 2, 0), 0);
    // The chapter's end is shown by its last page.
    EXPECT_EQ(pageIndexShowingCharOffset(pages, 2, 200), 1);
    // A chapter without pages answers -1 instead of falling back to a nearby page, so a caller
    // must check before indexing.
    EXPECT_EQ(pageIndexShowingCharOffset(pages, 4, 0), -1);
}

TEST(ReadAloudRangeTest, UnitsSegmentsAndElements) {
    // The space between the two sentences, offset 4, belongs to neither unit. Unit 1 therefore
    // starts at 5, and its stored range comes back as it is.
    const std::vector<TtsParagraph> units = {{QStringLiteral("One."), 0, 4}, {QStringLiteral("Two."), 5, 9}};
    epub::EpubMediaOverlay overlay;
    overlay.segments.resize(3);
    // Segment 0 names the second anchor on purpose: the expected 10..25 shows that the lookup goes
    // by element id, while matching by index would give 0..10.
    overlay.segments[0].textFragment = QStringLiteral("s2");
    overlay.segments[1].textFragment = std::nullopt;
    overlay.segments[2].textFragment = QStringLiteral("missing");
    const std::vector<epub::AnchorRange> anchors = {{QStringLiteral("s1"), 0, 10}, {QStringLiteral("s2"), 10, 25}};
    using Range = std::optional<std::pair<int, int>>;
    EXPECT_EQ(readAloudUnitRange(EpubListenSource::tts, 1, units, nullptr, {}), Range(std::pair{5, 9}));
    // Index 2 is one past the last unit. It gives no range, and the overlay case below does the
    // same for index 3 of three segments.
    EXPECT_EQ(readAloudUnitRange(EpubListenSource::tts, 2, units, nullptr, {}), Range());
    EXPECT_EQ(readAloudUnitRange(EpubListenSource::originalAudio, 0, {}, &overlay, anchors), Range(std::pair{10, 25}));
    // A segment that names no element highlights nothing (not the chapter's first element).
    EXPECT_EQ(readAloudUnitRange(EpubListenSource::originalAudio, 1, {}, &overlay, anchors), Range());
    EXPECT_EQ(readAloudUnitRange(EpubListenSource::originalAudio, 2, {}, &overlay, anchors), Range());
    EXPECT_EQ(readAloudUnitRange(EpubListenSource::originalAudio, 3, {}, &overlay, anchors), Range());
}

// A store whose mark writes fail on demand.
class FlakyMarkStore final : public LocalDataRepository {
public:
    // Off at first, so a test can open a book and make marks before it switches failures on. Only
    // the two writes below look at it; reads and book saves go through as usual.
    bool fail = false;
    // The throw comes before the base call, so a refused write leaves the stored rows untouched.
    // That lets the tests compare the controller's list with a store that really did not change.
    void saveReadingAnnotation(ReadingAnnotation &annotation) override {
        if (fail) {
            throw std::runtime_error("disk full");
        }
        LocalDataRepository::saveReadingAnnotation(annotation);
    }
    void deleteReadingAnnotation(int64_t id) override {
        if (fail) {
            throw std::runtime_error("disk full");
        }
        LocalDataRepository::deleteReadingAnnotation(id);
    }
};

class ReaderMarksTest : public ReaderTestBase {
protected:
    // The base fixture's store is released before its replacement is initialised, so the two never
    // exist side by side.
    void SetUp() override {
        ReaderTestBase::SetUp();
        store.reset();
        auto flaky = std::make_unique<FlakyMarkStore>();
        flaky->init();
        // A plain pointer into the object that store owns, taken before the move. Whoever replaces
        // store must renew it, as the backup test does, or it dangles.
        marks = flaky.get();
        store = std::move(flaky);
    }
    // Returns a controller whose pages are ready to index. The body size is given after loading
    // has ended, and the second wait asks for pages and for no rebuild in progress, so that
    // offsets read by a test belong to the finished layout. The checks are EXPECT because gtest's
    // fatal assertions need a function that returns void; after a timeout the test carries on and
    // fails at its own checks.
    std::unique_ptr<EpubV3ReaderController> open(const Book &book, QSizeF body = QSizeF(600, 800),
                                                 std::optional<double> progress = std::nullopt) {
        auto controller = std::make_unique<EpubV3ReaderController>(
            EpubV3ReaderController::Params{book, progress, std::nullopt, std::nullopt}, *store, preferences);
        controller->start();
        EXPECT_TRUE(waitUntil([&] { return !controller->isLoading(); }));
        controller->handleBodySize(body);
        EXPECT_TRUE(waitUntil([&] { return !controller->pages().empty() && !controller->isRebuildingPages(); }));
        return controller;
    }
    // The text "x" is a placeholder: the explicit range decides where the context lies, so callers
    // pass chapter offsets and need not know the words there. If nothing resolves, the failure is
    // recorded and an empty context returned, which avoids reading an empty optional.
    static ReaderSelectionContext contextOf(EpubV3ReaderController &controller, int chapter, int start, int end) {
        controller.setSelection(QStringLiteral("x"), epub::SelectionRange{chapter, start, end});
        const std::optional<ReaderSelectionContext> context = controller.resolveCurrentSelectionContext(QStringLiteral("x"));
        EXPECT_TRUE(context);
        return context.value_or(ReaderSelectionContext{});
    }
    // The values are positional, so their order must follow the struct's fields. The colour is
    // fully opaque; the see-through effect is carried by the separate opacity of 0.35, which the
    // tests read back together with the marker fill.
    static ReaderAnnotationStyleDraft highlight() {
        return {QStringLiteral("highlight"), 0xFFE57373, QStringLiteral("solid"), QStringLiteral("normal"),
                QStringLiteral("marker"), 0.35};
    }
    FlakyMarkStore *marks = nullptr;
};

TEST_F(ReaderMarksTest, ASelectionResolvesToTheWordsSelectedAndTheQuestionCarriesThem) {
    // "the" stands three times in the paragraph; a cell of the table holds "cell text".
    const Book book = saveBook({QStringLiteral("<p>the cat and the dog and the end</p>"
                                               "<table><tr><td>left</td><td>cell text</td></tr></table>")});
    auto controller = open(book);
    // The page as drawn: a selection is made on its hit map.
    const epub::PageHitMap hits = epub::PagePainter::paint(
        nullptr, controller->pages()[0], epub::PagePainter::frameFor(QRectF(0, 0, 600, 800), *controller->layoutPageSize(),
                                                                     epub::PageSide::single),
        epub::PageSide::single, epub::PageStyle(), {}, nullptr);
    // Looks for a run by its whole text. Runs without a chapter start are passed over because the
    // test dereferences that value to count offsets. The pointer leads into hits, which must
    // outlive it.
    const auto runWith = [&](const QString &text) -> const epub::PageTextRun * {
        for (const epub::PageTextRun &run : hits.texts) {
            if (run.layout->text() == text && run.chapterStart) {
                return &run;
            }
        }
        return nullptr;
    };
    const epub::PageTextRun *paragraph = runWith(QStringLiteral("the cat and the dog and the end"));
    const epub::PageTextRun *cell = runWith(QStringLiteral("cell text"));
    ASSERT_TRUE(paragraph && cell);
    // As the selection area reports it: the text trimmed, with the view's range.
    const auto select = [&](int anchor, int focus) {
        // The text is trimmed but the range is not, so the two disagree whenever a selection takes
        // in a space. The controller has to reconcile them.
        const QString text = ReaderTextActions::selectedText({&hits}, anchor, focus).value_or(QString()).trimmed();
        controller->setSelection(text, ReaderTextActions::selectedRange({&hits}, 0, anchor, focus));
        return text;
    };
    // The second "the", with the space before it: the range is trimmed to the word, not the first "the".
    const int p = *paragraph->chapterStart;
    // Counted from the paragraph's start, "the cat and" fills 0..11, so 11..15 is " the". Dropping
    // the space leaves 12..15, whereas a plain text search would stop at 0..3.
    ASSERT_EQ(select(p + 11, p + 15), QStringLiteral("the"));
    const std::optional<ReaderSelectionContext> second = controller->resolveCurrentSelectionContext(QStringLiteral("the"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->selection, (epub::SelectionRange{0, p + 12, p + 15}));
    // Without a reported range the text's first place on the page is taken.
    controller->setSelection(QStringLiteral("dog"), std::nullopt);
    const std::optional<ReaderSelectionContext> dog = controller->resolveCurrentSelectionContext(QStringLiteral("dog"));
    ASSERT_TRUE(dog);
    EXPECT_EQ(dog->selection, (epub::SelectionRange{0, p + 16, p + 19}));
    // A table cell resolves from its drawn range; the text search alone cannot find it (cells are not in
    // the page's text map).
    const int c = *cell->chapterStart;
    ASSERT_EQ(select(c, c + 9), QStringLiteral("cell text"));
    const std::optional<ReaderSelectionContext> inCell = controller->resolveCurrentSelectionContext(QStringLiteral("cell text"));
    ASSERT_TRUE(inCell);
    EXPECT_EQ(inCell->selection, (epub::SelectionRange{0, c, c + 9}));
    // The same cell text resolved a moment ago through its range. With that range replaced by
    // none, only the text search is left, and the answer is empty.
    controller->setSelection(QStringLiteral("other"), std::nullopt);
    EXPECT_FALSE(controller->resolveCurrentSelectionContext(QStringLiteral("cell text")));

    // Without a context the question ends at the quoted text. The current selection, "other",
    // plays no part: text and context both come from the arguments.
    EXPECT_EQ(controller->selectionQuestion(QStringLiteral("the"), std::nullopt),
              QStringLiteral("请结合我当前在《Test》中的阅读上下文，帮我解释这段内容，并指出我需要重点注意的点：\n\nthe"));
    // The chapter is counted from one for the reader, so index 0 reads as chapter 1, while the
    // character offsets are given as stored.
    EXPECT_EQ(controller->selectionQuestion(QStringLiteral("the"), second),
              QStringLiteral("请结合我当前在《Test》中的阅读上下文，帮我解释这段内容，并指出我需要重点注意的点：\n\nthe"
                             "\n\n补充上下文：这段内容来自第 1 章，大致字符范围 %1-%2，起止 CFI 为 ").arg(p + 12).arg(p + 15) +
                  second->cfiRange.startCfi + QStringLiteral(" 到 ") + second->cfiRange.endCfi + QStringLiteral("。"));
}

TEST_F(ReaderMarksTest, MarksAreStoredDrawnAndChangedOnlyAfterTheStoreSucceeds) {
    const Book book = saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(200))});
    auto controller = open(book);
    // Attached after opening, so signals sent while loading are not counted. From here the count
    // goes 1 after creating, stays 1 through the restyle and the refused writes, and reaches 2
    // after deleting.
    QSignalSpy refresh(controller.get(), &EpubV3ReaderController::assistantHomeRefreshRequested);
    const ReaderSelectionContext context = contextOf(*controller, 0, 10, 40);
    // The quote is stored as passed in and is not read back from the page: "quoted" does not have
    // to be the text at 10..40.
    const ReadingAnnotation saved = controller->createAnnotation(QStringLiteral("quoted"), context, highlight());
    EXPECT_GE(saved.id, 1);
    EXPECT_EQ(saved.bookId, book.id);
    EXPECT_EQ(saved.bookTitle, QStringLiteral("Test"));
    EXPECT_EQ(saved.format, QStringLiteral("epub"));
    EXPECT_EQ(saved.textQuote, QStringLiteral("quoted"));
    EXPECT_EQ(saved.sourceCfiRange, context.cfiRange.startCfi + u'|' + context.cfiRange.endCfi);
    EXPECT_EQ(saved.sourceStartCfi, context.cfiRange.startCfi);
    EXPECT_EQ(saved.opacity, 0.35);
    EXPECT_EQ(saved.fillStyle, QStringLiteral("marker"));
    EXPECT_FALSE(saved.comment);
    EXPECT_EQ(store->getAnnotationsByBook(book.id).size(), 1u);
    // Drawn at once on the page.
    ASSERT_EQ(controller->annotationRangesForPage(0).size(), 1u);
    EXPECT_EQ(controller->annotationRangesForPage(0)[0].start, 10);
    EXPECT_EQ(controller->annotationRangesForPage(0)[0].end, 40);
    EXPECT_TRUE(controller->annotationRangesForPage(0)[0].highlight);
    EXPECT_EQ(refresh.count(), 1);

    // A restyle that the store refuses changes nothing; one it takes is drawn and does not refresh.
    ReaderAnnotationStyleDraft dashed{QStringLiteral("underline"), 0xFF64B5F6, QStringLiteral("dashed"),
                                      QStringLiteral("normal"), QString(), 1.0};
    // Each refused write is followed by a look at the controller's own list. This holds only if
    // the controller writes to the store first and changes its list afterwards; the other order
    // would show a mark that is not stored, or lose one that is.
    marks->fail = true;
    EXPECT_THROW(controller->updateAnnotationStyle(saved, dashed), std::exception);
    EXPECT_EQ(controller->annotations()[0].annotationType, QStringLiteral("highlight"));
    EXPECT_TRUE(controller->annotationRangesForPage(0)[0].highlight);
    EXPECT_THROW(controller->deleteAnnotation(saved), std::exception);
    EXPECT_EQ(controller->annotations().size(), 1u);
    EXPECT_THROW(controller->createAnnotation(QStringLiteral("q"), context, highlight()), std::exception);
    EXPECT_EQ(controller->annotations().size(), 1u);
    marks->fail = false;
    controller->updateAnnotationStyle(saved, dashed);
    EXPECT_EQ(store->getAnnotationsByBook(book.id)[0].lineStyle, QStringLiteral("dashed"));
    EXPECT_TRUE(controller->annotationRangesForPage(0)[0].dashed);
    EXPECT_FALSE(controller->annotationRangesForPage(0)[0].highlight);
    // Still 1 after a refused delete, a refused create and a successful restyle, so a failed write
    // announces nothing either.
    EXPECT_EQ(refresh.count(), 1);

    // This copy still carries the highlight style from before the restyle. Deleting has to find
    // the mark all the same, so a caller need not fetch it anew after a change.
    controller->deleteAnnotation(saved);
    EXPECT_TRUE(controller->annotations().empty());
    EXPECT_TRUE(controller->annotationRangesForPage(0).empty());
    EXPECT_TRUE(store->getAnnotationsByBook(book.id).empty());
    EXPECT_EQ(refresh.count(), 2);
}

TEST_F(ReaderMarksTest, StoredMarksAreClippedPerPageAndBadOnesSkipped) {
    const Book book = saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(3000)),
                                QStringLiteral("<p>%1</p>").arg(paragraphOfLength(300))});
    {
        // The small body makes the 3000 characters break over several pages. The controller ends
        // with this block, so the one opened later can know the mark only from the store.
        auto controller = open(book, QSizeF(400, 500));
        ASSERT_GE(controller->pages().size(), 2u);
        const LayoutPage &first = controller->pages()[0];
        // Over the break between the first two pages.
        controller->createAnnotation(QStringLiteral("over the break"),
                                     contextOf(*controller, 0, first.endOffset - 20, first.endOffset + 20),
                                     highlight());
    }
    // Marks whose CFIs do not parse or name another chapter are left out without an error.
    ReadingAnnotation broken;
    broken.bookId = book.id;
    broken.sourceStartCfi = QStringLiteral("epubcfi(/6/2!/4/999:0)");
    broken.sourceEndCfi = QStringLiteral("not a cfi");
    store->saveReadingAnnotation(broken);
    // The body has the same size as before, so the first page ends at the same offset and the
    // expected halves can be worked out from it.
    auto reopened = open(book, QSizeF(400, 500));
    const LayoutPage &first = reopened->pages()[0];
    // Both rows are loaded, the broken one too; it is left out only when ranges are worked out for
    // drawing.
    ASSERT_EQ(reopened->annotations().size(), 2u);
    const QString loaded = QStringLiteral("[EpubV3][Annotation] Loaded annotations: bookId=%1, count=2").arg(book.id);
    EXPECT_TRUE(std::any_of(Logger::sessionLogs().begin(), Logger::sessionLogs().end(),
                            [&](const QString &line) { return line.endsWith(loaded); }));
    // If the first page ended at 900, the mark would cover 880..920: page 0 gets 880..900 and page
    // 1 gets 900..920. The halves meet at the break without a gap or an overlap.
    const std::vector<epub::MarkRange> &onFirst = reopened->annotationRangesForPage(0);
    const std::vector<epub::MarkRange> &onSecond = reopened->annotationRangesForPage(1);
    ASSERT_EQ(onFirst.size(), 1u);
    ASSERT_EQ(onSecond.size(), 1u);
    EXPECT_EQ(std::pair(onFirst[0].start, onFirst[0].end), std::pair(first.endOffset - 20, first.endOffset));
    EXPECT_EQ(std::pair(onSecond[0].start, onSecond[0].end), std::pair(first.endOffset, first.endOffset + 20));
    // The whole chapter's list holds it once, unclipped; chapter 1 has none.
    ASSERT_EQ(reopened->annotationRangesForChapter(0).size(), 1u);
    EXPECT_EQ(reopened->annotationRangesForChapter(0)[0].end, first.endOffset + 20);
    EXPECT_TRUE(reopened->annotationRangesForChapter(1).empty());
}

TEST_F(ReaderMarksTest, MarksOnMobyDickStayOnTheirWordsAfterReopeningAndARestoredBackup) {
    const QString sample = PAGORA_SHARED_FIXTURE("epub/moby-dick.epub");
    Book book;
    book.title = QStringLiteral("Moby-Dick");
    book.author = QStringLiteral("Herman Melville");
    book.format = QStringLiteral("epub");
    book.filePath = StorageHelper::copyToSandbox(sample);
    store->saveBook(book);
    using Ranges = std::vector<std::pair<int, int>>;
    // Ranges are compared by chapter rather than by page, so a mark that crosses a page break
    // still counts once.
    const auto rangesOf = [](EpubV3ReaderController &controller, int chapter) {
        Ranges ranges;
        for (const epub::MarkRange &mark : controller.annotationRangesForChapter(chapter)) {
            ranges.emplace_back(mark.start, mark.end);
        }
        return ranges;
    };
    int chapter = 0;
    Ranges made;
    {
        // A page well into the book (the opening chapters are title pages).
        auto controller = open(book, QSizeF(600, 800), 0.3);
        const epub::LayoutPage &page = controller->pages()[size_t(controller->currentPageIndex())];
        chapter = page.chapterIndex;
        const int s = page.startOffset;
        // Each mark quotes the words it covers, as a selection does.
        const QString text = controller->buildSearchChapterTexts().at(chapter);
        // The 35 characters from s + 5 end at s + 40, so quote and range agree. The second mark
        // covers a single character, the shortest range that is not empty.
        controller->createAnnotation(text.mid(s + 5, 35), contextOf(*controller, chapter, s + 5, s + 40), highlight());
        controller->createAnnotation(text.mid(s + 60, 1), contextOf(*controller, chapter, s + 60, s + 61), highlight());
        made = rangesOf(*controller, chapter);
        // Checked against literal offsets first. Otherwise the later comparisons with made could
        // match two lists that are wrong in the same way.
        ASSERT_EQ(made, (Ranges{{s + 5, s + 40}, {s + 60, s + 61}}));
    }
    {
        auto reopened = open(book, QSizeF(600, 800), 0.3);
        EXPECT_EQ(rangesOf(*reopened, chapter), made);
    }
    // The archive is read again after the documents directory has been removed, so it has to lie
    // outside it. The old store is let go before its directory disappears.
    const QString archive = await(store->exportData());
    store.reset();
    ASSERT_TRUE(QDir(documentsDirectory()).removeRecursively());
    auto fresh = std::make_unique<FlakyMarkStore>();
    fresh->init();
    marks = fresh.get();
    store = std::move(fresh);
    await(store->importData(archive));
    const std::vector<Book> restored = store->getAllBooks();
    ASSERT_EQ(restored.size(), 1u);
    // The row read back is opened, not the old book, so id and file path come from the backup.
    auto afterRestore = open(restored[0], QSizeF(600, 800), 0.3);
    EXPECT_EQ(rangesOf(*afterRestore, chapter), made);
}

} // namespace
} // namespace pagora::test
