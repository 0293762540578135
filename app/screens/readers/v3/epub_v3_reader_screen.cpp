/*
 * Builds the reading screen around one controller: page views, floating capsules, sheets and
 * read-aloud controls are stacked over each other, and their signals go to the controller, the
 * search or the listen session. The controller answers through its changed signal, whose flags
 * tell _refresh what to bring up to date, while the size of the reading area flows the other way.
 * Sheets and dialogs run as detached coroutines; those that use the screen after a wait check a
 * QPointer first, because it can be closed meanwhile.
 */
#include "screens/readers/v3/epub_v3_reader_screen.h"

#include "core/platform_providers.h"
#include "core/provider.h"
#include "core/task.h"
#include "epub_v3/render/bound_selection_area.h"
#include "epub_v3/render/layout_debug_overlay.h"
#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "providers/epub_search_provider.h"
#include "providers/image_ocr_providers.h"
#include "providers/refresh_signals.h"
#include "providers/tts_service_provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/notes/note_capture_sheet.h"
#include "screens/readers/v3/controller/reader_chrome_labels.h"
#include "screens/readers/v3/controller/reader_listen_session.h"
#include "screens/readers/v3/epub_v3_image_question.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/readers/v3/reader_annotation_style_sheet.h"
#include "screens/readers/v3/reader_chrome.h"
#include "screens/readers/v3/reader_debug_sheet.h"
#include "screens/readers/v3/reader_listen_capsule.h"
#include "screens/readers/v3/reader_search_capsule.h"
#include "screens/readers/v3/reader_selection_capsule.h"
#include "screens/readers/v3/reader_settings_sheet.h"
#include "screens/readers/v3/reader_text_actions.h"
#include "screens/readers/v3/reader_toc_sheet.h"
#include "screens/readers/v3/scrolled_chapter_view.h"
#include "assistant/reader_assistant.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "theme/system_appearance.h"
#include "utils/logger.h"
#include "widgets/haptics.h"
#include "widgets/icon_button.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/reader/full_screen_image_viewer.h"
#include "widgets/reader/reader_immersive_hint.h"
#include "widgets/reader/reader_mark_sheet.h"
#include "widgets/reader/reader_search_sheet.h"
#include "widgets/reader/v3_image_block.h"
#include "widgets/snack_bar.h"
#include "widgets/text_label.h"
#include "providers/assistant_providers.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace pagora {

namespace {

// The states exclude each other, and _refresh picks one while there are no pages. The empty state
// is drawn without an icon; loading and generating share the turning ring.
enum class StatusKind { loading, error, empty, generating };

// What the reading area shows while there is no page: a turning ring with a line, the error, or the
// note that no page could be made.
class ReaderStatusView : public QWidget {
public:
    // The ring is driven by an endless run from 0 to 1 in which each step just asks for a repaint.
    // With animations turned off the run is not started, and the ring is drawn at one fixed angle.
    explicit ReaderStatusView(QWidget *parent) : QWidget(parent), _spin(new QVariantAnimation(this)) {
        _spin->setStartValue(0.0);
        _spin->setEndValue(1.0);
        _spin->setDuration(motion::kSpinnerTurnMs);
        _spin->setLoopCount(-1);
        connect(_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
        if (SystemAppearance::animationsEnabled()) {
            _spin->start();
        }
    }
    // Hides QWidget::show() by name: this one changes the content, while showing and hiding the
    // view goes through setVisible.
    void show(StatusKind kind, const QString &text) {
        _kind = kind;
        _text = text;
        update();
    }
    const QString &text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), theme.scheme.surface);
        const QFont font = theme.style(TextRole::bodyMedium).font();
        const QFontMetricsF metrics(font);
        const QRectF textRect(24, 0, width() - 48, metrics.height() * 4);
        const double iconSize = _kind == StatusKind::error ? 40 : 36;
        const bool withIcon = _kind != StatusKind::empty;
        const double total = (withIcon ? iconSize + 12 : 0) + metrics.height();
        double y = (height() - total) / 2;
        if (withIcon) {
            const QRectF icon(width() / 2.0 - iconSize / 2, y, iconSize, iconSize);
            if (_kind == StatusKind::error) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(theme.scheme.error);
                painter.drawEllipse(icon);
                painter.setPen(QPen(theme.scheme.onError, 3, Qt::SolidLine, Qt::RoundCap));
                painter.drawLine(icon.center() + QPointF(0, -10), icon.center() + QPointF(0, 3));
                painter.drawPoint(icon.center() + QPointF(0, 10));
            } else {
                painter.setPen(QPen(theme.scheme.primary, 3.5, Qt::SolidLine, Qt::RoundCap));
                // Qt counts arc angles in sixteenths of a degree, counterclockwise, so the
                // negative start makes the ring turn clockwise: at 0.25 it is -90 × 16 = -1440.
                // The span of 270 degrees leaves a quarter open, and the inset of 4 keeps the
                // thick stroke inside the icon's square.
                painter.drawArc(icon.adjusted(4, 4, -4, -4), int(-_spin->currentValue().toDouble() * 360 * 16), 270 * 16);
            }
            y += iconSize + 12;
        }
        painter.setFont(font);
        painter.setPen(theme.scheme.onSurface);
        painter.drawText(textRect.translated(0, y), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, _text);
    }

private:
    QVariantAnimation *_spin;
    StatusKind _kind = StatusKind::loading;
    QString _text;
};

// The reading area: reports its size to the controller at every layout and shows the status view or
// the pages.
class ReaderBody : public QWidget {
public:
    ReaderBody(EpubV3ReaderController *controller, QWidget *parent) : QWidget(parent), _controller(controller) {}
    void setChildren(QWidget *status, QWidget *pages) {
        _status = status;
        _pages = pages;
        _place();
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        _place();
        // Told after the children are placed, so whatever the controller does in answer finds the
        // views at their new size.
        _controller->handleBodySize(QSizeF(size()));
    }

private:
    // Goes by the direct children instead of the two stored pointers, so the scrolled view's
    // selection area, which joins later, is resized too. A child added between two resizes must be
    // given its geometry by whoever adds it, as _showReadingMode does.
    void _place() {
        for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            child->setGeometry(rect());
        }
    }
    EpubV3ReaderController *_controller;
    QWidget *_status = nullptr;
    QWidget *_pages = nullptr;
};

} // namespace

// The list fills the struct by position, so a change in the order of its members has to be made
// here as well.
ReaderListenServices readerListenServices(ProviderContainer &container) {
    return {container.read(epubListenProvider), container.read(epubListenEnginesProvider),
            container.read(epubListenContextProvider), container.read(ttsServiceProvider),
            container.read(epubMediaOverlayAudioServiceProvider)};
}

