/*
 * Fits stored offsets and quoted ranges to the chapter's present text. The constructor builds a
 * copy without whitespace and a map back to the full text; range searches the copy and translates
 * the hit through the map. Single positions, and ranges that cannot be matched by quote, are
 * clamped instead.
 */
#include "epub_v3/cfi/position_reanchor.h"

#include "epub_v3/parser/text_whitespace.h"

#include <algorithm>
#include <cstdlib>

namespace pagora::epub {

PositionReanchor::PositionReanchor(QString chapterText) : _text(std::move(chapterText)) {
    _compact.reserve(_text.size());
    _offsets.reserve(size_t(_text.size()));
    // Both grow in step, so _offsets[k] is where _compact[k] stands in _text: "a b" gives "ab" and
    // {0, 2}.
    for (int i = 0; i < int(_text.size()); ++i) {
        if (!isUnicodeWhitespace(_text.at(i).unicode())) {
            _compact += _text.at(i);
            _offsets.push_back(i);
        }
    }
}

int PositionReanchor::nearestValidOffset(int offset) const {
    const int clamped = std::clamp(offset, 0, int(_text.size()));
    // The end of the text is a valid offset but has no character to look at, hence the upper
    // bound. A low surrogate without its high half is left where it is.
    if (clamped > 0 && clamped < _text.size() && _text.at(clamped).isLowSurrogate() &&
        _text.at(clamped - 1).isHighSurrogate()) {
        return clamped - 1;
    }
    return clamped;
}

ReadingPosition PositionReanchor::position(const ReadingPosition &stored) const {
    return {stored.chapterIndex, nearestValidOffset(stored.charOffset)};
}

ReadingSelectionRange PositionReanchor::_clamped(const ReadingSelectionRange &stored) const {
    const int start = nearestValidOffset(stored.start);
    // A stored end before the start collapses to an empty range: 8 to 5 becomes 8 to 8.
    return {stored.chapterIndex, start, std::max(start, nearestValidOffset(stored.end))};
}

ReadingSelectionRange PositionReanchor::range(const ReadingSelectionRange &stored,
                                              const std::optional<QString> &quote) const {
    QString wanted;
    if (quote) {
        for (const QChar c : *quote) {
            if (!isUnicodeWhitespace(c.unicode())) {
                wanted += c;
            }
        }
    }
    if (wanted.isEmpty()) {
        return _clamped(stored);
    }
    // The bounds are tested before the slice is taken, and this comparison does count whitespace.
    // A non-empty wanted implies that quote holds a value.
    if (stored.start >= 0 && stored.end >= stored.start && stored.end <= _text.size() &&
        QStringView(_text).mid(stored.start, stored.end - stored.start) == *quote) {
        return stored;
    }
    // An index into _compact, not an offset in the text.
    std::optional<int> best;
    // Moving on by one character also finds occurrences that overlap.
    for (qsizetype at = _compact.indexOf(wanted); at >= 0; at = _compact.indexOf(wanted, at + 1)) {
        const int start = _offsets[size_t(at)];
        // The strict comparison keeps the earlier hit on a tie: with a stored start of 15, a hit
        // at 10 stays ahead of one at 20.
        if (!best || std::abs(qint64(start) - stored.start) <
                         std::abs(qint64(_offsets[size_t(*best)]) - stored.start)) {
            best = int(at);
        }
        if (start >= stored.start) {
            break; // later occurrences are only further away
        }
    }
    if (!best) {
        return _clamped(stored);
    }
    // The end comes from the last matched character, since whitespace may lie between. In "a b c"
    // the quote "bc" matches at 1 in "abc", giving 2 to 5.
    return {stored.chapterIndex, _offsets[size_t(*best)],
            _offsets[size_t(*best) + size_t(wanted.size()) - 1] + 1};
}

} // namespace pagora::epub
