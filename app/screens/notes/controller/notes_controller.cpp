/*
 * Keeps the notes list, its search and the selected note in step with the store. Typed text waits
 * in _pendingSearch until the debounce timer commits it to the state, and loadNotes then queries
 * with that committed text. Actions on a note write to the store first, then refresh the selected
 * note if it is the same one, and finally bump the notes signal; they do not reload the list
 * themselves, except when the note turns out to be gone.
 */
#include "screens/notes/controller/notes_controller.h"

#include "core/app_exception.h"
#include "core/task.h"
#include "core/text.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository.h"
#include "utils/logger.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <iterator>

namespace pagora {

NotesController::NotesController(DataRepository &store, NotesRefreshNotifier &notesChanged,
                                 NotesRouter &router, int searchDebounceMs, QObject *parent)
    : _store(store), _notesChanged(notesChanged), _router(router) {
    setParent(parent);
    _debounce = new QTimer(this);
    _debounce->setSingleShot(true);
    _debounce->setInterval(searchDebounceMs);
    // The text is read when the timer fires, so only the latest entry is committed.
    connect(_debounce, &QTimer::timeout, this, [this] { commitSearch(_pendingSearch); });
}

void NotesController::update(const std::function<void(NotesState &)> &change) {
    NotesState next = state();
    change(next);
    setState(std::move(next));
}

// Both store reads come before the state update, so a throw leaves the old list and selection in
// place, though the load has already been counted.
void NotesController::loadNotes() {
    ++_loadCount;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QString query = state().searchQuery;
    std::vector<NoteOutline> found = _store.getNoteOutlines(query);
    Logger::log(QStringLiteral("[Notes][Search] Query: '") + query + QStringLiteral("', Results: ") +
                QString::number(found.size()) + QStringLiteral(", Time: ") +
                QString::number(stopwatch.elapsed()) + QStringLiteral("ms"));
    // The pane shows the note as stored now, or nothing once it is gone: never a deleted note.
    std::optional<Note> selected;
    // The lookup goes by id and ignores the search, so a selected note that does not match the
    // query stays selected.
    if (state().selectedNote) {
        selected = storedNote(state().selectedNote->id);
    }
    QList<NoteOutline> notes;
    notes.reserve(qsizetype(found.size()));
    std::move(found.begin(), found.end(), std::back_inserter(notes));
    update([&](NotesState &s) {
        s.notes = std::move(notes);
        s.hasLoaded = true;
        // Goes up with every completed load, even when the same notes come back.
        ++s.generation;
        s.selectedNote = selected;
    });
}

void NotesController::onSearchChanged(const QString &text) {
    _pendingSearch = text;
    // Starting a running timer restarts it. At 300 ms, changes at 0 and 200 ms lead to one search
    // at 500 ms.
    _debounce->start();
}

void NotesController::applyExternalSearch(const QString &query) {
    emit searchTextReplaced(query);
    onSearchChanged(query);
}

void NotesController::commitSearch(const QString &text) {
    // The query is committed before loading and stays so if the load fails; the next loadNotes
    // uses it again.
    update([&](NotesState &s) { s.searchQuery = text; });
    try {
        loadNotes();
    } catch (const std::exception &e) {
        // Nobody waits for the pause's end: the failure goes to the application's error handling.
        reportUnhandledError(QStringLiteral("zone_error"), errorText(e));
    }
}

void NotesController::toggleTag(const Tag &tag) {
    update([&](NotesState &s) {
        // remove returns true when the id was present, so one call both tests and deselects. The
        // id set and the tag map must change together, since notesChips is built from both.
        if (s.selectedTagIds.remove(tag.id)) {
            s.selectedTags.remove(tag.id);
        } else {
            s.selectedTagIds.insert(tag.id);
            s.selectedTags.insert(tag.id, tag);
        }
    });
}

void NotesController::toggleNoTag() {
    update([](NotesState &s) {
        // This chip shares the id set with real tags under a reserved id, but has no Tag to put
        // into selectedTags.
        if (!s.selectedTagIds.remove(kNoTagChipId)) {
            s.selectedTagIds.insert(kNoTagChipId);
        }
    });
}

void NotesController::toggleGroupByBook() {
    update([](NotesState &s) { s.groupByBook = !s.groupByBook; });
}

void NotesController::toggleTagRowExpanded() {
    update([](NotesState &s) { s.isTagRowExpanded = !s.isTagRowExpanded; });
}

void NotesController::toggleGroup(int64_t bookId) {
    update([&](NotesState &s) {
        if (!s.expandedGroups.remove(bookId)) {
            s.expandedGroups.insert(bookId);
        }
    });
}

void NotesController::selectNote(const std::optional<Note> &note) {
    update([&](NotesState &s) { s.selectedNote = note; });
}

std::optional<Note> NotesController::storedNote(int64_t id) {
    std::vector<Note> found = _store.getNotesByIds({id});
    return found.empty() ? std::nullopt : std::optional<Note>(std::move(found.front()));
}

std::vector<Note> NotesController::notesByIds(const std::vector<int64_t> &ids) {
    return _store.getNotesByIds(ids);
}

// Changes the caller's note before storing it, so after a store failure that object already
// carries the new comment.
NoteActionOutcome NotesController::saveComment(Note &note, const QString &text) {
    // Storing a note that was deleted meanwhile would bring it back.
    if (!storedNote(note.id)) {
        loadNotes();
        return NoteActionOutcome::noteGone;
    }
    const QString trimmed = trimUnicode(text);
    // Text of only whitespace becomes no comment, while "  ok " is stored as "ok".
    note.setComment(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed));
    _store.saveNote(note);
    if (state().selectedNote && state().selectedNote->id == note.id) {
        selectNote(note);
    }
    _notesChanged.notifyChanged();
    return NoteActionOutcome::done;
}

NoteActionOutcome NotesController::setNoteTags(Note &note, const std::vector<Tag> &tags) {
    if (!storedNote(note.id)) {
        loadNotes();
        return NoteActionOutcome::noteGone;
    }
    _store.updateNoteTags(note, tags);
    // The state holds its own copy of the note, so the pane would keep the old tags without this.
    if (state().selectedNote && state().selectedNote->id == note.id) {
        selectNote(note);
    }
    _notesChanged.notifyChanged();
    return NoteActionOutcome::done;
}

void NotesController::deleteNote(const Note &note) {
    _store.deleteNote(note.id);
    if (state().selectedNote && state().selectedNote->id == note.id) {
        selectNote(std::nullopt);
    }
    _notesChanged.notifyChanged();
}

// The note is taken by value because the coroutine may outlive the caller's object. The result
// true arrives only after openBook completes, and no member is used after that wait.
QCoro::Task<bool> NotesController::openSource(Note note) {
    const std::optional<Book> book = _store.getBookById(note.bookId);
    if (!book) {
        co_return false;
    }
    std::optional<QString> cfi = note.sourceCfi;
    if (cfi && cfi->isEmpty()) {
        cfi.reset();
    }
    co_await _router.openBook(*book, cfi, note.sourceProgress);
    co_return true;
}

} // namespace pagora
