// The reader's side of read-aloud: the spoken units of its chapters and following the unit being read.
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/controller/reader_window_math.h"

#include <QPointer>

namespace pagora {

using namespace epub;

std::vector<TtsParagraph> EpubV3ReaderController::ttsParagraphsForChapter(int chapterIndex) const {
    if (chapterIndex < 0 || chapterIndex >= int(_chapters.size()) || !_chapters[size_t(chapterIndex)]) {
        return {};
    }
    return EpubTtsController::extractSentences(*_chapters[size_t(chapterIndex)]);
}

std::optional<std::pair<int, int>>
EpubV3ReaderController::readAloudRange(int chapterIndex, EpubListenSource source, int unitIndex) const {
    if (source == EpubListenSource::tts) {
        const std::vector<TtsParagraph> units = ttsParagraphsForChapter(chapterIndex);
        if (unitIndex < 0 || unitIndex >= int(units.size())) {
            return std::nullopt;
        }
        return std::pair{units[size_t(unitIndex)].offset, units[size_t(unitIndex)].end};
    }
    if (!_parsedEpub || chapterIndex < 0 || chapterIndex >= int(_chapters.size()) ||
        !_chapters[size_t(chapterIndex)]) {
        return std::nullopt;
    }
    const auto overlay = _parsedEpub->mediaOverlays.find(chapterIndex);
    if (overlay == _parsedEpub->mediaOverlays.end() || unitIndex < 0 ||
        unitIndex >= int(overlay->second.segments.size())) {
        return std::nullopt;
    }
    const std::optional<QString> &fragment = overlay->second.segments[size_t(unitIndex)].textFragment;
    for (const AnchorRange &anchor : _chapters[size_t(chapterIndex)]->anchorRanges) {
        if (!fragment || anchor.anchorId == *fragment) {
            return std::pair{anchor.start, anchor.end};
        }
    }
    return std::nullopt;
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
        QPointer<EpubV3ReaderController> self(this);
        co_await ensureChapterLoaded(chapterIndex, scrolled, true, target);
        if (!self) {
            co_return;
        }
        if (scrolled) {
            _syncViewportForCurrentMode();
        }
    }
    const int index = findGlobalPageIndexForCharOffset(*_pages, chapterIndex, target);
    if (index >= 0) {
        moveReaderToPageIndex(index);
    }
}

} // namespace pagora
