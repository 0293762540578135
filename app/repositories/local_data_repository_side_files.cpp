/*
 * Forwards annotations, OCR pages, the user memory and the chat history to the two stores that
 * keep them. Each call builds a temporary store and drops it on return, so the repository carries
 * no store state from one call to the next. The chat store is handed the repository's database,
 * while the side file store is built without arguments.
 */
#include "repositories/chat_history_store.h"
#include "repositories/local_data_repository.h"
#include "repositories/side_file_store.h"

// The side files need nothing of the database; the chat history lives in it.

namespace pagora {

std::vector<ReadingAnnotation> LocalDataRepository::getAnnotationsByBook(int64_t bookId) {
    return SideFileStore().getAnnotationsByBook(bookId);
}

void LocalDataRepository::saveReadingAnnotation(ReadingAnnotation &annotation) {
    SideFileStore().saveReadingAnnotation(annotation);
}

void LocalDataRepository::deleteReadingAnnotation(int64_t id) {
    SideFileStore().deleteReadingAnnotation(id);
}

std::optional<ImageOcrPage> LocalDataRepository::getImageOcrPage(int64_t bookId, int64_t pageIndex) {
    return SideFileStore().getImageOcrPage(bookId, pageIndex);
}

std::vector<ImageOcrPage> LocalDataRepository::getImageOcrPagesByBook(int64_t bookId) {
    return SideFileStore().getImageOcrPagesByBook(bookId);
}

void LocalDataRepository::saveImageOcrPage(ImageOcrPage &page) {
    SideFileStore().saveImageOcrPage(page);
}

void LocalDataRepository::saveImageOcrPages(std::vector<ImageOcrPage> &pages) {
    SideFileStore().saveImageOcrPages(pages);
}

// Also the last step of deleteBook, which calls it after its database transaction; side files take
// no part in that transaction.
void LocalDataRepository::deleteImageOcrPagesByBook(int64_t bookId) {
    SideFileStore().deleteImageOcrPagesByBook(bookId);
}

// The records go in by non-const reference, so the store can change the caller's objects.
void LocalDataRepository::saveChatMessages(std::vector<ChatMessageRecord> &records) {
    ChatHistoryStore(_database()).saveChatMessages(records);
}

std::vector<ChatMessageRecord> LocalDataRepository::loadChatHistory(int64_t limit) {
    return ChatHistoryStore(_database()).loadChatHistory(limit);
}

void LocalDataRepository::clearChatHistory() {
    ChatHistoryStore(_database()).clearChatHistory();
}

std::optional<MippoUserMemory> LocalDataRepository::getMippoUserMemory() {
    return SideFileStore().getMippoUserMemory();
}

void LocalDataRepository::saveMippoUserMemory(const MippoUserMemory &memory) {
    SideFileStore().saveMippoUserMemory(memory);
}

void LocalDataRepository::clearMippoUserMemory() {
    SideFileStore().clearMippoUserMemory();
}

} // namespace pagora
