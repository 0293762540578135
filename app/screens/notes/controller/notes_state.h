#pragma once

#include "core/date_time.h"
#include "models/note.h"
#include "models/note_outline.h"
#include "models/tag_chips.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>

namespace pagora {

// Everything the notes screen shows, as one value. What is listed is derived on demand
// (filteredNotes, groupedNotes, notesChips); the list reads whole notes only for the cards it shows.
struct NotesState {
    // The notes of the last load that match the committed search, newest first.
    QList<NoteOutline> notes;
    bool hasLoaded = false;
    // Counts the loads: the cards shown are read again after each one.
    int generation = 0;
    // Tag ids chosen in the chip row; kNoTagChipId for "No Tag".
    QSet<int64_t> selectedTagIds;
    // The selected tags as they were when chosen: a selected tag keeps its chip while it is selected.
    QHash<int64_t, Tag> selectedTags;
    // The note of the landscape detail pane, as last loaded.
    std::optional<Note> selectedNote;
    bool groupByBook = true;
    // The search text in force (set when the pause after typing has passed).
    QString searchQuery;
    bool isTagRowExpanded = false;
    // The book sections the user opened (every section starts collapsed).
    QSet<int64_t> expandedGroups;

    bool operator==(const NotesState &) const = default;
};

// The notes of the state that pass the tag chips, in order.
QList<NoteOutline> filteredNotes(const NotesState &state);

// The chip row over the searched notes (before the tag filter).
QList<TagChip> notesChips(const NotesState &state);

// One book's section of the grouped list: its notes in list order.
struct NoteGroup {
    int64_t bookId = -1;
    // The first note's book title.
    QString bookTitle;
    QList<int64_t> noteIds;

    // The book title, a blank and the count in parentheses: "Walden (3)".
    QString title() const;
    bool operator==(const NoteGroup &) const = default;
};

// Sections in the order of each book's first (newest) note; notes without a book form one section.
QList<NoteGroup> groupedNotes(const QList<NoteOutline> &notes);

// A stretch of text to highlight, in UTF-16 units.
struct TextRange {
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const TextRange &) const = default;
};

// Every occurrence of the query in the text, ignoring case, found on the text itself (lower-casing
// first could change lengths and shift the ranges), each search going on after the previous match.
QList<TextRange> highlightRanges(const QString &text, const QString &query);

// One item of a card's preview.
struct NotePreviewItem {
    enum class Kind { image, text, ocrText };
    Kind kind = Kind::text;
    // The trimmed text of a text item; the bytes of a picture.
    QString text;
    QByteArray image;
    bool operator==(const NotePreviewItem &) const = default;
};

// What a card previews: of the first three blocks that are not comments, each picture that decodes
// and each non-blank text (a picture that does not decode counts as text). A blank block still
// counts toward the three.
QList<NotePreviewItem> notePreviewItems(const Note &note);

// A card's time: local month-day hour:minute, without leading zeros but for the minute ("3-5 9:07").
QString formatNoteCardTime(const DateTime &time);

// The card's source: "《" + book title + "》", or the document type when there is no book title.
QString noteCardSource(const Note &note);

} // namespace pagora
