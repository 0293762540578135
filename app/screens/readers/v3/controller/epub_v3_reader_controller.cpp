#include "screens/readers/v3/controller/epub_v3_reader_controller.h"

#include "core/app_exception.h"
#include "core/preferences.h"
#include "core/task.h"
#include "epub_v3/cfi/cfi_errors.h"
#include "epub_v3/cfi/epub_cfi_codec.h"
#include "epub_v3/cfi/position_reanchor.h"
#include "epub_v3/layout/reader_layout_policy.h"
#include "epub_v3/parser/chapter_text.h"
#include "repositories/data_repository.h"
#include "screens/readers/v3/controller/reader_chrome_labels.h"
#include "screens/readers/v3/controller/reader_toc.h"
#include "screens/readers/v3/controller/reader_window_math.h"
#include "services/reader_engine_prefs.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace pagora {

using namespace epub;

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The spine position a CFI names ("epubcfi(/6/8[...]" names chapter 3), or none.
std::optional<int> cfiChapterIndex(const QString &cfi) {
    static const QRegularExpression step(QStringLiteral("^\\s*epubcfi\\(/6/(\\d{1,9})"));
    const QRegularExpressionMatch match = step.match(cfi);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const int value = match.captured(1).toInt();
    if (value < 2 || value % 2 != 0) {
        return std::nullopt;
    }
    return value / 2 - 1;
}

} // namespace

EpubV3ReaderController::EpubV3ReaderController(Params params, DataRepository &repository,
                                               Preferences &preferences, ReaderIntervals intervals, Clock clock,
                                               QObject *parent)
    : QObject(parent), _repository(repository), _preferences(preferences), _intervals(intervals),
      _clock(clock ? std::move(clock) : Clock([] { return DateTime::now(); })), _book(std::move(params.book)),
      _jumpToProgress(params.jumpToProgress), _jumpToCfi(std::move(params.jumpToCfi)),
      _bookFilePathOverride(std::move(params.bookFilePathOverride)),
      _pages(std::make_shared<const std::vector<LayoutPage>>()) {
    _saveTimer.setSingleShot(true);
    _saveTimer.setInterval(_intervals.progressSaveMs);
    connect(&_saveTimer, &QTimer::timeout, this, &EpubV3ReaderController::_saveNow);
    _preloadTimer.setSingleShot(true);
    _preloadTimer.setInterval(_intervals.preloadMs);
    connect(&_preloadTimer, &QTimer::timeout, this, [this] { detach(_preloadAroundChapter(_preloadChapter)); });
    connect(&_document, &ReaderDocument::textsGrew, this, [this] { _emit(readerBookTextsChanged); });
    // Quitting with a move not yet saved keeps it.
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &EpubV3ReaderController::flushPendingSave);
    }
}

EpubV3ReaderController::~EpubV3ReaderController() {
    _preloadTimer.stop();
    if (_pageStore) {
        // A preload still suspended holds the store: it must read no chapter of a closed book.
        _pageStore->stop();
    }
    flushPendingSave();
}

void EpubV3ReaderController::_emit(unsigned flags) {
    if (flags == 0) {
        return;
    }
    // The page size is decided again at every change of what is shown, as the reading area is built
    // again: a move into a chapter of another length starts or ends a spread, and with it the width
    // the pages are laid out at.
    if (_bodySize) {
        handleViewportChanged(computeViewportSize(*_bodySize));
    }
    emit changed(flags);
}

void EpubV3ReaderController::start() {
    _maybeShowImmersiveHint();
    _loadPrefs();
    _loadAnnotations();
    loadImageOcrPages();
    _followImageOcr();
    detach(_loadParsedEpub());
    const bool hasJumpCfi = _jumpToCfi && !_jumpToCfi->isEmpty();
    Logger::log(QStringLiteral("[EpubV3][Router] Opened V3 shell: bookId=%1, title=%2, hasJumpCfi=%3, jumpProgress=%4")
                    .arg(_book.id)
                    .arg(_book.title, boolText(hasJumpCfi),
                         _jumpToProgress ? QString::number(*_jumpToProgress) : QStringLiteral("null")));
}

void EpubV3ReaderController::_loadPrefs() {
    _isDevMode = _preferences.getBool(QString::fromLatin1(kDevModeKey)).value_or(false);
    _debugLayout = ReaderEnginePrefs::getDebugLayout(_preferences);
    _debugSelection = ReaderEnginePrefs::getDebugSelection(_preferences);
    const std::optional<QString> mode = _preferences.getString(QString::fromLatin1(kReaderModeKey));
    _readerMode = mode == QStringLiteral("scrolled") ? QStringLiteral("scrolled") : QStringLiteral("paginated");
    const QString animation =
        _preferences.getString(QString::fromLatin1(kPageTurnAnimationKey)).value_or(QStringLiteral("standard"));
    _pageTurnAnimation = animation == QStringLiteral("off") || animation == QStringLiteral("physical")
                             ? animation
                             : QStringLiteral("standard");
    const auto clampedPref = [this](const char *key, double fallback, double low, double high) {
        const double value = _preferences.getDouble(QString::fromLatin1(key)).value_or(fallback);
        return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
    };
    _fontSize = clampedPref(kFontSizeKey, 17, 12, 40);
    _lineHeight = clampedPref(kLineHeightKey, 1.75, 1.2, 2.4);
    _isLoadingPrefs = false;
    _emit(readerPrefsChanged | readerDebugChanged | readerLoadingChanged);
}

void EpubV3ReaderController::_maybeShowImmersiveHint() {
    if (!_preferences.getBool(QString::fromLatin1(kImmersiveHintSeenKey)).value_or(false)) {
        _showImmersiveHint = true;
        _emit(readerHintChanged);
    }
}

