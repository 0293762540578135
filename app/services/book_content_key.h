#pragma once

#include "models/book.h"

#include <QString>

namespace pagora {

// The identity of a book in the assistant's context: SHA-1 over title, author, format, file path and
// the image paths joined by "|", as 40 lower-case hex digits.
class BookContentKey {
public:
    static QString contentKeyFor(const Book &book);
};

} // namespace pagora
