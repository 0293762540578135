#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/controller/scrolled_chapter.h"
#include "screens/readers/v3/scrolled_chapter_view.h"
#include "widgets/reader/v3_image_block.h"

#include <QDir>
#include <QTest>
#include <algorithm>
#include <cctype>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

using namespace epub;

std::shared_ptr<const TextParagraph> paragraph(const QString &text) {
    TextRun run;
    run.text = text;
    return std::make_shared<const TextParagraph>(RunList{run}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt);
}

TEST(ScrolledChapterTest, BlockEntriesFollowEachOtherInLayoutOffsets) {
    NormalizedChapter chapter;
    chapter.blocks = {paragraph(QStringLiteral("aaaaaaaaaa")), paragraph(QString()), paragraph(QStringLiteral("bbbbb"))};
    const std::vector<ChapterBlockEntry> entries = chapterBlockEntries(&chapter, 3);
    ASSERT_EQ(entries.size(), 3u);
    const std::pair<int, int> expected[] = {{0, 10}, {10, 10}, {10, 15}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[size_t(i)].blockIndex, i);
        EXPECT_EQ(std::make_pair(entries[size_t(i)].start, entries[size_t(i)].end), expected[i]);
        EXPECT_EQ(entries[size_t(i)].key, QStringLiteral("chapter-3-block-%1").arg(i));
    }
    EXPECT_TRUE(chapterBlockEntries(nullptr, 0).empty());
    // The entry brought into view for an offset: the one holding it (the empty block holds nothing), else
    // the first after it, else the last.
    const std::pair<int, int> targets[] = {{0, 0}, {9, 0}, {10, 2}, {14, 2}, {15, 2}, {900, 2}};
    for (const auto &[offset, entry] : targets) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(entryForOffset(entries, offset), entry);
    }
    EXPECT_EQ(entryForOffset({}, 0), std::nullopt);
}

class ScrolledBooksTest : public testing::TestWithParam<std::string> {};

std::vector<std::string> sampleBooks() {
    std::vector<std::string> names;
    const QString dir = sharedFixturesDir();
    if (!dir.isEmpty()) {
        for (const QString &name :
             QDir(dir + QStringLiteral("/epub")).entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name)) {
            names.push_back(name.toStdString());
        }
    }
    return names;
}

TEST_P(ScrolledBooksTest, BlockEntriesTileTheLayoutTextOfEveryChapter) {
    const QString dir = PAGORA_SHARED_FIXTURE("epub");
    const ParsedEpub book =
        EpubParser().parse(QStringLiteral("1"), dir + u'/' + QString::fromStdString(GetParam()), QStringLiteral("book"));
    for (size_t c = 0; c < book.spine.size(); ++c) {
        const std::optional<QByteArray> bytes = EpubAssetResolver().loadBytes(book, book.spine[c].href);
        if (!bytes) {
            continue;
        }
        std::optional<NormalizedChapter> chapter;
        try {
            chapter = ChapterXhtmlParser().parse(book.spine[c].href, *bytes);
        } catch (const std::exception &) {
            continue;
        }
        SCOPED_TRACE(book.spine[c].href.toStdString());
        const QString text = chapterLayoutText(chapter->blocks);
        int end = 0;
        for (const ChapterBlockEntry &entry : chapterBlockEntries(&*chapter, int(c))) {
            ASSERT_EQ(entry.start, end);
            ASSERT_EQ(text.mid(entry.start, entry.end - entry.start), layoutTextForBlock(*entry.block));
            end = entry.end;
        }
        EXPECT_EQ(end, text.size());
    }
}

INSTANTIATE_TEST_SUITE_P(SampleBooks, ScrolledBooksTest, testing::ValuesIn(sampleBooks()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param.substr(0, info.param.size() - 5);
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScrolledBooksTest);

// The scrolled view as the controller sees it: every chapter laid out, no block measured.
class FakeScrolledViewport : public ScrolledChapterViewport {
public:
    double viewportExtent() const override { return 800; }
    bool hasExtents() const override { return true; }
    std::optional<double> blockTopInViewport(const QString &) const override { return std::nullopt; }
    void jumpToExtent(bool toEnd) override { jumps.push_back(toEnd); }
    bool scrollBlockToTop(const QString &, bool, std::optional<int>) override { return true; }
    std::optional<std::pair<int, int>> topLineRange() const override { return std::nullopt; }
    std::vector<bool> jumps;
};

class ScrolledSwitchTest : public ReaderTestBase {
protected:
    void SetUp() override {
        ReaderTestBase::SetUp();
        preferences.setString(QStringLiteral("epub_v3_reader_mode"), QStringLiteral("scrolled"));
        QStringList bodies;
        for (int i = 0; i < 3; ++i) {
            bodies << QStringLiteral("<p>%1</p>").arg(paragraphOfLength(4000));
        }
        controller = std::make_unique<EpubV3ReaderController>(
            EpubV3ReaderController::Params{saveBook(bodies), std::nullopt, std::nullopt, std::nullopt}, *store,
            preferences, ReaderIntervals{}, [this] { return now; });
        controller->start();
        ASSERT_TRUE(waitUntil([&] { return !controller->isLoading(); }));
        controller->handleBodySize(QSizeF(600, 800));
        ASSERT_TRUE(waitUntil([&] { return !controller->pages().empty() && !controller->isRebuildingPages(); }));
        controller->setScrolledViewport(&viewport);
    }
    void TearDown() override {
        controller.reset();
        ReaderTestBase::TearDown();
    }
    // A pull (its gesture not ended yet); waits for a switch it starts.
    void pull(double pixels) {
        controller->handleScrolledOverscroll(pixels);
        ASSERT_TRUE(waitUntil([&] { return !controller->isScrolledChapterTransitioning(); }));
    }
    void passTime(int ms) { now = DateTime::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() + ms * 1000LL); }

    DateTime now = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
    FakeScrolledViewport viewport;
    std::unique_ptr<EpubV3ReaderController> controller;
};

