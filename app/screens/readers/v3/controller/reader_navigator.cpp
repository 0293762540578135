/*
 * Turns page reports, scroll gestures and jump requests into changes of one reading position,
 * which the page window holds as page index, chapter index and character offset. In paged mode a
 * move to a page is a request sent by signal, and the position follows when handlePageChanged gets
 * the page; in scrolled mode the request goes to the scrolled column. Jumps first have the window
 * lay out the target chapter, then look up page indexes, because loading a chapter can shift them.
 * The gesture handlers share state and expect start, updates, end, with page reports arriving
 * before the end.
 */
#include "screens/readers/v3/controller/reader_navigator.h"

#include "core/task.h"
#include "screens/readers/v3/controller/reader_change.h"
#include "screens/readers/v3/controller/reader_document.h"
#include "screens/readers/v3/controller/reader_page_window.h"
#include "screens/readers/v3/controller/reader_read_aloud.h"
#include "screens/readers/v3/controller/reader_scrolled_mode.h"
#include "screens/readers/v3/controller/reader_settings.h"
#include "screens/readers/v3/controller/reader_toc.h"
#include "screens/readers/v3/controller/reader_window_math.h"
#include "utils/logger.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace pagora {

using namespace epub;

// The references are kept, not copied, so the objects behind them must outlive the navigator. The
// clock is called unchecked at each scroll sample and must hold a function.
ReaderNavigator::ReaderNavigator(ReaderDocument &document, ReaderPageWindow &window, ReaderScrolledMode &scrolled,
                                 const ReaderSettings &settings, const ReaderReadAloud &readAloud, Clock clock,
                                 bool imageBook, QObject *parent)
    : QObject(parent), _document(document), _window(window), _scrolled(scrolled),
      _settings(settings), _readAloud(readAloud), _clock(std::move(clock)), _imageBook(imageBook) {}

void ReaderNavigator::syncViewport() {
    if (_window.pages().empty()) {
        return;
    }
    if (_settings.scrolled()) {
        // A chapter switch sets the list's position itself once the chapter is shown.
        if (!_scrolled.isChapterTransitioning()) {
            detach(_scrolled.scrollToChapterOffset(_window.currentChapterIndex(), _window.currentCharOffset(),
                                                   false));
        }
        return;
    }
    // The pager counts display items, not pages: a spread is one item holding two pages.
    emit viewSyncRequested(_window.currentDisplayIndex(), false);
}

void ReaderNavigator::handlePageChanged(int index) {
    if (index < 0 || index >= int(_window.pages().size())) {
        return;
    }
    // A copy, so it stays valid whatever a slot connected to the haptic signal does to the
    // window's page list.
    const LayoutPage page = _window.pages()[size_t(index)];
    // Compared with the last page reported here, not with the window's chapter, which a jump may
    // already have changed. The first report has nothing to compare with and gives no tick.
    if (_lastPageChapterIndex && *_lastPageChapterIndex != page.chapterIndex) {
        emit haptic(ReaderHapticKind::rubberBand);
        _gestureCrossedChapter = true;
    }
    _lastPageChapterIndex = page.chapterIndex;
    _window.setCurrentPageIndex(index);
    _window.setCurrentChapterIndex(page.chapterIndex);
    _window.setCurrentCharOffset(page.startOffset);
    emit changed(readerPositionChanged);
    // Not waited for, and started once the position is written, because the loading keeps the
    // current page by its chapter and its index there. On page 0 of chapter 3, putting a 12-page
    // chapter 2 in front makes the same page index 12.
    detach(_window.loadAdjacentChaptersFor(index));
}

// Changes the page index alone: chapter and offset stay as they were and no neighbouring chapter
// is loaded. A page already current or out of range reports nothing.
void ReaderNavigator::activatePage(int index) {
    if (index != _window.currentPageIndex() && index >= 0 && index < int(_window.pages().size())) {
        _window.setCurrentPageIndex(index);
        emit changed(readerPositionChanged);
    }
}

void ReaderNavigator::moveReaderToPageIndex(int index) {
    if (index < 0 || index >= int(_window.pages().size())) {
        return;
    }
    if (_settings.scrolled()) {
        const LayoutPage &page = _window.pages()[size_t(index)];
        detach(_scrolled.scrollToChapterOffset(page.chapterIndex, page.startOffset));
        return;
    }
    const int display = _window.displayIndexFor(index);
    // Both pages of a spread share an item. With items starting at pages 0, 2 and 4, pages 2 and 3
    // both give item 1, so a move between them asks nothing of the pager.
    if (display == _window.currentDisplayIndex()) {
        return;
    }
    emit viewSyncRequested(display, true);
}

