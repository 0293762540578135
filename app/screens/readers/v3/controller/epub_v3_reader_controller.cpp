/*
 * Joins the reader's parts into one object: their signals are passed on or turned into change
 * flags, and these all leave through _emit(), which settles the page size before listeners hear of
 * a change. start() reads the settings and marks at once and opens the book in a detached
 * coroutine, which ends by clearing the loading state, with pages or with an error. Setters change
 * the shared settings first, report the change, then store it; those that alter the layout also
 * start a new one.
 */
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"

#include "core/app_exception.h"
#include "core/preferences.h"
#include "core/task.h"
#include "screens/readers/v3/controller/reader_chrome_labels.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <chrono>

namespace pagora {

using namespace epub;

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The parts are built in the order the header declares them, and that order matters: each is
// handed parts declared before it, and isImageBook() asks _imageOcr, which must exist before the
// navigator and the marks. The window's callback is the exception, since it names _keeper, which
// is built later; it must not be called during construction. An empty clock is replaced by the
// system time, and the other parts take theirs from the keeper, so one test clock drives them all.
EpubV3ReaderController::EpubV3ReaderController(Params params, DataRepository &repository,
                                               Preferences &preferences, ReaderIntervals intervals,
                                               Clock clock, QObject *parent)
    : QObject(parent), _repository(repository), _preferences(preferences),
      _bookFilePathOverride(std::move(params.bookFilePathOverride)), _readAloud(_document),
      _window(_document, _settings, intervals.preloadMs,
              [this] { return _keeper.resolveInitialReadingPosition(); }),
      _keeper(std::move(params.book), params.jumpToProgress, std::move(params.jumpToCfi), _document, _window,
              _settings, repository, intervals.progressSaveMs,
              clock ? std::move(clock) : Clock([] { return DateTime::now(); })),
      _imageOcr(_keeper.book()), _scrolled(_document, _window, _settings, _keeper.clock()),
      _navigator(_document, _window, _scrolled, _settings, _readAloud, _keeper.clock(), isImageBook()),
      _marks(_document, _window, _keeper, _settings, _readAloud, repository, _keeper.clock(), isImageBook()) {
    const auto report = [this](unsigned flags) { _emit(flags); };
    connect(&_document, &ReaderDocument::textsGrew, this, [this] { _emit(readerBookTextsChanged); });
    connect(&_window, &ReaderPageWindow::changed, this, report);
    // Cached mark ranges belong to page indexes, which mean other text once the pages are
    // replaced.
    connect(&_window, &ReaderPageWindow::pagesReplaced, this,
            [this] { _marks.invalidateAnnotationRangeCache(); });
    connect(&_window, &ReaderPageWindow::viewSyncNeeded, this, [this] { _navigator.syncViewport(); });
    connect(&_keeper, &ReaderPositionKeeper::progressSaved, this, &EpubV3ReaderController::progressSaved);
    connect(&_scrolled, &ReaderScrolledMode::changed, this, report);
    connect(&_navigator, &ReaderNavigator::changed, this, report);
    connect(&_navigator, &ReaderNavigator::viewSyncRequested, this,
            &EpubV3ReaderController::viewSyncRequested);
    connect(&_navigator, &ReaderNavigator::haptic, this, &EpubV3ReaderController::haptic);
    connect(&_marks, &ReaderMarks::highlightsChanged, this, [this] { _emit(readerHighlightsChanged); });
    connect(&_marks, &ReaderMarks::assistantHomeRefreshRequested, this,
            &EpubV3ReaderController::assistantHomeRefreshRequested);
    connect(&_imageOcr, &ReaderImageOcr::pagesChanged, this, [this] { _emit(readerOcrPagesChanged); });
    connect(&_readAloud, &ReaderReadAloud::highlightChanged, this,
            [this] { _emit(readerHighlightsChanged); });
    // Quitting with a move not yet saved keeps it.
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &EpubV3ReaderController::flushPendingSave);
    }
}

EpubV3ReaderController::~EpubV3ReaderController() {
    // A preload still suspended holds the store: it must read no chapter of a closed book.
    _window.stop();
    // This has to happen in the destructor's body, while the keeper still exists; the repository
    // must therefore outlive the controller.
    flushPendingSave();
}

// Flags are bits, so one call can report several changes together, and 0 reports nothing. State
// has to be updated before the call, because directly connected listeners read it back while the
// signal is being sent. The keeper's step comes last, after those listeners have reacted.
void EpubV3ReaderController::_emit(unsigned flags) {
    if (flags == 0) {
        return;
    }
    // The page size is decided again at every change of what is shown, as the reading area is built
    // again: a move into a chapter of another length starts or ends a spread, and with it the width
    // the pages are laid out at.
    _window.refreshPageSize();
    emit changed(flags);
    _keeper.keepShownPosition();
}

