#pragma once

#include "core/date_time.h"
#include "epub_v3/cfi/reading_position.h"
#include "epub_v3/layout/chapter_page_store.h"
#include "epub_v3/layout/layout_page.h"
#include "epub_v3/layout/text_pieces.h"
#include "epub_v3/parser/chapter_model.h"
#include "epub_v3/parser/epub_package.h"
#include "epub_v3/selection/layout_range_map.h"
#include "epub_v3/selection/selection_host_controller.h"
#include "models/book.h"
#include "models/reading_annotation.h"
#include "listen/epub_listen_provider.h"
#include "screens/readers/v3/controller/reader_annotation_style_draft.h"
#include "screens/readers/v3/controller/reader_change.h"
#include "screens/readers/v3/controller/reader_debug_info.h"
#include "screens/readers/v3/controller/reader_document.h"
#include "screens/readers/v3/controller/reader_font_tier.h"
#include "screens/readers/v3/controller/reader_image_ocr.h"
#include "screens/readers/v3/controller/reader_marks.h"
#include "screens/readers/v3/controller/reader_navigator.h"
#include "screens/readers/v3/controller/reader_page_window.h"
#include "screens/readers/v3/controller/reader_position_keeper.h"
#include "screens/readers/v3/controller/reader_read_aloud.h"
#include "screens/readers/v3/controller/reader_scrolled_mode.h"
#include "screens/readers/v3/controller/reader_settings.h"
#include "screens/readers/v3/controller/scrolled_chapter.h"
#include "services/epub_search_result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

class AppLocalizations;
class DataRepository;
class Preferences;

// Delays of the reader's deferred work; tests shorten them or drive them by hand.
struct ReaderIntervals {
    // A position is saved this long after the last move.
    int progressSaveMs = 400;
    // Neighbouring chapters are paginated this long after the last request.
    int preloadMs = 220;
};

// The EPUB reader without any view, composed of parts with one job each: the document (the book's
// package, chapters and texts), the page window (the pages laid out around the position, and the
// position), the position keeper (where the book opens, its progress and its saving), the navigator
// (turns, gestures and jumps), the scrolled mode, the marks (selections, marks, what is drawn over the
// text) and read-aloud's side of the reader. This class builds them, keeps the reading settings, the
// frame and the developer switches, and reports each update of any part once through changed(flags);
// it asks the pager to show a display item through viewSyncRequested, and for haptic ticks through
// haptic.
//
// Asynchronous steps check that the reader still exists after every wait; results that arrive after
// it was destroyed are dropped. Everything runs on the UI thread.
class EpubV3ReaderController : public QObject {
    Q_OBJECT
public:
    struct Params {
        Book book;
        std::optional<double> jumpToProgress;
        std::optional<QString> jumpToCfi;
        // A converted EPUB to open instead of the book's own file (a stored path).
        std::optional<QString> bookFilePathOverride;
    };
    using Clock = std::function<DateTime()>;

    static constexpr const char *kReaderModeKey = ReaderSettings::kReaderModeKey;
    static constexpr const char *kPageTurnAnimationKey = ReaderSettings::kPageTurnAnimationKey;
    static constexpr const char *kFontSizeKey = ReaderSettings::kFontSizeKey;
    static constexpr const char *kLineHeightKey = ReaderSettings::kLineHeightKey;
    static constexpr const char *kImmersiveHintSeenKey = "reader_immersive_hint_seen";
    static constexpr const char *kDevModeKey = ReaderSettings::kDevModeKey;
    static constexpr int kPreloadPageBudget = ReaderPageWindow::kPreloadPageBudget;
    static constexpr double kFastTurnVelocity = ReaderNavigator::kFastTurnVelocity;

    EpubV3ReaderController(Params params, DataRepository &repository, Preferences &preferences,
                           ReaderIntervals intervals = {}, Clock clock = {}, QObject *parent = nullptr);
    ~EpubV3ReaderController() override;

    // Starts reading the preferences, the hint flag and the book, side by side.
    void start();
    // The screen is closing (or the application quitting): a save still pending is written now.
    void flushPendingSave() { _keeper.flushPendingSave(); }