// Takes the first sample, against which the first update measures its velocity, and the page that
// handleScrollEnd compares with.
void ReaderNavigator::handleScrollStart(double pixels) {
    _lastScrollPixels = pixels;
    _lastScrollSampleAt = _clock();
    _gestureStartPageIndex = _window.currentPageIndex();
    _gestureOverscrolled = false;
    // A gesture that never got its end may have left the flag set.
    if (_isFastPageTurn) {
        _isFastPageTurn = false;
        emit changed(readerFastTurnChanged);
    }
}

void ReaderNavigator::handleScrollUpdate(double pixels, bool outOfRange) {
    const DateTime now = _clock();
    const int64_t dt = now.microsecondsSinceEpoch() - _lastScrollSampleAt.microsecondsSinceEpoch();
    // Two samples in the same microsecond, or a clock set back, give no usable velocity and would
    // otherwise divide by zero or flip the sign.
    if (dt > 0) {
        const double velocity = (pixels - _lastScrollPixels) / (double(dt) / 1e6);
        // 30 px in 10,000 µs is 3000 px/s, above the limit of 1500. Once set, the flag survives
        // slower updates until the gesture ends, so it does not flicker as the scroll slows.
        if (std::abs(velocity) > kFastTurnVelocity && !_isFastPageTurn) {
            _isFastPageTurn = true;
            emit changed(readerFastTurnChanged);
        }
    }
    _lastScrollSampleAt = now;
    _lastScrollPixels = pixels;
    // Remembered for the whole gesture, since the view may be back in range by the time it ends.
    if (outOfRange) {
        _gestureOverscrolled = true;
    }
}

void ReaderNavigator::handleScrollEnd() {
    if (_isFastPageTurn) {
        _isFastPageTurn = false;
        emit changed(readerFastTurnChanged);
    }
    // A turn into another chapter has already given its own tick in handlePageChanged, so it gets
    // no second one here.
    if (_gestureStartPageIndex && *_gestureStartPageIndex != _window.currentPageIndex() &&
        !_gestureCrossedChapter) {
        emit haptic(ReaderHapticKind::settle);
    }
    // The edge of the loaded pages is not the edge of the book, so pulling past it gives a tick
    // just at the book's real ends. Both tests are false while a spread is shown.
    if (_gestureOverscrolled && (_window.isAtTrueFirstPage() || _window.isAtTrueLastPage())) {
        emit haptic(ReaderHapticKind::rubberBand);
    }
    // Left set, the crossed-chapter flag would silence the settle tick of the next gesture.
    _gestureStartPageIndex.reset();
    _gestureOverscrolled = false;
    _gestureCrossedChapter = false;
}

// A link such as "#note1" stays in the current chapter; one with a path goes through the contents
// jump.
void ReaderNavigator::handleInlineLinkTap(const QString &href) {
    if (!_document.parsedEpub()) {
        return;
    }
    if (!href.startsWith(u'#')) {
        _followLinkToOtherChapter(href);
        return;
    }
    const QString anchor = href.mid(1);
    if (_settings.scrolled()) {
        detach(_scrolled.scrollToCurrentChapterAnchor(anchor));
        return;
    }
    _showAnchorInCurrentChapter(anchor);
}

void ReaderNavigator::_followLinkToOtherChapter(const QString &href) {
    const HrefParts parts = splitHref(href);
    const std::shared_ptr<const NormalizedChapter> current = _document.chapter(_window.currentChapterIndex());
    QString resolved = resolveRelativeHref(parts.path, current ? current->href : QString());
    // Only the path was resolved, so the fragment is put back for jumpToTocEntry to find.
    if (!parts.fragment.isEmpty()) {
        resolved += u'#' + parts.fragment;
    }
    Logger::log(QStringLiteral("[EpubV3][Link] Tapped inline link: raw=%1 resolved=%2").arg(href, resolved));
    // jumpToTocEntry reads just the href, so the other fields stay empty. It takes the entry by
    // value, which keeps it alive in the coroutine after this call returns.
    detach(jumpToTocEntry(TocEntry{QString(), resolved, {}}));
}

