// The page store: caching, single-flight pagination, preloading order and budget, cancellation.
#include "epub_v3/cfi/cfi_errors.h"
#include "epub_v3/layout/chapter_page_store.h"
#include "layout_test_util.h"
#include "support/await.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

namespace pagora::epub::test {
namespace {

// Runs the event loop while it measures, as a nested loop in the app might: other calls on the store
// get in while a chapter is being paginated.
class EventSpinningMeasurer final : public TextMeasurer {
public:
    TextMetrics measure(const QString &text, double fontSize, double lineHeight, double maxWidth,
                        double firstLineIndent = 0) const override {
        // Runs timers and resumed coroutines that are due, so a call queued before pagination
        // starts can enter the store halfway through it.
        QCoreApplication::processEvents();
        return FakeTextMeasurer().measure(text, fontSize, lineHeight, maxWidth, firstLineIndent);
    }
};

// Chapters of one page each; `absent` chapters are missing.
std::vector<std::shared_ptr<const NormalizedChapter>> book(int count, std::vector<int> absent = {}) {
    std::vector<std::shared_ptr<const NormalizedChapter>> chapters;
    for (int i = 0; i < count; ++i) {
        if (std::find(absent.begin(), absent.end(), i) != absent.end()) {
            // A null entry keeps the place of the missing chapter, so the later ones keep their
            // indexes.
            chapters.push_back(nullptr);
            continue;
        }
        auto chapter = std::make_shared<NormalizedChapter>();
        chapter->blocks = {para(QStringLiteral("chapter %1").arg(i))};
        chapters.push_back(chapter);
    }
    return chapters;
}

class ChapterPageStoreTest : public ::testing::Test {
protected:
    // The log is shared by the whole process and these tests count its lines, so each test starts
    // with an empty one and leaves none behind.
    void SetUp() override { Logger::resetForTesting(); }
    void TearDown() override { Logger::resetForTesting(); }

    // The layout log lines so far, oldest first, without the time stamp.
    static QStringList layoutLog() {
        QStringList out;
        // The session log holds its newest line first, so it is walked backwards.
        for (auto it = Logger::sessionLogs().rbegin(); it != Logger::sessionLogs().rend(); ++it) {
            const qsizetype at = it->indexOf(QStringLiteral("[EpubV3][Layout] "));
            if (at >= 0) {
                // 17 is the length of the tag searched for, including its trailing space.
                out << it->mid(at + 17);
            }
        }
        return out;
    }