    // --- state
    const Book &book() const { return _keeper.book(); }
    bool isLoadingPrefs() const { return _isLoadingPrefs; }
    bool isLoading() const { return _isLoading; }
    bool isRebuildingPages() const { return _window.isRebuildingPages(); }
    const std::optional<QString> &loadError() const { return _loadError; }
    // Why the book could not be opened when none of its chapters can be read (loadError then says it in
    // the log's words).
    const std::optional<epub::ChapterFailure> &loadFailure() const { return _loadFailure; }
    // The notice shown in place of a chapter that cannot be read, in the interface language.
    void setUnreadableChapterNotice(std::function<QString(epub::ChapterFailure)> notice) {
        _document.setUnreadableChapterNotice(std::move(notice));
    }
    const std::optional<epub::ParsedEpub> &parsedEpub() const { return _document.parsedEpub(); }
    // The number of chapters in the spine.
    int spineLength() const { return _document.spineLength(); }
    // A chapter's block model, read now when it is not held; null outside the spine and for a chapter
    // that could not be read.
    std::shared_ptr<const epub::NormalizedChapter> chapter(int chapterIndex) const {
        return _document.chapter(chapterIndex);
    }
    // The CFI of the book's first text position (made when first asked for).
    const std::optional<QString> &firstCfi() const { return _document.firstCfi(); }
    const std::vector<epub::LayoutPage> &pages() const { return _window.pages(); }
    std::shared_ptr<const std::vector<epub::LayoutPage>> sharedPages() const { return _window.sharedPages(); }
    int currentPageIndex() const { return _window.currentPageIndex(); }
    int currentChapterIndex() const { return _window.currentChapterIndex(); }
    int currentCharOffset() const { return _window.currentCharOffset(); }
    const std::vector<int> &loadedChapterIndexes() const { return _window.loadedChapterIndexes(); }
    // Each chapter's plain-text length (0 where unreadable) and their sum, over the chapters read so far:
    // after the first page shows, the rest of the book is read on a worker, in spine order, and these
    // grow (readerBookTextsChanged) until bookTextsComplete().
    const std::vector<int> &chapterLengths() const { return _document.chapterLengths(); }
    int totalChars() const { return _document.totalChars(); }
    bool bookTextsComplete() const { return _document.textsComplete(); }
    // The stored names of the modes ("paginated" or "scrolled"; "off", "standard" or "physical").
    QString readerMode() const { return readerModeName(_settings.mode); }
    QString pageTurnAnimation() const { return pageTurnAnimationName(_settings.pageTurnAnimation); }
    ReaderMode mode() const { return _settings.mode; }
    PageTurnAnimation pageTurn() const { return _settings.pageTurnAnimation; }
    double fontSize() const { return _settings.fontSize; }
    double lineHeight() const { return _settings.lineHeight; }
    bool showChrome() const { return _showChrome; }
    bool debugLayout() const { return _settings.debugLayout; }
    bool debugSelection() const { return _settings.debugSelection; }
    bool isDevMode() const { return _settings.isDevMode; }
    bool showImmersiveHint() const { return _showImmersiveHint; }
    bool isFastPageTurn() const { return _navigator.isFastPageTurn(); }
    const std::optional<QSizeF> &pageViewportSize() const { return _window.pageViewportSize(); }
    const std::optional<QString> &layoutSignature() const { return _window.layoutSignature(); }
    // The page size the pages of the window were laid out for.
    const std::optional<QSizeF> &layoutPageSize() const { return _window.layoutPageSize(); }
    const std::optional<QString> &selectedText() const { return _marks.selectedText(); }
    epub::SelectionHostController *selectionController() { return _marks.selectionController(); }
    // The page store of the current layout; null before the first layout.
    epub::ChapterPageStore *pageStore() const { return _window.pageStore(); }
    int rebuildGeneration() const { return _window.rebuildGeneration(); }

