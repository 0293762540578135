#pragma once

#include "core/date_time.h"
#include "epub_v3/cfi/reading_position.h"
#include "models/book.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

namespace pagora {

class DataRepository;
class ReaderDocument;
class ReaderPageWindow;
struct ReaderSettings;

// The reading position's record: where the book opens (a jump asked for, else the stored CFI, else the
// stored fraction), the progress through the book, and the position's saving, a while after the last
// move, as a CFI and a fraction on the book's record.
class ReaderPositionKeeper : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<DateTime()>;

    ReaderPositionKeeper(Book book, std::optional<double> jumpToProgress, std::optional<QString> jumpToCfi,
                         const ReaderDocument &document, const ReaderPageWindow &window,
                         const ReaderSettings &settings, DataRepository &repository, int saveDelayMs,
                         Clock clock, QObject *parent = nullptr);

    const Clock &clock() const { return _clock; }
    // The book's record, with the position last saved.
    const Book &book() const { return _book; }
    const std::optional<double> &jumpToProgress() const { return _jumpToProgress; }
    const std::optional<QString> &jumpToCfi() const { return _jumpToCfi; }
    // The opening position, and whether finding it needed the whole book's chapter lengths.
    epub::ReadingPosition resolveInitialReadingPosition(bool *usedLengths = nullptr) const;
    double currentProgress() const;

    // Saves, a while after the last move, the place on screen when it differs from the place last
    // saved (or, before any save, from the stored one the book opened at): the start of the page
    // shown (the left page of a spread), or the offset at the top of the scrolled column. Called at
    // every change of the reader, so that every way of reaching a page ends with its place saved.
    void keepShownPosition();
    bool hasPendingSave() const { return _saveTimer.isActive(); }
    // A save still pending is written now.
    void flushPendingSave();

signals:
    // A position save was written to the store.
    void progressSaved();

private:
    struct PendingSave {
        int chapterIndex = 0;
        int charOffset = 0;
        std::optional<int> pageIndexInChapter;
    };
    // The place on screen, or none while there is no settled page to show.
    std::optional<PendingSave> _shownPosition() const;
    void _saveNow();

    Book _book;
    std::optional<double> _jumpToProgress;
    std::optional<QString> _jumpToCfi;
    const ReaderDocument &_document;
    const ReaderPageWindow &_window;
    const ReaderSettings &_settings;
    DataRepository &_repository;
    Clock _clock;
    QTimer _saveTimer;
    std::optional<PendingSave> _pendingSave;
    // The place last scheduled for saving; before the first, the stored place the book opened at.
    std::optional<epub::ReadingPosition> _keptPosition;
    bool _keptPositionKnown = false;
};

} // namespace pagora
