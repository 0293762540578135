#pragma once

#include "models/tag.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace pagora {

// A note's place in the notes list: what ordering, grouping and the tag chips need, without its body
// or text. The notes list holds one per note and reads whole notes only for the cards it shows.
struct NoteOutline {
    int64_t id = 0;
    int64_t bookId = 0;
    QString bookTitle;
    // The linked tags, in link order.
    std::vector<Tag> tags;

    bool operator==(const NoteOutline &) const = default;
};

// Whether a note's text matches a notes search: its lower-cased title, plain text (comments included)
// or summary contains the lower-cased query. An empty query matches every note.
bool noteTextMatches(const QString &title, const QString &plainText, const QString &summary,
                     const QString &query);

} // namespace pagora
