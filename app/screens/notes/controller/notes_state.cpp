/*
 * Derives what the notes screen displays from plain values: filtered rows, tag chips, book groups,
 * search highlights and card texts. The functions take their input as const, keep nothing between
 * calls and do not touch the store, so callers run them again when the state changes.
 */
#include "screens/notes/controller/notes_state.h"

#include "core/text.h"

#include <QDateTime>
#include <QImage>

namespace pagora {

QList<NoteOutline> filteredNotes(const NotesState &state) {
    // No chip selected means no filter, so every note is returned.
    if (state.selectedTagIds.isEmpty()) {
        return state.notes;
    }
    QList<NoteOutline> kept;
    for (const NoteOutline &note : state.notes) {
        if (matchesTagChips(note, state.selectedTagIds)) {
            kept.append(note);
        }
    }
    return kept;
}

QList<TagChip> notesChips(const NotesState &state) {
    // Chips are built from all loaded notes, not the filtered ones, so choosing one does not
    // narrow the input for the others.
    return tagChips(state.notes, state.selectedTagIds, state.selectedTags);
}

QString NoteGroup::title() const {
    return bookTitle + QStringLiteral(" (") + QString::number(noteIds.size()) + QLatin1Char(')');
}

// Groups appear in the order their books first occur, and notes keep their order within them. Book
// ids 5, 2, 5 give group 5 with the first and third note, then group 2 with the second. The title
// comes from the first note of each book.
QList<NoteGroup> groupedNotes(const QList<NoteOutline> &notes) {
    QList<NoteGroup> groups;
    QHash<int64_t, qsizetype> indexOfBook;
    for (const NoteOutline &note : notes) {
        auto it = indexOfBook.find(note.bookId);
        if (it == indexOfBook.end()) {
            // The size before appending is the new group's index. An index stays valid when the
            // list grows, unlike a pointer to a group.
            it = indexOfBook.insert(note.bookId, groups.size());
            groups.append(NoteGroup{note.bookId, note.bookTitle, {}});
        }
        groups[*it].noteIds.append(note.id);
    }
    return groups;
}

QList<TextRange> highlightRanges(const QString &text, const QString &query) {
    QList<TextRange> ranges;
    // An empty query would match at every position without moving the search forward, so the loop
    // below would not end.
    if (query.isEmpty()) {
        return ranges;
    }
    qsizetype from = 0;
    while (from <= text.size()) {
        const qsizetype at = text.indexOf(query, from, Qt::CaseInsensitive);
        if (at < 0) {
            break;
        }
        ranges.append(TextRange{at, query.size()});
        // Continuing after the match keeps ranges from overlapping: "aa" in "aaaa" gives starts 0
        // and 2, not 1.
        from = at + query.size();
    }
    return ranges;
}

QList<NotePreviewItem> notePreviewItems(const Note &note) {
    QList<NotePreviewItem> items;
    int considered = 0;
    for (const NoteBlock &block : note.blocks()) {
        if (block.kind == NoteBlockKind::comment) {
            continue;
        }
        // Blank blocks count towards the three as well, so the preview can hold fewer items even
        // when later blocks have text.
        if (considered++ == 3) {
            break;
        }
        if (block.kind == NoteBlockKind::image) {
            const std::optional<QByteArray> bytes = block.bytes();
            // An image block without bytes falls through and is shown by its text, if it has some.
            if (bytes) {
                items.append(NotePreviewItem{NotePreviewItem::Kind::image, QString(), *bytes});
                continue;
            }
        }
        const QString text = trimUnicode(block.text.value_or(QString()));
        if (text.isEmpty()) {
            continue;
        }
        items.append(NotePreviewItem{block.kind == NoteBlockKind::ocrText ? NotePreviewItem::Kind::ocrText
                                                                          : NotePreviewItem::Kind::text,
                                     text, QByteArray()});
    }
    return items;
}

QString formatNoteCardTime(const DateTime &time) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch(), Qt::LocalTime);
    // Only the minutes are padded: 7 March, five past nine, gives "3-7 9:05".
    return QStringLiteral("%1-%2 %3:%4")
        .arg(local.date().month())
        .arg(local.date().day())
        .arg(local.time().hour())
        .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

QString noteCardSource(const Note &note) {
    if (note.bookTitle.isEmpty()) {
        return note.documentType;
    }
    return QStringLiteral("《") + note.bookTitle + QStringLiteral("》");
}

} // namespace pagora