    // --- window queries
    int currentChapterPageCount() const { return _window.currentChapterPageCount(); }
    bool isPaginatedSpread() const { return _window.isPaginatedSpread(); }
    int displayItemCount() const { return _window.displayItemCount(); }
    int currentDisplayIndex() const { return _window.currentDisplayIndex(); }
    // The first and the last page (the same for a page alone) of a display item; −1 for none.
    std::pair<int, int> displayItemPages(int displayIndex) const { return _window.displayItemPages(displayIndex); }
    bool usePhysicalPageTurn() const;
    bool isAtTrueFirstPage() const { return _window.isAtTrueFirstPage(); }
    bool isAtTrueLastPage() const { return _window.isAtTrueLastPage(); }
    double currentProgress() const { return _keeper.currentProgress(); }
    // The link ranges of a chapter; empty for a missing chapter.
    std::vector<epub::LinkRange> linkRangesOf(int chapterIndex) const;

    // --- layout
    // The page size for a reading area of this size.
    QSizeF computeViewportSize(QSizeF bodySize) const { return _window.computeViewportSize(bodySize); }
    // The reading area was laid out at this size: records it and reports the page size it gives.
    void handleBodySize(QSizeF bodySize) { _window.handleBodySize(bodySize); }
    void handleViewportChanged(QSizeF pageSize) { _window.handleViewportChanged(pageSize); }
    // Lays the book out anew at the current page size and type; completes when done.
    QCoro::Task<> rebuildPages() { return _window.rebuildPages(); }
    // Makes sure a chapter is laid out and in the window; answers the index in pages() of the
    // chapter's page holding the target offset, or −1.
    QCoro::Task<int> ensureChapterLoaded(int chapterIndex, bool activateChapter = false,
                                         bool preloadAdjacent = false,
                                         std::optional<int> targetCharOffsetInChapter = std::nullopt) {
        return _window.ensureChapterLoaded(chapterIndex, activateChapter, preloadAdjacent,
                                           targetCharOffsetInChapter);
    }
    // The neighbouring chapters' pagination, 220 ms after the last request.
    void schedulePreloadAroundChapter(int chapterIndex) {
        _window.schedulePreloadAroundChapter(chapterIndex);
    }
    // Runs a pending preload now (tests).
    void firePendingPreload() { _window.firePendingPreload(); }

    // --- position
    epub::ReadingPosition resolveInitialReadingPosition() const {
        return _keeper.resolveInitialReadingPosition();
    }
    // The pager settled on this page (the left page of a spread).
    void handlePageChanged(int index) { _navigator.handlePageChanged(index); }
    // A press on a page makes it the current one, without a save.
    void activatePage(int index) { _navigator.activatePage(index); }
    // Brings the view to a page of the window (animated).
    void moveReaderToPageIndex(int index) { _navigator.moveReaderToPageIndex(index); }
    bool hasPendingSave() const { return _keeper.hasPendingSave(); }

    // --- page scroll gestures of the pager (pixels of the pager's scroll position)
    void handleScrollStart(double pixels) { _navigator.handleScrollStart(pixels); }
    void handleScrollUpdate(double pixels, bool outOfRange) {
        _navigator.handleScrollUpdate(pixels, outOfRange);
    }
    void handleScrollEnd() { _navigator.handleScrollEnd(); }

    // --- frame
    void toggleChrome();
    // A link in the text was followed: "#id" moves within the chapter, any other href is resolved
    // against the chapter's own and followed as a contents entry. Nothing leads outside the book.
    void handleInlineLinkTap(const QString &href) { _navigator.handleInlineLinkTap(href); }
    // Shows a contents entry's chapter, on the page of its anchor when it has one; an entry naming no
    // chapter of the book, or a chapter without pages, leaves the reader where it was.
    QCoro::Task<> jumpToTocEntry(epub::TocEntry entry) { return _navigator.jumpToTocEntry(std::move(entry)); }
    // The selection changed: its trimmed text and, when the view knows it, its chapter range. The last
    // non-empty selection's range is kept after the selection is cleared, for the action started on it.
    void setSelection(const std::optional<QString> &text, const std::optional<epub::SelectionRange> &range) {
        _marks.setSelection(text, range);
    }
    // The immersive hint finished: remembered, never shown again.
    void persistImmersiveHintSeen();

