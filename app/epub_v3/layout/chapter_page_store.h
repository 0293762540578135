#pragma once

#include "epub_v3/layout/layout_page.h"
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/parser/chapter_model.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

// The pages of one book for one layout (page size, font size, line height). Chapters are paginated on
// demand, once each: a request for a chapter whose pagination is under way waits for it rather than
// paginating again. Preloading paginates neighbours nearest first and yields to the event loop between
// distances; dropping the store cancels the steps still to come (pending calls then finish with what
// they have). Every call runs on the UI thread.
namespace pagora::epub {

class ChapterPageStore {
public:
    // Gives the chapter at a spine position when it is about to be paginated (it may read it only
    // then); null for a chapter that could not be loaded.
    using ChapterSource = std::function<std::shared_ptr<const NormalizedChapter>(int)>;

    ChapterPageStore(ChapterSource chapterAt, int chapterCount, double fontSize, double lineHeight,
                     double pageHeight, double pageWidth,
                     std::shared_ptr<const PageLayoutEngine> engine = PageLayoutEngine::shared());
    // `chapters` by spine position; a null entry is a chapter that could not be loaded.
    ChapterPageStore(std::vector<std::shared_ptr<const NormalizedChapter>> chapters, double fontSize,
                     double lineHeight, double pageHeight, double pageWidth,
                     std::shared_ptr<const PageLayoutEngine> engine = PageLayoutEngine::shared());
    ~ChapterPageStore();

    ChapterPageStore(const ChapterPageStore &) = delete;
    ChapterPageStore &operator=(const ChapterPageStore &) = delete;

    // The chapter's pages, paginated on first use; the same list on every later call. An empty list for
    // an index outside the book or an absent chapter. Throws what pagination throws (nothing is kept
    // then, and a later call tries again).
    QCoro::Task<LayoutPageList> ensureChapter(int chapterIndex);

    // Paginates chapters at growing distance from `chapterIndex` (after before, at each distance) until
    // about `targetPages` pages were made or no chapter is left.
    QCoro::Task<> preloadAround(int chapterIndex, int targetPages);

    // The cached pages, or an empty list when the chapter has not been paginated.
    LayoutPageList pagesForChapter(int chapterIndex) const;

    // The chapters whose pages are cached, in spine order.
    std::vector<int> heldChapters() const;
    // Lets go of the pages of every chapter not named (they are paginated again when asked for).
    void retainOnly(const std::vector<int> &chapterIndexes);

    // Ends the store's work as dropping it would: preloading and waiting calls finish with what they
    // have, and no chapter is asked for again. For an owner that goes while calls it started are still
    // suspended (they hold the store).
    void stop();

    // The page count of every cached chapter added up.
    int totalLoadedPageCount() const;

    int chapterCount() const { return _chapterCount; }

private:
    ChapterSource _chapterAt;
    int _chapterCount;
    std::shared_ptr<const PageLayoutEngine> _engine;
    double _pageWidth;
    double _pageHeight;
    double _fontSize;
    double _lineHeight;
    std::map<int, LayoutPageList> _cache;
    std::set<int> _inProgress;
    // Expires with the store or when it is stopped; suspended calls look at it when they resume.
    std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

} // namespace pagora::epub
