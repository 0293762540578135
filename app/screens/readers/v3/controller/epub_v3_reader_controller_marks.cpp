// The reader's work on passages of the text: where a selection lies, the marks on the text, what is
// drawn over it (marks, the active search hit, the unit read aloud), in-book search jumps and the lazy
// recognition of image books.
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"

#include "epub_v3/parser/epub_archive.h"

#include "core/app_exception.h"
#include "core/task.h"
#include "epub_v3/cfi/epub_cfi_codec.h"
#include "epub_v3/cfi/position_reanchor.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/epub_archive.h"
#include "repositories/data_repository.h"
#include "screens/readers/v3/controller/reader_window_math.h"
#include "services/image_ocr_service.h"
#include "utils/logger.h"

#include <QPointer>
#include <QStringList>
#include <algorithm>

namespace pagora {

using namespace epub;

namespace {

// Keeps passages of text as character offsets within a chapter and as CFIs, and converts between
// the two for selecting, marking and drawing. A selection is resolved to a range and a CFI pair,
// which a saved mark stores; drawing reads those CFIs back into offsets and clips them to a page
// or chapter. Changes to the list of marks go through one setter that drops the cached page ranges
// and signals a redraw, and the search hit and listen state signal on the same channel. Search
// jumps and text recognition take a separate path for image books.
QString rangeText(const std::optional<ReaderSelectionContext> &context) {
    return context ? QStringLiteral("%1-%2").arg(context->selection.start).arg(context->selection.end)
                   : QStringLiteral("--");
}

QString cfiRangeText(const std::optional<ReaderSelectionContext> &context) {
    return context ? context->cfiRange.startCfi + QStringLiteral(" -> ") + context->cfiRange.endCfi
                   : QStringLiteral("--");
}

} // namespace

// --- selection

void EpubV3ReaderController::setSelection(const std::optional<QString> &text,
                                          const std::optional<SelectionRange> &range) {
    // An empty or absent text leaves the last range in place, so a later request for the earlier
    // text can still use it. A new text without a range clears it, so that the old offsets are
    // never paired with the new words.
    _selectedText = text;
    if (text && !text->isEmpty()) {
        _lastSelection.reset();
        if (range) {
            _lastSelection = std::make_pair(*text, *range);
        }
    }
}

std::vector<int> EpubV3ReaderController::selectionCandidatePageIndexes() const {
    const bool scrolled = _readerMode == QStringLiteral("scrolled");
    // The page at the reading position is worked out only in scrolled mode; otherwise -1 is passed
    // on.
    const int positionPage =
        scrolled ? findGlobalPageIndexForCharOffset(*_pages, _currentChapterIndex, _currentCharOffset) : -1;
    return pagora::selectionCandidatePageIndexes(*_pages, _currentPageIndex, scrolled, isPaginatedSpread(),
                                                 positionPage);
}

// Two ways lead to the range: the one remembered by setSelection, used only if its text equals the
// request exactly, or a search of the candidate pages. The range then needs a text index and a
// parsed book to become CFIs, and failing any of these gives no context.
std::optional<ReaderSelectionContext> EpubV3ReaderController::resolveCurrentSelectionContext(const QString &text) const {
    if (_pages->empty() || _currentPageIndex >= int(_pages->size())) {
        return std::nullopt;
    }
    std::optional<SelectionRange> range;
    if (_lastSelection && _lastSelection->first == text) {
        // The view said where the selection lies: the words selected, not the first equal text.
        range = _lastSelection->second;
    } else {
        const std::vector<int> candidates = selectionCandidatePageIndexes();
        int matched = -1;
        // Candidates are tried in their given order and the first page containing the text wins,
        // so the order decides between repeated phrases.
        for (const int index : candidates) {
            range = LayoutRangeMap::fromPage((*_pages)[size_t(index)]).findSelection(text);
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
            Logger::log(QStringLiteral("[EpubV3][Selection][Warning] Failed to resolve selection range on current "
                                       "page: page=%1, chars=%2, visibleCandidates=%3")
                            .arg(_currentPageIndex + 1)
                            .arg(text.size())
                            .arg(visible.join(u',')));
            return std::nullopt;
        }
        if (matched != _currentPageIndex) {
            Logger::log(QStringLiteral("[EpubV3][Selection] Resolved selection on nearby page: current=%1, matched=%2")
                            .arg(_currentPageIndex + 1)
                            .arg(matched + 1));
        }
    }
    const std::shared_ptr<const ChapterTextIndex> index = _document.textIndex(range->chapterIndex);
    // Only a reversed range is refused here; one whose start equals its end goes on to the codec.
    if (!_document.parsedEpub() || !index || range->end < range->start) {
        return std::nullopt;
    }
    try {
        const ReadingSelectionCfiRange cfis = EpubCfiCodec().generateRange(
            *_document.parsedEpub(), *index,
            ReadingSelectionRange{range->chapterIndex, range->start, range->end});
        return ReaderSelectionContext{*range, cfis};
    } catch (const std::exception &e) {
        // A codec failure is reported as no context, so callers handle it like a selection that
        // was not found.
        Logger::log(QStringLiteral("[EpubV3][Selection][Warning] No CFI for the selection: ") + errorText(e));
        return std::nullopt;
    }
}

QString EpubV3ReaderController::selectionQuestion(const QString &text,
                                                  const std::optional<ReaderSelectionContext> &context) const {
    // Title and passage are joined with + and not filled in through arg, so a "%1" inside the
    // user's text stays as it is.
    QString question = QStringLiteral("请结合我当前在《") + _book.title +
                       QStringLiteral("》中的阅读上下文，帮我解释这段内容，并指出我需要重点注意的点：\n\n") + text;
    if (context) {
        // Chapters are counted from 0 inside and from 1 in the question: index 4 reads as chapter
        // 5.
        question += QStringLiteral("\n\n补充上下文：这段内容来自第 %1 章，").arg(context->selection.chapterIndex + 1);
        question += QStringLiteral("大致字符范围 %1-%2，").arg(context->selection.start).arg(context->selection.end);
        question += QStringLiteral("起止 CFI 为 ") + context->cfiRange.startCfi + QStringLiteral(" 到 ") +
                    context->cfiRange.endCfi + QStringLiteral("。");
    }
    return question;
}

void EpubV3ReaderController::logSelectionAction(const QString &action, const QString &text,
                                                const std::optional<ReaderSelectionContext> &context) const {
    Logger::log(QStringLiteral("[EpubV3][Selection] %1 from selection: chars=%2, progress=%3, range=%4, cfiRange=%5")
                    .arg(action)
                    .arg(text.size())
                    .arg(currentProgress(), 0, 'f', 4)
                    .arg(rangeText(context), cfiRangeText(context)));
}

// --- marks

void EpubV3ReaderController::_loadAnnotations() {
    try {
        // If the read throws, the setter is not reached and the marks already held stay on the
        // pages.
        _setAnnotations(_repository.getAnnotationsByBook(_book.id));
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[EpubV3][Annotation][Error] Load failed: ") + errorText(e));
    }
}

// The cached ranges hold positions in the old list, so they must be dropped before the signal; a
// listener that redraws at once would otherwise get marks pointing at the wrong entries.
void EpubV3ReaderController::_setAnnotations(std::vector<ReadingAnnotation> annotations) {
    _annotations = std::move(annotations);
    invalidateAnnotationRangeCache();
    _emit(readerHighlightsChanged);
}

// Returns the marks of one chapter in list order, cut to the span from low to high. A mark that
// cannot be placed is left out without affecting the others.
std::vector<MarkRange> EpubV3ReaderController::_markRanges(int chapterIndex, int low, int high) const {
    std::vector<MarkRange> ranges;
    if (_annotations.empty()) {
        return ranges;
    }
    // This shared pointer must outlive the loop, since the reference taken from it below and the
    // lambda both rely on the index staying alive.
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
        // Both ends are needed to place a mark, so one lacking either CFI is not drawn.
        if (!annotation.sourceStartCfi || !annotation.sourceEndCfi) {
            continue;
        }
        ReadingPosition start;
        ReadingPosition end;
        try {
            start = EpubCfiCodec().parse(*annotation.sourceStartCfi, *_document.parsedEpub(), source);
            end = EpubCfiCodec().parse(*annotation.sourceEndCfi, *_document.parsedEpub(), source);
        } catch (const std::exception &) {
            // A CFI that cannot be read skips this mark only; letting the exception out would lose
            // the whole chapter's marks.
            continue;
        }
        // Both ends must lie in this chapter, so a mark running from one chapter into the next is
        // drawn in neither.
        if (start.chapterIndex != chapterIndex || end.chapterIndex != chapterIndex) {
            continue;
        }
        // Marks made on an older text of the chapter are put back on the words they covered.
        if (!reanchor) {
            // Built at the first mark that reaches this point and reused for the rest, so a
            // chapter without marks of its own does not fetch its layout text here.
            reanchor.emplace(_document.layoutText(chapterIndex));
        }
        const ReadingSelectionRange placed =
            reanchor->range(ReadingSelectionRange{chapterIndex, start.charOffset, end.charOffset}, annotation.textQuote);
        // Clipping doubles as the overlap test. For a page from 100 to 200, a mark at 180-240
        // becomes 180-200, while one at 250-300 collapses to 200-200 and is dropped. std::clamp
        // requires low not to exceed high.
        const int s = std::clamp(placed.start, low, high);
        const int e = std::clamp(placed.end, low, high);
        if (s >= e) {
            continue;
        }
        MarkRange range;
        range.start = s;
        range.end = e;
        range.highlight = annotation.annotationType == QStringLiteral("highlight");
        range.color = QRgb(quint32(annotation.colorValue));
        range.dashed = annotation.lineStyle == QStringLiteral("dashed");
        range.opacity = annotation.opacity;
        // This is the position in _annotations and not the stored id, so it holds only until the
        // list is replaced.
        range.annotation = int(i);
        ranges.push_back(range);
    }
    return ranges;
}

