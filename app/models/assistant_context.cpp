#include "models/assistant_context.h"

#include "models/note.h"

namespace pagora {


namespace {

std::optional<int64_t> storedId(int64_t id) {
    return id >= 1 ? std::optional<int64_t>(id) : std::nullopt;
}

std::optional<DateTime> readDateTime(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() ? _parseDateTime(*it) : std::nullopt;
}

} // namespace

Json AssistantBookContext::toJson() const {
    Json object = Json::object();
    object["book_id"] = json::optionalInt(bookId);
    object["content_key"] = json::optionalText(contentKey);
    object["title"] = json::str(title);
    object["author"] = json::str(author);
    object["format"] = json::str(format);
    object["progress"] = progress;
    object["epub_cfi"] = json::optionalText(epubCfi);
    object["current_page"] = currentPage;
    object["total_pages"] = totalPages;
    object["last_read_at"] = json::optionalText(_apiDateTime(lastReadAt));
    return object;
}

AssistantBookContext AssistantBookContext::fromJson(const Json &object) {
    json::expectObject(object, "AssistantBookContext");
    AssistantBookContext book;
    book.bookId = json::readTruncatedInt(object, "book_id");
    book.contentKey = json::readOptionalString(object, "content_key");
    book.title = json::readString(object, "title");
    book.author = json::readString(object, "author");
    book.format = json::readString(object, "format");
    book.progress = json::readDouble(object, "progress", 0.0);
    book.epubCfi = json::readOptionalString(object, "epub_cfi");
    book.currentPage = json::readTruncatedInt(object, "current_page").value_or(0);
    book.totalPages = json::readTruncatedInt(object, "total_pages").value_or(0);
    book.lastReadAt = readDateTime(object, "last_read_at");
    return book;
}

AssistantNoteContext AssistantNoteContext::fromNote(const Note &note) {
    AssistantNoteContext context;
    context.noteId = storedId(note.id);
    context.bookId = storedId(note.bookId);
    context.bookTitle = note.bookTitle;
    context.content = note.content();
    context.comment = note.comment();
    context.title = note.title;
    context.plainText = note.plainText;
    context.summary = note.summary;
    context.documentType = note.documentType;
    context.sourceProgress = note.sourceProgress;
    context.sourceCfi = note.sourceCfi;
    context.createdAt = note.createdAt;
    for (const Tag &tag : note.tags) {
        context.tags << tag.name;
    }
    return context;
}

Json AssistantNoteContext::toJson() const {
    Json object = Json::object();
    object["note_id"] = json::optionalInt(noteId);
    object["book_id"] = json::optionalInt(bookId);
    object["book_title"] = json::str(bookTitle);
    object["content"] = json::optionalText(content);
    object["comment"] = json::optionalText(comment);
    object["title"] = json::str(title);
    object["plain_text"] = json::str(plainText);
    object["summary"] = json::str(summary);
    object["document_type"] = json::str(documentType);
    object["source_progress"] = json::optionalDouble(sourceProgress);
    object["source_cfi"] = json::optionalText(sourceCfi);
    object["created_at"] = json::optionalText(_apiDateTime(createdAt));
    object["tags"] = json::texts(tags);
    return object;
}

Json AssistantNoteContext::toApiJson() const {
    Json object = Json::object();
    object["note_id"] = json::optionalInt(noteId);
    object["book_id"] = json::optionalInt(bookId);
    object["book_title"] = json::str(bookTitle);
    object["content"] = json::optionalText(content);
    object["comment"] = json::optionalText(comment);
    object["source_progress"] = json::optionalDouble(sourceProgress);
    object["source_cfi"] = json::optionalText(sourceCfi);
    object["created_at"] = json::optionalText(_apiDateTime(createdAt));
    object["tags"] = json::texts(tags);
    return object;
}

AssistantNoteContext AssistantNoteContext::fromJson(const Json &object) {
    json::expectObject(object, "AssistantNoteContext");
    AssistantNoteContext note;
    note.noteId = json::readTruncatedInt(object, "note_id");
    note.bookId = json::readTruncatedInt(object, "book_id");
    note.bookTitle = json::readString(object, "book_title");
    note.content = json::readOptionalString(object, "content");
    note.comment = json::readOptionalString(object, "comment");
    note.title = json::readString(object, "title");
    note.plainText =
        json::readOptionalString(object, "plain_text").value_or(note.content.value_or(QString()));
    note.summary = json::readOptionalString(object, "summary").value_or(note.comment.value_or(QString()));
    note.documentType = json::readString(object, "document_type", QStringLiteral("note"));
    note.sourceProgress = json::readOptionalDouble(object, "source_progress");
    note.sourceCfi = json::readOptionalString(object, "source_cfi");
    note.createdAt = readDateTime(object, "created_at");
    note.tags = json::readTextFormList(object, "tags");
    return note;
}

Json AssistantClientContext::toJson() const {
    Json object = Json::object();
    object["current_book"] = currentBook ? currentBook->toJson() : Json(nullptr);
    Json notes = Json::array();
    for (const AssistantNoteContext &note : recentNotes) {
        notes.push_back(note.toApiJson());
    }
    object["recent_notes"] = std::move(notes);
    Json events = Json::array();
    for (const AssistantEvent &event : recentEvents) {
        events.push_back(event.toJson());
    }
    object["recent_events"] = std::move(events);
    object["user_memory"] = userMemory.toApiJson();
    object["persona_id"] = json::optionalText(personaId);
    object["persona_name"] = json::optionalText(personaName);
    return object;
}

AssistantHomePayload AssistantHomePayload::fromJson(const Json &object) {
    json::expectObject(object, "AssistantHomePayload");
    AssistantHomePayload payload;
    // Checked for their kind, not kept.
    json::readOptionalString(object, "headline");
    json::readOptionalString(object, "subheadline");
    payload.quickPrompts = json::readTextFormList(object, "quick_prompts");
    if (const auto book = object.find("current_book"); book != object.end() && book->is_object()) {
        payload.currentBook = AssistantBookContext::fromJson(*book);
    }
    for (const Json &item : json::readArray(object, "recent_notes")) {
        if (item.is_object()) {
            AssistantNoteContext::fromJson(item);
        }
    }
    for (const Json &item : json::readArray(object, "recent_events")) {
        if (item.is_object()) {
            AssistantEvent::fromJson(item);
        }
    }
    payload.openingMessage = AssistantMessage::fromJson(json::readObject(object, "opening_message"));
    return payload;
}

} // namespace pagora
