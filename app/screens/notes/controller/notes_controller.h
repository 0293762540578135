#pragma once

#include "core/notifier.h"
#include "models/book.h"
#include "screens/notes/controller/notes_state.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

class QTimer;

namespace pagora {

class DataRepository;
class NotesRefreshNotifier;

// What the notes screen asks of the reader router. The screen hands in the application's router;
// tests a recording one.
class NotesRouter {
public:
    virtual ~NotesRouter() = default;
    // Opens the book at a place and completes when its reader has been closed.
    virtual QCoro::Task<> openBook(Book book, std::optional<QString> jumpToCfi,
                                   std::optional<double> jumpToProgress) = 0;
};

// How an action on one note ended.
enum class NoteActionOutcome {
    done,
    // The note no longer exists (deleted elsewhere): nothing was written.
    noteGone,
};

// The notes screen's behaviour without its widgets: loading and searching the notes, the tag chips,
// grouping, the selected note of the pane, and the actions on one note (comment, tags, delete, back
// to the book). Every change of notes bumps the notes signal. Store failures are not caught: they
// reach the caller.
class NotesController : public Notifier<NotesState> {
    Q_OBJECT
public:
    static constexpr int kSearchDebounceMs = 300;

    // `notesChanged` is bumped after every change of notes.
    NotesController(DataRepository &store, NotesRefreshNotifier &notesChanged, NotesRouter &router,
                    int searchDebounceMs = kSearchDebounceMs, QObject *parent = nullptr);

    // Reads the outlines of the notes matching the committed search and logs the search line. The
    // selected note is looked up again by id and cleared when it is gone.
    void loadNotes();
    int loadCount() const { return _loadCount; }

    // Every change of the search field: the search is committed (and the notes loaded) once the
    // field has been left alone for the debounce interval.
    void onSearchChanged(const QString &text);
    // A search from elsewhere: the field shows the query (searchTextReplaced), then as typed.
    void applyExternalSearch(const QString &query);
    QTimer *debounceTimer() const { return _debounce; }

    void toggleTag(const Tag &tag);
    void toggleNoTag();
    void toggleGroupByBook();
    void toggleTagRowExpanded();
    void toggleGroup(int64_t bookId);
    // The note the landscape pane shows (none: "Select a note").
    void selectNote(const std::optional<Note> &note);

    // Sets the comment (blank removes it), stores the note and bumps the signal. A note deleted
    // meanwhile is not stored again.
    NoteActionOutcome saveComment(Note &note, const QString &text);
    // Replaces the note's tags (same rule for a deleted note).
    NoteActionOutcome setNoteTags(Note &note, const std::vector<Tag> &tags);
    // Deletes the note, clears it from the pane and bumps the signal.
    void deleteNote(const Note &note);
    // Opens the note's book at its place: false (nothing opened) when the book no longer exists. An
    // empty CFI counts as none.
    QCoro::Task<bool> openSource(Note note);

    // The note as the store holds it now (asked again, not taken from the last load); none when gone.
    std::optional<Note> storedNote(int64_t id);
    // The whole notes for list rows, in the order of `ids`; notes that are gone are left out.
    std::vector<Note> notesByIds(const std::vector<int64_t> &ids);

signals:
    // The search field is to show this text (a search from elsewhere).
    void searchTextReplaced(const QString &text);

private:
    void commitSearch(const QString &text);
    void update(const std::function<void(NotesState &)> &change);

    DataRepository &_store;
    NotesRefreshNotifier &_notesChanged;
    NotesRouter &_router;
    QTimer *_debounce;
    QString _pendingSearch;
    int _loadCount = 0;
};

} // namespace pagora
