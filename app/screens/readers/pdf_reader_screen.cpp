/*
 * Shows a PDF in a Qt view and keeps it in step with a controller that owns the reading position.
 * Keys, frame buttons and the drawer ask the controller for a page; it requests the jump, the
 * view's navigator moves, and the navigator's report goes back to the controller. Controller pages
 * count from 1 and navigator pages from 0, so each crossing adds or subtracts one. The document
 * loads after construction, starts in single-page mode, and goes over to a continuous view once
 * the page sizes have been asked for in short steps.
 */
#include "screens/readers/pdf_reader_screen.h"

#include "core/provider.h"
#include "l10n/app_localizations.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository_provider.h"
#include "screens/readers/controller/pdf_reader_controller.h"
#include "screens/readers/controller/reader_paging_math.h"
#include "screens/readers/pdf_selection_layer.h"
#include "screens/readers/pdf_zoom.h"
#include "screens/readers/reader_drawer.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QKeyEvent>
#include <QMetaEnum>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QTimer>
#include <algorithm>

namespace pagora {

PdfReaderScreen::PdfReaderScreen(ProviderContainer &container, Book book,
                                 std::optional<double> jumpToProgress, Options options, QWidget *parent)
    : FramedReaderScreen(container, book.title, parent) {
    // The path is taken here because the book is moved into the controller in the next statement.
    _absolutePath = StorageHelper::getAbsolutePath(book.filePath);
    _controller = std::make_unique<PdfReaderController>(
        std::move(book), jumpToProgress, container.read(dataRepositoryProvider),
        container.read(assistantHomeRefreshSignalProvider), options.saveDebounceMs);

    _document = new QPdfDocument(this);
    _view = new QPdfView(nullptr);
    _view->setPageMode(QPdfView::PageMode::SinglePage);
    _view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    _view->setDocument(_document);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setFocusPolicy(Qt::StrongFocus);
    QPalette palette = _view->palette();
    palette.setColor(QPalette::Dark, QColor(0xEE, 0xEE, 0xEE));
    palette.setColor(QPalette::Base, QColor(0xEE, 0xEE, 0xEE));
    palette.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
    _view->setPalette(palette);
    // The view takes the keyboard focus, so its key presses are caught by eventFilter before it
    // scrolls with them.
    _view->installEventFilter(this);
    _selection = new PdfSelectionLayer(_view, _document);
    _zoom = new PdfZoom(_view);
    // While the zoom changes, the view reports the pages it passes on the way; the page shown once it
    // is done is the reader's.
    connect(_zoom, &PdfZoom::aboutToChange, this, [this] { _followingView = false; });
    // Reports are accepted again first, then the page the zoom ended on is passed along if it
    // differs: navigator page 4 equals controller page 5, so nothing is sent.
    connect(_zoom, &PdfZoom::changed, this, [this] {
        _followingView = true;
        const int page = _view->pageNavigator()->currentPage();
        if (!_closed && _document->status() == QPdfDocument::Status::Ready && page >= 0 &&
            page + 1 != _controller->currentPage()) {
            _controller->pageChanged(page + 1);
        }
    });

    _setUpFrame(_view, ReaderFrame::Look{}, {ReaderFrame::Action{QStringLiteral("crop"), QString(), false}},
                options.cropper);
    connect(_frame, &ReaderFrame::previousRequested, _controller.get(), &PdfReaderController::previousPage);
    connect(_frame, &ReaderFrame::nextRequested, _controller.get(), &PdfReaderController::nextPage);

    connect(_document, &QPdfDocument::statusChanged, this, [this](QPdfDocument::Status status) {
        if (status == QPdfDocument::Status::Ready) {
            _controller->documentReady(_document->pageCount());
            QTimer::singleShot(0, this, &PdfReaderScreen::_sizeMorePages);
        } else if (status == QPdfDocument::Status::Error) {
            _showCannotOpen(QString::fromLatin1(QMetaEnum::fromType<QPdfDocument::Error>().valueToKey(int(_document->error()))));
        }
    });
    // Reports are dropped while _followingView is off, that is during a zoom or the switch to the
    // continuous view; passing them on would overwrite the reading position with pages the user
    // never turned to.
    connect(_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, [this](int page) {
        if (!_closed && _followingView && _document->status() == QPdfDocument::Status::Ready && page >= 0) {
            _controller->pageChanged(page + 1);
        }
    });
    connect(_controller.get(), &PdfReaderController::goToPageRequested, this,
            [this](int page) { _view->pageNavigator()->jump(page - 1, QPointF(), 0); });
    connect(_controller.get(), &PdfReaderController::changed, this, &PdfReaderScreen::_refresh);
    connect(new WindowCloseWatcher(this), &WindowCloseWatcher::windowClosing, _controller.get(),
            &PdfReaderController::leave);
    _retranslate();
    _refresh();
    // The document opens once the screen has been shown and laid out, so a jump lands on its page.
    QTimer::singleShot(0, this, &PdfReaderScreen::_load);
}

// The controller leaves first, while the view and document still exist. QObject deletes children
// in the order they were added, and the document was created before the frame, so without the
// explicit delete it would go ahead of the view.
PdfReaderScreen::~PdfReaderScreen() {
    _controller->leave();
    // The view goes before the document it shows.
    delete _frame;
    _frame = nullptr;
}

void PdfReaderScreen::_load() {
    // The timer can fire after the reader was closed but before it is destroyed; nothing is loaded
    // then.
    if (_closed) {
        return;
    }
    Logger::log(QStringLiteral("[Reader][PDF] Loading book: ") + _controller->book().title);
    _document->load(_absolutePath);
}

void PdfReaderScreen::_sizeMorePages() {
    // A step stays short (a page's size takes about half a millisecond) so that drawing and input go on.
    constexpr int kPagesPerStep = 16;
    if (_closed || _document->status() != QPdfDocument::Status::Ready) {
        return;
    }
    // _pagesSized carries the progress from one step to the next: 40 pages end at 16, 32 and 40,
    // in three turns of the event loop. The checks above run again in each step, so closing the
    // reader stops the chain.
    const int end = std::min(_document->pageCount(), _pagesSized + kPagesPerStep);
    for (; _pagesSized < end; ++_pagesSized) {
        // The size itself is not kept. Each page is asked once here, spread over time, before
        // MultiPage mode has to lay out all of them together.
        _document->pagePointSize(_pagesSized);
    }
    if (_pagesSized < _document->pageCount()) {
        QTimer::singleShot(0, this, &PdfReaderScreen::_sizeMorePages);
    } else {
        _showEveryPage();
    }
}

void PdfReaderScreen::_showEveryPage() {
    QPdfPageNavigator *navigator = _view->pageNavigator();
    // The page has to be read before the mode changes and the navigator is cleared, as it is the
    // one to return to.
    const int page = navigator->currentPage();
    _followingView = false;
    _view->setPageMode(QPdfView::PageMode::MultiPage);
    // A jump to the page the navigator is on already does nothing, so the view would stay at the top.
    navigator->clear();
    navigator->jump(page, QPointF(), 0);
    // Switched on only after the jump, so what the navigator reports on the way does not reach the
    // controller.
    _followingView = true;
}

// A square window counts as portrait.
bool PdfReaderScreen::isLandscape() const {
    return width() > height();
}

void PdfReaderScreen::_refresh() {
    _frame->setTitle(_controller->book().title);
    _frame->setIndicator(_controller->pageIndicator());
}

void PdfReaderScreen::_retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    _frame->setActionLabels({l.text(texts::readerCrop)});
    _frame->setMenuLabels(l.text(QStringLiteral("目录"), QStringLiteral("Table of Contents")),
                          l.text(texts::readerBack));
}

