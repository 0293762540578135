#include "epub_v3/parser/epub_book_text_source.h"

#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"

#include <QScopeGuard>

namespace pagora::epub {

BookChapterTexts EpubBookTextSource::chapterTexts(const QString &bookId, const QString &absolutePath,
                                                  const QString &title) {
    const EpubAssetResolver resolver;
    const bool heldBefore = resolver.holdsBook(absolutePath);
    const auto release = qScopeGuard([&] {
        if (!heldBefore) {
            resolver.clearBook(absolutePath);
        }
    });
    const ParsedEpub book = EpubParser().parse(bookId, absolutePath, title);
    const ChapterXhtmlParser parser;
    BookChapterTexts chapters;
    for (const SpineChapter &chapter : book.spine) {
        chapters.titles[chapter.index] = chapter.title.value_or(QString());
        const std::optional<QByteArray> bytes = resolver.loadBytes(book, chapter.fullPath);
        if (!bytes) {
            continue;
        }
        try {
            chapters.texts[chapter.index] = chapterLayoutText(parser.parse(chapter.href, *bytes).blocks);
        } catch (const std::exception &) {
            // An unreadable chapter only loses its own text.
            chapters.texts[chapter.index] = QString();
        }
    }
    return chapters;
}

} // namespace pagora::epub
