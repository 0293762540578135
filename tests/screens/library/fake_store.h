/*
 * Lets shelf and notes code run against plain vectors instead of a database. A test seeds the
 * vectors directly or with the add helpers, the code under test works through the repository
 * methods, and the test then reads the vectors and counters back. Loads hand out copies, so a
 * change reaches the store only through a write method. Books, tags and notes draw their ids from
 * one counter. A failure is set as a message and used up by the next matching call, so a retry
 * after it succeeds. The router notes what it was asked to open and finishes at once.
 */
#pragma once

#include "core/app_exception.h"
#include "repositories/data_repository.h"
#include "screens/library/controller/shelf_controller.h"

#include <algorithm>
#include <stdexcept>

namespace pagora::test {

// An in-memory store of books, tags and notes for the shelf's and the notes' tests: it keeps what it is given, in
// the order given, and counts the writes. What the shelf never calls throws.
class FakeStore final : public DataRepository {
public:
    std::vector<Book> books;
    std::vector<Tag> tags;
    std::vector<Note> notes;
    // Counts the saveBook calls that got past the injected failure; tag updates and calls to add
    // are not counted.
    int saves = 0;
    // When set, the next getAllBooks (or saveBook) throws it.
    std::optional<QString> failNextLoad;
    std::optional<QString> failNextSave;
    // When set, the next updateNoteTags throws it.
    std::optional<QString> failNextNoteTags;
    int noteSaves = 0;
    // Rises with every getAllNotes call, including those made by getRecentNotes and
    // getNoteOutlines.
    int noteLoads = 0;
    // How many whole notes getNotesByIds has handed out.
    int notesReadById = 0;

    // An id of 0 or below means "not stored yet" and is replaced by the next free one; a positive
    // id is kept as given. The reference points into the vector, so it holds only until books next
    // grows or shrinks.
    Book &add(Book book) {
        if (book.id <= 0) {
            book.id = nextId++;
        }
        books.push_back(std::move(book));
        return books.back();
    }
    Tag &addTag(const QString &name, const QString &category = QStringLiteral("colors")) {
        Tag tag;
        tag.id = nextId++;
        tag.name = name;
        tag.category = category;
        tags.push_back(tag);
        return tags.back();
    }
    // The pointer leads to the stored book itself, not a copy, and is null for an unknown id.
    // Adding or erasing books can invalidate it.
    Book *find(int64_t id) {
        auto it = std::find_if(books.begin(), books.end(), [id](const Book &b) { return b.id == id; });
        return it == books.end() ? nullptr : &*it;
    }

