/*
 * Paginates chapters when they are first asked for and keeps the page lists by chapter index.
 * ensureChapter is where pagination happens: it tries the cache, then waits if the chapter is
 * marked as in progress, and otherwise loads and paginates it. preloadAround calls it for
 * neighbours at growing distance. Suspended calls hold a weak reference to _alive and must test it
 * after resuming, before they touch a member, because the store may be gone by then.
 */
#include "epub_v3/layout/chapter_page_store.h"

#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <chrono>

namespace pagora::epub {

namespace {

constexpr std::chrono::milliseconds kInProgressPoll{8};

// One shared empty list stands for "no pages", so callers get a pointer they can dereference
// rather than null.
const LayoutPageList &emptyPages() {
    static const LayoutPageList empty = std::make_shared<const std::vector<LayoutPage>>();
    return empty;
}

void log(const QString &message) {
    Logger::log(QStringLiteral("[EpubV3][Layout] ") + message);
}

} // namespace

// Page height comes before page width, here and in the call to the engine; both are doubles, so a
// swap would still compile. A negative count becomes 0, which puts every index out of range.
ChapterPageStore::ChapterPageStore(ChapterSource chapterAt, int chapterCount, double fontSize, double lineHeight,
                                   double pageHeight, double pageWidth, std::shared_ptr<const PageLayoutEngine> engine)
    : _chapterAt(std::move(chapterAt)), _chapterCount(std::max(chapterCount, 0)), _engine(std::move(engine)),
      _pageWidth(pageWidth), _pageHeight(pageHeight), _fontSize(fontSize), _lineHeight(lineHeight) {}

// The list sits behind a shared pointer, so copies of the source function share it. The lambda
// does not check its index; ensureChapter does so before calling. The vector is copied, not moved,
// because its size is read in the same argument list, whose evaluation order is not fixed.
ChapterPageStore::ChapterPageStore(std::vector<std::shared_ptr<const NormalizedChapter>> chapters,
                                   double fontSize, double lineHeight, double pageHeight, double pageWidth,
                                   std::shared_ptr<const PageLayoutEngine> engine)
    : ChapterPageStore(
          [list = std::make_shared<const std::vector<std::shared_ptr<const NormalizedChapter>>>(chapters)](int index) {
              return (*list)[size_t(index)];
          },
          int(chapters.size()), fontSize, lineHeight, pageHeight, pageWidth, std::move(engine)) {}

ChapterPageStore::~ChapterPageStore() = default;

QCoro::Task<LayoutPageList> ChapterPageStore::ensureChapter(int chapterIndex) {
    // Looked up before the stop test, so cached chapters are still answered after stop().
    if (const auto hit = _cache.find(chapterIndex); hit != _cache.end()) {
        log(QStringLiteral("ensure_page chapter=%1 hit pages=%2").arg(chapterIndex).arg(hit->second->size()));
        // A copy: QCoro's return_value moves from a non-const lvalue, which would empty the cache.
        co_return LayoutPageList(hit->second);
    }
    if (_inProgress.count(chapterIndex) > 0) {
        // Another call is paginating this chapter: wait for it and read what it left.
        const std::weak_ptr<const bool> alive = _alive;
        // Each round sleeps first, then tests alive, and reads _inProgress last, since that set
        // dies with the store. The weak pointer belongs to this call and stays readable.
        do {
            co_await QCoro::sleepFor(kInProgressPoll);
            if (alive.expired()) {
                co_return LayoutPageList(emptyPages());
            }
        } while (_inProgress.count(chapterIndex) > 0);
        // If the other call failed, nothing was cached and the waiter gets the empty list, not the
        // exception.
        co_return pagesForChapter(chapterIndex);
    }
    // A stopped store or an index outside the book is settled before the source is called, so the
    // source sees valid indexes only.
    const std::shared_ptr<const NormalizedChapter> chapter =
        !_alive || chapterIndex < 0 || chapterIndex >= chapterCount() ? nullptr : _chapterAt(chapterIndex);
    if (!chapter) {
        co_return LayoutPageList(emptyPages());
    }
    _inProgress.insert(chapterIndex);
    try {
        log(QStringLiteral("ensure_page chapter=%1 miss paginate_start").arg(chapterIndex));
        const LayoutPageList pages = std::make_shared<const std::vector<LayoutPage>>(
            _engine->paginate(chapter->blocks, chapterIndex, _fontSize, _lineHeight,
                              _pageHeight, _pageWidth));
        _cache.emplace(chapterIndex, pages);
        log(QStringLiteral("ensure_page chapter=%1 ready pages=%2").arg(chapterIndex).arg(pages->size()));
        _inProgress.erase(chapterIndex);
        co_return LayoutPageList(pages);
    } catch (...) {
        // A mark left behind would keep later calls for this chapter polling instead of trying
        // again.
        _inProgress.erase(chapterIndex);
        throw;
    }
}

QCoro::Task<> ChapterPageStore::preloadAround(int chapterIndex, int targetPages) {
    if (targetPages <= 0) {
        co_return;
    }
    const std::weak_ptr<const bool> alive = _alive;
    log(QStringLiteral("preload_start chapter=%1 targetPages=%2").arg(chapterIndex).arg(targetPages));
    // Cached neighbours cost nothing. The budget is tested after a whole chapter, so it can be
    // overshot: with a target of 10 and chapters of 6 and 7 pages it goes to 4, then -3, and stops
    // after 13.
    int budget = targetPages;
    const int count = chapterCount();
    // Reaches the far end of the book from any chapter in it: from chapter 2 of 5 the order is 3,
    // 1, 4, 0. The starting chapter itself is not paginated here.
    for (int distance = 1; distance < count; ++distance) {
        bool paginated = false;
        for (const int candidate : {chapterIndex + distance, chapterIndex - distance}) {
            if (candidate < 0 || candidate >= count || _cache.count(candidate) > 0) {
                continue;
            }
            const LayoutPageList pages = co_await ensureChapter(candidate);
            if (alive.expired()) {
                co_return;
            }
            paginated = true;
            budget -= int(pages->size());
            if (budget <= 0) {
                log(QStringLiteral("preload_stop reason=max_pages_reached chapter=%1").arg(candidate));
                co_return;
            }
        }
        // Distances that were fully cached or outside the book pass without a trip through the
        // event loop.
        if (paginated) {
            // Let the screen breathe before the next distance.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (alive.expired()) {
                co_return;
            }
        }
    }
    log(QStringLiteral("preload_stop reason=no_more_chapters"));
}

