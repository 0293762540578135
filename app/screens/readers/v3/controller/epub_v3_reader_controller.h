#pragma once

#include "core/date_time.h"
#include "epub_v3/cfi/book_chapters.h"
#include "epub_v3/cfi/chapter_text_index.h"
#include "epub_v3/cfi/reading_position.h"
#include "epub_v3/layout/chapter_page_store.h"
#include "epub_v3/layout/layout_page.h"
#include "epub_v3/layout/text_pieces.h"
#include "epub_v3/parser/book_texts.h"
#include "epub_v3/parser/chapter_model.h"
#include "epub_v3/parser/epub_package.h"
#include "epub_v3/selection/layout_range_map.h"
#include "epub_v3/selection/selection_host_controller.h"
#include "models/book.h"
#include "models/image_ocr_page.h"
#include "models/reading_annotation.h"
#include "providers/epub_listen_provider.h"
#include "screens/readers/v3/controller/reader_annotation_style_draft.h"
#include "screens/readers/v3/controller/reader_change.h"
#include "screens/readers/v3/controller/reader_debug_info.h"
#include "screens/readers/v3/controller/reader_document.h"
#include "screens/readers/v3/controller/reader_font_tier.h"
#include "screens/readers/v3/controller/scrolled_chapter.h"
#include "services/epub_search_result.h"
#include "services/image_ocr_service.h"
#include "services/reader_engine_prefs.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pagora {

class AppLocalizations;
class DataRepository;
class Preferences;

// Where one selection lies in the book, made for one action.
struct ReaderSelectionContext {
    epub::SelectionRange selection;
    epub::ReadingSelectionCfiRange cfiRange;
};

enum class ReaderHapticKind { settle, rubberBand };

// Where one unit read aloud lies in its chapter's layout text, [start, end): a spoken unit's own stretch
// (synthesised speech), or the element a narration segment names (the book's own audio). None for a
// unit outside the list, a segment naming no element, or an element the chapter does not have.
std::optional<std::pair<int, int>> readAloudUnitRange(EpubListenSource source, int unitIndex,
                                                      const std::vector<TtsParagraph> &units,
                                                      const epub::EpubMediaOverlay *overlay,
                                                      const std::vector<epub::AnchorRange> &anchors);

// Delays of the reader's deferred work; tests shorten them or drive them by hand.
struct ReaderIntervals {
    // A position is saved this long after the last move.
    int progressSaveMs = 400;
    // Neighbouring chapters are paginated this long after the last request.
    int preloadMs = 220;
};

