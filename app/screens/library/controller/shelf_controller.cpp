/*
 * Holds the shelf's state and carries out the actions on its books. The state is changed by
 * copying it, editing the copy and handing that to setState. Actions on stored books go to the
 * store and then reload the list; a rename instead edits the shown books first and saves
 * afterwards. Opening and converting run through the router, and the list is reloaded once that is
 * done, provided the controller still lives.
 */
#include "screens/library/controller/shelf_controller.h"

#include "core/json.h"
#include "core/text.h"
#include "repositories/data_repository.h"
#include "screens/library/controller/shelf_import_flow.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QPointer>

namespace pagora {

// Without an override no book counts as converted, and the conversion below answers false, so
// convertPdf reloads nothing.
QCoro::Task<bool> ShelfRouter::hasConvertedPdfEpub(Book) {
    co_return false;
}

QCoro::Task<bool> ShelfRouter::convertPdfBookToEpub(Book) {
    co_return false;
}

// Entries that depend on the book come first, the six fixed ones after them. A PDF gets convertPdf
// only while convertsPdf is set and no converted copy exists.
QList<BookManageEntry> bookManageEntries(const Book &book, bool convertsPdf, bool hasConvertedPdf) {
    QList<BookManageEntry> entries;
    if (ShelfImportFlow::isImageCollectionBook(book)) {
        entries.append(BookManageEntry::appendImages);
    }
    if (book.format == QLatin1String("gallery")) {
        entries.append(BookManageEntry::convertGallery);
    }
    if (convertsPdf && book.format == QLatin1String("pdf") && !hasConvertedPdf) {
        entries.append(BookManageEntry::convertPdf);
    }
    entries.append({BookManageEntry::changeCover, BookManageEntry::rename, BookManageEntry::editTags,
                    BookManageEntry::details, BookManageEntry::clearProgress, BookManageEntry::remove});
    return entries;
}

ShelfController::ShelfController(DataRepository &store, ShelfRouter &router, QObject *parent)
    : Notifier<ShelfState>(ShelfState{}), _store(store), _router(router) {
    setParent(parent);
}

void ShelfController::loadBooks() {
    std::vector<Book> loaded = _store.getAllBooks();
    ShelfState next = state();
    next.books = QList<Book>(std::make_move_iterator(loaded.begin()), std::make_move_iterator(loaded.end()));
    // Read before the flag is cleared, so that only a load that found the shelf still loading
    // announces itself. The signal comes after setState, when the books are already in the state.
    const bool first = next.isLoading;
    next.isLoading = false;
    setState(std::move(next));
    if (first) {
        emit firstLoadFinished();
    }
}

void ShelfController::setSearchQuery(const QString &query) {
    ShelfState next = state();
    next.searchQuery = query;
    setState(std::move(next));
}

void ShelfController::setSortBy(ShelfSort sort) {
    ShelfState next = state();
    next.sortBy = sort;
    setState(std::move(next));
}

void ShelfController::toggleGridView() {
    ShelfState next = state();
    next.isGridView = !next.isGridView;
    setState(std::move(next));
}

void ShelfController::toggleTagRowExpanded() {
    ShelfState next = state();
    next.isTagRowExpanded = !next.isTagRowExpanded;
    setState(std::move(next));
}

void ShelfController::toggleTag(const Tag &tag) {
    ShelfState next = state();
    // remove answers whether the id was there, so one call both tests and deselects. Ids and tags
    // change together to keep the two collections in step.
    if (next.selectedTagIds.remove(tag.id)) {
        next.selectedTags.remove(tag.id);
    } else {
        next.selectedTagIds.insert(tag.id);
        next.selectedTags.insert(tag.id, tag);
    }
    setState(std::move(next));
}

void ShelfController::toggleNoTag() {
    ShelfState next = state();
    // This chip stands for no Tag, so its id goes into selectedTagIds alone and gets no entry in
    // selectedTags.
    if (!next.selectedTagIds.remove(kNoTagChipId)) {
        next.selectedTagIds.insert(kNoTagChipId);
    }
    setState(std::move(next));
}

std::optional<Book> ShelfController::bookById(int64_t id) const {
    for (const Book &book : state().books) {
        if (book.id == id) {
            return book;
        }
    }
    return std::nullopt;
}

QCoro::Task<> ShelfController::openBook(Book book) {
    // The controller may be destroyed while the router's task is pending; the pointer then turns
    // null and the reload is skipped.
    QPointer<ShelfController> self(this);
    co_await _router.openBook(std::move(book));
    if (self) {
        self->loadBooks();
    }
}

bool ShelfController::renameBook(const Book &book, const QString &text) {
    // Compared after trimming: a blank text, or "Tea " for a book called "Tea", changes nothing
    // and answers false.
    const QString title = trimUnicode(text);
    if (title.isEmpty() || title == book.title) {
        return false;
    }
    const QString oldTitle = book.title;
    Book renamed = book;
    renamed.title = title;
    // The shelf shows the new title before the save.
    ShelfState next = state();
    for (Book &shown : next.books) {
        if (shown.id == book.id) {
            shown.title = title;
        }
    }
    setState(std::move(next));
    _store.saveBook(renamed);
    Logger::log(
        QStringLiteral("[Library][Rename] ID: %1, Old: %2, New: %3").arg(book.id).arg(oldTitle, title));
    return true;
}

void ShelfController::clearProgress(const Book &book) {
    Book cleared = book;
    const double old = cleared.progress;
    cleared.progress = 0;
    _store.saveBook(cleared);
    Logger::log(QStringLiteral("[Library][ClearProgress] Title: ") + cleared.title +
                QStringLiteral(", ID: ") + QString::number(cleared.id) + QStringLiteral(", Old: ") +
                json::textForm(Json(old)));
    loadBooks();
}

void ShelfController::deleteBook(const Book &book) {
    _store.deleteBook(book.id);
    Logger::log(QStringLiteral("[Library][Delete] Title: ") + book.title + QStringLiteral(", ID: ") +
                QString::number(book.id));
    loadBooks();
}

void ShelfController::setBookTags(const Book &book, const std::optional<std::vector<Tag>> &tags) {
    // No value means no change, while an empty list is still passed on to the store.
    if (!tags) {
        return;
    }
    Book tagged = book;
    _store.updateBookTags(tagged, *tags);
    loadBooks();
}

void ShelfController::changeCover(const Book &book, const QString &pickedPath) {
    Book covered = book;
    covered.coverPath = StorageHelper::copyToSandbox(pickedPath);
    _store.saveBook(covered);
    loadBooks();
}

QCoro::Task<> ShelfController::convertPdf(Book book) {
    QPointer<ShelfController> self(this);
    const bool converted = co_await _router.convertPdfBookToEpub(std::move(book));
    if (self && converted) {
        self->loadBooks();
    }
}

} // namespace pagora