// Makes and connects the parts first, then runs one full _refresh, and starts the controller last.
// The order matters: _refresh uses the views, the capsules, the search and the listen session
// without null checks, so a changed signal must not arrive before they exist.
EpubV3ReaderScreen::EpubV3ReaderScreen(ProviderContainer &container, EpubV3ReaderController::Params params,
                                       QWidget *parent)
    : QWidget(parent), _container(container) {
    setAutoFillBackground(false);
    // The screen takes the keyboard itself until there are pages; from then on focusInEvent hands
    // it to the view.
    setFocusPolicy(Qt::StrongFocus);
    Preferences &preferences = container.read(preferencesProvider);
    _controller = std::make_unique<EpubV3ReaderController>(std::move(params), container.read(dataRepositoryProvider),
                                                           preferences);
    // A chapter that cannot be read says so where it stands, in the language shown when it is laid out.
    _controller->setUnreadableChapterNotice([screen = QPointer<EpubV3ReaderScreen>(this)](epub::ChapterFailure failure) {
        return unreadableChapterNotice(failure, AppLocalizations::of(screen.data()));
    });
    // Names the window while the book is read.
    setWindowTitle(_controller->book().title);
    ReaderHaptics::instance().restore(preferences);
    connect(_controller.get(), &EpubV3ReaderController::haptic, this, [](ReaderHapticKind kind) {
        if (kind == ReaderHapticKind::settle) {
            ReaderHaptics::instance().settle();
        } else {
            ReaderHaptics::instance().rubberBand();
        }
    });

    // Made without a parent, because the debug overlay below receives it and is itself the
    // screen's child. For the same reason resizeEvent sizes the overlay and not the body.
    auto *body = new ReaderBody(_controller.get(), nullptr);
    _body = body;
    auto *status = new ReaderStatusView(body);
    _status = status;
    // The page view is handed to the selection area, which brings it into the body. It shares one
    // image block with the scrolled view made later.
    _paged = new PagedView(_controller.get(), _imagesFor(), nullptr);
    _selectionArea = new epub::BoundSelectionArea(_paged, _controller->selectionController(), body);
    body->setChildren(status, _selectionArea);
    _overlay = new epub::LayoutDebugOverlay(body, false, false, this);
    _search = std::make_unique<EpubSearchNotifier>();
    _controller->setImageOcrService(&container.read(imageOcrServiceProvider));
    connect(_controller.get(), &EpubV3ReaderController::assistantHomeRefreshRequested, this,
            [this] { notifyAssistantHomeRefresh(_container); });
    // Whether an assistant is registered is told to the capsule once, as the screen is made;
    // askAssistantAboutSelection looks it up again when it is used.
    _selectionCapsule = new ReaderSelectionCapsule(_controller->selectionController(),
                                                   container.read(readerAssistantRegistryProvider).assistant() != nullptr,
                                                   this);
    connect(_selectionCapsule, &ReaderSelectionCapsule::highlightRequested, this,
            [this](const QString &text) { detach(createAnnotation(text)); });
    connect(_selectionCapsule, &ReaderSelectionCapsule::noteRequested, this,
            [this](const QString &text) { detach(openNoteCaptureSheet(text)); });
    connect(_selectionCapsule, &ReaderSelectionCapsule::askRequested, this,
            [this](const QString &text) { detach(askAssistantAboutSelection(text)); });
    _connectTextView(_selectionArea, _paged->textActions());
    _searchCapsule = new ReaderSearchCapsule(this);
    _searchCapsule->hide();
    // Changing the active hit is enough to move the reader: the search state changes, and
    // _onSearchState makes the jump.
    connect(_searchCapsule, &ReaderSearchCapsule::previousRequested, this, [this] {
        if (const auto index = _search->state().activeIndex) {
            _search->activate(*index - 1);
        }
    });
    connect(_searchCapsule, &ReaderSearchCapsule::nextRequested, this, [this] {
        if (const auto index = _search->state().activeIndex) {
            _search->activate(*index + 1);
        }
    });
    connect(_searchCapsule, &ReaderSearchCapsule::closeRequested, this, [this] { _search->clearHighlight(); });
    connect(_search.get(), &NotifierSignals::changed, this, &EpubV3ReaderScreen::_onSearchState);
    _ocrStatus = new TextLabel(TextRole::labelMedium, ColorRole::onSurfaceVariant, this);
    _ocrStatus->setAlignment(Qt::AlignCenter);
    _ocrStatus->hide();
    _hairline = new ReaderProgressHairline(this);
    _topCapsule = new ReaderTopCapsule(ReaderTopCapsule::listen, this);
    _bottomCapsule = new ReaderBottomCapsule(this);
    connect(_topCapsule, &ReaderTopCapsule::backRequested, this, &EpubV3ReaderScreen::close);
    connect(_topCapsule, &ReaderTopCapsule::contentsRequested, this, &EpubV3ReaderScreen::showTocSheet);
    connect(_topCapsule, &ReaderTopCapsule::settingsRequested, this, &EpubV3ReaderScreen::showSettingsSheet);
    connect(_topCapsule, &ReaderTopCapsule::debugRequested, this, &EpubV3ReaderScreen::showDebugSheet);
    connect(_topCapsule, &ReaderTopCapsule::searchRequested, this, [this] { detach(openSearchSheet()); });
    // Dragging changes just the tooltip. The reader moves when the seek request arrives.
    connect(_bottomCapsule, &ReaderBottomCapsule::dragValueChanged, this, [this](double fraction) {
        _bottomCapsule->setTooltipText(_controller->scrubberTooltipForProgress(fraction, AppLocalizations::of(this)));
    });
    connect(_bottomCapsule, &ReaderBottomCapsule::seekRequested, this,
            [this](double fraction) { detach(_controller->jumpToProgress(fraction)); });
    _listen = new ReaderListenSession(readerListenServices(container), *_controller, this);
    _listenCapsule = new ReaderListenCapsule(this);
    _listenCapsule->hide();
    _listenCapsuleMove = new QVariantAnimation(this);
    _listenCapsuleMove->setDuration(motion::kListenCapsuleMs);
    _listenCapsuleMove->setEasingCurve(motion::standardDecelerate());
    // The animation moves the capsule vertically only; its width and height are set by
    // _placeListenCapsule before the run starts.
    connect(_listenCapsuleMove, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &y) { _listenCapsule->move(_listenCapsule->x(), y.toInt()); });
    connect(_topCapsule, &ReaderTopCapsule::listenRequested, this, [this] { detach(_toggleListenPlayback()); });
    connect(_listen, &ReaderListenSession::stateChanged, this, &EpubV3ReaderScreen::_refreshListen);
    connect(_listen, &ReaderListenSession::failed, this, [this](bool noVoice) {
        // Speech can fail at a time when the screen is hidden, and then no message is posted.
        if (isVisible()) {
            const AppLocalizations &l = AppLocalizations::of(this);
            const QString message =
                noVoice ? l.text(QStringLiteral("听书暂时无法播放：没有中文语音，请安装 speech-dispatcher-espeak-ng"),
                                 QStringLiteral("Listening is unavailable right now: no Chinese voice is installed. "
                                                "Install speech-dispatcher-espeak-ng"))
                        : l.text(QStringLiteral("听书暂时无法播放"), QStringLiteral("Listening is unavailable right now"));
            SnackBar::post(this, message);
        }
    });
    // The handlers below hold this reference, so the notifier has to outlive the capsule's
    // connections.
    EpubListenNotifier &listen = _listen->listen();
    connect(_listenCapsule, &ReaderListenCapsule::previousRequested, this, [&listen] { detach(listen.playPrevious()); });
    connect(_listenCapsule, &ReaderListenCapsule::playPauseRequested, this, [&listen] { detach(listen.pauseOrResume()); });
    connect(_listenCapsule, &ReaderListenCapsule::nextRequested, this, [&listen] { detach(listen.playNext()); });
    connect(_listenCapsule, &ReaderListenCapsule::speedRequested, this, [this] { detach(_showListenSpeedDialog()); });
    connect(_listenCapsule, &ReaderListenCapsule::stopRequested, this, [&listen] { listen.stop(); });
    connect(_controller.get(), &EpubV3ReaderController::changed, this, &EpubV3ReaderScreen::_refresh);
    // All flag bits set, so the parts that otherwise wait for their own flag are filled once
    // before anything has changed.
    _refresh(~0u);
    _controller->start();
}

