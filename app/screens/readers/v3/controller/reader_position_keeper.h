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

    void scheduleProgressSaveForPosition(int chapterIndex, int charOffset,
                                         std::optional<int> pageIndexInChapter = std::nullopt);
    bool hasPendingSave() const { return _saveTimer.isActive(); }
    // A save still pending is written now.
    void flushPendingSave();

signals:
    // A position save was written to the store.
    void progressSaved();

private:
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
    struct PendingSave {
        int chapterIndex = 0;
        int charOffset = 0;
        std::optional<int> pageIndexInChapter;
    };
    std::optional<PendingSave> _pendingSave;
};

} // namespace pagora
