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

namespace pagora {

NotesController::NotesController(DataRepository &store, NotesRefreshNotifier &notesChanged, NotesRouter &router,
                                 int searchDebounceMs, QObject *parent)
    : _store(store), _notesChanged(notesChanged), _router(router) {
    setParent(parent);
    _debounce = new QTimer(this);
    _debounce->setSingleShot(true);
    _debounce->setInterval(searchDebounceMs);
    connect(_debounce, &QTimer::timeout, this, [this] { commitSearch(_pendingSearch); });
}

void NotesController::update(const std::function<void(NotesState &)> &change) {
    NotesState next = state();
    change(next);
    setState(std::move(next));
}

void NotesController::loadNotes() {
    ++_loadCount;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const std::vector<Note> all = _store.getAllNotes();
    const QString query = state().searchQuery;
    QList<Note> kept;
    QSet<int64_t> ids;
    std::optional<Note> selected;
    const std::optional<int64_t> selectedId = state().selectedNote ? std::optional(state().selectedNote->id) : std::nullopt;
    for (const Note &note : all) {
        ids.insert(note.id);
        if (selectedId == note.id) {
            selected = note;
        }
        if (noteMatchesSearch(note, query)) {
            kept.append(note);
        }
    }
    Logger::log(QStringLiteral("[Notes][Search] Query: '") + query + QStringLiteral("', Results: ") +
                QString::number(kept.size()) + QStringLiteral(", Time: ") + QString::number(stopwatch.elapsed()) +
                QStringLiteral("ms"));
    update([&](NotesState &s) {
        s.notes = std::move(kept);
        s.loadedNoteIds = std::move(ids);
        s.hasLoaded = true;
        // The pane shows the note as stored now, or nothing once it is gone: never a deleted note.
        s.selectedNote = selected;
    });
}

void NotesController::onSearchChanged(const QString &text) {
    _pendingSearch = text;
    _debounce->start();
}

void NotesController::applyExternalSearch(const QString &query) {
    emit searchTextReplaced(query);
    onSearchChanged(query);
}

void NotesController::commitSearch(const QString &text) {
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

bool NotesController::noteExists(int64_t id) {
    const std::vector<Note> all = _store.getAllNotes();
    return std::any_of(all.begin(), all.end(), [id](const Note &note) { return note.id == id; });
}

NoteActionOutcome NotesController::saveComment(Note &note, const QString &text) {
    // Storing a note that was deleted meanwhile would bring it back.
    if (!noteExists(note.id)) {
        loadNotes();
        return NoteActionOutcome::noteGone;
    }
    const QString trimmed = trimUnicode(text);
    note.setComment(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed));
    _store.saveNote(note);
    if (state().selectedNote && state().selectedNote->id == note.id) {
        selectNote(note);
    }
    _notesChanged.notifyChanged();
    return NoteActionOutcome::done;
}

NoteActionOutcome NotesController::setNoteTags(Note &note, const std::vector<Tag> &tags) {
    if (!noteExists(note.id)) {
        loadNotes();
        return NoteActionOutcome::noteGone;
    }
    _store.updateNoteTags(note, tags);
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
