// The reader's work on passages of the text: where a selection lies, the marks on the text and what is
// drawn over it.
#include "screens/readers/v3/controller/reader_marks.h"

#include "core/app_exception.h"
#include "epub_v3/cfi/epub_cfi_codec.h"
#include "epub_v3/cfi/position_reanchor.h"
#include "repositories/data_repository.h"
#include "screens/readers/v3/controller/reader_document.h"
#include "screens/readers/v3/controller/reader_page_window.h"
#include "screens/readers/v3/controller/reader_position_keeper.h"
#include "screens/readers/v3/controller/reader_read_aloud.h"
#include "screens/readers/v3/controller/reader_settings.h"
#include "screens/readers/v3/controller/reader_window_math.h"
#include "utils/logger.h"

#include <QStringList>
#include <algorithm>
#include <tuple>

namespace pagora {

using namespace epub;

namespace {

// Text for log lines only; "--" stands for a selection that could not be placed.
QString rangeText(const std::optional<ReaderSelectionContext> &context) {
    return context ? QStringLiteral("%1-%2").arg(context->selection.start).arg(context->selection.end)
                   : QStringLiteral("--");
}

QString cfiRangeText(const std::optional<ReaderSelectionContext> &context) {
    return context ? context->cfiRange.startCfi + QStringLiteral(" -> ") + context->cfiRange.endCfi
                   : QStringLiteral("--");
}

} // namespace

ReaderMarks::ReaderMarks(const ReaderDocument &document, const ReaderPageWindow &window,
                         const ReaderPositionKeeper &keeper, const ReaderSettings &settings,
                         const ReaderReadAloud &readAloud, DataRepository &repository, Clock clock,
                         bool imageBook, QObject *parent)
    : QObject(parent), _document(document), _window(window), _keeper(keeper), _settings(settings),
      _readAloud(readAloud), _repository(repository), _clock(std::move(clock)), _imageBook(imageBook) {}

// --- selection

void ReaderMarks::setSelection(const std::optional<QString> &text,
                               const std::optional<SelectionRange> &range) {
    _selectedText = text;
    // Clearing the selection leaves _lastSelection alone, so an action that runs after the view
    // has dropped its selection can still find the range. New text without a range does clear it,
    // which keeps an old range from being paired with other words.
    if (text && !text->isEmpty()) {
        _lastSelection.reset();
        if (range) {
            _lastSelection = std::make_pair(*text, *range);
        }
    }
}

std::vector<int> ReaderMarks::selectionCandidatePageIndexes() const {
    const bool scrolled = _settings.scrolled();
    // While scrolling, the page holding the reading position is looked up from the chapter and
    // character offset and offered as a further hint. In paged mode -1 is passed instead.
    const int positionPage =
        scrolled ? findGlobalPageIndexForCharOffset(_window.pages(), _window.currentChapterIndex(),
                                                    _window.currentCharOffset())
                 : -1;
    return pagora::selectionCandidatePageIndexes(_window.pages(), _window.currentPageIndex(), scrolled,
                                                 _window.isPaginatedSpread(), positionPage);
}

std::optional<ReaderSelectionContext> ReaderMarks::resolveCurrentSelectionContext(const QString &text) const {
    if (_window.pages().empty() || _window.currentPageIndex() >= int(_window.pages().size())) {
        return std::nullopt;
    }
    std::optional<SelectionRange> range;
    // The stored range counts only for exactly the same text; a request for other words falls
    // through to the search of the pages.
    if (_lastSelection && _lastSelection->first == text) {
        // The view said where the selection lies: the words selected, not the first equal text.
        range = _lastSelection->second;
    } else {
        const std::vector<int> candidates = selectionCandidatePageIndexes();
        int matched = -1;
        // The candidates are tried in order and the first match ends the search. Words that occur
        // on two of the pages resolve to the page listed earlier.
        for (const int index : candidates) {
            range = LayoutRangeMap::fromPage(_window.pages()[size_t(index)]).findSelection(text);
            if (range) {
                matched = index;
                break;
            }
        }
        if (!range) {
            QStringList visible;
            for (const int index : candidates) {
                visible << QString::number(index + 1);
            }
            Logger::log(
                QStringLiteral("[EpubV3][Selection][Warning] Failed to resolve selection range on current "
                               "page: page=%1, chars=%2, visibleCandidates=%3")
                    .arg(_window.currentPageIndex() + 1)
                    .arg(text.size())
                    .arg(visible.join(u',')));
            return std::nullopt;
        }
        if (matched != _window.currentPageIndex()) {
            Logger::log(QStringLiteral(
                            "[EpubV3][Selection] Resolved selection on nearby page: current=%1, matched=%2")
                            .arg(_window.currentPageIndex() + 1)
                            .arg(matched + 1));
        }
    }
    // The offsets are turned into CFIs against the text index of the range's own chapter, which
    // need not be the current one. A reversed range is refused here, while an empty one, with
    // start equal to end, goes on to the codec.
    const std::shared_ptr<const ChapterTextIndex> index = _document.textIndex(range->chapterIndex);
    if (!_document.parsedEpub() || !index || range->end < range->start) {
        return std::nullopt;
    }
    try {
        const ReadingSelectionCfiRange cfis = EpubCfiCodec().generateRange(
            *_document.parsedEpub(), *index,
            ReadingSelectionRange{range->chapterIndex, range->start, range->end});
        return ReaderSelectionContext{*range, cfis};
    } catch (const std::exception &e) {
        // A codec failure gives the same empty result as a selection that was not found, so
        // callers have one case to handle and no exception from the codec.
        Logger::log(QStringLiteral("[EpubV3][Selection][Warning] No CFI for the selection: ") + errorText(e));
        return std::nullopt;
    }
}

QString ReaderMarks::selectionQuestion(const QString &text,
                                       const std::optional<ReaderSelectionContext> &context) const {
    // The title and the selected text are joined with + and not passed through arg(), so a "%1"
    // inside the book's own words stays as written.
    QString question = QStringLiteral("请结合我当前在《") + _keeper.book().title +
                       QStringLiteral("》中的阅读上下文，帮我解释这段内容，并指出我需要重点注意的点：\n\n") +
                       text;
    if (context) {
        // Chapters count from 0 in the code and from 1 in the question: index 0 is written as
        // chapter 1. The character offsets are given unchanged.
        question +=
            QStringLiteral("\n\n补充上下文：这段内容来自第 %1 章，").arg(context->selection.chapterIndex + 1);
        question +=
            QStringLiteral("大致字符范围 %1-%2，").arg(context->selection.start).arg(context->selection.end);
        question += QStringLiteral("起止 CFI 为 ") + context->cfiRange.startCfi + QStringLiteral(" 到 ") +
                    context->cfiRange.endCfi + QStringLiteral("。");
    }
    return question;
}

void ReaderMarks::logSelectionAction(const QString &action, const QString &text,
                                     const std::optional<ReaderSelectionContext> &context) const {
    // Progress is written with four decimals, so 0.5 appears as 0.5000. The last two texts go in
    // through one arg() call, which fills both places in a single pass and does not reread the
    // first for placeholders.
    Logger::log(
        QStringLiteral("[EpubV3][Selection] %1 from selection: chars=%2, progress=%3, range=%4, cfiRange=%5")
            .arg(action)
            .arg(text.size())
            .arg(_keeper.currentProgress(), 0, 'f', 4)
            .arg(rangeText(context), cfiRangeText(context)));
}

// --- marks

void ReaderMarks::load() {
    try {
        // If the store throws, _setAnnotations is not reached: the list keeps what it held before
        // the call, which is nothing on a first load, and no signal goes out.
        _setAnnotations(_repository.getAnnotationsByBook(_keeper.book().id));
        Logger::log(QStringLiteral("[EpubV3][Annotation] Loaded annotations: bookId=%1, count=%2")
                        .arg(_keeper.book().id)
                        .arg(_annotations.size()));
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[EpubV3][Annotation][Error] Load failed: ") + errorText(e));
    }
}

// Every replacement of _annotations goes through here. Cached ranges refer to marks by their index
// in this list, so the cache has to be emptied before highlightsChanged lets listeners ask for
// ranges again.
void ReaderMarks::_setAnnotations(std::vector<ReadingAnnotation> annotations) {
    _annotations = std::move(annotations);
    invalidateAnnotationRangeCache();
    emit highlightsChanged();
}

// Turns the marks of one chapter into ranges clipped to low..high, in chapter character offsets.
// The results keep the order of _annotations and may overlap. The work has three steps: parse both
// CFIs, move the range to where the quoted words now stand, then clip it.
std::vector<MarkRange> ReaderMarks::_markRanges(int chapterIndex, int low, int high) const {
    std::vector<MarkRange> ranges;
    if (_annotations.empty()) {
        return ranges;
    }
    // Holding the shared pointer keeps the index alive for the whole loop, since the lambda below
    // refers to it.
    const std::shared_ptr<const ChapterTextIndex> held = _document.textIndex(chapterIndex);
    if (!_document.parsedEpub() || !held) {
        return ranges;
    }
    const ChapterTextIndex &index = *held;
    // Every CFI is read against this chapter's text: one naming another chapter is dropped below.
    const EpubCfiCodec::IndexSource source = [&index](int) { return index; };
    std::optional<PositionReanchor> reanchor;
    for (size_t i = 0; i < _annotations.size(); ++i) {
        const ReadingAnnotation &annotation = _annotations[i];
        // A mark needs both ends to be placed; one without them stays in the list but is not
        // drawn.
        if (!annotation.sourceStartCfi || !annotation.sourceEndCfi) {
            continue;
        }
        ReadingPosition start;
        ReadingPosition end;
        try {
            start = EpubCfiCodec().parse(*annotation.sourceStartCfi, *_document.parsedEpub(), source);
            end = EpubCfiCodec().parse(*annotation.sourceEndCfi, *_document.parsedEpub(), source);
        } catch (const std::exception &) {
            // A CFI that cannot be read drops only its own mark, and the others are still placed.
            continue;
        }
        if (start.chapterIndex != chapterIndex || end.chapterIndex != chapterIndex) {
            continue;
        }
        // Marks made on an older text of the chapter are put back on the words they covered.
        if (!reanchor) {
            reanchor.emplace(_document.layoutText(chapterIndex));
        }
        const ReadingSelectionRange placed = reanchor->range(
            ReadingSelectionRange{chapterIndex, start.charOffset, end.charOffset}, annotation.textQuote);
        // Clipping follows the re-anchoring, because the moved range decides which page it
        // touches. For a page from 1000 to 1500, a mark at 1450-1600 becomes 1450-1500, and the
        // next page, starting at 1500, draws 1500-1600. A mark at 1600-1700 shrinks to 1500-1500
        // on the first page and is dropped.
        const int s = std::clamp(placed.start, low, high);
        const int e = std::clamp(placed.end, low, high);
        if (s >= e) {
            continue;
        }
        MarkRange range;
        range.start = s;
        range.end = e;
        range.highlight = annotation.annotationType == QStringLiteral("highlight");
        // The cast keeps the low 32 bits, which QRgb reads as alpha, red, green and blue, so a
        // value held as a negative number gives the same colour.
        range.color = QRgb(quint32(annotation.colorValue));
        range.dashed = annotation.lineStyle == QStringLiteral("dashed");
        range.opacity = annotation.opacity;
        // The index leads back to the record in _annotations and is valid only until that list is
        // replaced.
        range.annotation = int(i);
        ranges.push_back(range);
    }
    return ranges;
}

// The ranges of a page are worked out at the first request and then served from the cache. Its key
// is the page index alone, so whoever changes the pages or the text must call
// invalidateAnnotationRangeCache, or a page would show the marks of the one that had its number
// before. The returned reference stays valid while other pages are added, because std::map does
// not move its entries, but not beyond the next invalidation.
const std::vector<MarkRange> &ReaderMarks::annotationRangesForPage(int pageIndex) const {
    static const std::vector<MarkRange> kNone;
    if (const auto cached = _annotationRangeCache.find(pageIndex); cached != _annotationRangeCache.end()) {
        return cached->second;
    }
    if (pageIndex < 0 || pageIndex >= int(_window.pages().size()) || !_document.parsedEpub()) {
        // This empty answer is not cached, so the same index is worked out properly once the page
        // and the book exist.
        return kNone;
    }
    const LayoutPage &page = _window.pages()[size_t(pageIndex)];
    return _annotationRangeCache
        .emplace(pageIndex, _markRanges(page.chapterIndex, page.startOffset, page.endOffset))
        .first->second;
}

std::vector<MarkRange> ReaderMarks::annotationRangesForChapter(int chapterIndex) const {
    // Clipping to the full length of the layout text keeps whole marks, however the chapter is
    // divided into pages. Nothing is cached, so each call parses the marks again.
    return _markRanges(chapterIndex, 0, int(_document.layoutText(chapterIndex).size()));
}

ReadingAnnotation ReaderMarks::createAnnotation(const QString &text, const ReaderSelectionContext &context,
                                                const ReaderAnnotationStyleDraft &style) {
    ReadingAnnotation annotation;
    annotation.id = -1;
    annotation.bookId = _keeper.book().id;
    annotation.bookTitle = _keeper.book().title;
    annotation.format = QStringLiteral("epub");
    style.applyTo(annotation);
    annotation.textQuote = text;
    // The joined form has a bar between the two ends. Placing a mark uses the two separate fields
    // below, so all three have to be set together.
    annotation.sourceCfiRange = context.cfiRange.startCfi + u'|' + context.cfiRange.endCfi;
    annotation.sourceStartCfi = context.cfiRange.startCfi;
    annotation.sourceEndCfi = context.cfiRange.endCfi;
    annotation.sourceProgress = _keeper.currentProgress();
    annotation.comment = std::nullopt;
    annotation.createdAt = _clock();
    // Copied instead of reading the clock again, so a mark that was never changed has two equal
    // times.
    annotation.updatedAt = annotation.createdAt;
    // Saving comes before the list changes. If the store throws, the exception reaches the caller,
    // and the marks, the cache and the pages stay as they were.
    _repository.saveReadingAnnotation(annotation);
    std::vector<ReadingAnnotation> next = _annotations;
    next.push_back(annotation);
    _setAnnotations(std::move(next));
    emit assistantHomeRefreshRequested();
    Logger::log(QStringLiteral("[EpubV3][Annotation] Saved annotation: bookId=%1, type=%2, range=%3-%4")
                    .arg(annotation.bookId)
                    .arg(annotation.annotationType)
                    .arg(context.selection.start)
                    .arg(context.selection.end));
    return annotation;
}

ReadingAnnotation ReaderMarks::updateAnnotationStyle(const ReadingAnnotation &annotation,
                                                     const ReaderAnnotationStyleDraft &style) {
    // The new look is saved on a copy; the marks on the pages change only once the store has it.
    ReadingAnnotation changed = annotation;
    style.applyTo(changed);
    changed.updatedAt = _clock();
    _repository.saveReadingAnnotation(changed);
    std::vector<ReadingAnnotation> next = _annotations;
    for (ReadingAnnotation &entry : next) {
        // The record is replaced in its place, which keeps the order of the list. If no entry has
        // this id, the list stays the same, though highlightsChanged is still emitted.
        if (entry.id == changed.id) {
            entry = changed;
        }
    }
    _setAnnotations(std::move(next));
    Logger::log(QStringLiteral(
                    "[EpubV3][Annotation] Updated annotation style: bookId=%1, id=%2, type=%3, lineStyle=%4")
                    .arg(changed.bookId)
                    .arg(changed.id)
                    .arg(changed.annotationType, changed.lineStyle));
    return changed;
}

void ReaderMarks::deleteAnnotation(const ReadingAnnotation &annotation) {
    // The store is asked first, so a mark whose deletion throws stays on the pages.
    _repository.deleteReadingAnnotation(annotation.id);
    std::vector<ReadingAnnotation> next;
    for (const ReadingAnnotation &entry : _annotations) {
        if (entry.id != annotation.id) {
            next.push_back(entry);
        }
    }
    _setAnnotations(std::move(next));
    emit assistantHomeRefreshRequested();
    Logger::log(QStringLiteral("[EpubV3][Annotation] Deleted annotation: bookId=%1, id=%2")
                    .arg(annotation.bookId)
                    .arg(annotation.id));
}

// --- what is drawn over the text

TextHighlights ReaderMarks::highlightsForPage(int pageIndex) const {
    TextHighlights highlights;
    if (pageIndex < 0 || pageIndex >= int(_window.pages().size())) {
        return highlights;
    }
    const int chapter = _window.pages()[size_t(pageIndex)].chapterIndex;
    highlights.marks = annotationRangesForPage(pageIndex);
    // The hit is matched by chapter only and passed on in chapter offsets. Unlike the marks, it is
    // not clipped, so a page can receive a search range that lies outside it. For an image book no
    // search range is set.
    if (_activeSearchHit && !_imageBook && _activeSearchHit->chapterIndex == chapter) {
        highlights.search = std::make_pair(int(_activeSearchHit->start), int(_activeSearchHit->end));
    }
    highlights.listen = _readAloud.listenHighlightRange(chapter);
    return highlights;
}

// Gives the same three layers as highlightsForPage for a whole chapter, without consulting the
// page window, so it also serves a chapter that has no pages there.
TextHighlights ReaderMarks::highlightsForChapter(int chapterIndex) const {
    TextHighlights highlights;
    highlights.marks = annotationRangesForChapter(chapterIndex);
    if (_activeSearchHit && !_imageBook && _activeSearchHit->chapterIndex == chapterIndex) {
        highlights.search = std::make_pair(int(_activeSearchHit->start), int(_activeSearchHit->end));
    }
    highlights.listen = _readAloud.listenHighlightRange(chapterIndex);
    return highlights;
}

void ReaderMarks::setActiveSearchHit(const std::optional<EpubSearchResult> &hit) {
    const auto key = [](const std::optional<EpubSearchResult> &h) {
        return h ? std::optional(std::tuple(h->chapterIndex, h->start, h->end)) : std::nullopt;
    };
    // Compared before the new hit is stored, and by place alone. Setting chapter 3, 40 to 45,
    // twice emits once; clearing it afterwards emits again. The hit itself is stored in either
    // case, so its other fields stay current without a redraw.
    const bool same = key(hit) == key(_activeSearchHit);
    _activeSearchHit = hit;
    if (!same) {
        emit highlightsChanged();
    }
}

} // namespace pagora
