#pragma once

#include "core/date_time.h"
#include "models/book.h"
#include "models/chat_message_record.h"
#include "models/image_ocr_page.h"
#include "models/mippo_user_memory.h"
#include "models/note.h"
#include "models/note_outline.h"
#include "models/reading_annotation.h"
#include "models/scan_import_record.h"
#include "models/scan_watch_folder.h"
#include "models/tag.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace pagora {

// The one store every read and write of library data goes through. Operations run on the UI thread
// and throw what goes wrong (AppException); each write is one database transaction. Returned records
// are fresh copies the caller may change and save again. Operations that take a record work on the
// caller's object: a first save sets its id.
class DataRepository {
public:
    virtual ~DataRepository() = default;

    // Succeeds once the database is open; otherwise throws the opening's error (every other
    // operation throws it too).
    virtual void init() = 0;
    // Closes the database for good as the process ends: its write-ahead log goes back into the file and
    // its side files ("-wal", "-shm") are removed once no other connection holds it. Every operation
    // after it throws.
    virtual void close() = 0;
    // Removes the tags of the retired built-in categories, then seeds the seven colour tags while no
    // "colors" tag exists (a colour name already taken by another tag is skipped).
    virtual void initBuiltInTags() = 0;

    // With tag links loaded and progress normalised.
    virtual std::optional<Book> getBookById(int64_t id) = 0;
    // Newest `createdAt` first, with tag links loaded and progress normalised.
    virtual std::vector<Book> getAllBooks() = 0;
    // The first book in id order with exactly that fingerprint; links not loaded, progress as stored.
    virtual std::optional<Book> getBookByFingerprint(const QString &fingerprint) = 0;
    // Normalises `book.progress` in place, then inserts or updates the book (tag links untouched).
    virtual void saveBook(Book &book) = 0;
    // Deletes the book and the first scan-import record pointing at it; notes stay.
    virtual void deleteBook(int64_t id) = 0;
    virtual void clearAllBooks() = 0;
    // Replaces the stored book's tag links by `tags` (in that order) and sets `book.tags`.
    virtual void updateBookTags(Book &book, const std::vector<Tag> &tags) = 0;

    // Newest `createdAt` first, with tag links loaded and derived text refreshed.
    virtual std::vector<Note> getAllNotes() = 0;
    // The first `limit` notes of getAllNotes, read without the others.
    virtual std::vector<Note> getRecentNotes(int64_t limit) = 0;
    virtual int64_t countNotes() = 0;
    // The outlines of the notes whose text matches `query` (noteTextMatches), in getAllNotes order.
    virtual std::vector<NoteOutline> getNoteOutlines(const QString &query) = 0;
    // The stored notes among `ids`, in the order of `ids`, as getAllNotes gives them; ids of notes that
    // are gone are left out.
    virtual std::vector<Note> getNotesByIds(const std::vector<int64_t> &ids) = 0;
    // Refreshes the note's derived text and `updatedAt`, then inserts or updates it.
    virtual void saveNote(Note &note) = 0;
    virtual void deleteNote(int64_t id) = 0;
    virtual void clearAllNotes() = 0;
    virtual void updateNoteTags(Note &note, const std::vector<Tag> &tags) = 0;

    // In id order.
    virtual std::vector<Tag> getAllTags() = 0;
    // The tag named exactly `name`; otherwise a new tag of `category` ("自定义" when none) and colour
    // 0xFFE0E0E0, saved.
    virtual Tag getOrCreateTag(const QString &name,
                               const std::optional<QString> &category = std::nullopt) = 0;

    virtual void saveScanFolder(ScanWatchFolder &folder) = 0;
    // The folder's scan-import records stay.
    virtual void deleteScanFolder(int64_t id) = 0;
    // In id order.
    virtual std::vector<ScanWatchFolder> getAllScanFolders() = 0;
    virtual std::vector<ScanWatchFolder> getEnabledScanFolders() = 0;
    // Sets the stored folder's `lastScannedAt`; a missing folder is no error.
    virtual void updateScanFolderLastScanned(int64_t id, const DateTime &time) = 0;
    // Fails, writing nothing, when another record has the same fingerprint.
    virtual void saveScanImportRecord(ScanImportRecord &record) = 0;
    virtual std::optional<ScanImportRecord> getScanRecordByFingerprint(const QString &fingerprint) = 0;

    // Reading annotations and OCR pages, in their JSON side files (SideFileStore).
    // Oldest createdAt first.
    virtual std::vector<ReadingAnnotation> getAnnotationsByBook(int64_t bookId) = 0;
    // Inserts or replaces by id; sets the caller's id and updatedAt.
    virtual void saveReadingAnnotation(ReadingAnnotation &annotation) = 0;
    virtual void deleteReadingAnnotation(int64_t id) = 0;
    virtual std::optional<ImageOcrPage> getImageOcrPage(int64_t bookId, int64_t pageIndex) = 0;
    // By ascending pageIndex.
    virtual std::vector<ImageOcrPage> getImageOcrPagesByBook(int64_t bookId) = 0;
    // Inserts or replaces by content key or by book and page; sets the caller's updatedAt and id.
    virtual void saveImageOcrPage(ImageOcrPage &page) = 0;
    virtual void saveImageOcrPages(std::vector<ImageOcrPage> &pages) = 0;
    virtual void deleteImageOcrPagesByBook(int64_t bookId) = 0;

    // The assistant's conversation (ChatHistoryStore): the newest 200 messages are kept.
    virtual void saveChatMessages(std::vector<ChatMessageRecord> &records) = 0;
    // The newest `limit` records, oldest first.
    virtual std::vector<ChatMessageRecord> loadChatHistory(int64_t limit) = 0;
    virtual void clearChatHistory() = 0;

    // The assistant's user memory, in "mippo_user_memory.json".
    virtual std::optional<MippoUserMemory> getMippoUserMemory() = 0;
    virtual void saveMippoUserMemory(const MippoUserMemory &memory) = 0;
    virtual void clearMippoUserMemory() = 0;

    // Full backup: every book, note, tag, watched folder and scan-import record, the annotations, the
    // user memory and the books' stored files, written off the UI thread into a ".pgb" archive in the
    // temporary directory (with a copy under HOME when possible); yields the archive's path. A given
    // password, even an empty one, encrypts every entry's data.
    virtual QCoro::Task<QString> exportData(std::optional<QString> password = std::nullopt) = 0;
    // Restores a ".pgb" archive into this library: its books, notes and watched folders are added,
    // tags matched by name, scan-import records replaced by fingerprint, its annotations added to the
    // current ones, the user memory replaced. The whole archive is checked before anything is written,
    // and a failure leaves the library as it was. A locked archive without a password fails with
    // "BACKUP_LOCKED", a wrong password with "INVALID_PASSWORD".
    virtual QCoro::Task<> importData(QString path, std::optional<QString> password = std::nullopt) = 0;
};

} // namespace pagora