EpubV3ReaderScreen::~EpubV3ReaderScreen() {
    // The views go first: they read the controller while they are torn down.
    delete _overlay;
    _overlay = nullptr;
}

// Makes the image block on the first call and later renews just its texts and colours, so both
// views can keep the pointer they were given. A change of theme or language therefore needs this
// call and no new views.
V3ImageBlock *EpubV3ReaderScreen::_imagesFor() {
    const ThemeData &theme = AppScope::themeOf(this);
    const AppLocalizations &l = AppLocalizations::of(this);
    V3ImageBlock::Texts texts{
        l.text(QStringLiteral("图片加载失败"), QStringLiteral("Image load failed")),
        l.text(pagora::texts::pictureDecodeFailed),
        l.text(pagora::texts::pictureTooLarge),
        l.text(QStringLiteral("正在加载矢量图片"), QStringLiteral("Loading vector image"))};
    V3ImageBlock::Colors colors{theme.scheme.surfaceContainerHigh, theme.scheme.onSurface,
                                theme.style(TextRole::bodyMedium).font()};
    if (!_images) {
        _images = new V3ImageBlock(
            [controller = _controller.get()] {
                return controller->parsedEpub() ? &*controller->parsedEpub() : nullptr;
            },
            texts, colors, this);
    } else {
        _images->setTexts(texts);
        _images->setColors(colors);
    }
    return _images;
}

// Runs after each change the controller reports. Status, reading mode, chrome and listen controls
// are brought up to date on every call, since they depend on several things at once; the debug
// overlay, the OCR line, the search texts and the hint wait for their flag.
void EpubV3ReaderScreen::_refresh(unsigned flags) {
    auto *status = static_cast<ReaderStatusView *>(_status);
    const AppLocalizations &l = AppLocalizations::of(this);
    const bool hasPages = !_controller->pages().empty();
    // The order decides: loading wins over an error, and an error over missing pages. Missing
    // pages count as a final result only when a layout signature exists and no rebuild is running;
    // otherwise they are still being made. With pages present the view is hidden below, whatever
    // it holds.
    if (_controller->isLoading()) {
        status->show(StatusKind::loading, l.text(QStringLiteral("正在解析并分页 EPUB..."), QStringLiteral("Parsing EPUB...")));
    } else if (_controller->loadError()) {
        // The cause is in the log; the reader says what it means for the book, and keeps its way back.
        const std::optional<epub::ChapterFailure> &failure = _controller->loadFailure();
        status->show(StatusKind::error,
                     failure ? unreadableBookMessage(*failure, l) : l.text(texts::readerCannotOpen));
    } else if (!hasPages && !_controller->isRebuildingPages() && _controller->layoutSignature()) {
        status->show(StatusKind::empty, QStringLiteral("V3 还没有生成可阅读页面。"));
    } else if (!hasPages) {
        status->show(StatusKind::generating, l.text(QStringLiteral("正在生成阅读页面..."), QStringLiteral("Generating pages...")));
    }
    _status->setVisible(!hasPages);
    // An error counts as a first frame too, so the signal also comes for a book that cannot be
    // opened.
    if (!_firstFrameReported && (hasPages || _controller->loadError())) {
        _firstFrameReported = true;
        // Told once that frame has been painted.
        QTimer::singleShot(0, this, &EpubV3ReaderScreen::firstFrameShown);
    }
    // Has to come before the focus is handed over, which goes to the scrolled view whenever one
    // exists.
    _showReadingMode();
    // The page view takes the keyboard when the book is ready, and when the first pages arrive while
    // the screen itself still holds it (it is given to the screen as it opens, before any page).
    if (hasPages && ((flags & readerLoadingChanged) || window()->focusWidget() == this)) {
        (_scrolled ? static_cast<QWidget *>(_scrolled) : _paged)->setFocus(Qt::OtherFocusReason);
    }
    if (flags & readerDebugChanged) {
        _overlay->setShowLayoutDebug(_controller->debugLayout());
        _overlay->setShowSelectionDebug(_controller->debugSelection());
    }
    _refreshChrome(flags);
    if (flags & readerOcrPagesChanged) {
        const ImageOcrActivity ocr = _controller->imageOcrActivity();
        _ocrStatus->setText(ocr.running ? l.text(QStringLiteral("正在识别文字 %1/%2 页"),
                                                 QStringLiteral("Recognising text: %1/%2 pages"))
                                              .arg(ocr.donePages)
                                              .arg(ocr.pageCount)
                                        : QString());
        _ocrStatus->setVisible(ocr.running);
        // The line takes its height from its size hint, which can change with the text just set.
        _placeChrome();
    }
    _refreshSheets(flags);
    if (flags & readerBookTextsChanged) {
        _feedSearchChapters();
    }
    // Called without a flag, because the listen capsule shows the chapter label and that follows
    // the reading position.
    _refreshListen();
    // The capsule rests above the bottom capsule or, with the controls hidden, near the edge, so a
    // switch of the controls lets it slide to its other place.
    if (flags & readerChromeChanged) {
        _placeListenCapsule(true);
    }
    // The backdrop is a still picture of the page, so it goes stale when the page under it turns,
    // is laid out again or changes its look.
    if (_listenCapsule->isVisible() && (flags & (readerPositionChanged | readerPagesChanged | readerPrefsChanged))) {
        _listenCapsule->setBackdrop(ReaderFloatingCapsule::blurred(_body->grab()),
                                    _listenCapsule->pos() - _body->mapTo(this, QPoint(0, 0)));
    }
    // The pointer also records that a hint is up, so a repeated flag makes no second one.
    if (flags & readerHintChanged) {
        if (_controller->showImmersiveHint() && !_hint) {
            _hint = new ReaderImmersiveHint(l.text(QStringLiteral("轻点中央显示工具栏"), QStringLiteral("Tap center to show tools")),
                                            this);
            connect(_hint, &ReaderImmersiveHint::dismissed, _controller.get(),
                    &EpubV3ReaderController::persistImmersiveHintSeen);
            _hint->show();
            _placeHint();
        } else if (!_controller->showImmersiveHint() && _hint) {
            // Deleted later and not at once, because this may run while the hint is still emitting
            // its dismissed signal.
            _hint->deleteLater();
            _hint = nullptr;
        }
    }
}

