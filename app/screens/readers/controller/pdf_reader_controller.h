#pragma once

#include "core/date_time.h"
#include "models/book.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

namespace pagora {

class DataRepository;
class RefreshCounterNotifier;

// The PDF reader's position without its view: the page shown, the page count once the document is
// ready, and the book record it keeps in the store — 2 s after the last page change ("Debounce") and
// once more when the reader is left ("Manual/Pop", which also bumps the assistant's refresh signal).
// The view reports what it shows (documentReady, pageChanged) and moves where goToPageRequested asks.
//
// Nothing is written while a jump fraction waits for the view's first page, nor for a document that
// never became ready (a page count of 0 would wipe the stored one).
class PdfReaderController : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<DateTime()>;
    static constexpr int kSaveDebounceMs = 2000;

    PdfReaderController(Book book, std::optional<double> jumpToProgress, DataRepository &repository,
                        RefreshCounterNotifier &assistantRefresh, int saveDebounceMs = kSaveDebounceMs,
                        Clock clock = {}, QObject *parent = nullptr);
    ~PdfReaderController() override;

    const Book &book() const { return _book; }
    // 1-based; -1 while a jump fraction waits for the document.
    int currentPage() const { return _currentPage; }
    // 0 until the document is ready.
    int totalPages() const { return _totalPages; }
    bool holdSave() const { return _holdSave; }
    bool isSavePending() const { return _saveTimer.isActive(); }
    // The indicator "12 / 240"; empty until the document is ready.
    QString pageIndicator() const;

    // The view has loaded the document: asks for the stored page or the jump fraction's page.
    void documentReady(int pageCount);
    // The view shows a page now (1-based), or none.
    void pageChanged(std::optional<int> page);
    // Side zones and paging keys: asks for the neighbouring page when there is one.
    void previousPage();
    void nextPage();
    // Home and End: asks for the document's first or last page unless it is shown.
    void firstPage();
    void lastPage();
    // A drawer entry.
    void jumpFromContents(int page);

    // Writes the position now (see the class comment).
    void saveProgress(bool isDebounce = false);
    // Runs the debounced save now when one is pending.
    void flushPendingSave();
    // Leaving the reader by any way (back, Esc, closing the window, quitting): the pending debounced
    // save is dropped and one leave save written. Leaving again without a page change in between
    // writes nothing more.
    void leave();

signals:
    void changed();
    // Show this page (1-based).
    void goToPageRequested(int page);
    void progressSaved(double progress, bool isDebounce);

private:
    void _goTo(int page);

    DataRepository &_repository;
    RefreshCounterNotifier &_assistantRefresh;
    Clock _clock;
    Book _book;
    std::optional<double> _jumpToProgress;
    int _currentPage = 1;
    int _totalPages = 0;
    bool _holdSave = false;
    bool _left = false;
    QTimer _saveTimer;
};

} // namespace pagora
