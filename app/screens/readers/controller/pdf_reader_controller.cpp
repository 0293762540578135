/*
 * Tracks a PDF's position through a round trip with the view. The paging methods only emit
 * goToPageRequested; the current page follows when the view answers through pageChanged, which
 * also restarts the save timer. The timer, flushPendingSave and leave all end in saveProgress, the
 * one place that writes the record. _holdSave blocks that write until the view has reported a page
 * after a jump, and _left stops a second leave save.
 */
#include "screens/readers/controller/pdf_reader_controller.h"

#include "core/app_exception.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository.h"
#include "screens/readers/controller/reader_paging_math.h"
#include "utils/logger.h"

#include <QCoreApplication>

namespace pagora {

PdfReaderController::PdfReaderController(Book book, std::optional<double> jumpToProgress,
                                         DataRepository &repository, RefreshCounterNotifier &assistantRefresh,
                                         int saveDebounceMs, Clock clock, QObject *parent)
    : QObject(parent), _repository(repository), _assistantRefresh(assistantRefresh),
      _clock(clock ? std::move(clock) : Clock([] { return DateTime::now(); })), _book(std::move(book)),
      _jumpToProgress(jumpToProgress) {
    _saveTimer.setSingleShot(true);
    _saveTimer.setInterval(saveDebounceMs);
    connect(&_saveTimer, &QTimer::timeout, this, [this] { saveProgress(true); });
    if (_jumpToProgress) {
        _currentPage = -1;
        _holdSave = true;
    } else {
        // A stored page below 1 counts as no position, and reading begins at page 1.
        _currentPage = _book.currentPage >= 1 ? int(_book.currentPage) : 1;
    }
    // Quitting while the reader is open leaves it.
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &PdfReaderController::leave);
    }
}

// The repository and the refresh notifier must still be alive here, as leaving may save and
// notify.
PdfReaderController::~PdfReaderController() {
    leave();
}

QString PdfReaderController::pageIndicator() const {
    if (_totalPages == 0) {
        return QString();
    }
    return QStringLiteral("%1 / %2").arg(_currentPage).arg(_totalPages);
}

void PdfReaderController::documentReady(int pageCount) {
    Logger::log(QStringLiteral("[Reader][PDF] Book rendered successfully. Pages: ") +
                QString::number(pageCount));
    _totalPages = std::max(0, pageCount);
    emit changed();
    // With the count left at 0, saveProgress keeps refusing to write.
    if (_totalPages == 0) {
        return;
    }
    if (!_jumpToProgress) {
        if (_currentPage > 1) {
            Logger::log(QStringLiteral("[Reader][PDF] Jump to page: ") + QString::number(_currentPage));
            _goTo(_currentPage);
        }
        return;
    }
    const int page = pdfJumpPage(_totalPages, *_jumpToProgress);
    // Set before the view confirms, so the indicator shows the target at once: 0.5 of 240 pages
    // gives "120 / 240". _holdSave stays set until pageChanged, so a jump the view never carries
    // out is not stored.
    _currentPage = page;
    Logger::log(QStringLiteral("[Reader][PDF] Jump to progress: ") + QString::number(*_jumpToProgress) +
                QStringLiteral(" -> Page: ") + QString::number(page));
    emit changed();
    _goTo(page);
}

void PdfReaderController::pageChanged(std::optional<int> page) {
    if (!page) {
        return;
    }
    _currentPage = *page;
    _holdSave = false;
    // The position may differ from the one last written, so the next leave() has to save again.
    _left = false;
    emit changed();
    // Starting a running timer restarts it, so quick paging ends in one save after the last
    // change.
    _saveTimer.start();
}

void PdfReaderController::previousPage() {
    if (_currentPage > 1) {
        _goTo(_currentPage - 1);
    }
}

void PdfReaderController::nextPage() {
    if (_currentPage < _totalPages) {
        _goTo(_currentPage + 1);
    }
}

void PdfReaderController::firstPage() {
    if (_currentPage > 1) {
        _goTo(1);
    }
}

void PdfReaderController::lastPage() {
    if (_currentPage < _totalPages) {
        _goTo(_totalPages);
    }
}

void PdfReaderController::jumpFromContents(int page) {
    Logger::log(QStringLiteral("[Reader][PDF] Jump from table of contents to page: ") +
                QString::number(page));
    _goTo(page);
}

void PdfReaderController::_goTo(int page) {
    emit goToPageRequested(page);
}

void PdfReaderController::saveProgress(bool isDebounce) {
    if (_holdSave || _totalPages == 0) {
        return;
    }
    _book.currentPage = _currentPage;
    _book.totalPages = _totalPages;
    // Page 120 of 240 stores 0.5, and page 240 stores exactly 1.
    const double progress = pdfProgress(_currentPage, _totalPages);
    _book.progress = progress;
    _book.lastReadAt = _clock();
    try {
        _repository.saveBook(_book);
    } catch (const std::exception &e) {
        // Kept in memory; the next save writes it again.
        Logger::log(QStringLiteral("[Reader][Progress][Error] Save failed: ") + errorText(e));
        return;
    }
    // A debounced save leaves the assistant's signal alone, so turning pages does not refresh it
    // each time.
    if (!isDebounce) {
        _assistantRefresh.notifyChanged();
    }
    Logger::log(QStringLiteral("[Reader][Progress] Saved PDF progress: ") +
                QString::number(progress, 'f', 3) + QStringLiteral(" (Trigger: ") +
                (isDebounce ? QStringLiteral("Debounce") : QStringLiteral("Manual/Pop")) + QLatin1Char(')'));
    emit progressSaved(progress, isDebounce);
}

// Counts as a debounced save: the assistant is not notified, and a later leave() still writes its
// own save.
void PdfReaderController::flushPendingSave() {
    if (_saveTimer.isActive()) {
        _saveTimer.stop();
        saveProgress(true);
    }
}

void PdfReaderController::leave() {
    // Stopped first, so that the leave save replaces the pending one and is not followed by it.
    _saveTimer.stop();
    if (_left) {
        return;
    }
    _left = true;
    saveProgress(false);
}

} // namespace pagora
