#pragma once

#include "epub_v3/cfi/reading_position.h"
#include "epub_v3/layout/chapter_page_store.h"
#include "epub_v3/layout/layout_page.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pagora {

class ReaderDocument;
struct ReaderSettings;

// The pages laid out around the reading position and the position among them: the page size the
// reading area gives, the layout of the book at that size and type, the window of chapters whose pages
// are held (about kPreloadPageBudget pages, the rest let go), the neighbouring chapters laid out ahead,
// and the page, chapter and offset being read. Reports each change through changed(flags); asks the
// reader to bring the view to the position through viewSyncNeeded.
class ReaderPageWindow : public QObject {
    Q_OBJECT
public:
    // Pages kept laid out around the reading position.
    static constexpr int kPreloadPageBudget = 100;
    // Pages kept on either side of the page shown, however long the chapters are: a turn either way,
    // a spread's two pages included, always finds its pages laid out.
    static constexpr int kAdjacentPages = 2;

    // openingPosition: where a book laid out for the first time opens.
    ReaderPageWindow(const ReaderDocument &document, const ReaderSettings &settings, int preloadMs,
                     std::function<epub::ReadingPosition()> openingPosition, QObject *parent = nullptr);
    ~ReaderPageWindow() override;

    // The book is read: the window starts empty at the book's start and lays it out once it has a size.
    void open();

    // --- pages and position
    const std::vector<epub::LayoutPage> &pages() const { return *_pages; }
    std::shared_ptr<const std::vector<epub::LayoutPage>> sharedPages() const { return _pages; }
    int currentPageIndex() const { return _currentPageIndex; }
    int currentChapterIndex() const { return _currentChapterIndex; }
    int currentCharOffset() const { return _currentCharOffset; }
    // The page being read, or null.
    const epub::LayoutPage *currentPage() const;
    // These only record: the caller reports the change.
    void setCurrentPageIndex(int index) { _currentPageIndex = index; }
    void setCurrentCharOffset(int offset) { _currentCharOffset = offset; }
    void setCurrentChapterIndex(int index) { _currentChapterIndex = index; }
    void setPosition(int pageIndex, int chapterIndex, int charOffset);
    const std::vector<int> &loadedChapterIndexes() const { return _loadedChapterIndexes; }
    // The page store of the current layout; null before the first layout.
    epub::ChapterPageStore *pageStore() const { return _pageStore.get(); }
    int rebuildGeneration() const { return _rebuildGeneration; }
    bool isRebuildingPages() const { return _isRebuildingPages; }

    // --- queries
    int currentChapterPageCount() const;
    bool isPaginatedSpread() const;
    int displayItemCount() const;
    int currentDisplayIndex() const;
    // The display item showing a page of pages() (0 for none).
    int displayIndexFor(int pageIndex) const;
    // The first and the last page (the same for a page alone) of a display item.
    std::pair<int, int> displayItemPages(int displayIndex) const;
    bool isAtTrueFirstPage() const;
    bool isAtTrueLastPage() const;

    // --- layout
    const std::optional<QSizeF> &pageViewportSize() const { return _pageViewportSize; }
    const std::optional<QString> &layoutSignature() const { return _layoutSignature; }
    // The page size the pages of the window were laid out for.
    const std::optional<QSizeF> &layoutPageSize() const { return _layoutPageSize; }
    // The type the pages were laid out with; none before the first layout.
    const std::optional<double> &layoutFontSize() const { return _layoutFontSize; }
    const std::optional<double> &layoutLineHeight() const { return _layoutLineHeight; }
    // Forgets the layout's signature, so that the next layout is not skipped as done.
    void forgetLayoutSignature() { _layoutSignature.reset(); }
    QSizeF computeViewportSize(QSizeF bodySize) const;
    void handleBodySize(QSizeF bodySize);
    void handleViewportChanged(QSizeF pageSize);
    // The page size is decided again from the reading area last reported (a move into a chapter of
    // another length starts or ends a spread, and with it the width the pages are laid out at).
    void refreshPageSize();
    // Lays the book out again soon (once) when it is open, has a page size, and the size or the type
    // differ from the layout's.
    void scheduleRebuild();
    QCoro::Task<> rebuildPages();
    QCoro::Task<int> ensureChapterLoaded(int chapterIndex, bool activateChapter = false,
                                         bool preloadAdjacent = false,
                                         std::optional<int> targetCharOffsetInChapter = std::nullopt);
    void schedulePreloadAroundChapter(int chapterIndex);
    void firePendingPreload();
    // Paginated: lays out the chapter before or after a page when the page is near its chapter's edge.
    QCoro::Task<> loadAdjacentChaptersFor(int pageIndex);
    // A preload still suspended must read no chapter of a closed book.
    void stop();

signals:
    void changed(unsigned flags);
    // The pages were replaced (what was keyed by page index is out of date).
    void pagesReplaced();
    // The view should be brought to the position (the page may have moved in the window).
    void viewSyncNeeded();

private:
    QCoro::Task<> _preloadAroundChapter(int chapterIndex);
    // The page size of a spread's halves, when the layout about to be made is one page across an area
    // that takes spreads and the chapter is long enough for one: whether a spread is shown rests on the
    // chapter's page count across the whole area, and the pages are then laid out once, at the halves'
    // width, rather than across the area first (a layout that would show for a moment). None otherwise.
    std::optional<QSizeF> _spreadPageSizeFor(int chapterIndex) const;
    std::vector<epub::LayoutPage> _composeLoadedPages(const std::vector<int> &chapterIndexes) const;
    // The chapters of the window around `centre`, out of `chapters` (all laid out): `centre`, `also`
    // and kAdjacentPages pages on either side always stay; then nearest first, after before at each
    // distance (as preloading goes), until their pages reach kPreloadPageBudget. The store lets go of
    // the pages of the others, so that paging through a whole book holds one window's pages, not the
    // book's. Sorted.
    std::vector<int> _windowAround(const std::set<int> &chapters, int centre, int also);
    void _setPages(std::vector<epub::LayoutPage> pages);
    // The first pages of the display items (displayItemStarts), kept for the pages and pairing they
    // were made for.
    const std::vector<int> &_displayStarts() const;

    const ReaderDocument &_document;
    const ReaderSettings &_settings;
    std::function<epub::ReadingPosition()> _openingPosition;
    bool _open = false;
    std::shared_ptr<const std::vector<epub::LayoutPage>> _pages;
    int _currentPageIndex = 0;
    int _currentChapterIndex = 0;
    int _currentCharOffset = 0;
    std::vector<int> _loadedChapterIndexes;
    std::shared_ptr<epub::ChapterPageStore> _pageStore;
    std::optional<QSizeF> _pageViewportSize;
    std::optional<QSizeF> _bodySize;
    std::optional<QString> _layoutSignature;
    std::optional<QSizeF> _layoutPageSize;
    std::optional<double> _layoutFontSize;
    std::optional<double> _layoutLineHeight;
    int _rebuildGeneration = 0;
    bool _rebuildScheduled = false;
    bool _isRebuildingPages = false;
    QTimer _preloadTimer;
    int _preloadChapter = 0;
    mutable std::vector<int> _displayStartsCache;
    mutable std::shared_ptr<const std::vector<epub::LayoutPage>> _displayStartsPages;
    mutable bool _displayStartsSpread = false;
};

} // namespace pagora
