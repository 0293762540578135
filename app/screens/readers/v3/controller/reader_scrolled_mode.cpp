/*
 * Keeps the reading position in step with a scrolled column that shows one chapter, and switches
 * chapter when the reader pulls past an edge. Scroll notifications first refresh the visible
 * block, offset and page in the window; overscroll is then summed until it passes a threshold and
 * starts a transition. During a transition notifications are ignored, and a cooldown afterwards
 * holds back the next switch. The scrollTo methods work the other way, bringing the view to a
 * given place and recording it.
 */
#include "screens/readers/v3/controller/reader_scrolled_mode.h"

#include "core/task.h"
#include "screens/readers/v3/controller/reader_change.h"
#include "screens/readers/v3/controller/reader_document.h"
#include "screens/readers/v3/controller/reader_page_window.h"
#include "screens/readers/v3/controller/reader_settings.h"
#include "screens/readers/v3/controller/reader_window_math.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace pagora {

using namespace epub;

ReaderScrolledMode::ReaderScrolledMode(const ReaderDocument &document, ReaderPageWindow &window,
                                       const ReaderSettings &settings, Clock clock, QObject *parent)
    : QObject(parent), _document(document), _window(window), _settings(settings),
      _clock(std::move(clock)) {}

void ReaderScrolledMode::reset() {
    _boundaryCooldownUntil.reset();
    _isChapterTransitioning = false;
    _overscroll = 0;
}

// Holds the entries of one chapter at a time. The returned reference is to that cache, so asking
// for another chapter replaces what it refers to; copy what is needed before suspending a
// coroutine.
const std::vector<ChapterBlockEntry> &ReaderScrolledMode::chapterBlockEntries(int chapterIndex) const {
    if (chapterIndex != _blockEntriesChapter) {
        _blockEntries = pagora::chapterBlockEntries(_document.shownChapter(chapterIndex).get(), chapterIndex);
        _blockEntriesChapter = chapterIndex;
    }
    return _blockEntries;
}

bool ReaderScrolledMode::isBoundaryCoolingDown() const {
    return _boundaryCooldownUntil &&
           _clock().microsecondsSinceEpoch() < _boundaryCooldownUntil->microsecondsSinceEpoch();
}

// A viewport without height gives no usable positions, and during a switch the notifications would
// overwrite the position being set up.
bool ReaderScrolledMode::_acceptsNotification() const {
    return _viewport && _viewport->viewportExtent() > 0 && !_isChapterTransitioning;
}

void ReaderScrolledMode::handleOverscroll(double pixels) {
    if (!_acceptsNotification()) {
        return;
    }
    updateVisiblePosition();
    // Signed sum: positive pulls lead to the next chapter, negative ones to the previous.
    _overscroll += pixels;
    _handleChapterBoundary();
}

void ReaderScrolledMode::handleScrollMoved() {
    if (!_acceptsNotification()) {
        return;
    }
    updateVisiblePosition();
    // A real scroll breaks off the pull, so only overscroll with no movement in between adds up to
    // a switch.
    _overscroll = 0;
}

void ReaderScrolledMode::handleScrollEnd() {
    if (!_acceptsNotification()) {
        return;
    }
    updateVisiblePosition();
    _overscroll = 0;
}

void ReaderScrolledMode::_handleChapterBoundary() {
    if (!_settings.scrolled() || _isChapterTransitioning || isBoundaryCoolingDown() ||
        _window.pages().empty()) {
        return;
    }
    if (_overscroll > kSwitchOverscroll) {
        // Cleared before the transition starts, so one pull cannot count towards a second switch.
        _overscroll = 0;
        detach(_doChapterTransition(true));
    } else if (_overscroll < -kSwitchOverscroll) {
        _overscroll = 0;
        detach(_doChapterTransition(false));
    }
}

