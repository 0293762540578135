#pragma once

#include "epub_v3/parser/book_text_source.h"

namespace pagora::epub {

// A book's chapter texts as page layout counts them (chapterLayoutText), read through the engine's
// parser and asset resolver. A book no reader had open is dropped from the resolver's caches again.
class EpubBookTextSource final : public BookTextSource {
public:
    BookChapterTexts chapterTexts(const QString &bookId, const QString &absolutePath, const QString &title) override;
};

} // namespace pagora::epub