TEST_F(ScrolledSwitchTest, APullPast120SwitchesChaptersOnceCooledDownAndNothingAtTheBooksEnds) {
    QSignalSpy changes(controller.get(), &EpubV3ReaderController::changed);
    const auto switchesSeen = [&] {
        return std::count_if(changes.begin(), changes.end(), [](const QList<QVariant> &args) {
            return args.at(0).toUInt() & readerScrolledSwitchChanged;
        });
    };
    // Two pulls of 100 within one gesture add up; a gesture's end starts the sum again.
    controller->handleScrolledOverscroll(100);
    controller->handleScrolledScrollEnd();
    controller->handleScrolledOverscroll(100);
    EXPECT_DOUBLE_EQ(controller->scrolledOverscroll(), 100);
    controller->handleScrolledScrollMoved();
    EXPECT_DOUBLE_EQ(controller->scrolledOverscroll(), 0);
    EXPECT_EQ(controller->currentChapterIndex(), 0);
    // Before the book's first chapter nothing happens, not even the progress bar.
    controller->handleScrolledScrollEnd();
    pull(-130);
    EXPECT_EQ(controller->currentChapterIndex(), 0);
    EXPECT_EQ(switchesSeen(), 0);
    // 130 past the end: the next chapter, at its top.
    pull(130);
    EXPECT_EQ(controller->currentChapterIndex(), 1);
    EXPECT_EQ(controller->pages().front().chapterIndex, 1);
    EXPECT_EQ(controller->currentPageIndex(), 0);
    EXPECT_EQ(viewport.jumps, std::vector<bool>{false});
    EXPECT_EQ(switchesSeen(), 2);
    // Within 800 ms of the switch a pull does nothing.
    controller->handleScrolledScrollEnd();
    passTime(799);
    pull(130);
    EXPECT_EQ(controller->currentChapterIndex(), 1);
    // Then 130 before the start: the previous chapter, at its bottom, on its last page.
    controller->handleScrolledScrollEnd();
    passTime(2);
    pull(-130);
    EXPECT_EQ(controller->currentChapterIndex(), 0);
    EXPECT_EQ(controller->currentPageIndex(), int(controller->pages().size()) - 1);
    EXPECT_EQ(viewport.jumps, (std::vector<bool>{false, true}));
    // Past the end of the last chapter nothing happens.
    for (int chapter = 1; chapter <= 2; ++chapter) {
        controller->handleScrolledScrollEnd();
        passTime(801);
        pull(130);
        ASSERT_EQ(controller->currentChapterIndex(), chapter);
    }
    controller->handleScrolledScrollEnd();
    passTime(801);
    const qsizetype before = switchesSeen();
    pull(130);
    EXPECT_EQ(controller->currentChapterIndex(), 2);
    EXPECT_EQ(switchesSeen(), before);
}


// Reading on through a book in scrolled mode, on the real view with keys: the chapters near the one
// shown stay laid out, the rest are let go; a chapter let go and laid out again shows the same words
// where the reader left it, with its mark and the search hit drawn on them.
class ScrolledReadingTest : public ReaderTestBase {
protected:
    static constexpr int kChapters = 16;