    // The chapters paginated so far, in order.
    static std::vector<int> paginated() {
        std::vector<int> out;
        for (const QString &line : layoutLog()) {
            if (line.endsWith(QStringLiteral(" miss paginate_start"))) {
                // In "ensure_page chapter=1 miss paginate_start" the part after "=" is "1 miss
                // paginate_start", and its first word gives 1.
                out.push_back(line.section(u'=', 1).section(u' ', 0, 0).toInt());
            }
        }
        return out;
    }
};

TEST_F(ChapterPageStoreTest, PaginatesOnceAndAnswersFromTheCache) {
    ChapterPageStore store(book(4, {2}), kFont, kLine, 700, kWidth, fakeEngine());
    EXPECT_EQ(store.totalLoadedPageCount(), 0);
    // Looking up pages does not paginate: a chapter not yet loaded gives an empty list, not a null
    // pointer.
    EXPECT_TRUE(store.pagesForChapter(1)->empty());

    const LayoutPageList first = pagora::test::await(store.ensureChapter(1));
    const LayoutPageList again = pagora::test::await(store.ensureChapter(1));
    ASSERT_EQ(first->size(), 1u);
    // Compares pointers, not contents: a cache hit hands out the very same list.
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(store.pagesForChapter(1).get(), first.get());
    EXPECT_EQ(first->front().chapterIndex, 1);
    EXPECT_EQ(store.totalLoadedPageCount(), 1);

    // Outside the book or absent: empty, and nothing logged.
    for (const int index : {-1, 4, 2}) {
        EXPECT_TRUE(pagora::test::await(store.ensureChapter(index))->empty()) << index;
    }
    EXPECT_EQ(layoutLog(), (QStringList{QStringLiteral("ensure_page chapter=1 miss paginate_start"),
                                        QStringLiteral("ensure_page chapter=1 ready pages=1"),
                                        QStringLiteral("ensure_page chapter=1 hit pages=1")}));
}

TEST_F(ChapterPageStoreTest, PreloadsNearestFirstAfterBeforeBeforeWithinItsBudget) {
    ChapterPageStore store(book(8), kFont, kLine, 700, kWidth, fakeEngine());
    // With no budget the preload returns before it logs even its start line.
    pagora::test::await(store.preloadAround(5, 0));
    EXPECT_TRUE(layoutLog().isEmpty());

    pagora::test::await(store.preloadAround(5, 100));
    // Distances from chapter 5 run +1, -1, +2, -2; chapter 8 does not exist, so from there only
    // the earlier chapters remain. Chapter 5 itself is not preloaded.
    EXPECT_EQ(paginated(), (std::vector<int>{6, 4, 7, 3, 2, 1, 0}));
    EXPECT_EQ(layoutLog().front(), QStringLiteral("preload_start chapter=5 targetPages=100"));
    EXPECT_EQ(layoutLog().back(), QStringLiteral("preload_stop reason=no_more_chapters"));

    // Cached chapters are skipped; the budget is checked after each chapter.
    Logger::resetForTesting();
    ChapterPageStore other(book(8), kFont, kLine, 700, kWidth, fakeEngine());
    pagora::test::await(other.ensureChapter(4));
    pagora::test::await(other.preloadAround(5, 3));
    // The leading 4 comes from the direct request. The preload then makes one page each from 6, 7
    // and 3, which fills the budget of 3; had the cached chapter 4 counted, it would have stopped
    // after 7.
    EXPECT_EQ(paginated(), (std::vector<int>{4, 6, 7, 3}));
    EXPECT_EQ(layoutLog().back(), QStringLiteral("preload_stop reason=max_pages_reached chapter=3"));
}

TEST_F(ChapterPageStoreTest, ConcurrentRequestsPaginateEachChapterOnce) {
    const auto spinning =
        std::make_shared<const PageLayoutEngine>(std::make_shared<const EventSpinningMeasurer>());
    ChapterPageStore store(book(8), kFont, kLine, 700, kWidth, spinning);

    // A second request arrives while the first is paginating: it waits and gets the same pages.
    std::optional<QCoro::Task<LayoutPageList>> second;
    // The timer only fires once events are processed, which the measurer does during the first
    // request. The task is kept outside the lambda so that it can be awaited later.
    QTimer::singleShot(0, [&] { second.emplace(store.ensureChapter(3)); });
    const LayoutPageList first = pagora::test::await(store.ensureChapter(3));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(pagora::test::await(std::move(*second)).get(), first.get());
    EXPECT_EQ(paginated(), std::vector<int>{3});

    // Two preloads and direct requests over each other.
    auto a = store.preloadAround(2, 100);
    auto b = store.preloadAround(6, 100);
    auto c = store.ensureChapter(5);
    auto d = store.ensureChapter(0);
    pagora::test::await(std::move(a));
    pagora::test::await(std::move(b));
    EXPECT_EQ(pagora::test::await(std::move(c)).get(), store.pagesForChapter(5).get());
    EXPECT_EQ(pagora::test::await(std::move(d)).get(), store.pagesForChapter(0).get());
    std::vector<int> once = paginated();
    // The order depends on how the tasks interleave and is not checked. A chapter paginated twice
    // would still show as a repeated number.
    std::sort(once.begin(), once.end());
    EXPECT_EQ(once, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(store.totalLoadedPageCount(), 8);
}

TEST_F(ChapterPageStoreTest, DroppedStoreCancelsItsPendingSteps) {
    // Held by pointer so that the store can be destroyed while its preload is suspended.
    auto store = std::make_unique<ChapterPageStore>(book(8), kFont, kLine, 700, kWidth, fakeEngine());
    auto preload = store->preloadAround(0, 100);
    EXPECT_EQ(paginated(), std::vector<int>{1}); // then it yields to the event loop
    store.reset();
    // The task outlives its store and must still finish: awaiting it returns without an error, and
    // chapter 2, next in line, is not started.
    pagora::test::await(std::move(preload));
    EXPECT_EQ(paginated(), std::vector<int>{1});
}

TEST_F(ChapterPageStoreTest, FailedPaginationIsNotKeptAndIsTriedAgain) {
    // A page height of 100, where the other tests use 700, is too small for the engine, which
    // throws.
    ChapterPageStore store(book(2), kFont, kLine, 100, kWidth, fakeEngine());
    EXPECT_THROW(pagora::test::await(store.ensureChapter(0)), InvalidArgumentError);
    EXPECT_THROW(pagora::test::await(store.ensureChapter(0)), InvalidArgumentError);
    EXPECT_TRUE(store.pagesForChapter(0)->empty());
    // The start line is logged before the engine throws, so two entries prove that the second call
    // ran pagination again instead of replaying a stored failure.
    EXPECT_EQ(paginated(), (std::vector<int>{0, 0}));
}

} // namespace
} // namespace pagora::epub::test