// Makes the scrolled view when that mode is on and there are pages, and deletes it on the return
// to paged mode. If the pages vanish while the mode stays scrolled, the view is kept. The paged
// view lives as long as the screen and is just hidden.
void EpubV3ReaderScreen::_showReadingMode() {
    const bool hasPages = !_controller->pages().empty();
    const bool scrolled = _controller->mode() == ReaderMode::scrolled;
    if (scrolled && hasPages && !_scrolled) {
        _scrolled = new ScrolledChapterView(_controller.get(), _imagesFor(), nullptr);
        _scrolledSelectionArea = new epub::BoundSelectionArea(_scrolled, _controller->selectionController(), _body);
        _connectTextView(_scrolledSelectionArea, _scrolled->textActions());
        // The area joins a body that may have been laid out and shown already, so it needs its
        // size and its show call here; Qt does not show a child added to a visible parent by
        // itself.
        _scrolledSelectionArea->setGeometry(_body->rect());
        _scrolledSelectionArea->show();
        _scrolled->setFocus(Qt::OtherFocusReason);
    } else if (!scrolled && _scrolled) {
        // The scrolled view was given to this area and goes with it, so its own pointer is just
        // cleared. Deleting it as well would free it twice.
        delete _scrolledSelectionArea;
        _scrolledSelectionArea = nullptr;
        _scrolled = nullptr;
        _paged->setFocus(Qt::OtherFocusReason);
    }
    _selectionArea->setVisible(hasPages && !_scrolled);
}

// A widget also counts as invisible while the screen around it is hidden, so this text and
// statusText read as empty then, whatever the labels hold.
QString EpubV3ReaderScreen::ocrStatusText() const {
    return _ocrStatus->isVisible() ? _ocrStatus->text() : QString();
}

QString EpubV3ReaderScreen::statusText() const {
    return _status->isVisible() ? static_cast<ReaderStatusView *>(_status)->text() : QString();
}

// Centred and 24 above the bottom edge: on a screen 400 by 800, a hint of 200 by 40 gets x = 100
// and y = 736. Called again on a resize and after a new text, because both change the result.
void EpubV3ReaderScreen::_placeHint() {
    if (!_hint) {
        return;
    }
    const QSize hint = _hint->sizeHint();
    _hint->setGeometry((width() - hint.width()) / 2, height() - 24 - hint.height(), hint.width(), hint.height());
    _hint->raise();
}

// Brings the hairline and the capsules in line with the controller and the search. It runs from
// _refresh and also from _onSearchState, since a new active hit changes the search capsule without
// any change in the controller. The hairline is set before the early return because it stays in
// view while the controls are hidden.
void EpubV3ReaderScreen::_refreshChrome(unsigned flags) {
    const AppLocalizations &l = AppLocalizations::of(this);
    _hairline->setProgress(_controller->currentProgress());
    const bool failed = _controller->loadError().has_value();
    // A book that could not be opened keeps the top capsule, so back is always at hand.
    const bool show = _controller->showChrome() || failed;
    _topCapsule->setVisible(show);
    _bottomCapsule->setVisible(show && !_controller->pages().empty());
    const EpubSearchState &search = _search->state();
    const EpubSearchResult *active = search.activeResult();
    // The search capsule needs an active hit, not just a query. Its counter starts at one, so
    // active index 0 among 12 hits is passed on as 1 and 12.
    _searchCapsule->setVisible(show && active);
    if (show && active) {
        _searchCapsule->setContent(search.query, *search.activeIndex + 1, int(search.results->size()));
    }
    // The labels, the placement and the costly picture of the page are left out while the controls
    // are hidden; the call that shows them again does this work.
    if (!show) {
        return;
    }
    const std::optional<epub::ParsedEpub> &book = _controller->parsedEpub();
    // The actions are a set of bits. A book with a table of contents, outside developer mode, gets
    // settings, listen, search and contents; a book that failed to open gets 0.
    _topCapsule->setActions(
        failed ? 0u
               : ReaderTopCapsule::settings | ReaderTopCapsule::listen | ReaderTopCapsule::search |
                     (book && !book->toc.empty() ? unsigned(ReaderTopCapsule::contents) : 0u) |
                     (_controller->isDevMode() ? unsigned(ReaderTopCapsule::debug) : 0u));
    _topCapsule->setChapterLabel(_controller->currentChapterLabel(l));
    _topCapsule->setSearchActive(!_search->state().query.isEmpty());
    if (QWidget *button = _topCapsule->searchButton()) {
        button->setEnabled(!_controller->isLoading() && _controller->parsedEpub());
    }
    _bottomCapsule->setLabel(_controller->currentChapterLabel(l) + QStringLiteral(" · ") + _controller->pageStatusLabel(l));
    _bottomCapsule->setProgress(_controller->currentProgress());
    // Stands between the labels and the backdrops on purpose: placement reads size hints that can
    // depend on the labels, and the backdrops need the final positions.
    _placeChrome();
    // The picture is taken from the body, and the capsules are children of the screen, so they do
    // not appear in their own backdrop.
    if (flags & (readerChromeChanged | readerPositionChanged | readerPagesChanged | readerPrefsChanged)) {
        // The capsules show the page below them, blurred; it is taken again whenever the page changes.
        const QPixmap page = ReaderFloatingCapsule::blurred(_body->grab());
        for (ReaderFloatingCapsule *capsule : {static_cast<ReaderFloatingCapsule *>(_topCapsule),
                                               static_cast<ReaderFloatingCapsule *>(_bottomCapsule),
                                               static_cast<ReaderFloatingCapsule *>(_searchCapsule)}) {
            // Turns the capsule's position into the body's coordinates, which are those of the
            // picture. A capsule at (12, 8) over a body at (0, 0) gets the offset (12, 8).
            capsule->setBackdrop(page, capsule->pos() - _body->mapTo(this, QPoint(0, 0)));
        }
    }
}

// A layer raised later ends up higher, so the order of the raise calls is the stacking order:
// hairline, OCR line, top capsule, bottom capsule, then search and selection.
void EpubV3ReaderScreen::_placeChrome() {
    _hairline->setGeometry(0, 0, width(), 1);
    _hairline->raise();
    // A screen narrower than the two margins of 12 would give a negative width; one 20 wide gets 0
    // instead of -4.
    const int capsuleWidth = std::max(0, width() - 24);
    const int top = _topCapsule->sizeHint().height();
    _topCapsule->setGeometry(12, 8, capsuleWidth, top);
    // Below the top capsule's place, whether or not the capsule shows.
    _ocrStatus->setGeometry(12, 8 + top + 4, capsuleWidth, _ocrStatus->sizeHint().height());
    _ocrStatus->raise();
    const int bottom = _bottomCapsule->sizeHint().height();
    _bottomCapsule->setGeometry(12, height() - 8 - bottom, capsuleWidth, bottom);
    _topCapsule->raise();
    _bottomCapsule->raise();
    _placeSearchAndSelection();
}

void EpubV3ReaderScreen::_placeSearchAndSelection() {
    const int capsuleWidth = std::max(0, width() - 24);
    const int searchHeight = _searchCapsule->sizeHint().height();
    _searchCapsule->setGeometry(12, 8 + 48 + 8, capsuleWidth, searchHeight);
    _searchCapsule->raise();
    // The selection's actions span the width at the bottom, over every other layer.
    const int selectionHeight = _selectionCapsule->sizeHint().height();
    _selectionCapsule->setGeometry(0, height() - selectionHeight, width(), selectionHeight);
    _selectionCapsule->raise();
}

