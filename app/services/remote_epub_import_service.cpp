/*
 * Brings a catalogue book onto the shelf in a fixed order: fingerprint, lookup, download, build,
 * save. A lookup that finds a book ends the work before any network use. Cleaning up is split in
 * two: a scope guard discards the download on every way out, while saveImportedBook removes the
 * library copy and cover when the record cannot be saved.
 */
#include "services/remote_epub_import_service.h"

#include "repositories/data_repository.h"
#include "repositories/remote_epub_catalog_client.h"
#include "services/book_import_service.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace pagora {
namespace {

// Removes a file the import wrote, only when it lies inside `folder`.
void removeWithin(const QString &folder, const QString &storedPath) {
    const QString path = QFileInfo(StorageHelper::getAbsolutePath(storedPath)).absoluteFilePath();
    // The closing slash keeps out siblings with a longer name: "/a/library2/x.epub" does not start
    // with "/a/library/".
    const QString root = QDir(folder).absolutePath() + QLatin1Char('/');
    if (path.startsWith(root)) {
        QFile::remove(path);
    }
}

} // namespace

void saveImportedBook(DataRepository &repository, Book &book) {
    try {
        repository.saveBook(book);
    } catch (...) {
        if (!book.filePath.isEmpty()) {
            removeWithin(StorageHelper::getLibraryPath(), book.filePath);
        }
        // The folder passed below is the cover's own parent, so it is this prefix that limits
        // which covers can be removed.
        if (book.coverPath && book.coverPath->startsWith(QLatin1String("covers/"))) {
            removeWithin(QFileInfo(StorageHelper::getAbsolutePath(*book.coverPath)).absolutePath(),
                         *book.coverPath);
        }
        throw;
    }
}

QString RemoteEpubImportService::_fingerprintFor(const RemoteEpubBookCard &card) {
    QString version = QStringLiteral("v1");
    // Tests whether a value is present, not what it is, so an order of 0 counts. Id "42" with
    // order 3 and filename "a.epub" gives "vantor:42:3"; without the order, "vantor:42:a.epub".
    if (card.order) {
        version = QString::number(*card.order);
    } else if (card.filename) {
        version = *card.filename;
    } else if (card.chapterCount) {
        version = QString::number(*card.chapterCount);
    }
    return QStringLiteral("vantor:") + card.id + QLatin1Char(':') + version;
}

QCoro::Task<RemoteEpubImportResult> RemoteEpubImportService::downloadAndImport(RemoteEpubBookCard card,
                                                                               QString fileNameHint) {
    const QString fingerprint = _fingerprintFor(card);
    if (std::optional<Book> existing = _repository.getBookByFingerprint(fingerprint)) {
        Logger::log(QStringLiteral("[RemoteEpub][Import] Duplicate hit: ") + card.id +
                    QStringLiteral(" -> bookId=") + QString::number(existing->id));
        RemoteEpubImportResult result{*existing, true};
        co_return result;
    }

    const QString tempPath = co_await _client.downloadEpubToTemp(card.id, fileNameHint, card.title);
    // Set up right after the download, before anything else can throw, and alive until the
    // coroutine ends, so the file is still there while the book is built from it.
    const auto discard = qScopeGuard([tempPath] { RemoteEpubCatalogClient::discardDownload(tempPath); });
    const QString sourceUrl = _client.downloadUrlFor(card.id);

    BookImportOptions options;
    options.author = card.author.value_or(QStringLiteral("未知"));
    options.importSourceType = QStringLiteral("remote_catalog");
    options.sourceFingerprint = fingerprint;
    options.sourceOriginalPath = sourceUrl;
    Book book =
        co_await BookImportService::buildImportedBook(QStringLiteral("epub"), tempPath, card.title, options);
    // Set again on the finished book, because the lookup above finds it next time only if the
    // stored record carries this exact fingerprint.
    book.sourceFingerprint = fingerprint;
    book.sourceOriginalPath = sourceUrl;
    if (book.importSourceType.isEmpty()) {
        book.importSourceType = QStringLiteral("remote_catalog");
    }
    // Comes before the log line and the result, which both use the book's id.
    saveImportedBook(_repository, book);
    Logger::log(QStringLiteral("[RemoteEpub][Import] Imported ") + card.id + QStringLiteral(" as bookId=") +
                QString::number(book.id));
    RemoteEpubImportResult result{book, false};
    co_return result;
}

} // namespace pagora