void EpubV3ReaderController::persistImmersiveHintSeen() {
    _preferences.setBool(QString::fromLatin1(kImmersiveHintSeenKey), true);
    if (_showImmersiveHint) {
        _showImmersiveHint = false;
        _emit(readerHintChanged);
    }
}

QString EpubV3ReaderController::_absoluteBookPath() const {
    return StorageHelper::getAbsolutePath(_bookFilePathOverride.value_or(_book.filePath));
}

QCoro::Task<> EpubV3ReaderController::_loadParsedEpub() {
    QPointer<EpubV3ReaderController> self(this);
    QElapsedTimer total;
    total.start();
    const QString bookId = QString::number(_book.id);
    // The screen draws its loading state before the package is read.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) {
        co_return;
    }
    try {
        _document.open(bookId, _absoluteBookPath(), _book.title);
        bool usedLengths = false;
        _resolveInitialReadingPosition(&usedLengths);
        if (usedLengths && !_document.textsComplete()) {
            // The opening place is a fraction of the whole book's text: it is known once every chapter
            // is read.
            co_await _document.readBookTexts();
            if (!self) {
                co_return;
            }
        }
        _pages = std::make_shared<const std::vector<LayoutPage>>();
        invalidateAnnotationRangeCache();
        _loadedChapterIndexes.clear();
        _currentPageIndex = 0;
        _currentChapterIndex = 0;
        _currentCharOffset = 0;
        _pageStore.reset();
        _isLoading = false;
        _emit(readerLoadingChanged | readerPagesChanged | readerPositionChanged | readerBookTextsChanged);
        Logger::log(QStringLiteral("[EpubV3][Parser] Reader data ready: bookId=%1, totalElapsedMs=%2")
                        .arg(bookId)
                        .arg(total.elapsed()));
        ensureImageOcrStarted();
        _scheduleViewportRebuild();
        detach(_document.readBookTexts());
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[EpubV3][Parser][Error] ") + errorText(e));
        if (self) {
            _loadError = errorText(e);
            _isLoading = false;
            _emit(readerLoadingChanged);
        }
    }
}

// --- window queries

int EpubV3ReaderController::currentChapterPageCount() const {
    return _pageStore ? int(_pageStore->pagesForChapter(_currentChapterIndex)->size()) : 0;
}

bool EpubV3ReaderController::isPaginatedSpread() const {
    // Only pages laid out narrower than a single page are paired: until the layout at the halves' width
    // arrives, pages laid out across the whole area are shown one at a time.
    const QSizeF body = _bodySize.value_or(QSizeF());
    return ReaderLayoutPolicy::shouldUseSpread(currentChapterPageCount(), _readerMode, body) && _layoutPageSize &&
           _layoutPageSize->width() < ReaderLayoutPolicy::computePageViewport(1, _readerMode, body).width() - 1;
}

int EpubV3ReaderController::displayItemCount() const {
    return pagora::displayItemCount(int(_pages->size()), isPaginatedSpread());
}

int EpubV3ReaderController::currentDisplayIndex() const {
    return displayIndexFor(_currentPageIndex, isPaginatedSpread());
}

bool EpubV3ReaderController::usePhysicalPageTurn() const {
    return _readerMode == QStringLiteral("paginated") && _pageTurnAnimation == QStringLiteral("physical");
}

bool EpubV3ReaderController::isAtTrueFirstPage() const {
    return !isPaginatedSpread() && _currentChapterIndex == 0 && _currentPageIndex == 0;
}

bool EpubV3ReaderController::isAtTrueLastPage() const {
    return !isPaginatedSpread() && spineLength() > 0 && _currentChapterIndex == spineLength() - 1 &&
           !_pages->empty() && _currentPageIndex == int(_pages->size()) - 1;
}

double EpubV3ReaderController::currentProgress() const {
    ProgressInput in;
    in.scrolled = _readerMode == QStringLiteral("scrolled");
    in.spread = isPaginatedSpread();
    in.pages = _pages.get();
    in.currentPageIndex = _currentPageIndex;
    in.currentChapterIndex = _currentChapterIndex;
    in.currentCharOffset = _currentCharOffset;
    in.spineLength = spineLength();
    in.chapterLengths = &_document.chapterLengths();
    in.totalChars = _document.totalChars();
    in.knownChapters = _document.knownChapterCount();
    return computeProgress(in);
}

std::vector<LinkRange> EpubV3ReaderController::linkRangesOf(int chapterIndex) const {
    const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(chapterIndex);
    return chapter ? chapter->linkRanges : std::vector<LinkRange>{};
}

// --- layout

QSizeF EpubV3ReaderController::computeViewportSize(QSizeF bodySize) const {
    return ReaderLayoutPolicy::computePageViewport(currentChapterPageCount(), _readerMode, bodySize);
}

void EpubV3ReaderController::handleBodySize(QSizeF bodySize) {
    _bodySize = bodySize;
    handleViewportChanged(computeViewportSize(bodySize));
}

void EpubV3ReaderController::handleViewportChanged(QSizeF pageSize) {
    if (!pageSizeChangeMatters(_pageViewportSize, pageSize)) {
        return;
    }
    _pageViewportSize = pageSize;
    _scheduleViewportRebuild();
}

void EpubV3ReaderController::_scheduleViewportRebuild() {
    if (_isLoading || !_document.parsedEpub() || !_pageViewportSize) {
        return;
    }
    const QString signature = pagora::layoutSignature(*_pageViewportSize, _fontSize, _lineHeight);
    if (_isRebuildingPages || _rebuildScheduled || signature == _layoutSignature) {
        return;
    }
    _rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        _rebuildScheduled = false;
        detach(rebuildPages());
    });
}