    void SetUp() override {
        ReaderTestBase::SetUp();
        preferences.setString(QStringLiteral("epub_v3_reader_mode"), QStringLiteral("scrolled"));
        // Chapters of ten paragraphs, over a dozen pages each at 600 × 800: the window's budget of 100
        // pages holds several chapters, far from all of them.
        QStringList bodies;
        for (int i = 0; i < kChapters; ++i) {
            QString body;
            for (int p = 0; p < 10; ++p) {
                body += QStringLiteral("<p>%1</p>").arg(paragraphOfLength(2000));
            }
            bodies << body;
        }
        controller = std::make_unique<EpubV3ReaderController>(
            EpubV3ReaderController::Params{saveBook(bodies), std::nullopt, std::nullopt, std::nullopt}, *store,
            preferences, ReaderIntervals{}, [this] { return now; });
        images = std::make_unique<V3ImageBlock>(
            [c = controller.get()] { return c->parsedEpub() ? &*c->parsedEpub() : nullptr; }, V3ImageBlock::Texts{},
            V3ImageBlock::Colors{});
        controller->start();
        ASSERT_TRUE(waitUntil([&] { return !controller->isLoading(); }));
        controller->handleBodySize(QSizeF(600, 800));
        ASSERT_TRUE(waitUntil([&] { return !controller->pages().empty() && !controller->isRebuildingPages(); }));
        view = std::make_unique<ScrolledChapterView>(controller.get(), images.get());
        view->resize(600, 800);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return view->chapterIndex() == 0; }));
    }
    void TearDown() override {
        view.reset();
        controller.reset();
        images.reset();
        ReaderTestBase::TearDown();
    }

    // Pulls past the end (or the start) of the chapter into the next (or the previous) one, as keys do.
    void scrollInto(int chapter) {
        const bool forward = chapter > controller->currentChapterIndex();
        QTest::keyClick(view.get(), forward ? Qt::Key_End : Qt::Key_Home);
        QTest::keyClick(view.get(), forward ? Qt::Key_PageDown : Qt::Key_PageUp);
        ASSERT_TRUE(waitUntil([&] {
            return controller->currentChapterIndex() == chapter && !controller->isScrolledChapterTransitioning() &&
                   view->chapterIndex() == chapter;
        }));
        // The pause after a switch passes.
        now = DateTime::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() +
                                                   (ReaderScrolledMode::kCooldownMs + 1) * 1000LL);
    }
    // The chapter offset where the line at the top of the view starts.
    std::optional<int> wordsAtTop() const {
        return view->hitMap().offsetAt(QPointF(0, view->scrollPosition() + 40.0), true);
    }
    std::vector<int> held() const { return controller->pageStore()->heldChapters(); }

    DateTime now = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
    std::unique_ptr<EpubV3ReaderController> controller;
    std::unique_ptr<V3ImageBlock> images;
    std::unique_ptr<ScrolledChapterView> view;
};

TEST_F(ScrolledReadingTest, ReadingOnHoldsAWindowOfChaptersAndAChapterLaidOutAgainShowsTheSameWords) {
    // In chapter 2, a mark and the active search hit on words the reader will come back to.
    scrollInto(1);
    scrollInto(2);
    const int pagesOfAChapter = int(controller->pages().size());
    ASSERT_GT(pagesOfAChapter, 10);
    QTest::keyClick(view.get(), Qt::Key_End);
    const std::optional<int> leftAt = wordsAtTop();
    ASSERT_TRUE(leftAt);
    const int markStart = *leftAt + 10;
    controller->setSelection(QStringLiteral("x"), epub::SelectionRange{2, markStart, markStart + 30});
    const std::optional<ReaderSelectionContext> context =
        controller->resolveCurrentSelectionContext(QStringLiteral("x"));
    ASSERT_TRUE(context);
    controller->createAnnotation(QStringLiteral("x"), *context,
                                 {QStringLiteral("highlight"), 0xFFE57373, QStringLiteral("solid"),
                                  QStringLiteral("normal"), QStringLiteral("marker"), 0.35});
    EpubSearchResult hit;
    hit.chapterIndex = 2;
    hit.start = markStart + 40;
    hit.end = markStart + 44;
    controller->setActiveSearchHit(hit);
    ASSERT_EQ(view->highlights().marks.size(), 1u);
    const epub::TextHighlights drawn = view->highlights();

    // On to the last chapter: the chapters held stay near the budget's worth around the one shown.
    for (int chapter = 3; chapter < kChapters; ++chapter) {
        SCOPED_TRACE(chapter);
        scrollInto(chapter);
        EXPECT_EQ(wordsAtTop(), 0) << "a chapter comes in at its start";
        EXPECT_LE(controller->pageStore()->totalLoadedPageCount(),
                  EpubV3ReaderController::kPreloadPageBudget + 2 * pagesOfAChapter);
        EXPECT_EQ(controller->loadedChapterIndexes(), held());
        EXPECT_EQ(held().back(), chapter);
    }
    ASSERT_LT(held().size(), size_t(kChapters) / 2);
    ASSERT_GT(held().front(), 2) << "chapter 2 was let go";

    // Back to chapter 2, laid out again: it comes in at its end, on the words it was left at, and its
    // mark and the search hit are drawn over the same characters.
    for (int chapter = kChapters - 2; chapter >= 2; --chapter) {
        scrollInto(chapter);
    }
    EXPECT_EQ(wordsAtTop(), leftAt);
    EXPECT_EQ(view->highlights(), drawn);
    EXPECT_LE(held().size(), size_t(kChapters) / 2);
    EXPECT_EQ(held().front(), 2);
}

} // namespace
} // namespace pagora::test
