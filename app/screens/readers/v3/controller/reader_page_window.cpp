#include "screens/readers/v3/controller/reader_page_window.h"

#include "core/task.h"
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/reader_layout_policy.h"
#include "screens/readers/v3/controller/reader_change.h"
#include "screens/readers/v3/controller/reader_document.h"
#include "screens/readers/v3/controller/reader_settings.h"
#include "screens/readers/v3/controller/reader_window_math.h"
#include "utils/logger.h"

#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>

namespace pagora {

using namespace epub;

ReaderPageWindow::ReaderPageWindow(const ReaderDocument &document, const ReaderSettings &settings,
                                   int preloadMs, std::function<ReadingPosition()> openingPosition,
                                   QObject *parent)
    : QObject(parent), _document(document), _settings(settings), _openingPosition(std::move(openingPosition)),
      _pages(std::make_shared<const std::vector<LayoutPage>>()) {
    _preloadTimer.setSingleShot(true);
    _preloadTimer.setInterval(preloadMs);
    connect(&_preloadTimer, &QTimer::timeout, this,
            [this] { detach(_preloadAroundChapter(_preloadChapter)); });
}

ReaderPageWindow::~ReaderPageWindow() {
    stop();
}

void ReaderPageWindow::stop() {
    _preloadTimer.stop();
    if (_pageStore) {
        _pageStore->stop();
    }
}

void ReaderPageWindow::open() {
    _pages = std::make_shared<const std::vector<LayoutPage>>();
    emit pagesReplaced();
    _loadedChapterIndexes.clear();
    _currentPageIndex = 0;
    _currentChapterIndex = 0;
    _currentCharOffset = 0;
    _pageStore.reset();
    _open = true;
}

const LayoutPage *ReaderPageWindow::currentPage() const {
    return _currentPageIndex >= 0 && _currentPageIndex < int(_pages->size())
               ? &(*_pages)[size_t(_currentPageIndex)]
               : nullptr;
}

void ReaderPageWindow::setPosition(int pageIndex, int chapterIndex, int charOffset) {
    _currentPageIndex = pageIndex;
    _currentChapterIndex = chapterIndex;
    _currentCharOffset = charOffset;
}

void ReaderPageWindow::refreshPageSize() {
    if (_bodySize) {
        handleViewportChanged(computeViewportSize(*_bodySize));
    }
}

int ReaderPageWindow::currentChapterPageCount() const {
    return _pageStore ? int(_pageStore->pagesForChapter(_currentChapterIndex)->size()) : 0;
}

bool ReaderPageWindow::isPaginatedSpread() const {
    // Only pages laid out narrower than a single page are paired: until the layout at the halves' width
    // arrives, pages laid out across the whole area are shown one at a time.
    const QSizeF body = _bodySize.value_or(QSizeF());
    return ReaderLayoutPolicy::shouldUseSpread(currentChapterPageCount(), readerModeName(_settings.mode),
                                               body) &&
           _layoutPageSize &&
           _layoutPageSize->width() <
               ReaderLayoutPolicy::computePageViewport(1, readerModeName(_settings.mode), body).width() - 1;
}

const std::vector<int> &ReaderPageWindow::_displayStarts() const {
    const bool spread = isPaginatedSpread();
    if (_displayStartsPages != _pages || _displayStartsSpread != spread) {
        _displayStartsCache = displayItemStarts(*_pages, spread);
        _displayStartsPages = _pages;
        _displayStartsSpread = spread;
    }
    return _displayStartsCache;
}

int ReaderPageWindow::displayItemCount() const {
    return int(_displayStarts().size());
}

int ReaderPageWindow::currentDisplayIndex() const {
    return displayIndexFor(_currentPageIndex);
}

int ReaderPageWindow::displayIndexFor(int pageIndex) const {
    const std::vector<int> &starts = _displayStarts();
    const auto after = std::upper_bound(starts.begin(), starts.end(), pageIndex);
    return after == starts.begin() ? 0 : int(after - starts.begin()) - 1;
}

std::pair<int, int> ReaderPageWindow::displayItemPages(int displayIndex) const {
    const std::vector<int> &starts = _displayStarts();
    if (displayIndex < 0 || displayIndex >= int(starts.size())) {
        return {-1, -1};
    }
    const int end = displayIndex + 1 < int(starts.size()) ? starts[size_t(displayIndex) + 1] : int(_pages->size());
    return {starts[size_t(displayIndex)], end - 1};
}

bool ReaderPageWindow::isAtTrueFirstPage() const {
    return !isPaginatedSpread() && _currentChapterIndex == 0 && _currentPageIndex == 0;
}

bool ReaderPageWindow::isAtTrueLastPage() const {
    return !isPaginatedSpread() && _document.spineLength() > 0 &&
           _currentChapterIndex == _document.spineLength() - 1 && !_pages->empty() &&
           _currentPageIndex == int(_pages->size()) - 1;
}

QSizeF ReaderPageWindow::computeViewportSize(QSizeF bodySize) const {
    return ReaderLayoutPolicy::computePageViewport(currentChapterPageCount(), readerModeName(_settings.mode),
                                                   bodySize);
}

void ReaderPageWindow::handleBodySize(QSizeF bodySize) {
    const bool spread = isPaginatedSpread();
    _bodySize = bodySize;
    handleViewportChanged(computeViewportSize(bodySize));
    // Pages already laid out at the halves' width are paired (or parted again) at once: the same
    // pages make other display items, and another page may lead the one shown.
    if (isPaginatedSpread() != spread) {
        emit changed(readerPagesChanged | readerPositionChanged);
    }
}

void ReaderPageWindow::handleViewportChanged(QSizeF pageSize) {
    if (!pageSizeChangeMatters(_pageViewportSize, pageSize)) {
        return;
    }
    _pageViewportSize = pageSize;
    scheduleRebuild();
}

void ReaderPageWindow::scheduleRebuild() {
    if (!_open || !_document.parsedEpub() || !_pageViewportSize) {
        return;
    }
    const QString signature =
        pagora::layoutSignature(*_pageViewportSize, _settings.fontSize, _settings.lineHeight);
    if (_isRebuildingPages || _rebuildScheduled || signature == _layoutSignature) {
        return;
    }
    _rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        _rebuildScheduled = false;
        detach(rebuildPages());
    });
}