void EpubV3ReaderScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _overlay->setGeometry(rect());
    _placeChrome();
    // Without animation, so the capsule keeps to the edge while the window is being dragged larger
    // or smaller. This also ends a slide whose target was worked out for the old height.
    _placeListenCapsule(false);
    _placeHint();
}

void EpubV3ReaderScreen::changeEvent(QEvent *event) {
    // Theme and language come from the application view the screen joins after it was made.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::LanguageChange) {
        // Called for its effect on the existing block; the views already hold the pointer it
        // returns.
        _imagesFor();
        _paged->invalidate();
        if (_scrolled) {
            _scrolled->invalidate();
        }
        _topCapsule->retranslate();
        _listenCapsule->retranslate();
        _selectionCapsule->retranslate();
        _searchCapsule->retranslate();
        // The chrome flag has the blurred backdrops taken again in the new colours, and the OCR
        // flag has its line written in the new language.
        _refresh(readerLoadingChanged | readerChromeChanged | readerOcrPagesChanged);
        if (_hint) {
            _hint->setText(AppLocalizations::of(this).text(QStringLiteral("轻点中央显示工具栏"),
                                                           QStringLiteral("Tap center to show tools")));
            _placeHint();
        }
    }
    QWidget::changeEvent(event);
}

// Reached when the screen holds the keyboard itself, as it does before the first page, or when the
// focused child left the key unhandled. The text views report their own request to close through
// ReaderTextActions.
void EpubV3ReaderScreen::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Passes the keyboard on to the view in use once there are pages. Before that the screen keeps it,
// so Escape still closes a book that is loading or has failed.
void EpubV3ReaderScreen::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    if (!_controller->pages().empty()) {
        (_scrolled ? static_cast<QWidget *>(_scrolled) : _paged)->setFocus(event->reason());
    }
}

// The order counts. The pending save is flushed and listening is ended while the screen is still
// in place, and closed goes out before the navigator drops it. The pop may end the screen's life,
// so nothing that uses the screen may follow it.
void EpubV3ReaderScreen::close() {
    _controller->flushPendingSave();
    _listen->close();
    emit closed();
    Navigator::of(this).pop(this);
}

void EpubV3ReaderScreen::showTocSheet() {
    const std::optional<epub::ParsedEpub> &book = _controller->parsedEpub();
    // A sheet that is still up blocks a second one.
    if (!book || book->toc.empty() || _tocSheet) {
        return;
    }
    auto *sheet = new ReaderTocSheet(flattenToc(book->toc), this);
    _tocSheet = sheet;
    // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps its
    // parameters in its own frame, whereas captures live in the lambda object, which is gone once
    // this function returns.
    auto run = [](QPointer<EpubV3ReaderScreen> self, ReaderTocSheet *sheet) -> QCoro::Task<> {
        // Copied before the wait, since the sheet may no longer exist when the answer is in.
        const std::vector<TocRow> rows = sheet->rows();
        const QVariant answer = co_await BottomSheet::show(self, sheet);
        // A sheet closed without a choice gives an invalid answer, which becomes -1 and fails the
        // range check below.
        const int row = answer.isValid() ? answer.toInt() : -1;
        if (self && row >= 0 && row < int(rows.size())) {
            detach(self->_controller->jumpToTocEntry(rows[size_t(row)].entry));
        }
    };
    detach(run(QPointer<EpubV3ReaderScreen>(this), sheet));
}

// Choices take effect while the sheet is open: each goes straight to the controller, and the
// values shown come back through _refreshSheets. The sheet's own result is therefore ignored.
void EpubV3ReaderScreen::showSettingsSheet() {
    if (_settingsSheet) {
        return;
    }
    auto *sheet = new ReaderSettingsSheet(this);
    _settingsSheet = sheet;
    EpubV3ReaderController *controller = _controller.get();
    connect(sheet, &ReaderSettingsSheet::modeChosen, controller,
            [controller](const QString &mode) { detach(controller->switchReaderMode(mode)); });
    connect(sheet, &ReaderSettingsSheet::animationChosen, controller,
            &EpubV3ReaderController::setPageTurnAnimation);
    connect(sheet, &ReaderSettingsSheet::fontTierChosen, controller, &EpubV3ReaderController::setFontTier);
    connect(sheet, &ReaderSettingsSheet::lineHeightDragged, controller,
            &EpubV3ReaderController::dragLineHeight);
    connect(sheet, &ReaderSettingsSheet::lineHeightReleased, controller,
            &EpubV3ReaderController::setLineHeight);
    // The haptics setting is held outside the controller, so no changed signal can be counted on
    // and the sheet is filled again by hand.
    connect(sheet, &ReaderSettingsSheet::hapticsChosen, this, [this](bool enabled) {
        ReaderHaptics::instance().setEnabled(_container.read(preferencesProvider), enabled);
        _refreshSheets(readerPrefsChanged);
    });
    _refreshSheets(readerPrefsChanged);
    // The empty continuation drops the sheet's answer and leaves detach a task without a value.
    detach(BottomSheet::show(this, sheet).then([](const QVariant &) {}));
}

// Opens in developer mode and one at a time. The switches set the controller's debug state, and
// _refresh carries that state on to the overlay.
void EpubV3ReaderScreen::showDebugSheet() {
    if (!_controller->isDevMode() || _debugSheet) {
        return;
    }
    auto *sheet = new ReaderDebugSheet(this);
    _debugSheet = sheet;
    connect(sheet, &ReaderDebugSheet::layoutSwitched, _controller.get(),
            &EpubV3ReaderController::setDebugLayout);
    connect(sheet, &ReaderDebugSheet::selectionSwitched, _controller.get(),
            &EpubV3ReaderController::setDebugSelection);
    _refreshSheets(~0u);
    detach(BottomSheet::show(this, sheet).then([](const QVariant &) {}));
}

ReaderTocSheet *EpubV3ReaderScreen::tocSheet() const {
    return _tocSheet;
}

ReaderSettingsSheet *EpubV3ReaderScreen::settingsSheet() const {
    return _settingsSheet;
}

ReaderDebugSheet *EpubV3ReaderScreen::debugSheet() const {
    return _debugSheet;
}

// The settings are written again on a change of preferences; the debug figures are renewed on each
// call, since they can depend on any part of the controller's state.
void EpubV3ReaderScreen::_refreshSheets(unsigned flags) {
    if (_settingsSheet && (flags & readerPrefsChanged)) {
        _settingsSheet->setValues({_controller->readerMode(), _controller->pageTurnAnimation(),
                                   _controller->fontTier(), _controller->lineHeight(),
                                   ReaderHaptics::instance().isEnabled()});
    }
    if (_debugSheet) {
        _debugSheet->setInfo(_controller->debugInfo());
        _debugSheet->setSwitches(_controller->debugLayout(), _controller->debugSelection());
    }
}

// The picture becomes a screen of its own above the reader, and its close request pops it again.
// The viewer is also the connection's context, so the connection ends with it.
void EpubV3ReaderScreen::_openImage(const QByteArray &bytes, bool isSvg) {
    auto *viewer = new FullScreenImageViewer(bytes, isSvg);
    connect(viewer, &FullScreenImageViewer::closeRequested, viewer,
            [viewer] { Navigator::of(viewer).pop(viewer); });
    detach(Navigator::of(this).push(viewer).then([](const QVariant &) {}));
}

