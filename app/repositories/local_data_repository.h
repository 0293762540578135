#pragma once

#include "core/app_exception.h"
#include "repositories/data_repository.h"
#include "repositories/library_database.h"

#include <memory>
#include <optional>

namespace pagora {

// The store over the library database in the documents directory. The database is opened once, when
// the store is constructed; when that fails, init() and every other operation throw that same error.
//
// The operations are grouped by topic in local_data_repository_<topic>.cpp.
class LocalDataRepository : public DataRepository {
public:
    LocalDataRepository();
    ~LocalDataRepository() override;

    void init() override;
    void close() override;

    // tags (local_data_repository_tags.cpp)
    void initBuiltInTags() override;
    std::vector<Tag> getAllTags() override;
    Tag getOrCreateTag(const QString &name, const std::optional<QString> &category = std::nullopt) override;

    // books (local_data_repository_books.cpp)
    std::optional<Book> getBookById(int64_t id) override;
    std::vector<Book> getAllBooks() override;
    std::optional<Book> getBookByFingerprint(const QString &fingerprint) override;
    void saveBook(Book &book) override;
    void deleteBook(int64_t id) override;
    void clearAllBooks() override;
    void updateBookTags(Book &book, const std::vector<Tag> &tags) override;

    // notes (local_data_repository_notes.cpp)
    std::vector<Note> getAllNotes() override;
    std::vector<Note> getRecentNotes(int64_t limit) override;
    int64_t countNotes() override;
    std::vector<NoteOutline> getNoteOutlines(const QString &query) override;
    std::vector<Note> getNotesByIds(const std::vector<int64_t> &ids) override;
    void saveNote(Note &note) override;
    void deleteNote(int64_t id) override;
    void clearAllNotes() override;
    void updateNoteTags(Note &note, const std::vector<Tag> &tags) override;

    // watched folders and scan-import records (local_data_repository_scans.cpp)
    void saveScanFolder(ScanWatchFolder &folder) override;
    void deleteScanFolder(int64_t id) override;
    std::vector<ScanWatchFolder> getAllScanFolders() override;
    std::vector<ScanWatchFolder> getEnabledScanFolders() override;
    void updateScanFolderLastScanned(int64_t id, const DateTime &time) override;
    void saveScanImportRecord(ScanImportRecord &record) override;
    std::optional<ScanImportRecord> getScanRecordByFingerprint(const QString &fingerprint) override;

    // side files, chat history and user memory (local_data_repository_side_files.cpp)
    std::vector<ReadingAnnotation> getAnnotationsByBook(int64_t bookId) override;
    void saveReadingAnnotation(ReadingAnnotation &annotation) override;
    void deleteReadingAnnotation(int64_t id) override;
    std::optional<ImageOcrPage> getImageOcrPage(int64_t bookId, int64_t pageIndex) override;
    std::vector<ImageOcrPage> getImageOcrPagesByBook(int64_t bookId) override;
    void saveImageOcrPage(ImageOcrPage &page) override;
    void saveImageOcrPages(std::vector<ImageOcrPage> &pages) override;
    void deleteImageOcrPagesByBook(int64_t bookId) override;
    void saveChatMessages(std::vector<ChatMessageRecord> &records) override;
    std::vector<ChatMessageRecord> loadChatHistory(int64_t limit) override;
    void clearChatHistory() override;
    std::optional<MippoUserMemory> getMippoUserMemory() override;
    void saveMippoUserMemory(const MippoUserMemory &memory) override;
    void clearMippoUserMemory() override;

    // full backup (local_data_repository_backup.cpp)
    QCoro::Task<QString> exportData(std::optional<QString> password = std::nullopt) override;
    QCoro::Task<> importData(QString path, std::optional<QString> password = std::nullopt) override;

private:
    // The open database; throws the opening's error when it could not be opened.
    LibraryDatabase &_database();

    std::unique_ptr<LibraryDatabase> _db;
    std::optional<AppException> _openError;
};

} // namespace pagora