QCoro::Task<> ReaderPageWindow::rebuildPages() {
    if (!_document.parsedEpub() || !_pageViewportSize || _isRebuildingPages) {
        co_return;
    }
    QPointer<ReaderPageWindow> self(this);
    QElapsedTimer stopwatch;
    stopwatch.start();
    const int generation = ++_rebuildGeneration;
    _isRebuildingPages = true;
    emit changed(readerRebuildingChanged);

    ReadingPosition target;
    const bool hasCurrentPage =
        !_pages->empty() && _currentPageIndex >= 0 && _currentPageIndex < int(_pages->size());
    if (_currentChapterIndex >= 0 && _currentChapterIndex < _document.spineLength() &&
        (_currentCharOffset >= 1 || !_pages->empty())) {
        target = {_currentChapterIndex, _currentCharOffset};
    } else if (!hasCurrentPage) {
        target = _openingPosition();
    } else {
        const LayoutPage &page = (*_pages)[size_t(_currentPageIndex)];
        target = {page.chapterIndex, page.startOffset};
    }
    // Turned to the last page of a chapter of several, the reader is at the chapter's end, and stays
    // there in the new layout: coming back from a chapter of one page (laid out across the area) shows
    // the chapter's last page as it was shown on the way in, not the page where the wider page began.
    const LayoutPage *current = hasCurrentPage ? &(*_pages)[size_t(_currentPageIndex)] : nullptr;
    const bool atChapterEnd = current && current->chapterIndex == target.chapterIndex && current->isChapterEnd &&
                              !current->isChapterStart && target.charOffset == current->startOffset;
    Logger::log(QStringLiteral("[EpubV3][Layout] open_target chapter=%1, charOffset=%2")
                    .arg(target.chapterIndex)
                    .arg(target.charOffset));
    if (const std::optional<QSizeF> halves = _spreadPageSizeFor(target.chapterIndex)) {
        _pageViewportSize = *halves;
    }
    const QSizeF size = *_pageViewportSize;
    const QString signature = pagora::layoutSignature(size, _settings.fontSize, _settings.lineHeight);

    const auto finish = [&] {
        if (self && generation == _rebuildGeneration) {
            _isRebuildingPages = false;
            emit changed(readerRebuildingChanged);
        }
    };
    const double fontSize = _settings.fontSize;
    const double lineHeight = _settings.lineHeight;
    const auto store = std::make_shared<ChapterPageStore>(_document.shownChapters(), _document.spineLength(),
                                                          fontSize, lineHeight, size.height(), size.width());
    _pageStore = store;
    LayoutPageList chapterPages;
    try {
        chapterPages = co_await store->ensureChapter(target.chapterIndex);
    } catch (...) {
        finish();
        throw;
    }
    if (!self || generation != _rebuildGeneration) {
        finish();
        co_return;
    }
    const int targetPage = atChapterEnd ? int(chapterPages->size()) - 1
                                        : findBestPageIndexForPosition(*chapterPages, target.charOffset);
    Logger::log(QStringLiteral("[EpubV3][Layout] Rebuilt pages: viewport=%1x%2, chapter=%3, pages=%4, "
                               "targetPage=%5, elapsedMs=%6")
                    .arg(size.width(), 0, 'f', 1)
                    .arg(size.height(), 0, 'f', 1)
                    .arg(target.chapterIndex)
                    .arg(chapterPages->size())
                    .arg(targetPage + 1)
                    .arg(stopwatch.elapsed()));
    _pages = chapterPages;
    emit pagesReplaced();
    _loadedChapterIndexes = {target.chapterIndex};
    _currentChapterIndex = target.chapterIndex;
    _currentPageIndex = chapterPages->empty() ? 0 : std::clamp(targetPage, 0, int(chapterPages->size()) - 1);
    // The reading position stays put inside the page that holds it: moving it to that page's start
    // would carry it back a little at every new layout (the spread decision, a resize), and a book
    // reopened at a stored position would open pages earlier.
    if (!chapterPages->empty()) {
        const LayoutPage &page = (*chapterPages)[size_t(_currentPageIndex)];
        _currentCharOffset =
            std::clamp(target.charOffset, page.startOffset, std::max(page.startOffset, page.endOffset));
    } else {
        _currentCharOffset = target.charOffset;
    }
    _layoutSignature = signature;
    _layoutPageSize = size;
    _layoutFontSize = fontSize;
    _layoutLineHeight = lineHeight;
    emit changed(readerPagesChanged | readerPositionChanged);
    schedulePreloadAroundChapter(target.chapterIndex);
    // A preload may have no budget left (a chapter longer than the budget): the chapter beside a page
    // at the chapter's edge is laid out as a turn onto that page would.
    detach(loadAdjacentChaptersFor(_currentPageIndex));
    emit viewSyncNeeded();
    finish();
    // The page size, the type or the spread decision may have changed while this layout ran: a change
    // that arrived meanwhile is laid out now rather than lost.
    if (_bodySize) {
        handleBodySize(*_bodySize);
    }
    scheduleRebuild();
}