QCoro::Task<> ReaderScrolledMode::_doChapterTransition(bool forward) {
    const int from = _window.currentChapterIndex();
    const int target = from + (forward ? 1 : -1);
    // At the book's ends nothing happens: with 10 chapters, going forward from index 9 gives
    // target 10 and returns before the transition flag is set.
    if (target < 0 || target >= _document.spineLength()) {
        co_return;
    }
    // This object may be destroyed while the coroutine is suspended, so `self` is checked after
    // each wait before any member is touched.
    QPointer<ReaderScrolledMode> self(this);
    _overscroll = 0;
    _isChapterTransitioning = true;
    emit changed(readerScrolledSwitchChanged);
    Logger::log(QStringLiteral("[EpubV3][Layout] scrolled_boundary direction=%1 from=%2 to=%3")
                    .arg(forward ? QStringLiteral("next") : QStringLiteral("prev"))
                    .arg(from)
                    .arg(target));
    try {
        // Going back asks for the chapter's end offset, so the reader arrives at the last lines of
        // the previous chapter; going forward leaves the target offset unset.
        co_await _window.ensureChapterLoaded(target, true, true,
                                             forward ? std::nullopt : std::optional<int>(kChapterEndOffset));
        if (!self) {
            co_return;
        }
        // The cooldown runs from the end of loading, not from the pull, so a slow load does not
        // use it up.
        _boundaryCooldownUntil =
            DateTime::fromMicrosecondsSinceEpoch(_clock().microsecondsSinceEpoch() + kCooldownMs * 1000LL);
        co_await _resetPositionAfterChapterSwitch(!forward);
        if (!self) {
            co_return;
        }
    } catch (...) {
        // Without clearing the flag here, a failed load would leave all later scroll notifications
        // ignored.
        if (self) {
            _isChapterTransitioning = false;
            emit changed(readerScrolledSwitchChanged);
        }
        throw;
    }
    _isChapterTransitioning = false;
    emit changed(readerScrolledSwitchChanged);
}

QCoro::Task<> ReaderScrolledMode::_resetPositionAfterChapterSwitch(bool toEnd) {
    QPointer<ReaderScrolledMode> self(this);
    // The new chapter may not have been measured yet. The first try is immediate, later ones wait
    // kResetRetryMs, and after the last the view is left where it is with a warning.
    for (int attempt = 0; attempt < kResetTries; ++attempt) {
        if (attempt > 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(kResetRetryMs));
            if (!self) {
                co_return;
            }
        }
        if (_viewport && _viewport->hasExtents()) {
            _viewport->jumpToExtent(toEnd);
            co_return;
        }
    }
    Logger::log(QStringLiteral("[EpubV3][Layout][Warning] scrolled_boundary reset_position_failed toEnd=") +
                (toEnd ? QStringLiteral("true") : QStringLiteral("false")));
}

void ReaderScrolledMode::updateVisiblePosition() {
    if (!_settings.scrolled() || !_viewport) {
        return;
    }
    const std::vector<ChapterBlockEntry> &entries = chapterBlockEntries(_window.currentChapterIndex());
    if (entries.empty()) {
        return;
    }
    // With a viewport 800 high the line lies at 56 + 240 = 296 from its top; the block whose top
    // is closest becomes the visible one.
    const double readingLine = 56 + 0.3 * _viewport->viewportExtent();
    std::optional<int> nearest;
    double nearestDistance = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Blocks for which the view gives no position are passed over; on equal distances the
        // earlier block stays.
        const std::optional<double> top = _viewport->blockTopInViewport(entries[i].key);
        if (!top) {
            continue;
        }
        const double distance = std::abs(*top - readingLine);
        if (!nearest || distance < nearestDistance) {
            nearest = int(i);
            nearestDistance = distance;
        }
    }
    // If no block has a position, the last known index is used, clamped because this chapter may
    // have fewer blocks.
    int index = nearest.value_or(std::clamp(_visibleBlockIndex, 0, int(entries.size()) - 1));
    int offset = entries[size_t(index)].start;
    if (const std::optional<std::pair<int, int>> line = _viewport->topLineRange()) {
        // The place is the first line on screen: kept while its line is still the first (so a place
        // brought to the top, from pages or a jump, stays exact), else that line's start.
        const int current = _window.currentCharOffset();
        // For a first line covering 120 to 180, a current offset of 150 is kept, while 90 becomes
        // 120.
        offset = current >= line->first && current < line->second ? current : line->first;
        // The block is looked up again from the offset so that both name the same place, replacing
        // the nearest-block guess.
        index = entryForOffset(entries, offset).value_or(index);
    }
    const int page = findGlobalPageIndexForCharOffset(_window.pages(), _window.currentChapterIndex(), offset);
    // Returning here keeps scrolling within the same place from emitting a change. A negative page
    // means no laid out page holds the offset, and the page index then stays as it was.
    if (index == _visibleBlockIndex && offset == _window.currentCharOffset() &&
        (page < 0 || page == _window.currentPageIndex())) {
        return;
    }
    _visibleBlockIndex = index;
    _window.setCurrentCharOffset(offset);
    if (page >= 0) {
        _window.setCurrentPageIndex(page);
    }
    emit changed(readerPositionChanged);
}