    // --- controls
    QString currentChapterLabel(const AppLocalizations &l) const;
    QString pageStatusLabel(const AppLocalizations &l) const;
    QString scrubberTooltipForProgress(double fraction, const AppLocalizations &l) const;
    // Shows the place a fraction of the book's text stands at; nothing for a book without text.
    QCoro::Task<> jumpToProgress(double fraction) { return _navigator.jumpToProgress(fraction); }

    // --- reading settings (each is stored with the others; type changes lay the pages out again)
    ReaderFontTier fontTier() const { return fontTierForSize(_settings.fontSize); }
    // "off", "standard" or "physical": used from the next turn.
    void setPageTurnAnimation(const QString &animation);
    void setFontTier(ReaderFontTier tier);
    // While the line height is dragged it is only shown; on release it is stored and laid out.
    void dragLineHeight(double lineHeight);
    void setLineHeight(double lineHeight);
    // "paginated" or "scrolled"; the same mode again does nothing. Completes when laid out.
    QCoro::Task<> switchReaderMode(QString mode);
    // The type the pages in the window were laid out with (what is drawn must be what was measured).
    double layoutFontSize() const { return _window.layoutFontSize().value_or(_settings.fontSize); }
    double layoutLineHeight() const { return _window.layoutLineHeight().value_or(_settings.lineHeight); }

    // --- selection
    // The pages to look for a selected text on, most likely first (indexes into pages()).
    std::vector<int> selectionCandidatePageIndexes() const { return _marks.selectionCandidatePageIndexes(); }
    // Where a selected text lies: the range the view reported for it when it is the text selected last,
    // else its first place on the candidate pages. None without a place or a text index.
    std::optional<ReaderSelectionContext> resolveCurrentSelectionContext(const QString &text) const {
        return _marks.resolveCurrentSelectionContext(text);
    }
    // The question put to the assistant about a selected text (Chinese in both languages).
    QString selectionQuestion(const QString &text,
                              const std::optional<ReaderSelectionContext> &context) const {
        return _marks.selectionQuestion(text, context);
    }
    // Logs a selection action ("Ask Mippo from selection" or "Capture note from selection").
    void logSelectionAction(const QString &action, const QString &text,
                            const std::optional<ReaderSelectionContext> &context) const {
        _marks.logSelectionAction(action, text, context);
    }

    // --- marks
    // The open book's marks, oldest first, new ones appended.
    const std::vector<ReadingAnnotation> &annotations() const { return _marks.annotations(); }
    // The marks of a page of pages(), clipped to it (kept until the pages or the marks change).
    const std::vector<epub::MarkRange> &annotationRangesForPage(int pageIndex) const {
        return _marks.annotationRangesForPage(pageIndex);
    }
    // The marks of a whole chapter, clipped to its text.
    std::vector<epub::MarkRange> annotationRangesForChapter(int chapterIndex) const {
        return _marks.annotationRangesForChapter(chapterIndex);
    }
    void invalidateAnnotationRangeCache() { _marks.invalidateAnnotationRangeCache(); }
    // Makes a mark of a resolved selection in the chosen style and saves it; the store's failure is
    // thrown and changes nothing. Answers the saved record.
    ReadingAnnotation createAnnotation(const QString &text, const ReaderSelectionContext &context,
                                       const ReaderAnnotationStyleDraft &style) {
        return _marks.createAnnotation(text, context, style);
    }
    // Gives a mark a new style: saved first, then shown. A failing store throws and changes nothing.
    ReadingAnnotation updateAnnotationStyle(const ReadingAnnotation &annotation,
                                            const ReaderAnnotationStyleDraft &style) {
        return _marks.updateAnnotationStyle(annotation, style);
    }
    // Deletes a mark in the store, then from the pages. A failing store throws and changes nothing.
    void deleteAnnotation(const ReadingAnnotation &annotation) { _marks.deleteAnnotation(annotation); }