std::optional<QSizeF> ReaderPageWindow::_spreadPageSizeFor(int chapterIndex) const {
    if (!_bodySize || !_pageViewportSize) {
        return std::nullopt;
    }
    const QString mode = readerModeName(_settings.mode);
    const QSizeF single = ReaderLayoutPolicy::computePageViewport(1, mode, *_bodySize);
    const QSizeF halves = ReaderLayoutPolicy::computePageViewport(2, mode, *_bodySize);
    // Only where the area takes a spread, for a layout about to be made across the whole area.
    if (!pageSizeChangeMatters(single, halves) || pageSizeChangeMatters(single, *_pageViewportSize)) {
        return std::nullopt;
    }
    const std::shared_ptr<const NormalizedChapter> chapter = _document.shownChapter(chapterIndex);
    if (!chapter) {
        return std::nullopt;
    }
    try {
        if (PageLayoutEngine::shared()->spansSeveralPages(chapter->blocks, _settings.fontSize, _settings.lineHeight,
                                                          single.height(), single.width())) {
            return halves;
        }
    } catch (const std::exception &) {
        // The layout at this size fails the same way, and reports it.
    }
    return std::nullopt;
}

std::vector<LayoutPage> ReaderPageWindow::_composeLoadedPages(const std::vector<int> &chapterIndexes) const {
    std::vector<LayoutPage> result;
    if (!_pageStore) {
        return result;
    }
    std::vector<int> sorted = chapterIndexes;
    std::sort(sorted.begin(), sorted.end());
    for (const int chapter : sorted) {
        const LayoutPageList pages = _pageStore->pagesForChapter(chapter);
        result.insert(result.end(), pages->begin(), pages->end());
    }
    return result;
}

