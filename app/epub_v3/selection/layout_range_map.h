#pragma once

#include "epub_v3/layout/layout_page.h"

#include <QString>
#include <optional>
#include <vector>

// Turns text selected on a page back into a range of the chapter. The toolkit reports only the
// selected characters; the map lines the page's text chunks up with their layout offsets and finds the
// selection among them, first exactly, then with whitespace runs counted as one space (a selection
// across paragraphs arrives with line breaks where the page's text has none).
namespace pagora::epub {

// A selection in one chapter, in layout offsets; end exclusive.
struct SelectionRange {
    int chapterIndex = 0;
    int start = 0;
    int end = 0;

    bool operator==(const SelectionRange &) const = default;
};

// The text of one text item and where it lies, in the chapter and in the page text.
struct LayoutTextSlice {
    QString text;
    int chapterStart = 0;
    int chapterEnd = 0;
    int pageTextStart = 0;
    int pageTextEnd = 0;
};

class LayoutRangeMap {
public:
    // The page's text items with text, in order (quotes, lists, tables, images and dividers are not
    // mapped).
    static LayoutRangeMap fromPage(const LayoutPage &page);

    // The chapter range of the first place the selected text occurs on the page; none for a blank
    // selection or one not found.
    std::optional<SelectionRange> findSelection(const QString &selectedText) const;

    int chapterIndex() const { return _chapterIndex; }
    const std::vector<LayoutTextSlice> &slices() const { return _slices; }
    // The slices' texts with nothing between them.
    const QString &pageText() const { return _pageText; }

private:
    // A text with one layout offset per character (none for a normalised selection).
    struct NormalizedText {
        QString text;
        std::vector<int> offsets;
    };

    std::optional<SelectionRange> _resolve(int start, int end) const;
    NormalizedText _normalizeSlices() const;
    static QString _normalizeSelection(const QString &text);

    int _chapterIndex = 0;
    std::vector<LayoutTextSlice> _slices;
    QString _pageText;
};

} // namespace pagora::epub
