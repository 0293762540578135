#pragma once

#include "epub_v3/parser/chapter_model.h"
#include "epub_v3/parser/epub_package.h"
#include "listen/epub_listen_provider.h"

#include <QObject>
#include <optional>
#include <utility>
#include <vector>

namespace pagora {

class ReaderDocument;

// Where one unit read aloud lies in its chapter's layout text, [start, end): a spoken unit's own stretch
// (synthesised speech), or the element a narration segment names (the book's own audio). None for a
// unit outside the list, a segment naming no element, or an element the chapter does not have.
std::optional<std::pair<int, int>> readAloudUnitRange(EpubListenSource source, int unitIndex,
                                                      const std::vector<TtsParagraph> &units,
                                                      const epub::EpubMediaOverlay *overlay,
                                                      const std::vector<epub::AnchorRange> &anchors);

// The reader's side of read-aloud: the spoken units of its chapters, where the unit being read lies, and
// the read-aloud state the highlight of that unit follows (highlightChanged when what is drawn changes).
class ReaderReadAloud : public QObject {
    Q_OBJECT
public:
    explicit ReaderReadAloud(const ReaderDocument &document, QObject *parent = nullptr);

    // The spoken units of a chapter; empty for an index outside the book and for a chapter that could
    // not be read. Made anew on every call.
    std::vector<TtsParagraph> ttsParagraphsForChapter(int chapterIndex) const;
    // Where the unit being read lies in its chapter's layout text (readAloudUnitRange over the chapter's
    // spoken units, narration and elements). Nothing when the chapter is missing.
    std::optional<std::pair<int, int>> readAloudRange(int chapterIndex, EpubListenSource source,
                                                      int unitIndex) const;
    // The read-aloud state, for the unit highlighted while playing.
    void setListenState(const EpubListenState &state);
    // The unit read aloud in a chapter while reading plays, or none.
    std::optional<std::pair<int, int>> listenHighlightRange(int chapterIndex) const;

signals:
    void highlightChanged();

private:
    const ReaderDocument &_document;
    EpubListenState _listenState;
};

} // namespace pagora