std::vector<int> ReaderPageWindow::_windowAround(const std::set<int> &chapters, int centre, int also) {
    std::set<int> kept{centre, also};
    const auto pagesOf = [this](int chapter) { return int(_pageStore->pagesForChapter(chapter)->size()); };
    // The pages beside the centre's stay whatever the budget: on each side the nearest chapters holding
    // kAdjacentPages pages (a spread's worth), so a turn either way from the centre's first or last page
    // finds its page however long the chapters around are.
    int after = 0;
    for (auto it = chapters.upper_bound(centre); it != chapters.end() && after < kAdjacentPages; ++it) {
        kept.insert(*it);
        after += pagesOf(*it);
    }
    int before = 0;
    for (auto it = std::make_reverse_iterator(chapters.lower_bound(centre));
         it != chapters.rend() && before < kAdjacentPages; ++it) {
        kept.insert(*it);
        before += pagesOf(*it);
    }
    int pages = 0;
    for (const int chapter : kept) {
        pages += pagesOf(chapter);
    }
    const int reach =
        chapters.empty() ? 0 : std::max(centre - *chapters.begin(), *chapters.rbegin() - centre);
    for (int distance = 1; distance <= reach && pages < kPreloadPageBudget; ++distance) {
        for (const int candidate : {centre + distance, centre - distance}) {
            if (pages >= kPreloadPageBudget) {
                break;
            }
            if (chapters.count(candidate) > 0 && kept.insert(candidate).second) {
                pages += pagesOf(candidate);
            }
        }
    }
    std::vector<int> window;
    for (const int chapter : kept) {
        if (chapters.count(chapter) > 0) {
            window.push_back(chapter);
        }
    }
    _pageStore->retainOnly(window);
    return window;
}

void ReaderPageWindow::_setPages(std::vector<LayoutPage> pages) {
    _pages = std::make_shared<const std::vector<LayoutPage>>(std::move(pages));
    // The cached marks are keyed by page index.
    emit pagesReplaced();
}

QCoro::Task<int> ReaderPageWindow::ensureChapterLoaded(int chapterIndex, bool activateChapter,
                                                       bool preloadAdjacent,
                                                       std::optional<int> targetCharOffsetInChapter) {
    if (!_pageStore) {
        co_return -1;
    }
    QPointer<ReaderPageWindow> self(this);
    const std::shared_ptr<ChapterPageStore> store = _pageStore;
    const LayoutPageList chapterPages = co_await store->ensureChapter(chapterIndex);
    if (!self || store != _pageStore) {
        co_return -1;
    }
    std::set<int> set(_loadedChapterIndexes.begin(), _loadedChapterIndexes.end());
    set.insert(chapterIndex);
    const bool scrolled = _settings.scrolled();
    // The window keeps the pages around the page shown (or the chapter activated) in both modes;
    // scrolled, only the current chapter's pages are on show.
    const bool hasCurrent =
        !_pages->empty() && _currentPageIndex >= 0 && _currentPageIndex < int(_pages->size());
    const int centre =
        activateChapter || !hasCurrent ? chapterIndex : (*_pages)[size_t(_currentPageIndex)].chapterIndex;
    const std::vector<int> indexes = _windowAround(set, centre, chapterIndex);
    std::vector<LayoutPage> next = scrolled ? *chapterPages : _composeLoadedPages(indexes);
    const int targetInChapter =
        findBestPageIndexForPosition(*chapterPages, targetCharOffsetInChapter.value_or(0));
    const int targetIndex =
        chapterPages->empty()
            ? -1
            : globalPageIndexFor(chapterIndex, (*chapterPages)[size_t(targetInChapter)].pageIndexInChapter,
                                 next);
    int followed = -1;
    if (!activateChapter && !_pages->empty() && _currentPageIndex >= 0 &&
        _currentPageIndex < int(_pages->size())) {
        const LayoutPage &current = (*_pages)[size_t(_currentPageIndex)];
        followed = globalPageIndexFor(current.chapterIndex, current.pageIndexInChapter, next);
    }
    _loadedChapterIndexes = indexes;
    if (activateChapter || !scrolled) {
        _setPages(std::move(next));
    }
    if (activateChapter) {
        _currentChapterIndex = chapterIndex;
        _currentPageIndex = std::max(targetIndex, 0);
        _currentCharOffset = chapterPages->empty() ? 0 : (*chapterPages)[size_t(targetInChapter)].startOffset;
    } else if (followed >= 0) {
        _currentPageIndex = followed;
    }
    emit changed(readerPagesChanged | readerPositionChanged);
    if (activateChapter) {
        // Shown without a turn (a jump): the chapters beside the page come as a turn would bring them.
        detach(loadAdjacentChaptersFor(_currentPageIndex));
    }
    if (preloadAdjacent) {
        schedulePreloadAroundChapter(chapterIndex);
    }
    // Keeps the same page on screen although its index may have moved; an activated chapter is brought
    // into view.
    emit viewSyncNeeded();
    co_return targetIndex;
}

