#pragma once

#include "models/tag.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <algorithm>
#include <cstdint>
#include <optional>

namespace pagora {

// The tag filter shared by the shelf and the notes screen, over any record with `tags` (books, notes).

// The id that stands for the "No Tag" chip among the selected tag ids (tag ids are positive).
inline constexpr int64_t kNoTagChipId = -1;

// A tag row offers its expand toggle only beyond this many chips.
inline constexpr int kChipRowCollapseLimit = 3;

// One chip of a tag row.
struct TagChip {
    // kNoTagChipId for the "No Tag" chip.
    int64_t id = kNoTagChipId;
    // The tag (none for "No Tag").
    std::optional<Tag> tag;
    int count = 0;
    bool selected = false;

    bool operator==(const TagChip &) const = default;
};

// Whether a record passes the chips: with none selected, always; with "No Tag" selected, only without
// any tag (other selected chips are then ignored); otherwise only when it carries every selected tag.
template <class Record> bool matchesTagChips(const Record &record, const QSet<int64_t> &selectedTagIds) {
    if (selectedTagIds.isEmpty()) {
        return true;
    }
    if (selectedTagIds.contains(kNoTagChipId)) {
        return record.tags.empty();
    }
    return std::all_of(selectedTagIds.begin(), selectedTagIds.end(), [&](int64_t id) {
        return std::any_of(record.tags.begin(), record.tags.end(), [id](const Tag &tag) { return tag.id == id; });
    });
}

// Every tag that labels a record, once, in the order first met (records in order, then their tags).
template <class Record> QList<Tag> usedTags(const QList<Record> &records) {
    QList<Tag> tags;
    QSet<int64_t> seen;
    for (const Record &record : records) {
        for (const Tag &tag : record.tags) {
            if (!seen.contains(tag.id)) {
                seen.insert(tag.id);
                tags.append(tag);
            }
        }
    }
    return tags;
}

// "No Tag" first (its count: the records without a tag), then the used tags by count (highest first,
// ties in first-met order), then selected tags that no longer label any record, with a count of 0,
// so that the user can always deselect them. `selectedTags` holds the selected tags as chosen.
template <class Record>
QList<TagChip> tagChips(const QList<Record> &records, const QSet<int64_t> &selectedTagIds,
                        const QHash<int64_t, Tag> &selectedTags) {
    // One pass for all counts: there may be thousands of records.
    QHash<int64_t, int> counts;
    int untagged = 0;
    for (const Record &record : records) {
        untagged += record.tags.empty() ? 1 : 0;
        QSet<int64_t> counted;
        for (const Tag &tag : record.tags) {
            if (!counted.contains(tag.id)) {
                counted.insert(tag.id);
                ++counts[tag.id];
            }
        }
    }
    QList<TagChip> chips;
    chips.append(TagChip{kNoTagChipId, std::nullopt, untagged, selectedTagIds.contains(kNoTagChipId)});
    QList<TagChip> byCount;
    for (const Tag &tag : usedTags(records)) {
        byCount.append(TagChip{tag.id, tag, counts.value(tag.id), selectedTagIds.contains(tag.id)});
    }
    std::stable_sort(byCount.begin(), byCount.end(), [](const TagChip &a, const TagChip &b) { return a.count > b.count; });
    chips.append(byCount);
    // In id order, so the row does not shuffle.
    QList<int64_t> orphaned;
    for (int64_t id : selectedTagIds) {
        if (id != kNoTagChipId && !counts.contains(id) && selectedTags.contains(id)) {
            orphaned.append(id);
        }
    }
    std::sort(orphaned.begin(), orphaned.end());
    for (int64_t id : orphaned) {
        chips.append(TagChip{id, selectedTags.value(id), 0, true});
    }
    return chips;
}

} // namespace pagora
