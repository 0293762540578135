/*
 * Reads and writes books in the library database, whose tags are links loaded apart from the book
 * row. The two reads by id and in full attach those links and normalize the progress before
 * handing books out. Saves and tag updates fill a local value inside a write transaction and copy
 * it to the caller's object afterwards. Deletions finish their database part first and then remove
 * the OCR pages from the side files.
 */
#include "repositories/local_data_repository.h"
#include "repositories/side_file_store.h"
#include "utils/progress_utils.h"

namespace pagora {

std::optional<Book> LocalDataRepository::getBookById(int64_t id) {
    LibraryDatabase &db = _database();
    std::optional<Book> book = db.getBook(id);
    if (book) {
        book->tags = db.loadTags(LibraryDatabase::Links::book, book->id);
        book->progress = normalizeReadingProgress(book->progress);
    }
    return book;
}

std::vector<Book> LocalDataRepository::getAllBooks() {
    LibraryDatabase &db = _database();
    std::vector<Book> books = db.booksByCreatedAtDesc();
    // One load covers the links of every book, so the loop needs no tag query per book. A book
    // without an entry here keeps its tags untouched.
    auto links = db.loadAllTags(LibraryDatabase::Links::book);
    for (Book &book : books) {
        if (auto it = links.find(book.id); it != links.end()) {
            book.tags = std::move(it->second);
        }
        book.progress = normalizeReadingProgress(book.progress);
    }
    return books;
}

std::optional<Book> LocalDataRepository::getBookByFingerprint(const QString &fingerprint) {
    return _database().firstBookBySourceFingerprint(fingerprint);
}

void LocalDataRepository::saveBook(Book &book) {
    LibraryDatabase &db = _database();
    book.progress = normalizeReadingProgress(book.progress);
    Book stored = book;
    db.writeTransaction([&] { db.putBook(stored); });
    // Reached only if the transaction did not throw, so a failed save leaves the caller's id
    // unchanged.
    book.id = stored.id;
}

void LocalDataRepository::deleteBook(int64_t id) {
    LibraryDatabase &db = _database();
    db.writeTransaction([&] {
        db.deleteBook(id);
        if (std::optional<ScanImportRecord> record = db.firstScanImportRecordByBookId(id)) {
            db.deleteScanImportRecord(record->id);
        }
    });
    deleteImageOcrPagesByBook(id);
}

void LocalDataRepository::clearAllBooks() {
    LibraryDatabase &db = _database();
    db.writeTransaction([&] { db.clearBooks(); });
    SideFileStore().writeAllImageOcrPages({});
}

void LocalDataRepository::updateBookTags(Book &book, const std::vector<Tag> &tags) {
    LibraryDatabase &db = _database();
    std::vector<Tag> linked;
    db.writeTransaction([&] { linked = db.saveTags(LibraryDatabase::Links::book, book.id, tags); });
    book.tags = std::move(linked);
}

} // namespace pagora