QCoro::Task<> EpubV3ReaderController::rebuildPages() {
    if (!_document.parsedEpub() || !_pageViewportSize || _isRebuildingPages) {
        co_return;
    }
    QPointer<EpubV3ReaderController> self(this);
    QElapsedTimer stopwatch;
    stopwatch.start();
    const int generation = ++_rebuildGeneration;
    _isRebuildingPages = true;
    _emit(readerRebuildingChanged);

    const QSizeF size = *_pageViewportSize;
    const QString signature = pagora::layoutSignature(size, _fontSize, _lineHeight);
    ReadingPosition target;
    const bool hasCurrentPage = !_pages->empty() && _currentPageIndex >= 0 && _currentPageIndex < int(_pages->size());
    if (_currentChapterIndex >= 0 && _currentChapterIndex < spineLength() &&
        (_currentCharOffset >= 1 || !_pages->empty())) {
        target = {_currentChapterIndex, _currentCharOffset};
    } else if (!hasCurrentPage) {
        target = resolveInitialReadingPosition();
    } else {
        const LayoutPage &page = (*_pages)[size_t(_currentPageIndex)];
        target = {page.chapterIndex, page.startOffset};
    }
    Logger::log(QStringLiteral("[EpubV3][Layout] open_target chapter=%1, charOffset=%2")
                    .arg(target.chapterIndex)
                    .arg(target.charOffset));

    const auto finish = [&] {
        if (self && generation == _rebuildGeneration) {
            _isRebuildingPages = false;
            _emit(readerRebuildingChanged);
        }
    };
    const double fontSize = _fontSize;
    const double lineHeight = _lineHeight;
    const auto store = std::make_shared<ChapterPageStore>(
        [chapters = _document.chapters()](int index) { return chapters->chapter(index); }, spineLength(), fontSize, lineHeight,
        size.height(), size.width());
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
    const int targetPage = findBestPageIndexForPosition(*chapterPages, target.charOffset);
    Logger::log(QStringLiteral("[EpubV3][Layout] Rebuilt pages: viewport=%1x%2, chapter=%3, pages=%4, "
                               "targetPage=%5, elapsedMs=%6")
                    .arg(size.width(), 0, 'f', 1)
                    .arg(size.height(), 0, 'f', 1)
                    .arg(target.chapterIndex)
                    .arg(chapterPages->size())
                    .arg(targetPage + 1)
                    .arg(stopwatch.elapsed()));
    _pages = chapterPages;
    invalidateAnnotationRangeCache();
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
    _emit(readerPagesChanged | readerPositionChanged);
    schedulePreloadAroundChapter(target.chapterIndex);
    _syncViewportForCurrentMode();
    finish();
    // The page size, the type or the spread decision may have changed while this layout ran: a change
    // that arrived meanwhile is laid out now rather than lost.
    if (_bodySize) {
        handleBodySize(*_bodySize);
    }
    _scheduleViewportRebuild();
}