void ReaderNavigator::_showAnchorInCurrentChapter(const QString &anchor) {
    const std::shared_ptr<const NormalizedChapter> current = _document.chapter(_window.currentChapterIndex());
    if (!_window.pageStore() || !current) {
        return;
    }
    const std::optional<int> page = anchorPageInChapter(
        *_window.pageStore()->pagesForChapter(_window.currentChapterIndex()), current->anchorRanges, anchor);
    // An anchor the chapter lacks leaves a pending jump in force, as the generation is raised
    // after this check.
    if (!page) {
        return;
    }
    // A move of its own: a jump still on its way no longer applies.
    ++_jumpGeneration;
    _showChapterPage(_window.currentChapterIndex(), *page);
}

bool ReaderNavigator::_showChapterPage(int chapterIndex, int pageIndexInChapter) {
    // Turns a page's place in its chapter into its place in the window: with a 5-page chapter 3
    // loaded before chapter 4, page 2 of chapter 4 is index 7.
    const int index = globalPageIndexFor(chapterIndex, pageIndexInChapter, _window.pages());
    if (index < 0) {
        return false;
    }
    const LayoutPage &page = _window.pages()[size_t(index)];
    // The offset counts too, because a new layout keeps it inside the page: at offset 950 on a
    // page starting at 900, the position still moves to 900.
    if (index != _window.currentPageIndex() || page.chapterIndex != _window.currentChapterIndex() ||
        page.startOffset != _window.currentCharOffset()) {
        _window.setCurrentPageIndex(index);
        _window.setCurrentChapterIndex(chapterIndex);
        _window.setCurrentCharOffset(page.startOffset);
        emit changed(readerPositionChanged);
        syncViewport();
    }
    return true;
}

