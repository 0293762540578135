/*
 * Turns a unit being read aloud into a character range of its chapter and signals when the
 * highlighted range moves. Synthesised speech takes the range straight from the extracted
 * sentences, while narration goes from segment to fragment id to anchor range. Ranges are worked
 * out again on each query from the document and the last state set, so setListenState can compare
 * the range before and after a state change.
 */
#include "screens/readers/v3/controller/reader_read_aloud.h"

#include "screens/readers/v3/controller/reader_document.h"

namespace pagora {

using namespace epub;

ReaderReadAloud::ReaderReadAloud(const ReaderDocument &document, QObject *parent)
    : QObject(parent), _document(document) {}

std::vector<TtsParagraph> ReaderReadAloud::ttsParagraphsForChapter(int chapterIndex) const {
    const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(chapterIndex);
    return chapter ? EpubTtsController::extractSentences(*chapter) : std::vector<TtsParagraph>{};
}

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
    // Narration is bounded by the overlay's segments, not by `units`, which may be empty here.
    if (!overlay || unitIndex >= int(overlay->segments.size())) {
        return std::nullopt;
    }
    // A segment that names no element of the text has no place in it.
    const std::optional<QString> &fragment = overlay->segments[size_t(unitIndex)].textFragment;
    if (!fragment) {
        return std::nullopt;
    }
    // The first anchor with the id wins: fragment "p3" against an anchor p3 spanning 120 to 180
    // gives {120, 180}.
    for (const AnchorRange &anchor : anchors) {
        if (anchor.anchorId == *fragment) {
            return std::pair{anchor.start, anchor.end};
        }
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> ReaderReadAloud::readAloudRange(int chapterIndex, EpubListenSource source,
                                                                   int unitIndex) const {
    const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(chapterIndex);
    if (!chapter) {
        return std::nullopt;
    }
    if (source == EpubListenSource::tts) {
        // The speech branch reads only `units`, so the overlay and anchors are left out.
        return readAloudUnitRange(source, unitIndex, ttsParagraphsForChapter(chapterIndex), nullptr, {});
    }
    if (!_document.parsedEpub()) {
        return std::nullopt;
    }
    // A chapter without narration has no entry in the map; it is passed on as null and yields no
    // range.
    const auto overlay = _document.parsedEpub()->mediaOverlays.find(chapterIndex);
    return readAloudUnitRange(source, unitIndex, {},
                              overlay == _document.parsedEpub()->mediaOverlays.end() ? nullptr
                                                                                     : &overlay->second,
                              chapter->anchorRanges);
}

void ReaderReadAloud::setListenState(const EpubListenState &state) {
    // Must be taken before _listenState is overwritten, because listenHighlightRange reads that
    // member.
    const std::optional<std::pair<int, int>> before = listenHighlightRange(_listenState.chapterIndex);
    const int beforeChapter = _listenState.chapterIndex;
    _listenState = state;
    // Going from one sentence to the next, or pausing, changes the range and emits; a repeated
    // state with the same chapter and range stays silent. A change of chapter emits even if
    // neither state has a range.
    if (beforeChapter != state.chapterIndex || before != listenHighlightRange(state.chapterIndex)) {
        emit highlightChanged();
    }
}

std::optional<std::pair<int, int>> ReaderReadAloud::listenHighlightRange(int chapterIndex) const {
    if (_listenState.status != EpubListenStatus::playing || _listenState.chapterIndex != chapterIndex) {
        return std::nullopt;
    }
    return readAloudRange(chapterIndex, _listenState.currentSource, _listenState.unitIndex);
}

} // namespace pagora