void ReaderPageWindow::schedulePreloadAroundChapter(int chapterIndex) {
    _preloadChapter = chapterIndex;
    _preloadTimer.start(_preloadTimer.interval());
}

void ReaderPageWindow::firePendingPreload() {
    if (_preloadTimer.isActive()) {
        _preloadTimer.stop();
        detach(_preloadAroundChapter(_preloadChapter));
    }
}

QCoro::Task<> ReaderPageWindow::_preloadAroundChapter(int chapterIndex) {
    if (!_pageStore || _settings.scrolled()) {
        co_return;
    }
    QPointer<ReaderPageWindow> self(this);
    const std::shared_ptr<ChapterPageStore> store = _pageStore;
    const int budget = std::clamp(kPreloadPageBudget - store->totalLoadedPageCount(), 0, kPreloadPageBudget);
    if (budget == 0) {
        co_return;
    }
    co_await store->preloadAround(chapterIndex, budget);
    if (!self || store != _pageStore) {
        co_return;
    }
    // The page on screen now: it may have been turned, or followed by read-aloud, while the chapters
    // were laid out.
    std::optional<std::pair<int, int>> remembered;
    if (_currentPageIndex >= 0 && _currentPageIndex < int(_pages->size())) {
        const LayoutPage &page = (*_pages)[size_t(_currentPageIndex)];
        remembered = {page.chapterIndex, page.pageIndexInChapter};
    }
    std::set<int> held;
    for (const int chapter : store->heldChapters()) {
        if (!store->pagesForChapter(chapter)->empty()) {
            held.insert(chapter);
        }
    }
    const int centre = remembered ? remembered->first : chapterIndex;
    const std::vector<int> window = _windowAround(held, centre, centre);
    std::vector<LayoutPage> next = _composeLoadedPages(window);
    if (remembered) {
        const int found = globalPageIndexFor(remembered->first, remembered->second, next);
        if (found >= 0) {
            _currentPageIndex = found;
        }
    }
    _loadedChapterIndexes = window;
    _setPages(std::move(next));
    emit changed(readerPagesChanged | readerPositionChanged);
    emit viewSyncNeeded();
}

QCoro::Task<> ReaderPageWindow::loadAdjacentChaptersFor(int index) {
    if (_settings.scrolled() || !_pageStore || index < 0 || index >= int(_pages->size())) {
        co_return;
    }
    QPointer<ReaderPageWindow> self(this);
    const LayoutPage page = (*_pages)[size_t(index)];
    const int count = int(_pageStore->pagesForChapter(page.chapterIndex)->size());
    const AdjacentChapters adjacent = adjacentChaptersToLoad(page, count, _document.spineLength());
    if (adjacent.next) {
        co_await ensureChapterLoaded(*adjacent.next);
        if (!self) {
            co_return;
        }
    }
    if (adjacent.previous) {
        co_await ensureChapterLoaded(*adjacent.previous);
    }
}

} // namespace pagora