    void init() override {}
    void close() override {}
    void initBuiltInTags() override {}
    std::optional<Book> getBookById(int64_t id) override {
        Book *book = find(id);
        return book ? std::optional<Book>(*book) : std::nullopt;
    }
    std::vector<Book> getAllBooks() override {
        if (failNextLoad) {
            // The message is copied first because reset destroys the string it would be read from.
            const QString message = *failNextLoad;
            failNextLoad.reset();
            throw AppException(message);
        }
        return books;
    }
    std::optional<Book> getBookByFingerprint(const QString &) override {
        return unused<std::optional<Book>>();
    }
    void saveBook(Book &book) override {
        if (failNextSave) {
            const QString message = *failNextSave;
            failNextSave.reset();
            throw AppException(message);
        }
        ++saves;
        if (Book *stored = find(book.id)) {
            // Saving a known book replaces every field except its tags, which change only through
            // updateBookTags. If the store holds the tag red and the caller saves a copy without
            // tags, red stays linked.
            std::vector<Tag> links = stored->tags;
            *stored = book;
            stored->tags = links;
        } else {
            // add works on its own copy, so the new id has to be written back; without it the
            // caller's next save would insert a second book.
            book.id = add(book).id;
        }
    }
    void deleteBook(int64_t id) override {
        std::erase_if(books, [id](const Book &b) { return b.id == id; });
    }
    void clearAllBooks() override { books.clear(); }
    void updateBookTags(Book &book, const std::vector<Tag> &links) override {
        book.tags = links;
        // The caller's book gets the links even when its id is unknown here; in that case nothing
        // is stored.
        if (Book *stored = find(book.id)) {
            stored->tags = links;
        }
    }
    // Newest first, as the real store gives them; links as stored.
    std::vector<Note> getAllNotes() override {
        // Counted before the failure check, so a load that throws counts too.
        ++noteLoads;
        // This failure is shared with getAllBooks: whichever of the two runs first uses it up.
        if (failNextLoad) {
            const QString message = *failNextLoad;
            failNextLoad.reset();
            throw AppException(message);
        }
        std::vector<Note> out = notes;
        // The sort is stable, so notes created in the same microsecond keep their insertion order.
        std::stable_sort(out.begin(), out.end(), [](const Note &a, const Note &b) {
            return a.createdAt.microsecondsSinceEpoch() > b.createdAt.microsecondsSinceEpoch();
        });
        return out;
    }
    std::vector<Note> getRecentNotes(int64_t limit) override {
        std::vector<Note> out = getAllNotes();
        // The minimum keeps resize from growing the list: with 2 notes and a limit of 5 it stays
        // at 2 instead of gaining 3 blank notes.
        out.resize(std::min(out.size(), size_t(limit)));
        return out;
    }
    int64_t countNotes() override { return int64_t(notes.size()); }
    std::vector<NoteOutline> getNoteOutlines(const QString &query) override {
        std::vector<NoteOutline> outlines;
        for (const Note &note : getAllNotes()) {
            if (noteTextMatches(note.title, note.plainText, note.summary, query)) {
                outlines.push_back(NoteOutline{note.id, note.bookId, note.bookTitle, note.tags});
            }
        }
        return outlines;
    }
    std::vector<Note> getNotesByIds(const std::vector<int64_t> &ids) override {
        std::vector<Note> out;
        // The result follows the order of the ids, skips unknown ones and repeats duplicates.
        // Asking for 3, 9, 3 when 9 does not exist gives two notes and adds 2 to notesReadById.
        for (int64_t id : ids) {
            if (const Note *note = findNote(id)) {
                out.push_back(*note);
            }
        }
        notesReadById += int(out.size());
        return out;
    }
    Note *findNote(int64_t id) {
        auto it = std::find_if(notes.begin(), notes.end(), [id](const Note &n) { return n.id == id; });
        return it == notes.end() ? nullptr : &*it;
    }
    void saveNote(Note &note) override {
        ++noteSaves;
        // Runs before the note is stored, so the caller's note and the stored one carry the same
        // summary.
        note.upsertTextSummary();
        if (note.id <= 0) {
            note.id = nextId++;
        }
        if (Note *stored = findNote(note.id)) {
            const std::vector<Tag> links = stored->tags;
            *stored = note;
            stored->tags = links;
        } else {
            notes.push_back(note);
        }
    }
    void deleteNote(int64_t id) override {
        std::erase_if(notes, [id](const Note &n) { return n.id == id; });
    }
    void clearAllNotes() override { notes.clear(); }
    void updateNoteTags(Note &note, const std::vector<Tag> &links) override {
        // Thrown before anything changes, so a failed update leaves both the caller's note and the
        // stored one with their old links.
        if (failNextNoteTags) {
            const QString message = *failNextNoteTags;
            failNextNoteTags.reset();
            throw AppException(message);
        }
        note.tags = links;
        if (Note *stored = findNote(note.id)) {
            stored->tags = links;
        }
    }
    std::vector<Tag> getAllTags() override { return tags; }
    Tag getOrCreateTag(const QString &name, const std::optional<QString> &category) override {
        for (const Tag &tag : tags) {
            // Only the name decides a match; an existing tag comes back with its own category,
            // whatever category was asked for.
            if (tag.name == name) {
                return tag;
            }
        }
        Tag &tag = addTag(name, category.value_or(QStringLiteral("自定义")));
        // tag refers to the stored element, so the colour lands in the store as well as in the
        // returned copy.
        tag.colorCode = 0xFFE0E0E0;
        return tag;
    }
    void saveScanFolder(ScanWatchFolder &) override { unused<void>(); }
    void deleteScanFolder(int64_t) override { unused<void>(); }
    std::vector<ScanWatchFolder> getAllScanFolders() override {
        return unused<std::vector<ScanWatchFolder>>();
    }
    std::vector<ScanWatchFolder> getEnabledScanFolders() override {
        return unused<std::vector<ScanWatchFolder>>();
    }
    void updateScanFolderLastScanned(int64_t, const DateTime &) override { unused<void>(); }
    void saveScanImportRecord(ScanImportRecord &) override { unused<void>(); }
    std::optional<ScanImportRecord> getScanRecordByFingerprint(const QString &) override {
        return unused<std::optional<ScanImportRecord>>();
    }
    std::vector<ReadingAnnotation> getAnnotationsByBook(int64_t) override {
        return unused<std::vector<ReadingAnnotation>>();
    }
    void saveReadingAnnotation(ReadingAnnotation &) override { unused<void>(); }
    void deleteReadingAnnotation(int64_t) override { unused<void>(); }
    std::optional<ImageOcrPage> getImageOcrPage(int64_t, int64_t) override {
        return unused<std::optional<ImageOcrPage>>();
    }
    std::vector<ImageOcrPage> getImageOcrPagesByBook(int64_t) override {
        return unused<std::vector<ImageOcrPage>>();
    }
    void saveImageOcrPage(ImageOcrPage &) override { unused<void>(); }
    void saveImageOcrPages(std::vector<ImageOcrPage> &) override { unused<void>(); }
    void deleteImageOcrPagesByBook(int64_t) override { unused<void>(); }
    void saveChatMessages(std::vector<ChatMessageRecord> &) override { unused<void>(); }
    std::vector<ChatMessageRecord> loadChatHistory(int64_t) override {
        return unused<std::vector<ChatMessageRecord>>();
    }
    void clearChatHistory() override { unused<void>(); }
    std::optional<MippoUserMemory> getMippoUserMemory() override {
        return unused<std::optional<MippoUserMemory>>();
    }
    void saveMippoUserMemory(const MippoUserMemory &) override { unused<void>(); }
    void clearMippoUserMemory() override { unused<void>(); }
    QCoro::Task<QString> exportData(std::optional<QString>) override { co_return unused<QString>(); }
    QCoro::Task<> importData(QString, std::optional<QString>) override {
        unused<void>();
        // Never reached, since the line above throws, but its presence is what makes this function
        // a coroutine.
        co_return;
    }

private:
    // The template parameter lets one throwing call stand in as the return value of any type, void
    // included.
    template <class T> static T unused() { throw std::logic_error("not used by the shelf"); }

    // Starts at 1 so that 0 and below stay free to mean "not stored yet".
    int64_t nextId = 1;
};

// A reader router that records the books it opens; PDF conversion is offered when asked for.
class RecordingRouter : public ShelfRouter {
public:
    QCoro::Task<> openBook(Book book) override {
        opened << book.title;
        co_return;
    }
    bool convertsPdf() const override { return pdfConversion; }
    QCoro::Task<bool> hasConvertedPdfEpub(Book) override { co_return converted; }

    QStringList opened;
    bool pdfConversion = false;
    bool converted = false;
};

} // namespace pagora::test