    // --- what is drawn over the text
    // The marks, the active search hit and the unit read aloud over a page of pages() / a whole chapter
    // (colours left to the view).
    epub::TextHighlights highlightsForPage(int pageIndex) const {
        return _marks.highlightsForPage(pageIndex);
    }
    epub::TextHighlights highlightsForChapter(int chapterIndex) const {
        return _marks.highlightsForChapter(chapterIndex);
    }
    // The search hit shown as active (none: no highlight).
    void setActiveSearchHit(const std::optional<EpubSearchResult> &hit) { _marks.setActiveSearchHit(hit); }
    const std::optional<EpubSearchResult> &activeSearchHit() const { return _marks.activeSearchHit(); }
    // The read-aloud state, for the unit highlighted while playing.
    void setListenState(const EpubListenState &state) { _readAloud.setListenState(state); }
    // The unit read aloud in a chapter while reading plays, or none.
    std::optional<std::pair<int, int>> listenHighlightRange(int chapterIndex) const {
        return _readAloud.listenHighlightRange(chapterIndex);
    }

    // --- in-book search
    // The layout text of every readable chapter known so far by spine index, from chapter `from` on:
    // until bookTextsComplete() the rest arrives with readerBookTextsChanged, read once on the worker.
    // The spine titles ("" when none).
    std::map<int, QString> buildSearchChapterTexts(int from = 0) { return _document.searchChapterTexts(from); }
    // Where each of those texts runs blocks, list entries and table cells together (chapterLayoutBreaks).
    std::map<int, std::vector<int>> buildSearchChapterBreaks(int from = 0) const {
        return _document.searchChapterBreaks(from);
    }
    // How many chapters, from the first, the book's texts know.
    int knownChapterCount() const { return _document.knownChapterCount(); }
    std::map<int, QString> buildSearchChapterTitles() const { return _document.searchChapterTitles(); }
    // Shows a hit: an image book's page, else the page (or the block in scrolled mode) holding its first
    // character. A page not found leaves the reader where it is.
    QCoro::Task<> jumpToSearchResult(EpubSearchResult result) {
        return _navigator.jumpToSearchResult(std::move(result));
    }

    // --- image books
    // An EPUB made of page images (recognised lazily for search).
    bool isImageBook() const { return _imageOcr.isImageBook(); }
    const std::vector<ImageOcrPage> &imageOcrPages() const { return _imageOcr.pages(); }
    // The OCR service of image books; the reader works without one (no recognition).
    void setImageOcrService(ImageOcrService *service) { _imageOcr.setService(service); }
    // Reads the stored recognised pages again.
    void loadImageOcrPages() { _imageOcr.loadPages(); }
    // Starts recognising the book's pages once, in the background. Whichever job recognises this book
    // (this reader's or one started by the shelf after an import), the pages are read again as each
    // one is stored (from the start of the reader on), so search finds it at once.
    void ensureImageOcrStarted() { _imageOcr.ensureStarted(); }
    // The recognition of this book while it runs (pages done, page count); idle otherwise.
    ImageOcrActivity imageOcrActivity() const { return _imageOcr.activity(); }

    // --- developer switches (stored, logged, shown at once)
    ReaderDebugInfo debugInfo() const;
    void setDebugLayout(bool value);
    void setDebugSelection(bool value);
    // --- read-aloud
    // The spoken units of a chapter; empty for an index outside the book and for a chapter that could
    // not be read. Made anew on every call.
    std::vector<TtsParagraph> ttsParagraphsForChapter(int chapterIndex) const {
        return _readAloud.ttsParagraphsForChapter(chapterIndex);
    }
    // Where the unit being read lies in its chapter's layout text (readAloudUnitRange over the chapter's
    // spoken units, narration and elements). Nothing when the chapter is missing.
    std::optional<std::pair<int, int>> readAloudRange(int chapterIndex, EpubListenSource source,
                                                      int unitIndex) const {
        return _readAloud.readAloudRange(chapterIndex, source, unitIndex);
    }
    // Brings the page holding the start of that unit into view, laying its chapter out first when it is
    // not in the window; does nothing without a range.
    QCoro::Task<> syncReaderToListenUnit(int chapterIndex, EpubListenSource source, int unitIndex) {
        return _navigator.syncReaderToListenUnit(chapterIndex, source, unitIndex);
    }