QCoro::Task<> ReaderScrolledMode::scrollToChapterOffset(int chapterIndex, int charOffset, bool animated) {
    if (!_settings.scrolled() || chapterIndex != _window.currentChapterIndex()) {
        co_return;
    }
    const std::vector<ChapterBlockEntry> &entries = chapterBlockEntries(chapterIndex);
    const std::optional<int> target = entryForOffset(entries, charOffset);
    if (!target) {
        co_return;
    }
    // Copied because the cached entries may be replaced while the coroutine waits below.
    const QString key = entries[size_t(*target)].key;
    _visibleBlockIndex = *target;
    // The place itself, not its block's start: the line holding it comes to the top, so a long
    // paragraph read halfway (in pages, before a switch of mode) is shown where it was left.
    const int offset = std::clamp(charOffset, entries[size_t(*target)].start,
                                  std::max(entries[size_t(*target)].start, entries[size_t(*target)].end - 1));
    // The offset is held inside the block: one spanning 200 to 260 allows 200 to 259, and an empty
    // block gives its start. It is recorded before the scroll, so listeners already see the new
    // place.
    _window.setCurrentCharOffset(offset);
    emit changed(readerPositionChanged);
    QPointer<ReaderScrolledMode> self(this);
    // The view lays the chapter out when it hears of it; the scroll waits for that.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || !_viewport) {
        co_return;
    }
    // When the block cannot be scrolled to, the view goes to the chapter's start and the position
    // is read back from what is shown there.
    if (!_viewport->scrollBlockToTop(key, animated, offset)) {
        _viewport->jumpToExtent(false);
        updateVisiblePosition();
    }
}

QCoro::Task<> ReaderScrolledMode::scrollToCurrentChapterAnchor(const QString &anchorId) {
    const std::vector<ChapterBlockEntry> &entries = chapterBlockEntries(_window.currentChapterIndex());
    // A block's own id is tried first; the chapter's anchor ranges are searched only when no block
    // carries it.
    auto found = std::find_if(entries.begin(), entries.end(), [&](const ChapterBlockEntry &entry) {
        return blockAnchorId(*entry.block) == anchorId;
    });
    const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(_window.currentChapterIndex());
    if (found == entries.end() && chapter) {
        // An id inside a block or around blocks: the block starting where it does, else the one holding it.
        for (const AnchorRange &anchor : chapter->anchorRanges) {
            if (anchor.anchorId != anchorId) {
                continue;
            }
            found = std::find_if(entries.begin(), entries.end(),
                                 [&](const ChapterBlockEntry &entry) { return entry.start == anchor.start; });
            if (found == entries.end()) {
                // When no block holds the offset, the fallback of entries.size() makes this the
                // end iterator, which the check after the loop treats as not found.
                found = entries.begin() + entryForOffset(entries, anchor.start).value_or(int(entries.size()));
            }
            break;
        }
    }
    if (found == entries.end()) {
        co_return;
    }
    // The entry and its index are taken before the wait, since a refill of the cache would
    // invalidate `found`.
    const ChapterBlockEntry entry = *found;
    const int index = int(found - entries.begin());
    QPointer<ReaderScrolledMode> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) {
        co_return;
    }
    if (_viewport) {
        _viewport->scrollBlockToTop(entry.key, true);
    }
    // The position is recorded as the block's start, even when the id lies deeper inside the block
    // or no viewport is attached to scroll.
    _visibleBlockIndex = index;
    _window.setCurrentCharOffset(entry.start);
    emit changed(readerPositionChanged);
}

} // namespace pagora