// Ranges are computed on the first request for a page and kept under its index. The cache is
// consulted before the bounds check, so it has to be emptied when the pages are laid out again as
// well as when the marks change. The result is a reference into the cache; copy it if it must
// survive a clearing.
const std::vector<MarkRange> &EpubV3ReaderController::annotationRangesForPage(int pageIndex) const {
    static const std::vector<MarkRange> kNone;
    if (const auto cached = _annotationRangeCache.find(pageIndex); cached != _annotationRangeCache.end()) {
        return cached->second;
    }
    if (pageIndex < 0 || pageIndex >= int(_pages->size()) || !_document.parsedEpub()) {
        // The empty result is not cached, so a page asked for too early is computed properly once
        // it exists and the book is parsed.
        return kNone;
    }
    const LayoutPage &page = (*_pages)[size_t(pageIndex)];
    return _annotationRangeCache.emplace(pageIndex, _markRanges(page.chapterIndex, page.startOffset, page.endOffset))
        .first->second;
}

std::vector<MarkRange> EpubV3ReaderController::annotationRangesForChapter(int chapterIndex) const {
    // Bounds of 0 and the text length keep the marks of the whole chapter; unlike the page
    // variant, this is computed on each call.
    return _markRanges(chapterIndex, 0, int(_document.layoutText(chapterIndex).size()));
}

