/*
 * Reads, filters and writes notes in the library database. Full notes pass through completeNote,
 * which attaches their tags and refreshes their summary text, while outlines are built straight
 * from scanned rows and skip that step. Saves and tag updates change a local value inside the
 * transaction and copy the id or tags back to the caller after it.
 */
#include "repositories/local_data_repository.h"

#include <QHash>
#include <algorithm>

namespace pagora {

namespace {

// A note as the store hands it out: its tag links loaded and its derived text refreshed.
void completeNote(Note &note, std::vector<Tag> tags) {
    note.tags = std::move(tags);
    note.upsertTextSummary(note.title, note.summary);
}

} // namespace

std::vector<Note> LocalDataRepository::getAllNotes() {
    LibraryDatabase &db = _database();
    std::vector<Note> notes = db.allNotes();
    auto links = db.loadAllTags(LibraryDatabase::Links::note);
    for (Note &note : notes) {
        auto it = links.find(note.id);
        completeNote(note, it != links.end() ? std::move(it->second) : std::vector<Tag>());
    }
    // Newest first; notes with equal times keep the order allNotes gave them. Creation times 5, 9,
    // 5 come out as 9, then the first 5, then the second 5.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note &a, const Note &b) { return a.createdAt > b.createdAt; });
    return notes;
}

std::vector<Note> LocalDataRepository::getRecentNotes(int64_t limit) {
    LibraryDatabase &db = _database();
    std::vector<Note> notes = db.newestNotes(limit);
    for (Note &note : notes) {
        completeNote(note, db.loadTags(LibraryDatabase::Links::note, note.id));
    }
    return notes;
}

int64_t LocalDataRepository::countNotes() {
    return _database().countNotes();
}

std::vector<NoteOutline> LocalDataRepository::getNoteOutlines(const QString &query) {
    LibraryDatabase &db = _database();
    auto links = db.loadAllTags(LibraryDatabase::Links::note);
    // Notes of one book share one copy of its title.
    QHash<int64_t, QString> bookTitles;
    std::vector<NoteOutline> outlines;
    db.scanNotesNewestFirst(!query.isEmpty(), [&](const LibraryDatabase::NoteListRow &row) {
        // Runs for each scanned row, also when the query is empty, so noteTextMatches decides what
        // an empty query lets through.
        if (!noteTextMatches(row.title, row.plainText, row.summary, query)) {
            return;
        }
        // The first row of a book creates an empty entry and fills it; later rows with the same
        // title leave it alone, and their outlines copy it. Copying a QString shares its buffer,
        // so a hundred notes of one book hold one title text. A row with a different title
        // replaces the entry for the rows after it.
        QString &title = bookTitles[row.bookId];
        if (title != row.bookTitle) {
            title = row.bookTitle;
        }
        NoteOutline outline{row.id, row.bookId, title, {}};
        if (auto it = links.find(row.id); it != links.end()) {
            outline.tags = std::move(it->second);
        }
        outlines.push_back(std::move(outline));
    });
    return outlines;
}

std::vector<Note> LocalDataRepository::getNotesByIds(const std::vector<int64_t> &ids) {
    LibraryDatabase &db = _database();
    std::vector<Note> notes;
    notes.reserve(ids.size());
    // The result follows the order of ids, not of dates. Unknown ids are skipped and repeated ones
    // repeat: with note 9 missing, {4, 9, 4} gives note 4 twice, so positions need not match the
    // input.
    for (int64_t id : ids) {
        if (std::optional<Note> note = db.getNote(id)) {
            completeNote(*note, db.loadTags(LibraryDatabase::Links::note, id));
            notes.push_back(std::move(*note));
        }
    }
    return notes;
}

void LocalDataRepository::saveNote(Note &note) {
    LibraryDatabase &db = _database();
    // Must come before the copy, so that the stored note and the caller's note carry the same
    // refreshed text.
    note.upsertTextSummary();
    Note stored = note;
    db.writeTransaction([&] { db.putNote(stored); });
    note.id = stored.id;
}

void LocalDataRepository::deleteNote(int64_t id) {
    LibraryDatabase &db = _database();
    db.writeTransaction([&] { db.deleteNote(id); });
}

void LocalDataRepository::clearAllNotes() {
    LibraryDatabase &db = _database();
    db.writeTransaction([&] { db.clearNotes(); });
}

void LocalDataRepository::updateNoteTags(Note &note, const std::vector<Tag> &tags) {
    LibraryDatabase &db = _database();
    std::vector<Tag> linked;
    db.writeTransaction([&] { linked = db.saveTags(LibraryDatabase::Links::note, note.id, tags); });
    note.tags = std::move(linked);
}

} // namespace pagora