void EpubV3ReaderScreen::_showImageActions(const QByteArray &bytes, bool isSvg, const QString &src,
                                           const QString &alt) {
    // The sheet finishes with one of these numbers. An invalid answer means that it was closed
    // without a choice.
    enum Action { viewImage = 1, askAssistant = 2 };
    const AppLocalizations &l = AppLocalizations::of(this);
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 12, 20);
    // This helper captures by reference and works only during the call. The click handler inside
    // it outlives the call and so copies the content pointer and the action.
    const auto addAction = [&](const QString &label, const QString &icon, Action action) {
        auto *button = new KitButton(KitButton::Kind::text, label, content);
        button->setIconName(icon);
        layout->addWidget(button);
        connect(button, &KitButton::clicked, content, [content, action] {
            // Looked up at the click, because the content is put into a sheet only after its
            // buttons are made.
            if (BottomSheet *sheet = BottomSheet::of(content)) {
                sheet->finish(int(action));
            }
        });
    };
    addAction(l.text(QStringLiteral("查看大图"), QStringLiteral("View Full Image")), QStringLiteral("zoom_in"), viewImage);
    // The button depends on an assistant being registered now; askMippoAboutImage checks once
    // more, since that can change while the sheet is open.
    if (_container.read(readerAssistantRegistryProvider).assistant()) {
        addAction(l.text(QStringLiteral("问小渡这张图片"), QStringLiteral("Ask Mippo About This Image")),
                  QStringLiteral("auto_awesome"), askAssistant);
    }
    // Image data and texts are taken by value: the references this function was given need not
    // last until the sheet is answered.
    auto run = [](QPointer<EpubV3ReaderScreen> self, QWidget *content, QByteArray bytes, bool isSvg, QString src,
                  QString alt) -> QCoro::Task<> {
        const QVariant answer = co_await BottomSheet::show(self, content);
        if (!self || !answer.isValid()) {
            co_return;
        }
        if (answer.toInt() == viewImage) {
            self->_openImage(bytes, isSvg);
        } else {
            // The pages are passed with shared ownership, so they stay valid for the question even
            // if the controller replaces them during the wait.
            co_await askMippoAboutImage(self, self->_container, self->_controller->book(),
                                        self->_controller->sharedPages(), bytes, isSvg, src, alt);
        }
    };
    detach(run(QPointer<EpubV3ReaderScreen>(this), content, bytes, isSvg, src, alt));
}

// --- read-aloud

QCoro::Task<> EpubV3ReaderScreen::_toggleListenPlayback() {
    co_await _listen->toggleListenPlayback();
}

// Runs at the end of a controller refresh and on each change of the listen session. The content is
// written whenever listening is active, while placement waits for a real switch between shown and
// hidden.
void EpubV3ReaderScreen::_refreshListen() {
    const EpubListenState &state = _listen->state();
    const AppLocalizations &l = AppLocalizations::of(this);
    if (QWidget *button = _topCapsule->listenButton()) {
        button->setEnabled(!_controller->isLoading() && _controller->parsedEpub());
    }
    _topCapsule->setListening(_listen->isActive());
    const bool show = _listen->isActive();
    if (show) {
        _listenCapsule->setContent(state.currentSource == EpubListenSource::originalAudio
                                       ? l.text(QStringLiteral("原音"), QStringLiteral("Original"))
                                       : l.text(QStringLiteral("合成"), QStringLiteral("TTS")),
                                   _controller->currentChapterLabel(l), state.status == EpubListenStatus::playing,
                                   state.status == EpubListenStatus::loading,
                                   ReaderListenSession::speedLabel(state.speed));
    }
    // Placing the capsule at every update would cut short a slide that is under way. When it
    // appears it is placed first and given its backdrop second, because the backdrop's offset is
    // read from its position.
    if (show != _listenCapsule->isVisible()) {
        _listenCapsule->setVisible(show);
        _placeListenCapsule(false);
        if (show) {
            _listenCapsule->setBackdrop(ReaderFloatingCapsule::blurred(_body->grab()),
                                        _listenCapsule->pos() - _body->mapTo(this, QPoint(0, 0)));
        }
    }
}

void EpubV3ReaderScreen::_placeListenCapsule(bool animated) {
    // Above the bottom edge, and above the bottom capsule (whatever its height) while the controls are
    // shown.
    const int height = ReaderListenCapsule::kRowHeight;
    // On a screen 800 high with a bottom capsule of 60, this is 8 + 60 + 8 = 76 and the capsule's
    // lower edge lies at 724. With the controls hidden it is 8, and the edge lies at 792.
    const int bottom = 8 + (_controller->showChrome() ? _bottomCapsule->sizeHint().height() + 8 : 0);
    const int y = this->height() - bottom - height;
    const int width = std::max(0, this->width() - 24);
    if (_listenCapsule->isVisible() && animated && _listenCapsule->y() != y && SystemAppearance::animationsEnabled()) {
        // The size is set at once and only y is animated. The run starts from where the capsule is
        // now, so a slide turned back halfway goes on from there without a jump.
        _listenCapsule->resize(width, height);
        _listenCapsuleMove->stop();
        _listenCapsuleMove->setStartValue(_listenCapsule->y());
        _listenCapsuleMove->setEndValue(y);
        _listenCapsuleMove->start();
    } else if (_listenCapsuleMove->state() != QAbstractAnimation::Running || !animated) {
        // A call without animation wins over a running slide: the run is stopped first, or its
        // next step would move the capsule off the place set here.
        _listenCapsuleMove->stop();
        _listenCapsule->setGeometry(12, y, width, height);
    }
    _listenCapsule->raise();
}

QCoro::Task<> EpubV3ReaderScreen::_showListenSpeedDialog() {
    const AppLocalizations &l = AppLocalizations::of(this);
    const double current = _listen->state().speed;
    // One row for each speed: six buttons side by side do not fit a narrow window.
    auto *content = new QWidget();
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const std::vector<double> &speeds = ReaderListenSession::speeds();
    for (size_t i = 0; i < speeds.size(); ++i) {
        const QString label = ReaderListenSession::speedLabel(speeds[i]);
        // The check follows the label, so the labels stay in line.
        auto *row = new ListEntry(QString(), speeds[i] == current ? label + QStringLiteral("  ✓") : label,
                                  QString(), content);
        // The comparison is exact, so a current speed that is not in the list leaves every row
        // unmarked.
        row->setSelected(speeds[i] == current);
        rows->addWidget(row);
        // The answer is the row's index and not the speed itself. It is looked up in the same list
        // after the dialog closes, so both sides must use one order.
        connect(row, &QAbstractButton::clicked, content, [content, i] { Dialog::of(content)->finish(int(i)); });
    }
    QPointer<EpubV3ReaderScreen> self(this);
    const QVariant chosen =
        co_await Dialog::showContent(this, l.text(QStringLiteral("速度"), QStringLiteral("Speed")), content);
    // A dialog closed without a choice gives an invalid answer and leaves the speed as it was.
    if (self && chosen.isValid() && chosen.toInt() >= 0 && chosen.toInt() < int(speeds.size())) {
        _listen->listen().setSpeed(speeds[size_t(chosen.toInt())]);
    }
}

