/*
 * Joins a page's text items into one string, with a slice per item, then searches it for selected
 * text and converts the match back to chapter offsets. An exact match is resolved through the
 * slices' page ranges; otherwise both sides are rebuilt with collapsed white space and a
 * per-character offset table gives the range. Slices must stay in page order, since both
 * conversions walk them in sequence.
 */
#include "epub_v3/selection/layout_range_map.h"

#include "epub_v3/parser/text_whitespace.h"

namespace pagora::epub {

LayoutRangeMap LayoutRangeMap::fromPage(const LayoutPage &page) {
    LayoutRangeMap map;
    map._chapterIndex = page.chapterIndex;
    for (const LayoutItemPtr &item : page.items) {
        const auto *text = itemAs<LayoutTextItem>(*item);
        if (!text || text->text.isEmpty()) {
            continue;
        }
        const int before = int(map._pageText.size());
        map._pageText += text->text;
        // The page ranges are half-open and adjoin: texts of 3 and 2 characters get [0, 3) and [3,
        // 5).
        map._slices.push_back(
            {text->text, text->startOffset, text->endOffset, before, int(map._pageText.size())});
    }
    return map;
}

std::optional<SelectionRange> LayoutRangeMap::findSelection(const QString &selectedText) const {
    const QString selection = trimWhitespace(selectedText);
    if (selection.isEmpty() || _slices.empty() || _pageText.isEmpty()) {
        return std::nullopt;
    }
    if (const qsizetype at = _pageText.indexOf(selection); at >= 0) {
        return _resolve(int(at), int(at + selection.size()));
    }
    const NormalizedText page = _normalizeSlices();
    const QString wanted = _normalizeSelection(selection);
    const qsizetype at = page.text.indexOf(wanted);
    // An empty text would be found at 0 and then read the offsets at index -1.
    if (wanted.isEmpty() || at < 0) {
        return std::nullopt;
    }
    // With "ab" at chapter offset 10 and "cd" at 13, a selection of b, line break, c becomes "b
    // c", found at 1: offsets 11 and 13 give [11, 14). The end is counted from the last matched
    // character because the next entry may belong to another item.
    return SelectionRange{_chapterIndex, page.offsets[size_t(at)],
                          page.offsets[size_t(at + wanted.size() - 1)] + 1};
}

std::optional<SelectionRange> LayoutRangeMap::_resolve(int start, int end) const {
    const LayoutTextSlice *first = nullptr;
    const LayoutTextSlice *last = nullptr;
    for (const LayoutTextSlice &slice : _slices) {
        if (!first && slice.pageTextStart <= start && start < slice.pageTextEnd) {
            first = &slice;
        }
        // Unlike a start, an end on a boundary belongs to the slice before it: with [0, 3) and [3,
        // 5), end 3 resolves in the first.
        if (slice.pageTextStart < end && end <= slice.pageTextEnd) {
            last = &slice;
            break;
        }
    }
    if (!first || !last) {
        return std::nullopt;
    }
    return SelectionRange{_chapterIndex, first->chapterStart + (start - first->pageTextStart),
                          last->chapterStart + (end - last->pageTextStart)};
}

LayoutRangeMap::NormalizedText LayoutRangeMap::_normalizeSlices() const {
    NormalizedText out;
    out.text.reserve(_pageText.size() + qsizetype(_slices.size()));
    out.offsets.reserve(size_t(_pageText.size()) + _slices.size());
    const auto endsInSpace = [&] { return !out.text.isEmpty() && out.text.back() == u' '; };
    int previousEnd = 0;
    for (const LayoutTextSlice &slice : _slices) {
        // Neighbouring items are separate paragraphs: one space between them.
        if (!out.text.isEmpty() && !endsInSpace()) {
            out.text.append(u' ');
            // This space stands for no character of an item, so it takes the previous item's end;
            // text and offsets must grow together.
            out.offsets.push_back(previousEnd);
        }
        for (qsizetype j = 0; j < slice.text.size(); ++j) {
            const QChar ch = slice.text.at(j);
            if (!isPatternWhitespace(ch.unicode())) {
                out.text.append(ch);
                out.offsets.push_back(slice.chapterStart + int(j));
            } else if (!out.text.isEmpty() && !endsInSpace()) {
                out.text.append(u' ');
                out.offsets.push_back(slice.chapterStart + int(j));
            }
        }
        previousEnd = slice.chapterEnd;
    }
    while (endsInSpace()) {
        out.text.chop(1);
        out.offsets.pop_back();
    }
    return out;
}

QString LayoutRangeMap::_normalizeSelection(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (!isPatternWhitespace(ch.unicode())) {
            out.append(ch);
        } else if (!out.isEmpty() && out.back() != u' ') {
            out.append(u' ');
        }
    }
    return trimWhitespace(out);
}

} // namespace pagora::epub
