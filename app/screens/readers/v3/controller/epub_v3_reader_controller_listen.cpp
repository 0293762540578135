// The reader's side of read-aloud: the spoken units of its chapters and following the unit being read.
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/controller/reader_window_math.h"

#include <QPointer>

namespace pagora {

using namespace epub;

// Turns a listen unit, named by chapter, source and index, into a character range of that chapter,
// and moves the reader to the page holding the start of that range. Both sources meet in one free
// function: spoken text takes its offsets from the extracted sentences, while a media overlay goes
// from the segment's fragment to an anchor of the chapter. When a step finds nothing there is no
// range, and the sync leaves the reader where it is. Sentences are extracted again on each call,
// so a unit index is a position in that fresh list.
std::vector<TtsParagraph> EpubV3ReaderController::ttsParagraphsForChapter(int chapterIndex) const {
    const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(chapterIndex);
    return chapter ? EpubTtsController::extractSentences(*chapter) : std::vector<TtsParagraph>{};
}

// The source decides which arguments count: for tts only the units are read, so the caller may
// pass a null overlay and no anchors. With 5 units, index 4 gives the last range and index 5 gives
// none.
std::optional<std::pair<int, int>> readAloudUnitRange(EpubListenSource source, int unitIndex,
                                                      const std::vector<TtsParagraph> &units,
                                                      const EpubMediaOverlay *overlay,
                                                      const std::vector<AnchorRange> &anchors) {
    if (unitIndex < 0) {
        return std::nullopt;
    }
    if (source == EpubListenSource::tts) {
        if (unitIndex >= int(units.size())) {
            return std::nullopt;
        }
        return std::pair{units[size_t(unitIndex)].offset, units[size_t(unitIndex)].end};
    }
    if (!overlay || unitIndex >= int(overlay->segments.size())) {
        return std::nullopt;
    }
    // A segment that names no element of the text has no place in it.
    const std::optional<QString> &fragment = overlay->segments[size_t(unitIndex)].textFragment;
    if (!fragment) {
        return std::nullopt;
    }
    // The first anchor with a matching id wins, and a fragment without an anchor ends in no range.
    for (const AnchorRange &anchor : anchors) {
        if (anchor.anchorId == *fragment) {
            return std::pair{anchor.start, anchor.end};
        }
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>>
EpubV3ReaderController::readAloudRange(int chapterIndex, EpubListenSource source, int unitIndex) const {
    const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(chapterIndex);
    if (!chapter) {
        return std::nullopt;
    }
    if (source == EpubListenSource::tts) {
        return readAloudUnitRange(source, unitIndex, ttsParagraphsForChapter(chapterIndex), nullptr, {});
    }
    if (!_document.parsedEpub()) {
        return std::nullopt;
    }
    const auto overlay = _document.parsedEpub()->mediaOverlays.find(chapterIndex);
    return readAloudUnitRange(source, unitIndex, {},
                              overlay == _document.parsedEpub()->mediaOverlays.end() ? nullptr : &overlay->second,
                              chapter->anchorRanges);
}

QCoro::Task<> EpubV3ReaderController::syncReaderToListenUnit(int chapterIndex, EpubListenSource source,
                                                             int unitIndex) {
    const std::optional<std::pair<int, int>> range = readAloudRange(chapterIndex, source, unitIndex);
    if (!range) {
        co_return;
    }
    const int target = range->first;
    const bool scrolled = _readerMode == QStringLiteral("scrolled");
    const bool loaded = std::any_of(_pages->begin(), _pages->end(), [&](const LayoutPage &page) {
        return page.chapterIndex == chapterIndex;
    });
    if (!loaded) {
        // The controller can be destroyed while the load is suspended, so no member may be touched
        // after the await until this pointer has been checked.
        QPointer<EpubV3ReaderController> self(this);
        co_await ensureChapterLoaded(chapterIndex, scrolled, true, target);
        if (!self) {
            co_return;
        }
        if (scrolled) {
            _syncViewportForCurrentMode();
        }
    }
    // Looked up only after the load, because the chapter's pages may not have been in the list
    // before it; a negative index leaves the reader in place.
    const int index = findGlobalPageIndexForCharOffset(*_pages, chapterIndex, target);
    if (index >= 0) {
        moveReaderToPageIndex(index);
    }
}

} // namespace pagora
