#pragma once

#include <QString>

namespace pagora::epub {

// A place in a book: a spine chapter and a layout offset in that chapter (UTF-16 code units).
struct ReadingPosition {
    int chapterIndex = 0;
    int charOffset = 0;

    bool operator==(const ReadingPosition &) const = default;
};

// A selection in one chapter, in layout offsets; end exclusive.
struct ReadingSelectionRange {
    int chapterIndex = 0;
    int start = 0;
    int end = 0;

    bool operator==(const ReadingSelectionRange &) const = default;
};

struct ReadingSelectionCfiRange {
    QString startCfi;
    QString endCfi;

    bool operator==(const ReadingSelectionCfiRange &) const = default;
};

} // namespace pagora::epub