// --- selection, marks and search

void EpubV3ReaderScreen::_connectTextView(epub::BoundSelectionArea *area, ReaderTextActions *actions) {
    // Both text views are wired here, so selection, images and marks act alike in either mode. The
    // controller learns of the selection before the capsule does, so an action started from the
    // capsule is resolved against the current range.
    connect(area, &epub::BoundSelectionArea::selectedTextChanged, this,
            [this, area](const std::optional<QString> &text) {
                _controller->setSelection(text, area->selectedRange());
                _selectionCapsule->setSelectedText(text);
            });
    connect(actions, &ReaderTextActions::closeRequested, this, &EpubV3ReaderScreen::close);
    connect(actions, &ReaderTextActions::imageOpenRequested, this, &EpubV3ReaderScreen::_openImage);
    connect(actions, &ReaderTextActions::imageActionsRequested, this, &EpubV3ReaderScreen::_showImageActions);
    connect(actions, &ReaderTextActions::annotationTapped, this,
            [this](int annotation) { detach(handleAnnotationTap(annotation)); });
}

// Does nothing while the screen is hidden. The snack bar is not awaited, so callers go on as soon
// as it has been started.
void EpubV3ReaderScreen::_showMessage(const QString &zh, const QString &en) {
    if (isVisible()) {
        detach(SnackBar::show(this, AppLocalizations::of(this).text(zh, en)).then([](bool) {}));
    }
}

QCoro::Task<> EpubV3ReaderScreen::openNoteCaptureSheet(QString text) {
    QPointer<EpubV3ReaderScreen> self(this);
    // Worked out before the sheet opens, while the selection is still there.
    const std::optional<ReaderSelectionContext> context = _controller->resolveCurrentSelectionContext(text);
    _controller->logSelectionAction(QStringLiteral("Capture note"), text, context);
    NoteCaptureArgs args;
    args.book = _controller->book();
    args.selectedText = text;
    args.sourceProgress = _controller->currentProgress();
    // The place is optional: without a context the note keeps its text and progress and goes
    // without a CFI.
    if (context) {
        args.sourceCfi = context->cfiRange.startCfi;
    }
    args.autoOpenCamera = false;
    co_await NoteCaptureSheet::show(this, _container, args);
    Q_UNUSED(self);
}

QCoro::Task<> EpubV3ReaderScreen::askAssistantAboutSelection(QString text) {
    QPointer<EpubV3ReaderScreen> self(this);
    ReaderAssistant *assistant = _container.read(readerAssistantRegistryProvider).assistant();
    if (!assistant) {
        co_return;
    }
    const std::optional<ReaderSelectionContext> context = _controller->resolveCurrentSelectionContext(text);
    const QString question = _controller->selectionQuestion(text, context);
    _controller->logSelectionAction(QStringLiteral("Ask Mippo"), text, context);
    // The answer streams into the conversation; a failed send shows there, not here.
    auto send = [](ReaderAssistant *assistant, QString question) -> QCoro::Task<> {
        // This task is detached and nobody waits for its result, so a standard exception is caught
        // here instead of leaving the coroutine.
        try {
            co_await assistant->sendQuestion(question);
        } catch (const std::exception &) {
        }
    };
    detach(send(assistant, question));
    // A QCoro task starts running as soon as it is called, so code of the assistant has already
    // run by now and the screen is checked before the chat is opened over it.
    if (!self) {
        co_return;
    }
    co_await assistant->openChat(this);
}

QCoro::Task<> EpubV3ReaderScreen::createAnnotation(QString text) {
    QPointer<EpubV3ReaderScreen> self(this);
    // The place is fixed before the style sheet opens, so the mark goes where the text was
    // selected, whatever happens to the selection during the wait. Without a place no style is
    // asked for.
    const std::optional<ReaderSelectionContext> context = _controller->resolveCurrentSelectionContext(text);
    if (!context) {
        _showMessage(QStringLiteral("暂时无法定位这段文字的位置"), QStringLiteral("Unable to locate this text"));
        co_return;
    }
    const std::optional<ReaderAnnotationStyleDraft> style =
        co_await ReaderAnnotationStyleSheet::show(this, std::nullopt, QStringLiteral("应用标记"));
    // A sheet closed without a style ends here, and nothing is stored.
    if (!self || !style) {
        co_return;
    }
    // The controller's call is synchronous and reports failure by throwing, so the message of
    // success is reached only after it has returned.
    try {
        _controller->createAnnotation(text, *context, *style);
        _showMessage(QStringLiteral("标记已保存"), QStringLiteral("Highlight saved"));
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[EpubV3][Annotation][Error] Save failed: ") + QString::fromUtf8(e.what()));
        _showMessage(QStringLiteral("标记保存失败"), QStringLiteral("Failed to save highlight"));
    }
}

// Takes an index into the controller's marks, as reported by the text view, and runs the chosen
// action to its end before it completes itself. The chosen function gets the mark and not the
// index, since the index can point to another mark after a change.
QCoro::Task<> EpubV3ReaderScreen::handleAnnotationTap(int annotation) {
    QPointer<EpubV3ReaderScreen> self(this);
    const std::vector<ReadingAnnotation> &marks = _controller->annotations();
    // The index comes from what was drawn and is checked against the list as it is now.
    if (annotation < 0 || annotation >= int(marks.size()) || !isVisible()) {
        co_return;
    }
    // A copy, because marks refers to the controller's own list and that can change while the
    // sheet is open.
    const ReadingAnnotation mark = marks[size_t(annotation)];
    const int action = co_await ReaderMarkSheet::show(this, mark.textQuote.value_or(QString()));
    if (!self) {
        co_return;
    }
    switch (action) {
    case ReaderMarkSheet::adjustStyle:
        co_await editAnnotationStyle(mark);
        break;
    case ReaderMarkSheet::addNote:
        co_await appendNoteFromAnnotation(mark);
        break;
    case ReaderMarkSheet::deleteMark:
        co_await deleteAnnotation(mark);
        break;
    // Also taken when the sheet is closed without a choice, which leaves the mark as it was.
    default:
        break;
    }
}

// Uses the same sheet as a new mark, but starts from the style the mark has now. The mark is a
// parameter by value, so it stays in the coroutine's frame until the sheet is answered.
QCoro::Task<> EpubV3ReaderScreen::editAnnotationStyle(ReadingAnnotation annotation) {
    QPointer<EpubV3ReaderScreen> self(this);
    const ReaderAnnotationStyleDraft initial = ReaderAnnotationStyleDraft::of(annotation);
    const AppLocalizations &l = AppLocalizations::of(this);
    const std::optional<ReaderAnnotationStyleDraft> style = co_await ReaderAnnotationStyleSheet::show(
        this, initial, l.text(QStringLiteral("保存样式"), QStringLiteral("Save Style")));
    if (!self || !style) {
        co_return;
    }
    try {
        _controller->updateAnnotationStyle(annotation, *style);
        _showMessage(QStringLiteral("标记样式已更新"), QStringLiteral("Highlight style updated"));
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[EpubV3][Annotation][Error] Update style failed: ") + QString::fromUtf8(e.what()));
        _showMessage(QStringLiteral("标记样式更新失败"), QStringLiteral("Failed to update highlight style"));
    }
}