void EpubV3ReaderController::start() {
    _maybeShowImmersiveHint();
    _loadPrefs();
    _marks.load();
    loadImageOcrPages();
    _imageOcr.follow();
    // The coroutine runs only to its first wait before control returns here, so the settings, the
    // marks and the log line below are all done before the package is opened.
    detach(_loadParsedEpub());
    const std::optional<QString> &jumpToCfi = _keeper.jumpToCfi();
    const std::optional<double> &jumpToProgress = _keeper.jumpToProgress();
    const bool hasJumpCfi = jumpToCfi && !jumpToCfi->isEmpty();
    Logger::log(QStringLiteral(
                    "[EpubV3][Router] Opened V3 shell: bookId=%1, title=%2, hasJumpCfi=%3, jumpProgress=%4")
                    .arg(book().id)
                    .arg(book().title, boolText(hasJumpCfi),
                         jumpToProgress ? QString::number(*jumpToProgress) : QStringLiteral("null")));
}

void EpubV3ReaderController::_loadPrefs() {
    _settings = ReaderSettings::load(_preferences);
    _isLoadingPrefs = false;
    _emit(readerPrefsChanged | readerDebugChanged | readerLoadingChanged);
}

void EpubV3ReaderController::_maybeShowImmersiveHint() {
    if (!_preferences.getBool(QString::fromLatin1(kImmersiveHintSeenKey)).value_or(false)) {
        _showImmersiveHint = true;
        _emit(readerHintChanged);
    }
}

// The flag is stored even when no hint is showing, but a change is reported only when one
// disappears.
void EpubV3ReaderController::persistImmersiveHintSeen() {
    _preferences.setBool(QString::fromLatin1(kImmersiveHintSeenKey), true);
    if (_showImmersiveHint) {
        _showImmersiveHint = false;
        _emit(readerHintChanged);
    }
}

QString EpubV3ReaderController::_absoluteBookPath() const {
    return StorageHelper::getAbsolutePath(_bookFilePathOverride.value_or(book().filePath));
}

// Opens the package, decides whether the opening place needs the whole text, then lets the window
// lay out pages. The controller can be destroyed during either wait, so `self` is tested after
// each before a member is touched; a new wait needs the same test.
QCoro::Task<> EpubV3ReaderController::_loadParsedEpub() {
    QPointer<EpubV3ReaderController> self(this);
    QElapsedTimer total;
    total.start();
    const QString bookId = QString::number(book().id);
    // The screen draws its loading state before the package is read.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) {
        co_return;
    }
    try {
        _document.open(bookId, _absoluteBookPath(), book().title);
        if (const std::optional<ChapterFailure> failure = _document.unreadableBook()) {
            // Kept apart from the message so that the view can word the reason itself; the throw
            // then takes the same path as other opening errors.
            _loadFailure = failure;
            throw AppException(QStringLiteral("No chapter of the book can be read"));
        }
        bool usedLengths = false;
        // Only the flag is wanted here; the position itself is dropped, as the window has its own
        // callback to resolve it. With chapters of 1000, 1000 and 8000 characters and just the
        // first two read, a jump to 0.5 would land at 1000 instead of 5000.
        _keeper.resolveInitialReadingPosition(&usedLengths);
        if (usedLengths && !_document.textsComplete()) {
            // The opening place is a fraction of the whole book's text: it is known once every chapter
            // is read.
            co_await _document.readBookTexts();
            if (!self) {
                co_return;
            }
        }
        _window.open();
        _isLoading = false;
        _emit(readerLoadingChanged | readerPagesChanged | readerPositionChanged | readerBookTextsChanged);
        Logger::log(QStringLiteral("[EpubV3][Parser] Reader data ready: bookId=%1, totalElapsedMs=%2")
                        .arg(bookId)
                        .arg(total.elapsed()));
        ensureImageOcrStarted();
        _window.scheduleRebuild();
        detach(_document.readBookTexts());
    } catch (const std::exception &e) {
        // Logging uses nothing of the controller, so it may come before the test that it still
        // exists.
        Logger::log(QStringLiteral("[EpubV3][Parser][Error] ") + errorText(e));
        if (self) {
            _loadError = errorText(e);
            _isLoading = false;
            _emit(readerLoadingChanged);
        }
    }
}