ReadingAnnotation EpubV3ReaderController::createAnnotation(const QString &text, const ReaderSelectionContext &context,
                                                           const ReaderAnnotationStyleDraft &style) {
    ReadingAnnotation annotation;
    annotation.id = -1;
    annotation.bookId = _book.id;
    annotation.bookTitle = _book.title;
    annotation.format = QStringLiteral("epub");
    style.applyTo(annotation);
    annotation.textQuote = text;
    // The pair is stored both joined by a bar and as separate fields; drawing reads only the
    // separate ones.
    annotation.sourceCfiRange = context.cfiRange.startCfi + u'|' + context.cfiRange.endCfi;
    annotation.sourceStartCfi = context.cfiRange.startCfi;
    annotation.sourceEndCfi = context.cfiRange.endCfi;
    annotation.sourceProgress = currentProgress();
    annotation.comment = std::nullopt;
    annotation.createdAt = _clock();
    // Copied instead of reading the clock twice, so a new mark has equal creation and update
    // times.
    annotation.updatedAt = annotation.createdAt;
    // The store comes first: if saving throws, the held list, the signal and the refresh request
    // are not reached.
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

ReadingAnnotation EpubV3ReaderController::updateAnnotationStyle(const ReadingAnnotation &annotation,
                                                                const ReaderAnnotationStyleDraft &style) {
    // The new look is saved on a copy; the marks on the pages change only once the store has it.
    ReadingAnnotation changed = annotation;
    style.applyTo(changed);
    changed.updatedAt = _clock();
    _repository.saveReadingAnnotation(changed);
    std::vector<ReadingAnnotation> next = _annotations;
    // Entries are matched by id. If none matches, the store has still been written and the held
    // list is set again with the same content.
    for (ReadingAnnotation &entry : next) {
        if (entry.id == changed.id) {
            entry = changed;
        }
    }
    _setAnnotations(std::move(next));
    Logger::log(QStringLiteral("[EpubV3][Annotation] Updated annotation style: bookId=%1, id=%2, type=%3, lineStyle=%4")
                    .arg(changed.bookId)
                    .arg(changed.id)
                    .arg(changed.annotationType, changed.lineStyle));
    return changed;
}

void EpubV3ReaderController::deleteAnnotation(const ReadingAnnotation &annotation) {
    // Deleting from the store first means that a failure leaves the mark visible, in step with
    // what is stored.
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

TextHighlights EpubV3ReaderController::highlightsForPage(int pageIndex) const {
    TextHighlights highlights;
    if (pageIndex < 0 || pageIndex >= int(_pages->size())) {
        return highlights;
    }
    const int chapter = (*_pages)[size_t(pageIndex)].chapterIndex;
    // Copies the cached ranges, so the returned highlights do not depend on the cache.
    highlights.marks = annotationRangesForPage(pageIndex);
    // In an image book a hit's chapter number names a page, as jumpToSearchResult shows, so
    // comparing it with a text chapter would highlight the wrong place.
    if (_activeSearchHit && !isImageBook() && _activeSearchHit->chapterIndex == chapter) {
        // Search and listen ranges are offsets in the whole chapter and are not cut to this page,
        // unlike the marks.
        highlights.search = std::make_pair(int(_activeSearchHit->start), int(_activeSearchHit->end));
    }
    highlights.listen = listenHighlightRange(chapter);
    return highlights;
}

TextHighlights EpubV3ReaderController::highlightsForChapter(int chapterIndex) const {
    TextHighlights highlights;
    highlights.marks = annotationRangesForChapter(chapterIndex);
    if (_activeSearchHit && !isImageBook() && _activeSearchHit->chapterIndex == chapterIndex) {
        highlights.search = std::make_pair(int(_activeSearchHit->start), int(_activeSearchHit->end));
    }
    highlights.listen = listenHighlightRange(chapterIndex);
    return highlights;
}

void EpubV3ReaderController::setActiveSearchHit(const std::optional<EpubSearchResult> &hit) {
    // Two hits count as the same when chapter, start and end agree, and so do two absent hits. The
    // new hit is stored either way, so its other fields are renewed without a redraw.
    const auto key = [](const std::optional<EpubSearchResult> &h) {
        return h ? std::optional(std::tuple(h->chapterIndex, h->start, h->end)) : std::nullopt;
    };
    const bool same = key(hit) == key(_activeSearchHit);
    _activeSearchHit = hit;
    if (!same) {
        _emit(readerHighlightsChanged);
    }
}

void EpubV3ReaderController::setListenState(const EpubListenState &state) {
    // Must be taken before the state is replaced, because listenHighlightRange reads _listenState.
    const std::optional<std::pair<int, int>> before = listenHighlightRange(_listenState.chapterIndex);
    const int beforeChapter = _listenState.chapterIndex;
    _listenState = state;
    // Listeners hear of it only if the chapter or the drawn range changed. Going from playing to
    // another status removes the range and signals; an update within the same unit gives equal
    // ranges and stays silent.
    if (beforeChapter != state.chapterIndex || before != listenHighlightRange(state.chapterIndex)) {
        _emit(readerHighlightsChanged);
    }
}

std::optional<std::pair<int, int>> EpubV3ReaderController::listenHighlightRange(int chapterIndex) const {
    // The unit is shown only while playing and only in its own chapter, which also spares the
    // range lookup for the other chapters.
    if (_listenState.status != EpubListenStatus::playing || _listenState.chapterIndex != chapterIndex) {
        return std::nullopt;
    }
    return readAloudRange(chapterIndex, _listenState.currentSource, _listenState.unitIndex);
}

// --- in-book search

QCoro::Task<> EpubV3ReaderController::jumpToSearchResult(EpubSearchResult result) {
    QPointer<EpubV3ReaderController> self(this);
    const int chapter = int(result.chapterIndex);
    const int start = int(result.start);
    if (isImageBook()) {
        // An OCR hit names its page: the book's page files are "page_" + the page number in four digits.
        const QString href = QStringLiteral("page_%1.xhtml").arg(chapter + 1, 4, 10, QLatin1Char('0'));
        if (!_document.parsedEpub()) {
            co_return;
        }
        for (size_t i = 0; i < _document.parsedEpub()->spine.size(); ++i) {
            const QString &path = _document.parsedEpub()->spine[i].href;
            // The slash makes the whole file name count: text/page_0012.xhtml matches, but
            // my_page_0012.xhtml does not.
            if (path == href || path.endsWith(u'/' + href)) {
                // The position in the spine, not the number carried by the hit, is the chapter
                // index used for loading and for the page lookup.
                co_await ensureChapterLoaded(int(i), true, false, 0);
                if (!self) {
                    co_return;
                }
                const int page = globalPageIndexFor(int(i), 0, *_pages);
                if (page >= 0) {
                    moveReaderToPageIndex(page);
                }
                co_return;
            }
        }
        co_return;
    }
    co_await ensureChapterLoaded(chapter, true);
    // The load may outlast the controller, so this check has to come before the reader mode or the
    // pages are read.
    if (!self) {
        co_return;
    }
    // Scrolled mode goes to the exact offset, while the other modes can only turn to the page that
    // shows it; if no page does, the reader stays put.
    if (_readerMode == QStringLiteral("scrolled")) {
        co_await scrollToChapterOffset(chapter, start);
        co_return;
    }
    const int page = pageIndexShowingCharOffset(*_pages, chapter, start);
    if (page >= 0) {
        moveReaderToPageIndex(page);
    }
}

// --- image books

bool EpubV3ReaderController::isImageBook() const {
    return ImageOcrService::isImageBook(_book);
}

void EpubV3ReaderController::loadImageOcrPages() {
    if (!isImageBook() || !_imageOcrService) {
        return;
    }
    try {
        // The held pages are replaced only if the load succeeds; on an exception the earlier ones
        // remain and no signal is sent.
        _imageOcrPages = _imageOcrService->loadBookOcrPages(_book.id);
        _emit(readerOcrPagesChanged);
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[EpubV3][ImageOCR][Error] Failed to load pages: bookId=%1, error=%2")
                        .arg(_book.id)
                        .arg(errorText(e)));
    }
}

void EpubV3ReaderController::_followImageOcr() {
    if (!isImageBook() || !_imageOcrService) {
        return;
    }
    // Seeded before connecting, so that a run already under way is recognised as ending when its
    // last change arrives.
    _imageOcrRunning = imageOcrActivity().running;
    connect(&_imageOcrService->activity(), &NotifierSignals::changed, this, [this] {
        const bool running = imageOcrActivity().running;
        // Pages are reloaded on each change during a run and once more when it stops, which picks
        // up the final results. With running going true, true, false, false, the first three
        // changes reload and the last does not.
        if (running || _imageOcrRunning) {
            _imageOcrRunning = running;
            loadImageOcrPages();
        }
    });
}

void EpubV3ReaderController::ensureImageOcrStarted() {
    if (_imageOcrStarted || !isImageBook() || !_imageOcrService) {
        return;
    }
    // Set before the job is requested, so repeated calls do not start a second one. The failure
    // handler only logs and leaves the flag set, so a failed job is not retried by calling this
    // again.
    _imageOcrStarted = true;
    OcrJob *job = _imageOcrService->recognizeBook(_book);
    if (!job) {
        return;
    }
    connect(job, &OcrJob::failed, this, [this](const QString &error) {
        Logger::log(QStringLiteral("[EpubV3][ImageOCR][Error] Lazy OCR failed: bookId=%1, error=%2")
                        .arg(_book.id)
                        .arg(error));
    });
}

ImageOcrActivity EpubV3ReaderController::imageOcrActivity() const {
    if (!_imageOcrService) {
        return {};
    }
    const ImageOcrActivity &now = _imageOcrService->activity().state();
    // The service's activity may concern another book; that is reported as the default, idle
    // state, so this reader does not reload for it.
    return now.running && now.bookId == _book.id ? now : ImageOcrActivity{};
}

} // namespace pagora
