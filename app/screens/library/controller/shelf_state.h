#pragma once

#include "core/date_time.h"
#include "models/book.h"
#include "models/tag.h"
#include "models/tag_chips.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>

namespace pagora {

// The orders of the shelf's sort menu.
enum class ShelfSort { lastRead, dateAdded, title };

// Everything the shelf shows, as one value. The books are in store order (newest first); what is shown
// is derived from them on demand (filteredBooks, shelfChips, shelfBody).
struct ShelfState {
    QList<Book> books;
    // Until the first load has finished; never set back.
    bool isLoading = true;
    // As typed, not trimmed.
    QString searchQuery;
    ShelfSort sortBy = ShelfSort::lastRead;
    bool isGridView = true;
    // Tag ids chosen in the chip row; kNoTagChipId for "No Tag".
    QSet<int64_t> selectedTagIds;
    // The selected tags as they were when chosen: a selected tag keeps its chip while it is selected,
    // also after its last book lost it, so that the user can always deselect it.
    QHash<int64_t, Tag> selectedTags;
    bool isTagRowExpanded = false;

    bool operator==(const ShelfState &) const = default;
};

// The books to show, sorted by the state's order (ties keep store order). A book passes when its
// lower-cased title or author contains the lower-cased query, and when it carries every selected tag
// ("No Tag" selected: when it has no tag at all, whatever else is selected).
QList<Book> filteredBooks(const ShelfState &state);

// One chip of the shelf's chip row.
using ShelfChip = TagChip;

// "No Tag" first, then the used tags by count (highest first, ties in first-met order), then selected
// tags that no longer label any book, with a count of 0.
QList<ShelfChip> shelfChips(const ShelfState &state);

// What the body of the shelf shows.
enum class ShelfBody { skeleton, books, noMatch, empty };
ShelfBody shelfBody(const ShelfState &state, int filteredCount);

// "今天 08:05", "昨天 23:59" or "3月7日 09:05" (the same in both languages), relative to `now`.
QString formatShelfDate(const DateTime &time, const DateTime &now);

} // namespace pagora
