#pragma once

#include "epub_v3/parser/epub_package.h"

#include <QStringList>
#include <optional>

// The facts the developer sheet shows about the open book, as its lines (the same in both languages).
namespace pagora {

struct ReaderDebugInfo {
    // Title, author, package, counts and the sample CFI, one line each.
    QStringList lines;
    // "- 0: title" (or the href) for each of the first two spine items; empty without a spine.
    QStringList firstChapters;
};

// `book` is null while the book is still being parsed.
ReaderDebugInfo readerDebugInfo(const epub::ParsedEpub *book, int parsedChapters, int pagesInWindow,
                                int loadedChapters, const std::optional<QString> &firstCfi);

} // namespace pagora
