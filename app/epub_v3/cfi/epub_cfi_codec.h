#pragma once

#include "epub_v3/cfi/chapter_text_index.h"
#include "epub_v3/cfi/reading_position.h"
#include "epub_v3/parser/epub_package.h"

#include <functional>

namespace pagora::epub {

// Writes and reads the EPUB CFIs of reading positions and selections:
//   epubcfi(/6/<2 × (chapter + 1)>[<idref>]!<text node path>:<offset in the node>)
// The offset handed in is used directly as a position in the chapter's raw text-node count, so a CFI
// reads back to the same offset whenever that offset is inside the count, and to the count's end
// beyond it. Stateless; one instance serves all callers.
class EpubCfiCodec {
public:
    // Gives the text index of a chapter; may throw, and its error reaches the caller unchanged.
    using IndexSource = std::function<ChapterTextIndex(int chapterIndex)>;

    // `index` is the position's chapter's index. Throws OutOfRangeError for a chapter outside the
    // spine or an empty index.
    QString generate(const ParsedEpub &book, const ChapterTextIndex &index,
                     const ReadingPosition &position) const;

    // Throws InvalidArgumentError for a CFI of another form ("Invalid CFI: ", "Unsupported CFI body: ",
    // "Unsupported package path: ", "Unsupported content path: ", "CFI xpath not found: ") and
    // OutOfRangeError "Chapter index out of range for CFI: " + index.
    ReadingPosition parse(const QString &cfi, const ParsedEpub &book, const IndexSource &indexSource) const;

    // `index` is the range's chapter's index. Throws InvalidArgumentError
    // "Selection end must be >= start" or OutOfRangeError
    // "Chapter index out of range for selection CFI range".
    ReadingSelectionCfiRange generateRange(const ParsedEpub &book, const ChapterTextIndex &index,
                                           const ReadingSelectionRange &range) const;
};

} // namespace pagora::epub
