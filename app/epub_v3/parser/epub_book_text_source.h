#pragma once

#include "epub_v3/parser/book_text_source.h"

namespace pagora::epub {

// A book's chapter texts as page layout counts them (chapterLayoutText): the texts kept for the book
// (BookTexts, shared with the reader), the chapters they lack read from an archive of its own and kept
// with them. A book the reader has read is not read again; the asset resolver's caches are not used.
// Called on the UI thread, where the kept texts live.
class EpubBookTextSource final : public BookTextSource {
public:
    BookChapterTexts chapterTexts(const QString &bookId, const QString &absolutePath, const QString &title) override;
};

} // namespace pagora::epub
