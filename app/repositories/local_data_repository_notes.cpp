#include "repositories/local_data_repository.h"

#include <algorithm>

namespace pagora {

std::vector<Note> LocalDataRepository::getAllNotes() {
    LibraryDatabase &db = _database();
    std::vector<Note> notes = db.allNotes();
    auto links = db.loadAllTags(LibraryDatabase::Links::note);
    for (Note &note : notes) {
        if (auto it = links.find(note.id); it != links.end()) {
            note.tags = std::move(it->second);
        }
        note.upsertTextSummary(note.title, note.summary);
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note &a, const Note &b) { return a.createdAt > b.createdAt; });
    return notes;
}

void LocalDataRepository::saveNote(Note &note) {
    LibraryDatabase &db = _database();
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