// The EPUB reader's state and operations without any view: opening and parsing the book, the chapter
// window of laid-out pages, the reading position, its progress and its saving. Views show its state
// and forward input to its slots; it reports each update once through changed(flags), asks the pager
// to show a display item through viewSyncRequested, and asks for haptic ticks through haptic.
//
// Asynchronous steps check that the controller still exists after every wait; results that arrive
// after it was destroyed are dropped. Everything runs on the UI thread.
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

    static constexpr const char *kReaderModeKey = ReaderEnginePrefs::kReaderModeKey;
    static constexpr const char *kPageTurnAnimationKey = "epub_v3_page_turn_animation";
    static constexpr const char *kFontSizeKey = "epub_v3_font_size";
    static constexpr const char *kLineHeightKey = "epub_v3_line_height";
    static constexpr const char *kImmersiveHintSeenKey = "reader_immersive_hint_seen";
    static constexpr const char *kDevModeKey = "is_dev_mode";
    // Pages kept laid out around the reading position.
    static constexpr int kPreloadPageBudget = 100;
    // Faster than this (px/s) a page scroll counts as a fast turn.
    static constexpr double kFastTurnVelocity = 1500;

    EpubV3ReaderController(Params params, DataRepository &repository, Preferences &preferences,
                           ReaderIntervals intervals = {}, Clock clock = {}, QObject *parent = nullptr);
    ~EpubV3ReaderController() override;

    // Starts reading the preferences, the hint flag and the book, side by side.
    void start();
    // The screen is closing (or the application quitting): a save still pending is written now.
    void flushPendingSave();

    // --- state
    const Book &book() const { return _book; }
    bool isLoadingPrefs() const { return _isLoadingPrefs; }
    bool isLoading() const { return _isLoading; }
    bool isRebuildingPages() const { return _isRebuildingPages; }
    const std::optional<QString> &loadError() const { return _loadError; }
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
    const std::vector<epub::LayoutPage> &pages() const { return *_pages; }
    std::shared_ptr<const std::vector<epub::LayoutPage>> sharedPages() const { return _pages; }
    int currentPageIndex() const { return _currentPageIndex; }
    int currentChapterIndex() const { return _currentChapterIndex; }
    int currentCharOffset() const { return _currentCharOffset; }
    const std::vector<int> &loadedChapterIndexes() const { return _loadedChapterIndexes; }
    // Each chapter's plain-text length (0 where unreadable) and their sum, over the chapters read so far:
    // after the first page shows, the rest of the book is read on a worker, in spine order, and these
    // grow (readerBookTextsChanged) until bookTextsComplete().
    const std::vector<int> &chapterLengths() const { return _document.chapterLengths(); }
    int totalChars() const { return _document.totalChars(); }
    bool bookTextsComplete() const { return _document.textsComplete(); }
    const QString &readerMode() const { return _readerMode; }
    const QString &pageTurnAnimation() const { return _pageTurnAnimation; }
    double fontSize() const { return _fontSize; }
    double lineHeight() const { return _lineHeight; }
    bool showChrome() const { return _showChrome; }
    bool debugLayout() const { return _debugLayout; }
    bool debugSelection() const { return _debugSelection; }
    bool isDevMode() const { return _isDevMode; }
    bool showImmersiveHint() const { return _showImmersiveHint; }
    bool isFastPageTurn() const { return _isFastPageTurn; }
    const std::optional<QSizeF> &pageViewportSize() const { return _pageViewportSize; }
    const std::optional<QString> &layoutSignature() const { return _layoutSignature; }
    // The page size the pages of the window were laid out for.
    const std::optional<QSizeF> &layoutPageSize() const { return _layoutPageSize; }
    const std::optional<QString> &selectedText() const { return _selectedText; }
    epub::SelectionHostController *selectionController() { return &_selectionController; }
    // The page store of the current layout; null before the first layout.
    epub::ChapterPageStore *pageStore() const { return _pageStore.get(); }
    int rebuildGeneration() const { return _rebuildGeneration; }

    // --- window queries
    int currentChapterPageCount() const;
    bool isPaginatedSpread() const;
    int displayItemCount() const;
    int currentDisplayIndex() const;
    bool usePhysicalPageTurn() const;
    bool isAtTrueFirstPage() const;
    bool isAtTrueLastPage() const;
    double currentProgress() const;
    // The link ranges of a chapter; empty for a missing chapter.
    std::vector<epub::LinkRange> linkRangesOf(int chapterIndex) const;

    // --- layout
    // The page size for a reading area of this size.
    QSizeF computeViewportSize(QSizeF bodySize) const;
    // The reading area was laid out at this size: records it and reports the page size it gives.
    void handleBodySize(QSizeF bodySize);
    void handleViewportChanged(QSizeF pageSize);
    // Lays the book out anew at the current page size and type; completes when done.
    QCoro::Task<> rebuildPages();
    // Makes sure a chapter is laid out and in the window; answers the index in pages() of the
    // chapter's page holding the target offset, or −1.
    QCoro::Task<int> ensureChapterLoaded(int chapterIndex, bool activateChapter = false,
                                         bool preloadAdjacent = false,
                                         std::optional<int> targetCharOffsetInChapter = std::nullopt);
    // The neighbouring chapters' pagination, 220 ms after the last request.
    void schedulePreloadAroundChapter(int chapterIndex);
    // Runs a pending preload now (tests).
    void firePendingPreload();

    // --- position
    epub::ReadingPosition resolveInitialReadingPosition() const;
    // The pager settled on this page (the left page of a spread).
    void handlePageChanged(int index);
    // A press on a page makes it the current one, without a save.
    void activatePage(int index);
    // Brings the view to a page of the window (animated).
    void moveReaderToPageIndex(int index);
    void scheduleProgressSaveForPosition(int chapterIndex, int charOffset,
                                         std::optional<int> pageIndexInChapter = std::nullopt);
    bool hasPendingSave() const { return _saveTimer.isActive(); }

    // --- page scroll gestures of the pager (pixels of the pager's scroll position)
    void handleScrollStart(double pixels);
    void handleScrollUpdate(double pixels, bool outOfRange);
    void handleScrollEnd();

    // --- frame
    void toggleChrome();
    // A link in the text was followed: "#id" moves within the chapter, any other href is resolved
    // against the chapter's own and followed as a contents entry. Nothing leads outside the book.
    void handleInlineLinkTap(const QString &href);
    // Shows a contents entry's chapter, on the page of its anchor when it has one; an entry naming no
    // chapter of the book, or a chapter without pages, leaves the reader where it was.
    QCoro::Task<> jumpToTocEntry(epub::TocEntry entry);
    // The selection changed: its trimmed text and, when the view knows it, its chapter range. The last
    // non-empty selection's range is kept after the selection is cleared, for the action started on it.
    void setSelection(const std::optional<QString> &text, const std::optional<epub::SelectionRange> &range);
    // The immersive hint finished: remembered, never shown again.
    void persistImmersiveHintSeen();

    // --- controls
    QString currentChapterLabel(const AppLocalizations &l) const;
    QString pageStatusLabel(const AppLocalizations &l) const;
    QString scrubberTooltipForProgress(double fraction, const AppLocalizations &l) const;
    // Shows the place a fraction of the book's text stands at; nothing for a book without text.
    QCoro::Task<> jumpToProgress(double fraction);

    // --- reading settings (each is stored with the others; type changes lay the pages out again)
    ReaderFontTier fontTier() const { return fontTierForSize(_fontSize); }
    // "off", "standard" or "physical": used from the next turn.
    void setPageTurnAnimation(const QString &animation);
    void setFontTier(ReaderFontTier tier);
    // While the line height is dragged it is only shown; on release it is stored and laid out.
    void dragLineHeight(double lineHeight);
    void setLineHeight(double lineHeight);
    // "paginated" or "scrolled"; the same mode again does nothing. Completes when laid out.
    QCoro::Task<> switchReaderMode(QString mode);
    // The type the pages in the window were laid out with (what is drawn must be what was measured).
    double layoutFontSize() const { return _layoutFontSize.value_or(_fontSize); }
    double layoutLineHeight() const { return _layoutLineHeight.value_or(_lineHeight); }

    // --- selection
    // The pages to look for a selected text on, most likely first (indexes into pages()).
    std::vector<int> selectionCandidatePageIndexes() const;
    // Where a selected text lies: the range the view reported for it when it is the text selected last,
    // else its first place on the candidate pages. None without a place or a text index.
    std::optional<ReaderSelectionContext> resolveCurrentSelectionContext(const QString &text) const;
    // The question put to the assistant about a selected text (Chinese in both languages).
    QString selectionQuestion(const QString &text, const std::optional<ReaderSelectionContext> &context) const;
    // Logs a selection action ("Ask Mippo from selection" or "Capture note from selection").
    void logSelectionAction(const QString &action, const QString &text,
                            const std::optional<ReaderSelectionContext> &context) const;

    // --- marks
    // The open book's marks, oldest first, new ones appended.
    const std::vector<ReadingAnnotation> &annotations() const { return _annotations; }
    // The marks of a page of pages(), clipped to it (kept until the pages or the marks change).
    const std::vector<epub::MarkRange> &annotationRangesForPage(int pageIndex) const;
    // The marks of a whole chapter, clipped to its text.
    std::vector<epub::MarkRange> annotationRangesForChapter(int chapterIndex) const;
    void invalidateAnnotationRangeCache() { _annotationRangeCache.clear(); }
    // Makes a mark of a resolved selection in the chosen style and saves it; the store's failure is
    // thrown and changes nothing. Answers the saved record.
    ReadingAnnotation createAnnotation(const QString &text, const ReaderSelectionContext &context,
                                       const ReaderAnnotationStyleDraft &style);
    // Gives a mark a new style: saved first, then shown. A failing store throws and changes nothing.
    ReadingAnnotation updateAnnotationStyle(const ReadingAnnotation &annotation, const ReaderAnnotationStyleDraft &style);
    // Deletes a mark in the store, then from the pages. A failing store throws and changes nothing.
    void deleteAnnotation(const ReadingAnnotation &annotation);

    // --- what is drawn over the text
    // The marks, the active search hit and the unit read aloud over a page of pages() / a whole chapter
    // (colours left to the view).
    epub::TextHighlights highlightsForPage(int pageIndex) const;
    epub::TextHighlights highlightsForChapter(int chapterIndex) const;
    // The search hit shown as active (none: no highlight).
    void setActiveSearchHit(const std::optional<EpubSearchResult> &hit);
    const std::optional<EpubSearchResult> &activeSearchHit() const { return _activeSearchHit; }
    // The read-aloud state, for the unit highlighted while playing.
    void setListenState(const EpubListenState &state);
    // The unit read aloud in a chapter while reading plays, or none.
    std::optional<std::pair<int, int>> listenHighlightRange(int chapterIndex) const;

    // --- in-book search
    // The layout text of every readable chapter by spine index (chapters the worker has not read yet are
    // read now); the spine titles ("" when none).
    std::map<int, QString> buildSearchChapterTexts() { return _document.searchChapterTexts(); }
    // Where each of those texts runs blocks, list entries and table cells together (chapterLayoutBreaks).
    std::map<int, std::vector<int>> buildSearchChapterBreaks() const { return _document.searchChapterBreaks(); }
    std::map<int, QString> buildSearchChapterTitles() const { return _document.searchChapterTitles(); }
    // Shows a hit: an image book's page, else the page (or the block in scrolled mode) holding its first
    // character. A page not found leaves the reader where it is.
    QCoro::Task<> jumpToSearchResult(EpubSearchResult result);

    // --- image books
    // An EPUB made of page images (recognised lazily for search).
    bool isImageBook() const;
    const std::vector<ImageOcrPage> &imageOcrPages() const { return _imageOcrPages; }
    // The OCR service of image books; the reader works without one (no recognition).
    void setImageOcrService(ImageOcrService *service) { _imageOcrService = service; }
    // Reads the stored recognised pages again.
    void loadImageOcrPages();
    // Starts recognising the book's pages once, in the background. Whichever job recognises this book
    // (this reader's or one started by the shelf after an import), the pages are read again as each
    // one is stored (from the start of the reader on), so search finds it at once.
    void ensureImageOcrStarted();
    // The recognition of this book while it runs (pages done, page count); idle otherwise.
    ImageOcrActivity imageOcrActivity() const;

    // --- developer switches (stored, logged, shown at once)
    ReaderDebugInfo debugInfo() const;
    void setDebugLayout(bool value);
    void setDebugSelection(bool value);
    // --- read-aloud
    // The spoken units of a chapter; empty for an index outside the book and for a chapter that could
    // not be read. Made anew on every call.
    std::vector<TtsParagraph> ttsParagraphsForChapter(int chapterIndex) const;
    // Where the unit being read lies in its chapter's layout text (readAloudUnitRange over the chapter's
    // spoken units, narration and elements). Nothing when the chapter is missing.
    std::optional<std::pair<int, int>> readAloudRange(int chapterIndex, EpubListenSource source, int unitIndex) const;
    // Brings the page holding the start of that unit into view, laying its chapter out first when it is
    // not in the window; does nothing without a range.
    QCoro::Task<> syncReaderToListenUnit(int chapterIndex, EpubListenSource source, int unitIndex);

    // --- scrolled mode
    // Accumulated overscroll (px) that switches to the next or previous chapter.
    static constexpr double kScrolledSwitchOverscroll = 120;
    // After a switch, pulls do not switch for this long.
    static constexpr int kScrolledCooldownMs = 800;
    // Tries to set the list's position after a switch, the first at once and then this far apart.
    static constexpr int kScrolledResetTries = 6;
    static constexpr int kScrolledResetRetryMs = 32;
    // The offset asked for when opening the previous chapter at its end: beyond any chapter's length.
    static constexpr int kChapterEndOffset = 1073741824;
    // The block entries of a chapter (made once per chapter; empty for a missing one).
    const std::vector<ChapterBlockEntry> &chapterBlockEntries(int chapterIndex) const;
    // The scrolled view on screen, or null.
    void setScrolledViewport(ScrolledChapterViewport *viewport) { _scrolledViewport = viewport; }
    ScrolledChapterViewport *scrolledViewport() const { return _scrolledViewport; }
    bool isScrolledChapterTransitioning() const { return _isScrolledChapterTransitioning; }
    bool isScrolledBoundaryCoolingDown() const;
    double scrolledOverscroll() const { return _scrolledOverscroll; }
    int scrolledVisibleBlockIndex() const { return _scrolledVisibleBlockIndex; }
    // Scroll notifications of the scrolled view: a pull past the start (negative) or the end (positive),
    // a movement of the list, the end of a scroll gesture.
    void handleScrolledOverscroll(double pixels);
    void handleScrolledScrollMoved();
    void handleScrolledScrollEnd();
    // Takes the block nearest the reading line (56 + 0.3 × the viewport's height from its top) as the
    // position, and schedules its save when it changed.
    void updateScrolledVisiblePosition();
    // Scrolled mode, current chapter only: brings the block holding an offset to the top of the view.
    QCoro::Task<> scrollToChapterOffset(int chapterIndex, int charOffset, bool animated = true);
    // Scrolled mode: brings the first block of the current chapter carrying an id to the top of the view.
    QCoro::Task<> scrollToCurrentChapterAnchor(const QString &anchorId);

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
    // The opening position, and whether finding it needed the whole book's chapter lengths.
    epub::ReadingPosition _resolveInitialReadingPosition(bool *usedLengths) const;
    void _scheduleViewportRebuild();
    void _syncViewportForCurrentMode();
    QCoro::Task<> _preloadAroundChapter(int chapterIndex);
    QCoro::Task<> _maybeLoadAdjacentChapterForIndex(int index);
    void _saveNow();
    // Shows a chapter at an offset. Only the jump asked for last applies: one that finishes after a
    // newer one was asked for leaves the position alone.
    // With an anchor, the chapter is shown where the anchor stands when it has it; the answer is then
    // whether it had (none when nothing was shown: a newer jump, or a chapter without pages).
    QCoro::Task<std::optional<bool>> _jumpToChapterOffset(int chapterIndex, int charOffset,
                                                          QString anchor = QString());
    // A link to another file: resolved against the current chapter's href and followed as a contents entry.
    void _followLinkToOtherChapter(const QString &href);
    // Shows an anchor of the current chapter and saves the place; nothing when the chapter lacks it.
    void _showAnchorInCurrentChapter(const QString &anchor);
    // Makes a page of the window current (by its chapter and index there); false when it is not in the
    // window.
    bool _showChapterPage(int chapterIndex, int pageIndexInChapter);
    void _persistReadingPrefs();
    // Stores the reading settings and lays the pages out again, not waited for.
    void _persistAndRebuild();
    std::vector<epub::LayoutPage> _composeLoadedPages(const std::vector<int> &chapterIndexes) const;
    // The chapters of the window around `centre`, out of `chapters` (all laid out): nearest first, after
    // before at each distance (as preloading goes), until their pages reach kPreloadPageBudget; `centre`
    // and `also` always stay. The store lets go of the pages of the others, so that paging through a
    // whole book holds one window's pages, not the book's. Sorted.
    std::vector<int> _windowAround(const std::set<int> &chapters, int centre, int also);
    void _setPages(std::vector<epub::LayoutPage> pages);
    QString _absoluteBookPath() const;
    bool _acceptsScrolledNotification() const;
    void _handleScrolledChapterBoundary();
    QCoro::Task<> _doScrolledChapterTransition(bool forward);
    QCoro::Task<> _resetScrolledPositionAfterChapterSwitch(bool toEnd);

    DataRepository &_repository;
    Preferences &_preferences;
    ReaderIntervals _intervals;
    Clock _clock;
    Book _book;
    std::optional<double> _jumpToProgress;
    std::optional<QString> _jumpToCfi;
    std::optional<QString> _bookFilePathOverride;

    void _loadAnnotations();
    // Follows the recognition of this book, whoever runs it: the pages are read again as they are stored.
    void _followImageOcr();
    std::vector<epub::MarkRange> _markRanges(int chapterIndex, int low, int high) const;
    void _setAnnotations(std::vector<ReadingAnnotation> annotations);

    ReaderDocument _document;
    epub::SelectionHostController _selectionController;
    std::optional<QString> _selectedText;
    // The last non-empty selection and the range its view reported.
    std::optional<std::pair<QString, epub::SelectionRange>> _lastSelection;
    std::vector<ReadingAnnotation> _annotations;
    mutable std::map<int, std::vector<epub::MarkRange>> _annotationRangeCache;
    std::optional<EpubSearchResult> _activeSearchHit;
    EpubListenState _listenState;
    ImageOcrService *_imageOcrService = nullptr;
    std::vector<ImageOcrPage> _imageOcrPages;
    bool _imageOcrStarted = false;
    // Whether the activity shown last was this book's recognition.
    bool _imageOcrRunning = false;
    bool _isFastPageTurn = false;
    double _lastScrollPixels = 0;
    DateTime _lastScrollSampleAt = DateTime::fromMicrosecondsSinceEpoch(0);
    std::optional<int> _gestureStartPageIndex;
    bool _gestureOverscrolled = false;
    bool _gestureCrossedChapter = false;
    std::optional<int> _lastPageChapterIndex;
    bool _debugLayout = false;
    bool _debugSelection = false;
    bool _isDevMode = false;
    bool _isLoadingPrefs = true;
    bool _isLoading = true;
    bool _isRebuildingPages = false;
    bool _showChrome = false;
    std::optional<QString> _loadError;
    std::shared_ptr<const std::vector<epub::LayoutPage>> _pages;
    int _currentPageIndex = 0;
    int _currentChapterIndex = 0;
    int _currentCharOffset = 0;
    std::vector<int> _loadedChapterIndexes;
    std::shared_ptr<epub::ChapterPageStore> _pageStore;
    QString _readerMode = QStringLiteral("paginated");
    QString _pageTurnAnimation = QStringLiteral("standard");
    double _fontSize = 17;
    double _lineHeight = 1.75;
    std::optional<QSizeF> _pageViewportSize;
    std::optional<QSizeF> _bodySize;
    std::optional<QString> _layoutSignature;
    std::optional<QSizeF> _layoutPageSize;
    std::optional<double> _layoutFontSize;
    std::optional<double> _layoutLineHeight;
    int _rebuildGeneration = 0;
    bool _rebuildScheduled = false;
    bool _showImmersiveHint = false;
    int _jumpGeneration = 0;
    ScrolledChapterViewport *_scrolledViewport = nullptr;
    mutable std::map<int, std::vector<ChapterBlockEntry>> _blockEntries;
    double _scrolledOverscroll = 0;
    bool _isScrolledChapterTransitioning = false;
    std::optional<DateTime> _scrolledBoundaryCooldownUntil;
    int _scrolledVisibleBlockIndex = 0;

    QTimer _saveTimer;
    struct PendingSave {
        int chapterIndex = 0;
        int charOffset = 0;
        std::optional<int> pageIndexInChapter;
    };
    std::optional<PendingSave> _pendingSave;
    QTimer _preloadTimer;
    int _preloadChapter = 0;
};

} // namespace pagora
