#pragma once

#include "core/notifier.h"
#include "screens/library/controller/shelf_state.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <optional>
#include <vector>

namespace pagora {

class DataRepository;

// What the shelf asks of the reader router. The screen hands in the application's router; tests a
// recording one.
class ShelfRouter {
public:
    virtual ~ShelfRouter() = default;
    // Opens the book in its reader and completes when the reader has been closed (at once for a
    // format no reader takes).
    virtual QCoro::Task<> openBook(Book book) = 0;
    // Closes the readers open over the shelf, each saving its place as it closes.
    virtual void closeReaders() {}
    // Whether PDF books can be converted for EPUB reading in this build.
    virtual bool convertsPdf() const { return false; }
    // Whether a PDF book has a converted EPUB that still exists (a conversion whose file is gone is
    // forgotten).
    virtual QCoro::Task<bool> hasConvertedPdfEpub(Book book);
    // Converts a PDF book for EPUB reading, asking the user how; true when it now has a converted EPUB.
    virtual QCoro::Task<bool> convertPdfBookToEpub(Book book);
};

// The entries of a book's management sheet, in the order shown.
enum class BookManageEntry { appendImages, convertGallery, convertPdf, changeCover, rename, editTags, details, clearProgress, remove };

// The entries offered for a book; `hasConvertedPdf` is the router's answer for it.
QList<BookManageEntry> bookManageEntries(const Book &book, bool convertsPdf, bool hasConvertedPdf);

// The shelf's behaviour without its widgets: the loaded books, the search, sort, view and chip
// choices, and the actions on books. Every change of books ends with a reload of all books from the
// store. Store failures are not caught: they reach the caller.
class ShelfController : public Notifier<ShelfState> {
    Q_OBJECT
public:
    ShelfController(DataRepository &store, ShelfRouter &router, QObject *parent = nullptr);

    // Reads every book from the store and replaces the loaded list; the first completed load ends
    // the loading state and reports firstLoadFinished.
    void loadBooks();

    void setSearchQuery(const QString &query);
    void setSortBy(ShelfSort sort);
    void toggleGridView();
    void toggleTagRowExpanded();
    // Adds the chip's id to the selection or removes it. A tag is kept with its id so that its chip
    // stays while it is selected.
    void toggleTag(const Tag &tag);
    void toggleNoTag();

    // The loaded book with that id, if any.
    std::optional<Book> bookById(int64_t id) const;

    // Opens the book and reloads once its reader has been closed.
    QCoro::Task<> openBook(Book book);

    // Renames to the trimmed text: the shelf shows the new title at once, then it is saved and logged.
    // False (nothing changes) for a blank text or the current title.
    bool renameBook(const Book &book, const QString &text);
    // Sets the progress to 0, keeping the reading position; saves, logs and reloads.
    void clearProgress(const Book &book);
    // Deletes the book (its files and notes stay), logs and reloads.
    void deleteBook(const Book &book);
    // Replaces the book's tags when the picker gave a list; nothing when it was dismissed.
    void setBookTags(const Book &book, const std::optional<std::vector<Tag>> &tags);
    // Copies the picked image into the library as the book's cover, saves and reloads.
    void changeCover(const Book &book, const QString &pickedPath);
    // Converts a PDF book through the router; reloads when it now has a converted EPUB.
    QCoro::Task<> convertPdf(Book book);

    ShelfRouter &router() const { return _router; }

signals:
    void firstLoadFinished();

private:
    DataRepository &_store;
    ShelfRouter &_router;
};

} // namespace pagora
