/*
 * Derives the key from a book's metadata and stored paths without opening any file, so a new title
 * changes the key.
 */
#include "services/book_content_key.h"

#include <QCryptographicHash>
#include <QStringList>

namespace pagora {

QString BookContentKey::contentKeyFor(const Book &book) {
    QStringList parts{book.title, book.author, book.format, book.filePath};
    parts += book.filePaths;
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QLatin1Char('|')).toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace pagora