QCoro::Task<> PdfReaderScreen::openDrawer() {
    QPointer<PdfReaderScreen> self(this);
    const AppLocalizations &l = AppLocalizations::of(this);
    // Entries and page numbers run in parallel, so the chosen row is an index into this list and
    // not a page number. The list lives in the coroutine, so it still matches the rows shown even
    // if the page count changes during the wait.
    const QList<int> pages = pdfDrawerPages(_controller->totalPages());
    QStringList entries;
    for (int page : pages) {
        entries.append(l.text(QStringLiteral("第 %1 页").arg(page), QStringLiteral("Page %1").arg(page)));
    }
    const int chosen =
        co_await ReaderDrawer::show(this, l.text(QStringLiteral("目录"), QStringLiteral("Table of Contents")),
                                    entries, int(pages.indexOf(_controller->currentPage())),
                                    l.text(QStringLiteral("加载中…"), QStringLiteral("Loading…")));
    if (!self || chosen < 0 || chosen >= pages.size()) {
        co_return;
    }
    self->_controller->jumpFromContents(pages[chosen]);
    // Giving the focus back to the view lets the reader's keys work again through eventFilter.
    if (self->_view) {
        self->_view->setFocus(Qt::OtherFocusReason);
    }
}

const Book &PdfReaderScreen::_book() const {
    return _controller->book();
}

// Besides the page reports, _closed also stops a load or a sizing step that is still waiting on
// its timer.
void PdfReaderScreen::_leave() {
    // A closed reader no longer follows its view: what it wrote on leaving stays.
    _closed = true;
    _controller->leave();
}

// Shared by keyPressEvent and eventFilter; false means the key is not the reader's and goes on to
// the default handling. The zoom is asked first, so its keys win over page turns.
bool PdfReaderScreen::_handleKey(QKeyEvent *event) {
    if (_zoom->handleKey(*event)) {
        return true;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        _controller->previousPage();
        return true;
    case Qt::Key_Right:
    case Qt::Key_PageDown:
        _controller->nextPage();
        return true;
    case Qt::Key_Space:
        shift ? _controller->previousPage() : _controller->nextPage();
        return true;
    case Qt::Key_Home:
        _controller->firstPage();
        return true;
    case Qt::Key_End:
        _controller->lastPage();
        return true;
    case Qt::Key_Escape:
    case Qt::Key_Back:
        close();
        return true;
    default:
        return false;
    }
}

void PdfReaderScreen::keyPressEvent(QKeyEvent *event) {
    if (!_handleKey(event)) {
        QWidget::keyPressEvent(event);
    }
}

bool PdfReaderScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _view && event->type() == QEvent::KeyPress) {
        // Shift+Space turns back and the zoom keys zoom; other keys with modifiers stay the view's
        // (Ctrl+C copies).
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is ignored so that keypad arrows count as plain keys; on macOS the
        // ordinary arrow keys carry it too.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (_zoom->handleKey(*key)) {
            return true;
        }
        // Left turns the page here, while Ctrl+Left or Shift+Left goes on to the view. A plain key
        // that _handleKey does not know, such as Up, returns false and reaches the view as well,
        // which can scroll with it.
        if (!modifiers || (modifiers == Qt::ShiftModifier && key->key() == Qt::Key_Space)) {
            return _handleKey(static_cast<QKeyEvent *>(event));
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pagora