    // --- scrolled mode
    // Accumulated overscroll (px) that switches to the next or previous chapter.
    static constexpr double kScrolledSwitchOverscroll = ReaderScrolledMode::kSwitchOverscroll;
    // After a switch, pulls do not switch for this long.
    static constexpr int kScrolledCooldownMs = ReaderScrolledMode::kCooldownMs;
    // Tries to set the list's position after a switch, the first at once and then this far apart.
    static constexpr int kScrolledResetTries = ReaderScrolledMode::kResetTries;
    static constexpr int kScrolledResetRetryMs = ReaderScrolledMode::kResetRetryMs;
    // The offset asked for when opening the previous chapter at its end: beyond any chapter's length.
    static constexpr int kChapterEndOffset = ReaderScrolledMode::kChapterEndOffset;
    // The block entries of a chapter (made once per chapter; empty for a missing one).
    const std::vector<ChapterBlockEntry> &chapterBlockEntries(int chapterIndex) const {
        return _scrolled.chapterBlockEntries(chapterIndex);
    }
    // The scrolled view on screen, or null.
    void setScrolledViewport(ScrolledChapterViewport *viewport) { _scrolled.setViewport(viewport); }
    ScrolledChapterViewport *scrolledViewport() const { return _scrolled.viewport(); }
    bool isScrolledChapterTransitioning() const { return _scrolled.isChapterTransitioning(); }
    bool isScrolledBoundaryCoolingDown() const { return _scrolled.isBoundaryCoolingDown(); }
    double scrolledOverscroll() const { return _scrolled.overscroll(); }
    int scrolledVisibleBlockIndex() const { return _scrolled.visibleBlockIndex(); }
    // Scroll notifications of the scrolled view: a pull past the start (negative) or the end (positive),
    // a movement of the list, the end of a scroll gesture.
    void handleScrolledOverscroll(double pixels) { _scrolled.handleOverscroll(pixels); }
    void handleScrolledScrollMoved() { _scrolled.handleScrollMoved(); }
    void handleScrolledScrollEnd() { _scrolled.handleScrollEnd(); }
    // Takes the block nearest the reading line (56 + 0.3 × the viewport's height from its top) as the
    // position, and schedules its save when it changed.
    void updateScrolledVisiblePosition() { _scrolled.updateVisiblePosition(); }
    // Scrolled mode, current chapter only: brings the block holding an offset to the top of the view.
    QCoro::Task<> scrollToChapterOffset(int chapterIndex, int charOffset, bool animated = true) {
        return _scrolled.scrollToChapterOffset(chapterIndex, charOffset, animated);
    }
    // Scrolled mode: brings the first block of the current chapter carrying an id to the top of the view.
    QCoro::Task<> scrollToCurrentChapterAnchor(const QString &anchorId) {
        return _scrolled.scrollToCurrentChapterAnchor(anchorId);
    }

signals:
    void changed(unsigned flags);
    // The pager should show this display item (animated: a 280 ms move; else a jump).
    void viewSyncRequested(int displayIndex, bool animated);
    void haptic(ReaderHapticKind kind);
    // A position save was written to the store.
    void progressSaved();
    // A mark was made or deleted: the assistant's view of the book is out of date.
    void assistantHomeRefreshRequested();

private:
    void _emit(unsigned flags);
    void _loadPrefs();
    void _maybeShowImmersiveHint();
    QCoro::Task<> _loadParsedEpub();
    void _persistReadingPrefs();
    // Stores the reading settings and lays the pages out again, not waited for.
    void _persistAndRebuild();
    QString _absoluteBookPath() const;

    DataRepository &_repository;
    Preferences &_preferences;
    std::optional<QString> _bookFilePathOverride;
    ReaderSettings _settings;
    ReaderDocument _document;
    ReaderReadAloud _readAloud;
    ReaderPageWindow _window;
    ReaderPositionKeeper _keeper;
    ReaderImageOcr _imageOcr;
    ReaderScrolledMode _scrolled;
    ReaderNavigator _navigator;
    ReaderMarks _marks;
    bool _isLoadingPrefs = true;
    bool _isLoading = true;
    bool _showChrome = false;
    bool _showImmersiveHint = false;
    std::optional<QString> _loadError;
    std::optional<epub::ChapterFailure> _loadFailure;
};

} // namespace pagora
