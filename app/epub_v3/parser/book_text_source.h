#pragma once

#include "core/provider.h"

#include <QString>
#include <map>
#include <memory>
#include <stdexcept>

namespace pagora {

// The searchable text of a book, by spine index from 0.
struct BookChapterTexts {
    // Each readable chapter's layout text; a chapter whose document is missing or cannot be parsed has
    // no entry.
    std::map<int, QString> texts;
    // Each chapter's title from the table of contents; "" when it has none.
    std::map<int, QString> titles;
};

// Reads a book's chapter texts, for the services that search or quote books. The engine implements it
// (EpubBookTextSource); the start-up registers that implementation under bookTextSourceProvider, since
// the services' library does not link the engine.
class BookTextSource {
public:
    virtual ~BookTextSource() = default;

    // bookId only names the book in logs; absolutePath is the EPUB file; title is used when the
    // package names none. Throws when the book cannot be opened or a chapter's document is refused.
    // Leaves no archive of the book cached that was not there before.
    virtual BookChapterTexts chapterTexts(const QString &bookId, const QString &absolutePath,
                                          const QString &title) = 0;
};

inline const Provider<BookTextSource> bookTextSourceProvider{
    [](ProviderContainer &) -> std::shared_ptr<BookTextSource> {
        throw std::logic_error("no book text source was registered at start-up");
    }};

} // namespace pagora