// The physical setting is kept while scrolling but has no effect until the mode is paginated
// again.
bool EpubV3ReaderController::usePhysicalPageTurn() const {
    return _settings.mode == ReaderMode::paginated &&
           _settings.pageTurnAnimation == PageTurnAnimation::physical;
}

std::vector<LinkRange> EpubV3ReaderController::linkRangesOf(int chapterIndex) const {
    const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(chapterIndex);
    return chapter ? chapter->linkRanges : std::vector<LinkRange>{};
}

void EpubV3ReaderController::toggleChrome() {
    _showChrome = !_showChrome;
    _emit(readerChromeChanged);
}

QString EpubV3ReaderController::currentChapterLabel(const AppLocalizations &l) const {
    // The qualifier is needed: inside the class the member's name hides the free function of the
    // same name.
    return pagora::currentChapterLabel(_document.package(), _window.pages(), _window.currentPageIndex(),
                                       _window.currentChapterIndex(), l);
}

QString EpubV3ReaderController::pageStatusLabel(const AppLocalizations &l) const {
    return pagora::pageStatusLabel(_window.pages(), _window.currentPageIndex(), isPaginatedSpread(), l);
}

QString EpubV3ReaderController::scrubberTooltipForProgress(double fraction, const AppLocalizations &l) const {
    return pagora::scrubberTooltipForProgress(fraction, _document.chapterLengths(), _document.package(),
                                              currentChapterLabel(l), l);
}

void EpubV3ReaderController::_persistReadingPrefs() {
    _settings.storeReading(_preferences);
}

// The setters return before the new pages exist. Until then drawing has to use layoutFontSize()
// and layoutLineHeight(), which answer for the pages still in the window.
void EpubV3ReaderController::_persistAndRebuild() {
    _persistReadingPrefs();
    detach(_window.rebuildPages());
}

// How a page turns does not alter what is on it, so nothing is laid out again.
void EpubV3ReaderController::setPageTurnAnimation(const QString &animation) {
    _settings.pageTurnAnimation = pageTurnAnimationFromName(animation);
    _emit(readerPrefsChanged);
    Logger::log(QStringLiteral("[EpubV3][Animation] Page turn mode changed: ") + animation);
    _persistReadingPrefs();
}

void EpubV3ReaderController::setFontTier(ReaderFontTier tier) {
    _settings.fontSize = fontSizeForTier(tier);
    _emit(readerPrefsChanged);
    _persistAndRebuild();
}

// Neither stores nor lays out, which would otherwise happen at every step of the drag;
// setLineHeight() has to follow on release.
void EpubV3ReaderController::dragLineHeight(double lineHeight) {
    _settings.lineHeight = lineHeight;
    _emit(readerPrefsChanged);
}

void EpubV3ReaderController::setLineHeight(double lineHeight) {
    _settings.lineHeight = lineHeight;
    _emit(readerPrefsChanged);
    _persistAndRebuild();
}

QCoro::Task<> EpubV3ReaderController::switchReaderMode(QString mode) {
    const ReaderMode next = readerModeFromName(mode);
    if (next == _settings.mode) {
        co_return;
    }
    QPointer<EpubV3ReaderController> self(this);
    _settings.mode = next;
    // Cleared before the change is reported, so listeners do not meet scrolling state left from
    // the earlier mode.
    _scrolled.reset();
    // A layout already running would otherwise finish for the old mode and see nothing left to do.
    _window.forgetLayoutSignature();
    _emit(readerPrefsChanged | readerModeChanged);
    _persistReadingPrefs();
    co_await _window.rebuildPages();
    // The view is synced only after the new layout, since display indexes depend on the mode and
    // on the pages.
    if (self) {
        _navigator.syncViewport();
    }
}

ReaderDebugInfo EpubV3ReaderController::debugInfo() const {
    return readerDebugInfo(_document.package(), _document.readableChapterCount(), int(_window.pages().size()),
                           int(_window.loadedChapterIndexes().size()), _document.firstCfi());
}

// Stored under its own preference call, apart from the reading settings, and shown without a new
// layout.
void EpubV3ReaderController::setDebugLayout(bool value) {
    ReaderEnginePrefs::setDebugLayout(_preferences, value);
    _settings.debugLayout = value;
    _emit(readerDebugChanged);
}

void EpubV3ReaderController::setDebugSelection(bool value) {
    ReaderEnginePrefs::setDebugSelection(_preferences, value);
    _settings.debugSelection = value;
    _emit(readerDebugChanged);
}

} // namespace pagora