std::vector<LayoutPage> EpubV3ReaderController::_composeLoadedPages(const std::vector<int> &chapterIndexes) const {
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

std::vector<int> EpubV3ReaderController::_windowAround(const std::set<int> &chapters, int centre, int also) {
    std::set<int> kept{centre, also};
    const auto pagesOf = [this](int chapter) { return int(_pageStore->pagesForChapter(chapter)->size()); };
    int pages = pagesOf(centre) + (also != centre ? pagesOf(also) : 0);
    const int reach = chapters.empty() ? 0 : std::max(centre - *chapters.begin(), *chapters.rbegin() - centre);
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

void EpubV3ReaderController::_setPages(std::vector<LayoutPage> pages) {
    _pages = std::make_shared<const std::vector<LayoutPage>>(std::move(pages));
    // The cached marks are keyed by page index.
    invalidateAnnotationRangeCache();
}

QCoro::Task<int> EpubV3ReaderController::ensureChapterLoaded(int chapterIndex, bool activateChapter,
                                                              bool preloadAdjacent,
                                                              std::optional<int> targetCharOffsetInChapter) {
    if (!_pageStore) {
        co_return -1;
    }
    QPointer<EpubV3ReaderController> self(this);
    const std::shared_ptr<ChapterPageStore> store = _pageStore;
    const LayoutPageList chapterPages = co_await store->ensureChapter(chapterIndex);
    if (!self || store != _pageStore) {
        co_return -1;
    }
    std::set<int> set(_loadedChapterIndexes.begin(), _loadedChapterIndexes.end());
    set.insert(chapterIndex);
    const bool scrolled = _readerMode == QStringLiteral("scrolled");
    // Paginated, the window keeps the pages around the page shown (or the chapter activated); scrolled,
    // it names the chapters asked for while their pages are laid out one chapter at a time.
    const bool hasCurrent = !_pages->empty() && _currentPageIndex >= 0 && _currentPageIndex < int(_pages->size());
    const int centre = activateChapter || !hasCurrent ? chapterIndex : (*_pages)[size_t(_currentPageIndex)].chapterIndex;
    const std::vector<int> indexes = scrolled ? std::vector<int>(set.begin(), set.end())
                                              : _windowAround(set, centre, chapterIndex);
    std::vector<LayoutPage> next = scrolled ? *chapterPages : _composeLoadedPages(indexes);
    const int targetInChapter = findBestPageIndexForPosition(*chapterPages, targetCharOffsetInChapter.value_or(0));
    const int targetIndex = chapterPages->empty()
                                ? -1
                                : globalPageIndexFor(chapterIndex, (*chapterPages)[size_t(targetInChapter)].pageIndexInChapter, next);
    int followed = -1;
    if (!activateChapter && !_pages->empty() && _currentPageIndex >= 0 && _currentPageIndex < int(_pages->size())) {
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
    _emit(readerPagesChanged | readerPositionChanged);
    if (preloadAdjacent) {
        schedulePreloadAroundChapter(chapterIndex);
    }
    // Keeps the same page on screen although its index may have moved; an activated chapter is brought
    // into view.
    _syncViewportForCurrentMode();
    co_return targetIndex;
}

void EpubV3ReaderController::schedulePreloadAroundChapter(int chapterIndex) {
    _preloadChapter = chapterIndex;
    _preloadTimer.start(_intervals.preloadMs);
}

void EpubV3ReaderController::firePendingPreload() {
    if (_preloadTimer.isActive()) {
        _preloadTimer.stop();
        detach(_preloadAroundChapter(_preloadChapter));
    }
}

QCoro::Task<> EpubV3ReaderController::_preloadAroundChapter(int chapterIndex) {
    if (!_pageStore || _readerMode != QStringLiteral("paginated")) {
        co_return;
    }
    QPointer<EpubV3ReaderController> self(this);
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
    _emit(readerPagesChanged | readerPositionChanged);
    _syncViewportForCurrentMode();
}

QCoro::Task<> EpubV3ReaderController::_maybeLoadAdjacentChapterForIndex(int index) {
    if (_readerMode != QStringLiteral("paginated") || !_pageStore || index < 0 || index >= int(_pages->size())) {
        co_return;
    }
    QPointer<EpubV3ReaderController> self(this);
    const LayoutPage page = (*_pages)[size_t(index)];
    const int count = int(_pageStore->pagesForChapter(page.chapterIndex)->size());
    const AdjacentChapters adjacent = adjacentChaptersToLoad(page, count, spineLength());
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

void EpubV3ReaderController::_syncViewportForCurrentMode() {
    if (_pages->empty()) {
        return;
    }
    if (_readerMode == QStringLiteral("scrolled")) {
        // A chapter switch sets the list's position itself once the chapter is shown.
        if (!_isScrolledChapterTransitioning) {
            detach(scrollToChapterOffset(_currentChapterIndex, _currentCharOffset, false));
        }
        return;
    }
    emit viewSyncRequested(currentDisplayIndex(), false);
}

// --- position

ReadingPosition EpubV3ReaderController::resolveInitialReadingPosition() const {
    return _resolveInitialReadingPosition(nullptr);
}

ReadingPosition EpubV3ReaderController::_resolveInitialReadingPosition(bool *usedLengths) const {
    const double fraction = std::clamp(_jumpToProgress.value_or(_book.progress), 0.0, 1.0);
    // Only a fraction beyond the book's start depends on the chapter lengths.
    const auto byProgress = [&] {
        if (usedLengths && fraction > 0) {
            *usedLengths = true;
        }
        return positionForProgress(fraction, _document.chapterLengths());
    };
    const std::optional<QString> cfi = _jumpToCfi ? _jumpToCfi : _book.epubCfi;
    if (cfi && !cfi->trimmed().isEmpty() && _document.parsedEpub()) {
        const auto source = [this](int chapter) -> ChapterTextIndex {
            const std::shared_ptr<const ChapterTextIndex> index = _document.textIndex(chapter);
            if (!index) {
                throw InvalidArgumentError(QStringLiteral("Missing text index for chapter %1").arg(chapter));
            }
            return *index;
        };
        // A position stored against another text of the chapter (an older version, another device) is
        // put back at the nearest offset its text now has.
        const auto nearest = [this](const ReadingPosition &position) {
            const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(position.chapterIndex);
            return chapter ? PositionReanchor(chapterLayoutText(chapter->blocks)).position(position)
                           : ReadingPosition{position.chapterIndex, 0};
        };
        try {
            return nearest(EpubCfiCodec().parse(*cfi, *_document.parsedEpub(), source));
        } catch (const std::exception &e) {
            Logger::log(QStringLiteral("[EpubV3][Progress][Warning] Failed to restore from CFI: ") + errorText(e));
            // A position written against an older text of the book (or on another device) may name a
            // node that no longer exists: open its chapter rather than the book's start.
            const std::optional<int> chapter = cfiChapterIndex(*cfi);
            if (chapter && _document.chapter(*chapter)) {
                const ReadingPosition place = byProgress();
                return nearest({*chapter, place.chapterIndex == *chapter ? place.charOffset : 0});
            }
        }
    }
    return byProgress();
}

void EpubV3ReaderController::handlePageChanged(int index) {
    if (index < 0 || index >= int(_pages->size())) {
        return;
    }
    const LayoutPage page = (*_pages)[size_t(index)];
    if (_lastPageChapterIndex && *_lastPageChapterIndex != page.chapterIndex) {
        emit haptic(ReaderHapticKind::rubberBand);
        _gestureCrossedChapter = true;
    }
    _lastPageChapterIndex = page.chapterIndex;
    _currentPageIndex = index;
    _currentChapterIndex = page.chapterIndex;
    _currentCharOffset = page.startOffset;
    _emit(readerPositionChanged);
    detach(_maybeLoadAdjacentChapterForIndex(index));
    scheduleProgressSaveForPosition(page.chapterIndex, page.startOffset, page.pageIndexInChapter);
}

void EpubV3ReaderController::activatePage(int index) {
    if (index != _currentPageIndex && index >= 0 && index < int(_pages->size())) {
        _currentPageIndex = index;
        _emit(readerPositionChanged);
    }
}

void EpubV3ReaderController::moveReaderToPageIndex(int index) {
    if (index < 0 || index >= int(_pages->size())) {
        return;
    }
    if (_readerMode == QStringLiteral("scrolled")) {
        const LayoutPage &page = (*_pages)[size_t(index)];
        detach(scrollToChapterOffset(page.chapterIndex, page.startOffset));
        return;
    }
    const int display = displayIndexFor(index, isPaginatedSpread());
    if (display == currentDisplayIndex()) {
        return;
    }
    emit viewSyncRequested(display, true);
}

void EpubV3ReaderController::scheduleProgressSaveForPosition(int chapterIndex, int charOffset,
                                                             std::optional<int> pageIndexInChapter) {
    _pendingSave = PendingSave{chapterIndex, charOffset, pageIndexInChapter};
    _saveTimer.start(_intervals.progressSaveMs);
}

void EpubV3ReaderController::flushPendingSave() {
    if (_saveTimer.isActive()) {
        _saveTimer.stop();
        _saveNow();
    }
}

void EpubV3ReaderController::_saveNow() {
    if (!_pendingSave) {
        return;
    }
    const PendingSave save = *_pendingSave;
    _pendingSave.reset();
    const std::shared_ptr<const ChapterTextIndex> index = _document.textIndex(save.chapterIndex);
    if (!_document.parsedEpub() || !index || index->isEmpty()) {
        return;
    }
    try {
        const QString cfi = EpubCfiCodec().generate(*_document.parsedEpub(), *index,
                                                    ReadingPosition{save.chapterIndex, save.charOffset});
        _book.epubCfi = cfi;
        // The fraction needs the whole book's text: until it is read, the stored fraction stays (the CFI
        // alone places the reader).
        if (bookTextsComplete()) {
            _book.progress = currentProgress();
        }
        _book.lastReadAt = _clock();
        _repository.saveBook(_book);
        Logger::log(QStringLiteral("[EpubV3][Progress] progress_update chapter=%1, page=%2, charOffset=%3, "
                                   "approxProgress=%4, cfi=%5")
                        .arg(save.chapterIndex)
                        .arg(save.pageIndexInChapter ? QString::number(*save.pageIndexInChapter + 1)
                                                     : QStringLiteral("--"))
                        .arg(save.charOffset)
                        .arg(_book.progress, 0, 'f', 4)
                        .arg(cfi));
        emit progressSaved();
    } catch (const std::exception &e) {
        // The record keeps the new position in memory; the next save writes it again.
        Logger::log(QStringLiteral("[EpubV3][Progress][Error] Save failed: ") + errorText(e));
    }
}

// --- page scroll gestures

void EpubV3ReaderController::handleScrollStart(double pixels) {
    _lastScrollPixels = pixels;
    _lastScrollSampleAt = _clock();
    _gestureStartPageIndex = _currentPageIndex;
    _gestureOverscrolled = false;
    if (_isFastPageTurn) {
        _isFastPageTurn = false;
        _emit(readerFastTurnChanged);
    }
}

void EpubV3ReaderController::handleScrollUpdate(double pixels, bool outOfRange) {
    const DateTime now = _clock();
    const int64_t dt = now.microsecondsSinceEpoch() - _lastScrollSampleAt.microsecondsSinceEpoch();
    if (dt > 0) {
        const double velocity = (pixels - _lastScrollPixels) / (double(dt) / 1e6);
        if (std::abs(velocity) > kFastTurnVelocity && !_isFastPageTurn) {
            _isFastPageTurn = true;
            _emit(readerFastTurnChanged);
        }
    }
    _lastScrollSampleAt = now;
    _lastScrollPixels = pixels;
    if (outOfRange) {
        _gestureOverscrolled = true;
    }
}

void EpubV3ReaderController::handleScrollEnd() {
    if (_isFastPageTurn) {
        _isFastPageTurn = false;
        _emit(readerFastTurnChanged);
    }
    if (_gestureStartPageIndex && *_gestureStartPageIndex != _currentPageIndex && !_gestureCrossedChapter) {
        emit haptic(ReaderHapticKind::settle);
    }
    if (_gestureOverscrolled && (isAtTrueFirstPage() || isAtTrueLastPage())) {
        emit haptic(ReaderHapticKind::rubberBand);
    }
    _gestureStartPageIndex.reset();
    _gestureOverscrolled = false;
    _gestureCrossedChapter = false;
}

// --- frame

void EpubV3ReaderController::toggleChrome() {
    _showChrome = !_showChrome;
    _emit(readerChromeChanged);
}

void EpubV3ReaderController::handleInlineLinkTap(const QString &href) {
    if (!_document.parsedEpub()) {
        return;
    }
    if (!href.startsWith(u'#')) {
        _followLinkToOtherChapter(href);
        return;
    }
    const QString anchor = href.mid(1);
    if (_readerMode == QStringLiteral("scrolled")) {
        detach(scrollToCurrentChapterAnchor(anchor));
        return;
    }
    _showAnchorInCurrentChapter(anchor);
}

void EpubV3ReaderController::_followLinkToOtherChapter(const QString &href) {
    const HrefParts parts = splitHref(href);
    const std::shared_ptr<const NormalizedChapter> current = _document.chapter(_currentChapterIndex);
    QString resolved = resolveRelativeHref(parts.path, current ? current->href : QString());
    if (!parts.fragment.isEmpty()) {
        resolved += u'#' + parts.fragment;
    }
    Logger::log(QStringLiteral("[EpubV3][Link] Tapped inline link: raw=%1 resolved=%2").arg(href, resolved));
    detach(jumpToTocEntry(TocEntry{QString(), resolved, {}}));
}

void EpubV3ReaderController::_showAnchorInCurrentChapter(const QString &anchor) {
    const std::shared_ptr<const NormalizedChapter> current = _document.chapter(_currentChapterIndex);
    if (!_pageStore || !current) {
        return;
    }
    const std::optional<int> page =
        anchorPageInChapter(*_pageStore->pagesForChapter(_currentChapterIndex), current->anchorRanges, anchor);
    if (!page) {
        return;
    }
    // A move of its own: a jump still on its way no longer applies.
    ++_jumpGeneration;
    if (_showChapterPage(_currentChapterIndex, *page)) {
        scheduleProgressSaveForPosition(_currentChapterIndex, _currentCharOffset, *page);
    }
}

bool EpubV3ReaderController::_showChapterPage(int chapterIndex, int pageIndexInChapter) {
    const int index = globalPageIndexFor(chapterIndex, pageIndexInChapter, *_pages);
    if (index < 0) {
        return false;
    }
    const LayoutPage &page = (*_pages)[size_t(index)];
    if (index != _currentPageIndex || page.chapterIndex != _currentChapterIndex ||
        page.startOffset != _currentCharOffset) {
        _currentPageIndex = index;
        _currentChapterIndex = chapterIndex;
        _currentCharOffset = page.startOffset;
        _emit(readerPositionChanged);
        _syncViewportForCurrentMode();
    }
    return true;
}

QCoro::Task<> EpubV3ReaderController::jumpToTocEntry(TocEntry entry) {
    if (!_document.parsedEpub()) {
        co_return;
    }
    const std::optional<TocTarget> target = tocTargetFor(entry.href, _document.parsedEpub()->spine);
    if (!target) {
        co_return;
    }
    QPointer<EpubV3ReaderController> self(this);
    const std::optional<bool> matched =
        co_await _jumpToChapterOffset(target->chapterIndex, 0, target->fragment);
    if (!self || !matched || _pages->empty()) {
        co_return;
    }
    const LayoutPage &page = (*_pages)[size_t(std::clamp(_currentPageIndex, 0, int(_pages->size()) - 1))];
    scheduleProgressSaveForPosition(page.chapterIndex, page.startOffset, page.pageIndexInChapter);
    // Scrolled, the view finds the anchor by its offset, so any fragment counts as found.
    const bool anchorMatched =
        _readerMode == QStringLiteral("scrolled") ? !target->fragment.isEmpty() : *matched;
    Logger::log(QStringLiteral("[EpubV3][TOC] Jumped to chapter=%1, href=%2, fragment=%3, anchorMatched=%4")
                    .arg(target->chapterIndex)
                    .arg(entry.href, target->fragment.isEmpty() ? QStringLiteral("--") : target->fragment,
                         boolText(anchorMatched)));
}

// --- controls

QString EpubV3ReaderController::currentChapterLabel(const AppLocalizations &l) const {
    return pagora::currentChapterLabel(_document.package(), *_pages, _currentPageIndex,
                                       _currentChapterIndex, l);
}

QString EpubV3ReaderController::pageStatusLabel(const AppLocalizations &l) const {
    return pagora::pageStatusLabel(*_pages, _currentPageIndex, isPaginatedSpread(), l);
}

QString EpubV3ReaderController::scrubberTooltipForProgress(double fraction, const AppLocalizations &l) const {
    return pagora::scrubberTooltipForProgress(fraction, _document.chapterLengths(), _document.package(),
                                              currentChapterLabel(l), l);
}

QCoro::Task<> EpubV3ReaderController::jumpToProgress(double fraction) {
    // A fraction of the book is a place in its whole text: wait for the rest of it to be read.
    QPointer<EpubV3ReaderController> self(this);
    co_await _document.readBookTexts();
    if (!self || _document.chapterLengths().empty() || _document.totalChars() == 0) {
        co_return;
    }
    const ReadingPosition target = positionForProgress(fraction, _document.chapterLengths());
    co_await _jumpToChapterOffset(target.chapterIndex, target.charOffset);
}

QCoro::Task<std::optional<bool>>
EpubV3ReaderController::_jumpToChapterOffset(int chapterIndex, int charOffset, QString anchor) {
    const int generation = ++_jumpGeneration;
    QPointer<EpubV3ReaderController> self(this);
    // The chapter is laid out first without moving; only the newest jump then shows its place, which
    // finds the chapter ready and so cannot be overtaken.
    co_await ensureChapterLoaded(chapterIndex, false, false, charOffset);
    if (!self || generation != _jumpGeneration || !_pageStore) {
        co_return std::nullopt;
    }
    const LayoutPageList chapterPages = _pageStore->pagesForChapter(chapterIndex);
    if (chapterPages->empty()) {
        co_return std::nullopt;
    }
    std::optional<int> anchorPage;
    if (!anchor.isEmpty()) {
        const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(chapterIndex);
        anchorPage = anchorPageInChapter(
            *chapterPages, chapter ? chapter->anchorRanges : std::vector<AnchorRange>{}, anchor);
    }
    if (anchorPage) {
        charOffset = (*chapterPages)[size_t(*anchorPage)].startOffset;
    }
    co_await ensureChapterLoaded(chapterIndex, true, true, charOffset);
    if (!self) {
        co_return std::nullopt;
    }
    if (anchorPage && generation == _jumpGeneration) {
        // A page holding only a picture starts where the next one does: its offset may name the other.
        _showChapterPage(chapterIndex, *anchorPage);
    }
    if (anchorPage && _readerMode == QStringLiteral("scrolled")) {
        // The scrolled chapter brings the anchor's own block to the top.
        detach(scrollToCurrentChapterAnchor(anchor));
    }
    co_return anchorPage.has_value();
}

// --- reading settings

void EpubV3ReaderController::_persistReadingPrefs() {
    _preferences.setString(QString::fromLatin1(kReaderModeKey), _readerMode);
    _preferences.setString(QString::fromLatin1(kPageTurnAnimationKey), _pageTurnAnimation);
    _preferences.setDouble(QString::fromLatin1(kFontSizeKey), _fontSize);
    _preferences.setDouble(QString::fromLatin1(kLineHeightKey), _lineHeight);
}

void EpubV3ReaderController::_persistAndRebuild() {
    _persistReadingPrefs();
    detach(rebuildPages());
}

void EpubV3ReaderController::setPageTurnAnimation(const QString &animation) {
    _pageTurnAnimation = animation;
    _emit(readerPrefsChanged);
    Logger::log(QStringLiteral("[EpubV3][Animation] Page turn mode changed: ") + animation);
    _persistReadingPrefs();
}

void EpubV3ReaderController::setFontTier(ReaderFontTier tier) {
    _fontSize = fontSizeForTier(tier);
    _emit(readerPrefsChanged);
    _persistAndRebuild();
}

void EpubV3ReaderController::dragLineHeight(double lineHeight) {
    _lineHeight = lineHeight;
    _emit(readerPrefsChanged);
}

void EpubV3ReaderController::setLineHeight(double lineHeight) {
    _lineHeight = lineHeight;
    _emit(readerPrefsChanged);
    _persistAndRebuild();
}

QCoro::Task<> EpubV3ReaderController::switchReaderMode(QString mode) {
    if (mode == _readerMode) {
        co_return;
    }
    QPointer<EpubV3ReaderController> self(this);
    _readerMode = mode;
    _scrolledBoundaryCooldownUntil.reset();
    _isScrolledChapterTransitioning = false;
    _scrolledOverscroll = 0;
    // A layout already running would otherwise finish for the old mode and see nothing left to do.
    _layoutSignature.reset();
    _emit(readerPrefsChanged | readerModeChanged);
    _persistReadingPrefs();
    co_await rebuildPages();
    if (self) {
        _syncViewportForCurrentMode();
    }
}

// --- developer switches

ReaderDebugInfo EpubV3ReaderController::debugInfo() const {
    return readerDebugInfo(_document.package(), _document.readableChapterCount(), int(_pages->size()),
                           int(_loadedChapterIndexes.size()), _document.firstCfi());
}

void EpubV3ReaderController::setDebugLayout(bool value) {
    ReaderEnginePrefs::setDebugLayout(_preferences, value);
    _debugLayout = value;
    _emit(readerDebugChanged);
}

void EpubV3ReaderController::setDebugSelection(bool value) {
    ReaderEnginePrefs::setDebugSelection(_preferences, value);
    _debugSelection = value;
    _emit(readerDebugChanged);
}

// --- scrolled mode

const std::vector<ChapterBlockEntry> &EpubV3ReaderController::chapterBlockEntries(int chapterIndex) const {
    auto found = _blockEntries.find(chapterIndex);
    if (found == _blockEntries.end()) {
        found = _blockEntries
                    .emplace(chapterIndex,
                             pagora::chapterBlockEntries(_document.chapter(chapterIndex).get(), chapterIndex))
                    .first;
    }
    return found->second;
}

bool EpubV3ReaderController::isScrolledBoundaryCoolingDown() const {
    return _scrolledBoundaryCooldownUntil &&
           _clock().microsecondsSinceEpoch() < _scrolledBoundaryCooldownUntil->microsecondsSinceEpoch();
}

bool EpubV3ReaderController::_acceptsScrolledNotification() const {
    return _scrolledViewport && _scrolledViewport->viewportExtent() > 0 && !_isScrolledChapterTransitioning;
}

void EpubV3ReaderController::handleScrolledOverscroll(double pixels) {
    if (!_acceptsScrolledNotification()) {
        return;
    }
    updateScrolledVisiblePosition();
    _scrolledOverscroll += pixels;
    _handleScrolledChapterBoundary();
}

void EpubV3ReaderController::handleScrolledScrollMoved() {
    if (!_acceptsScrolledNotification()) {
        return;
    }
    updateScrolledVisiblePosition();
    _scrolledOverscroll = 0;
}

void EpubV3ReaderController::handleScrolledScrollEnd() {
    if (!_acceptsScrolledNotification()) {
        return;
    }
    updateScrolledVisiblePosition();
    _scrolledOverscroll = 0;
}

void EpubV3ReaderController::_handleScrolledChapterBoundary() {
    if (_readerMode != QStringLiteral("scrolled") || _isScrolledChapterTransitioning ||
        isScrolledBoundaryCoolingDown() || _pages->empty()) {
        return;
    }
    if (_scrolledOverscroll > kScrolledSwitchOverscroll) {
        _scrolledOverscroll = 0;
        detach(_doScrolledChapterTransition(true));
    } else if (_scrolledOverscroll < -kScrolledSwitchOverscroll) {
        _scrolledOverscroll = 0;
        detach(_doScrolledChapterTransition(false));
    }
}

QCoro::Task<> EpubV3ReaderController::_doScrolledChapterTransition(bool forward) {
    const int from = _currentChapterIndex;
    const int target = from + (forward ? 1 : -1);
    if (target < 0 || target >= spineLength()) {
        co_return;
    }
    QPointer<EpubV3ReaderController> self(this);
    _scrolledOverscroll = 0;
    _isScrolledChapterTransitioning = true;
    _emit(readerScrolledSwitchChanged);
    Logger::log(QStringLiteral("[EpubV3][Layout] scrolled_boundary direction=%1 from=%2 to=%3")
                    .arg(forward ? QStringLiteral("next") : QStringLiteral("prev"))
                    .arg(from)
                    .arg(target));
    try {
        co_await ensureChapterLoaded(target, true, true,
                                     forward ? std::nullopt : std::optional<int>(kChapterEndOffset));
        if (!self) {
            co_return;
        }
        _scrolledBoundaryCooldownUntil = DateTime::fromMicrosecondsSinceEpoch(
            _clock().microsecondsSinceEpoch() + kScrolledCooldownMs * 1000LL);
        co_await _resetScrolledPositionAfterChapterSwitch(!forward);
        if (!self) {
            co_return;
        }
    } catch (...) {
        if (self) {
            _isScrolledChapterTransitioning = false;
            _emit(readerScrolledSwitchChanged);
        }
        throw;
    }
    _isScrolledChapterTransitioning = false;
    _emit(readerScrolledSwitchChanged);
}

QCoro::Task<> EpubV3ReaderController::_resetScrolledPositionAfterChapterSwitch(bool toEnd) {
    QPointer<EpubV3ReaderController> self(this);
    for (int attempt = 0; attempt < kScrolledResetTries; ++attempt) {
        if (attempt > 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(kScrolledResetRetryMs));
            if (!self) {
                co_return;
            }
        }
        if (_scrolledViewport && _scrolledViewport->hasExtents()) {
            _scrolledViewport->jumpToExtent(toEnd);
            co_return;
        }
    }
    Logger::log(QStringLiteral("[EpubV3][Layout][Warning] scrolled_boundary reset_position_failed toEnd=") +
                boolText(toEnd));
}

void EpubV3ReaderController::updateScrolledVisiblePosition() {
    if (_readerMode != QStringLiteral("scrolled") || !_scrolledViewport) {
        return;
    }
    const std::vector<ChapterBlockEntry> &entries = chapterBlockEntries(_currentChapterIndex);
    if (entries.empty()) {
        return;
    }
    const double readingLine = 56 + 0.3 * _scrolledViewport->viewportExtent();
    std::optional<int> nearest;
    double nearestDistance = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::optional<double> top = _scrolledViewport->blockTopInViewport(entries[i].key);
        if (!top) {
            continue;
        }
        const double distance = std::abs(*top - readingLine);
        if (!nearest || distance < nearestDistance) {
            nearest = int(i);
            nearestDistance = distance;
        }
    }
    const int index = nearest.value_or(std::clamp(_scrolledVisibleBlockIndex, 0, int(entries.size()) - 1));
    const int offset = entries[size_t(index)].start;
    const int page = findGlobalPageIndexForCharOffset(*_pages, _currentChapterIndex, offset);
    if (index == _scrolledVisibleBlockIndex && offset == _currentCharOffset &&
        (page < 0 || page == _currentPageIndex)) {
        return;
    }
    _scrolledVisibleBlockIndex = index;
    _currentCharOffset = offset;
    if (page >= 0) {
        _currentPageIndex = page;
    }
    _emit(readerPositionChanged);
    scheduleProgressSaveForPosition(_currentChapterIndex, offset);
}

QCoro::Task<> EpubV3ReaderController::scrollToChapterOffset(int chapterIndex, int charOffset, bool animated) {
    if (_readerMode != QStringLiteral("scrolled") || chapterIndex != _currentChapterIndex) {
        co_return;
    }
    const std::vector<ChapterBlockEntry> &entries = chapterBlockEntries(chapterIndex);
    const std::optional<int> target = entryForOffset(entries, charOffset);
    if (!target) {
        co_return;
    }
    const QString key = entries[size_t(*target)].key;
    _scrolledVisibleBlockIndex = *target;
    _currentCharOffset = entries[size_t(*target)].start;
    _emit(readerPositionChanged);
    QPointer<EpubV3ReaderController> self(this);
    // The view lays the chapter out when it hears of it; the scroll waits for that.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || !_scrolledViewport) {
        co_return;
    }
    if (!_scrolledViewport->scrollBlockToTop(key, animated)) {
        _scrolledViewport->jumpToExtent(false);
        updateScrolledVisiblePosition();
    }
}

QCoro::Task<> EpubV3ReaderController::scrollToCurrentChapterAnchor(const QString &anchorId) {
    const std::vector<ChapterBlockEntry> &entries = chapterBlockEntries(_currentChapterIndex);
    auto found = std::find_if(entries.begin(), entries.end(), [&](const ChapterBlockEntry &entry) {
        return blockAnchorId(*entry.block) == anchorId;
    });
    const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(_currentChapterIndex);
    if (found == entries.end() && chapter) {
        // An id inside a block or around blocks: the block starting where it does, else the one holding it.
        for (const AnchorRange &anchor : chapter->anchorRanges) {
            if (anchor.anchorId != anchorId) {
                continue;
            }
            found = std::find_if(entries.begin(), entries.end(),
                                 [&](const ChapterBlockEntry &entry) { return entry.start == anchor.start; });
            if (found == entries.end()) {
                found = entries.begin() + entryForOffset(entries, anchor.start).value_or(int(entries.size()));
            }
            break;
        }
    }
    if (found == entries.end()) {
        co_return;
    }
    const ChapterBlockEntry entry = *found;
    QPointer<EpubV3ReaderController> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) {
        co_return;
    }
    if (_scrolledViewport) {
        _scrolledViewport->scrollBlockToTop(entry.key, true);
    }
    _scrolledVisibleBlockIndex = int(found - entries.begin());
    _currentCharOffset = entry.start;
    _emit(readerPositionChanged);
    scheduleProgressSaveForPosition(_currentChapterIndex, entry.start);
}

} // namespace pagora