LayoutPageList ChapterPageStore::pagesForChapter(int chapterIndex) const {
    const auto hit = _cache.find(chapterIndex);
    return hit == _cache.end() ? emptyPages() : hit->second;
}

std::vector<int> ChapterPageStore::heldChapters() const {
    std::vector<int> chapters;
    for (const auto &[index, pages] : _cache) {
        chapters.push_back(index);
    }
    return chapters;
}

void ChapterPageStore::retainOnly(const std::vector<int> &chapterIndexes) {
    const std::set<int> keep(chapterIndexes.begin(), chapterIndexes.end());
    for (auto it = _cache.begin(); it != _cache.end();) {
        // Erasing drops the cache's reference alone; a page list still held elsewhere stays valid.
        // erase returns the next iterator, which keeps the loop going.
        it = keep.count(it->first) > 0 ? std::next(it) : _cache.erase(it);
    }
}

void ChapterPageStore::stop() {
    // Expires the weak references of suspended calls and makes ensureChapter refuse new
    // pagination. The cache is untouched, so pagesForChapter still answers.
    _alive.reset();
}

int ChapterPageStore::totalLoadedPageCount() const {
    int total = 0;
    for (const auto &[index, pages] : _cache) {
        total += int(pages->size());
    }
    return total;
}

} // namespace pagora::epub
