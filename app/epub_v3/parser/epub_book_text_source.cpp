/*
 * Collects a book's chapter titles and texts by spine index, first filling in whatever the shared
 * kept texts still lack. The archive is opened only when something is missing.
 */
#include "epub_v3/parser/epub_book_text_source.h"

#include "epub_v3/parser/book_texts.h"
#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_parser.h"

namespace pagora::epub {

BookChapterTexts EpubBookTextSource::chapterTexts(const QString &bookId, const QString &absolutePath,
                                                  const QString &title) {
    const ParsedEpub book = EpubParser().parse(bookId, absolutePath, title);
    const std::shared_ptr<BookTexts> texts = BookTexts::forBook(book);
    if (!texts->isComplete()) {
        const std::shared_ptr<const EpubArchive> archive = EpubArchive::open(absolutePath);
        while (!texts->isComplete()) {
            // The count of kept chapters is the index of the next one: with 3 kept, reading
            // resumes at index 3.
            texts->append({BookTexts::readChapter(book, *archive, texts->readyCount())});
        }
    }
    BookChapterTexts chapters;
    for (int index = 0; index < int(book.spine.size()); ++index) {
        chapters.titles[index] = book.spine[size_t(index)].title.value_or(QString());
        // An unreadable chapter keeps its title but gets no text entry.
        if (const ChapterTextFacts &facts = texts->at(index); facts.readable) {
            chapters.texts[index] = facts.layoutText;
        }
    }
    return chapters;
}

} // namespace pagora::epub