QCoro::Task<> ReaderNavigator::jumpToTocEntry(TocEntry entry) {
    if (!_document.parsedEpub()) {
        co_return;
    }
    const std::optional<TocTarget> target = tocTargetFor(entry.href, _document.parsedEpub()->spine);
    if (!target) {
        co_return;
    }
    QPointer<ReaderNavigator> self(this);
    const std::optional<bool> matched =
        co_await _jumpToChapterOffset(target->chapterIndex, 0, target->fragment);
    // No value means the jump was overtaken or the chapter has no pages; false means the chapter
    // was shown, but without the anchor.
    if (!self || !matched) {
        co_return;
    }
    // Scrolled, the view finds the anchor by its offset, so any fragment counts as found.
    const bool anchorMatched = _settings.scrolled() ? !target->fragment.isEmpty() : *matched;
    Logger::log(QStringLiteral("[EpubV3][TOC] Jumped to chapter=%1, href=%2, fragment=%3, anchorMatched=%4")
                    .arg(target->chapterIndex)
                    .arg(entry.href, target->fragment.isEmpty() ? QStringLiteral("--") : target->fragment,
                         anchorMatched ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<> ReaderNavigator::jumpToProgress(double fraction) {
    // A fraction of the book is a place in its whole text: wait for the rest of it to be read.
    QPointer<ReaderNavigator> self(this);
    co_await _document.readBookTexts();
    if (!self || _document.chapterLengths().empty() || _document.totalChars() == 0) {
        co_return;
    }
    const ReadingPosition target = positionForProgress(fraction, _document.chapterLengths());
    co_await _jumpToChapterOffset(target.chapterIndex, target.charOffset);
}

QCoro::Task<std::optional<bool>> ReaderNavigator::_jumpToChapterOffset(int chapterIndex, int charOffset,
                                                                       QString anchor) {
    // Each jump takes a number and checks it after the wait: if jump 5 is still loading when jump
    // 6 starts, it finds 6 here and gives up without moving.
    const int generation = ++_jumpGeneration;
    QPointer<ReaderNavigator> self(this);
    // The chapter is laid out first without moving; only the newest jump then shows its place, which
    // finds the chapter ready and so cannot be overtaken.
    co_await _window.ensureChapterLoaded(chapterIndex, false, false, charOffset);
    if (!self || generation != _jumpGeneration || !_window.pageStore()) {
        co_return std::nullopt;
    }
    const LayoutPageList chapterPages = _window.pageStore()->pagesForChapter(chapterIndex);
    if (chapterPages->empty()) {
        co_return std::nullopt;
    }
    std::optional<int> anchorPage;
    if (!anchor.isEmpty()) {
        const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(chapterIndex);
        anchorPage = anchorPageInChapter(
            *chapterPages, chapter ? chapter->anchorRanges : std::vector<AnchorRange>{}, anchor);
    }
    // An anchor that is not found leaves the offset asked for, which is the chapter's start for a
    // contents entry.
    if (anchorPage) {
        charOffset = (*chapterPages)[size_t(*anchorPage)].startOffset;
    }
    co_await _window.ensureChapterLoaded(chapterIndex, true, true, charOffset);
    if (!self) {
        co_return std::nullopt;
    }
    if (anchorPage && generation == _jumpGeneration) {
        // A page holding only a picture starts where the next one does: its offset may name the other.
        _showChapterPage(chapterIndex, *anchorPage);
    }
    if (anchorPage && _settings.scrolled()) {
        // The scrolled chapter brings the anchor's own block to the top.
        detach(_scrolled.scrollToCurrentChapterAnchor(anchor));
    }
    co_return anchorPage.has_value();
}

QCoro::Task<> ReaderNavigator::jumpToSearchResult(EpubSearchResult result) {
    QPointer<ReaderNavigator> self(this);
    const int chapter = int(result.chapterIndex);
    const int start = int(result.start);
    // The hit's chapter index is the page number less one: index 6 looks for "page_0007.xhtml".
    if (_imageBook) {
        // An OCR hit names its page: the book's page files are "page_" + the page number in four digits.
        const QString href = QStringLiteral("page_%1.xhtml").arg(chapter + 1, 4, 10, QLatin1Char('0'));
        if (!_document.parsedEpub()) {
            co_return;
        }
        for (size_t i = 0; i < _document.parsedEpub()->spine.size(); ++i) {
            const QString &path = _document.parsedEpub()->spine[i].href;
            // The slash makes the whole file name match, so a longer name with the same ending is
            // not taken.
            if (path == href || path.endsWith(u'/' + href)) {
                co_await _window.ensureChapterLoaded(int(i), true, false, 0);
                if (!self) {
                    co_return;
                }
                // Looked up afresh, since neighbours loaded in the meantime may have shifted the
                // index.
                const int page = globalPageIndexFor(int(i), 0, _window.pages());
                if (page >= 0) {
                    moveReaderToPageIndex(page);
                }
                co_return;
            }
        }
        co_return;
    }
    // The chapter is shown at the hit's page at once: shown first at its start, a turn to the hit could
    // be undone by the neighbours' loading that a jump starts, which keeps the page shown.
    co_await _window.ensureChapterLoaded(chapter, true, false, start);
    if (!self) {
        co_return;
    }
    if (_settings.scrolled()) {
        co_await _scrolled.scrollToChapterOffset(chapter, start);
        co_return;
    }
    const int page = pageIndexShowingCharOffset(_window.pages(), chapter, start);
    if (page >= 0) {
        moveReaderToPageIndex(page);
    }
}

QCoro::Task<> ReaderNavigator::syncReaderToListenUnit(int chapterIndex, EpubListenSource source,
                                                      int unitIndex) {
    const std::optional<std::pair<int, int>> range =
        _readAloud.readAloudRange(chapterIndex, source, unitIndex);
    if (!range) {
        co_return;
    }
    const int target = range->first;
    const bool scrolled = _settings.scrolled();
    const bool loaded =
        std::any_of(_window.pages().begin(), _window.pages().end(),
                    [&](const LayoutPage &page) { return page.chapterIndex == chapterIndex; });
    if (!loaded) {
        QPointer<ReaderNavigator> self(this);
        // Scrolled, the chapter must be activated, as just the current one is on show. Paged, it
        // is loaded without leaving the page shown, and the move below turns to it.
        co_await _window.ensureChapterLoaded(chapterIndex, scrolled, true, target);
        if (!self) {
            co_return;
        }
        if (scrolled) {
            syncViewport();
        }
    }
    const int index = pageIndexShowingCharOffset(_window.pages(), chapterIndex, target);
    // A unit begun on an earlier page that runs on to the page shown is read there: following the
    // reading never turns the book back from the page the reader is on.
    const LayoutPage *shown = _window.currentPage();
    // A unit covering 180 to 260 that starts on page 4 is left alone while page 5, starting at
    // 200, is shown, because 260 is past 200. Had it ended at 200, the view would go back to page
    // 4.
    const bool runsOntoShown = shown && shown->chapterIndex == chapterIndex &&
                               index < _window.currentPageIndex() && range->second > shown->startOffset;
    if (index >= 0 && !runsOntoShown) {
        moveReaderToPageIndex(index);
    }
}

} // namespace pagora
