#pragma once

#include "epub_v3/cfi/reading_position.h"

#include <QString>
#include <optional>
#include <vector>

// Puts stored positions and marks back onto a chapter's layout text. They were stored as offsets of
// the text as it was laid out when they were made (by an earlier version, on another device); when
// that text has changed since, the offsets no longer name the same words. A mark carries the text it
// covered, so it is found again by that text; a position without one keeps the nearest offset the
// chapter has. Spine indexes are never changed.
namespace pagora::epub {

class PositionReanchor {
public:
    // `chapterText` is the chapter's layout text (chapterLayoutText of its blocks).
    explicit PositionReanchor(QString chapterText);

    // The offset within [0, length of the text], moved back off the second half of a surrogate pair.
    int nearestValidOffset(int offset) const;

    // The stored position at the nearest valid offset of its chapter.
    ReadingPosition position(const ReadingPosition &stored) const;

    // Where a stored range lies now. The text at its offsets being its quote, or a range without a
    // (non-blank) quote, keeps its offsets at the nearest valid ones. Otherwise the quote is looked
    // for with whitespace ignored, and the occurrence that starts nearest the stored start (the
    // earlier one on a tie) gives the range, from its first to its last character other than
    // whitespace. A quote that no longer occurs keeps the stored offsets at the nearest valid ones.
    ReadingSelectionRange range(const ReadingSelectionRange &stored,
                                const std::optional<QString> &quote) const;

private:
    ReadingSelectionRange _clamped(const ReadingSelectionRange &stored) const;

    QString _text;
    // The text's characters other than whitespace, and the offset of each in the text.
    QString _compact;
    std::vector<int> _offsets;
};

} // namespace pagora::epub