// Opens the note sheet with what the mark itself stores: quote, CFI and comment. The current
// selection plays no part, unlike in openNoteCaptureSheet.
QCoro::Task<> EpubV3ReaderScreen::appendNoteFromAnnotation(ReadingAnnotation annotation) {
    Logger::log(QStringLiteral("[EpubV3][Annotation] Append note from annotation: bookId=%1, id=%2")
                    .arg(annotation.bookId)
                    .arg(annotation.id));
    NoteCaptureArgs args;
    args.book = _controller->book();
    args.selectedText = annotation.textQuote;
    // A mark without a stored progress takes the reader's current one.
    args.sourceProgress = annotation.sourceProgress.value_or(_controller->currentProgress());
    args.sourceCfi = annotation.sourceStartCfi;
    args.comment = annotation.comment;
    args.autoOpenCamera = false;
    co_await NoteCaptureSheet::show(this, _container, args);
}

QCoro::Task<> EpubV3ReaderScreen::deleteAnnotation(ReadingAnnotation annotation) {
    try {
        _controller->deleteAnnotation(annotation);
        _showMessage(QStringLiteral("标记已删除"), QStringLiteral("Highlight deleted"));
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[EpubV3][Annotation][Error] Delete failed: ") + QString::fromUtf8(e.what()));
        _showMessage(QStringLiteral("标记删除失败"), QStringLiteral("Failed to delete highlight"));
    }
    // There is nothing to await here; this statement is what makes the function a coroutine, so
    // that it can return a task like the other mark actions.
    co_return;
}

QCoro::Task<> EpubV3ReaderScreen::openSearchSheet() {
    // The flag does two jobs: it blocks a second sheet, and it tells _onSearchState to leave the
    // jump to this function while the sheet is open.
    if (_searchSheetOpen || !_controller->parsedEpub()) {
        co_return;
    }
    QPointer<EpubV3ReaderScreen> self(this);
    _searchSheetOpen = true;
    ReaderSearchSheet::Input input;
    input.isImageBook = _controller->isImageBook();
    if (input.isImageBook) {
        input.ocrPages = _controller->imageOcrPages();
    } else {
        // What the book's texts know now; the rest follows as the worker reads it (_feedSearchChapters).
        _searchChapters = _controller->knownChapterCount();
        // The chapter count noted just before marks where _feedSearchChapters goes on. With 3
        // chapters known, the sheet starts with those and the next feed asks from 3.
        input.chapterTexts = _controller->buildSearchChapterTexts();
        input.chapterBreaks = _controller->buildSearchChapterBreaks();
        input.textsComplete = _controller->bookTextsComplete();
    }
    input.chapterTitles = _controller->buildSearchChapterTitles();
    EpubSearchNotifier *search = _search.get();
    auto *sheet = new ReaderSearchSheet(*search, std::move(input), this);
    _searchSheet = sheet;
    const std::optional<ReaderSearchSheet::Choice> choice = co_await ReaderSearchSheet::show(this, sheet);
    // The notifier belongs to the screen, so the plain pointer to it may be used only after this
    // check.
    if (!self) {
        co_return;
    }
    if (choice) {
        // A hit from a list that was replaced meanwhile still moves the reader, but activates nothing.
        // A list that only grew (hits of chapters read since) still holds the chosen hit at its row.
        const auto &[chosenFrom, row] = *choice;
        const EpubSearchState::Results &now = search->state().results;
        // Hits are compared by chapter and range, because a list that has grown is a different
        // object with its own copies.
        const auto sameHit = [](const EpubSearchResult &a, const EpubSearchResult &b) {
            return a.chapterIndex == b.chapterIndex && a.start == b.start && a.end == b.end;
        };
        // Hits added at the end leave earlier rows in place: row 4 of 10 is still row 4 of 25. The
        // size is tested first, so a shorter new list is never read past its end.
        const bool grown = row < int(now->size()) && sameHit((*now)[size_t(row)], (*chosenFrom)[size_t(row)]);
        // The condition covers both tests before the question mark: the very same list, or a grown
        // one, activates the row, and anything else activates -1.
        search->activate(now == chosenFrom || grown ? row : -1);
    }
    // Covers a sheet closed without a choice as well as a choice that activated nothing. Without
    // an active hit the search capsule stays hidden and could not be used to end the search, so it
    // is ended here.
    if (!search->state().activeIndex) {
        search->clear();
    }
    // From here on an activation moves the reader by itself (the capsule's previous and next).
    _searchSheetOpen = false;
    // The activation above came while the flag was set, so _onSearchState left the jump to this
    // place. The hit is taken from the list it was chosen in, which still holds it even if the
    // search has a new list.
    if (choice && choice->second >= 0 && choice->second < int(choice->first->size())) {
        co_await _controller->jumpToSearchResult((*choice->first)[size_t(choice->second)]);
    }
}

void EpubV3ReaderScreen::_feedSearchChapters() {
    // Only a search under way, or the sheet that starts the next one, wants them.
    const int known = _controller->knownChapterCount();
    // Image books are searched through their OCR pages and get no chapter texts. For others, 5
    // known chapters against 3 already handed over lead to a feed that starts at 3; with no new
    // chapter nothing is built.
    if (_controller->isImageBook() || known <= _searchChapters || (!_searchSheet && !_search->state().isSearching)) {
        return;
    }
    const std::map<int, QString> texts = _controller->buildSearchChapterTexts(_searchChapters);
    const std::map<int, std::vector<int>> breaks = _controller->buildSearchChapterBreaks(_searchChapters);
    const bool complete = _controller->bookTextsComplete();
    // Noted before the chapters are handed out, so a refresh set off by that does not send the
    // same ones again.
    _searchChapters = known;
    // Both receive the chapters: the sheet for a search it starts later, the notifier for the one
    // that is running.
    if (_searchSheet) {
        _searchSheet->addChapterTexts(texts, breaks, complete);
    }
    _search->addChapters(texts, breaks, complete);
}

// Carries each change of the search to the controller and the capsules. The highlight follows the
// active hit even while the sheet is open; the jump does not, because openSearchSheet makes it
// after the sheet has closed.
void EpubV3ReaderScreen::_onSearchState() {
    const EpubSearchState &state = _search->state();
    const EpubSearchResult *active = state.activeResult();
    _controller->setActiveSearchHit(active ? std::optional<EpubSearchResult>(*active) : std::nullopt);
    // Stores the new index and returns the old one, so the reader jumps once for each change of
    // the active hit and stays put when other parts of the search state change. It is also kept up
    // to date while the sheet is open, so its closing does not look like a change.
    const std::optional<int> previous = std::exchange(_previousActiveSearchIndex, state.activeIndex);
    if (active && state.activeIndex != previous && !_searchSheetOpen) {
        detach(_controller->jumpToSearchResult(*active));
    }
    // The chrome flag also has the backdrops taken again, since the highlight on the page below
    // may have changed.
    _refreshChrome(readerChromeChanged);
}

} // namespace pagora
