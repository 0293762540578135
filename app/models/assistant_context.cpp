/*
 * Turns the assistant's book and note contexts into JSON and back, builds the client context that
 * carries them, and reads the home payload. The keys of a book and of a note are each listed in
 * one visit function; handing it a FieldWriter or a FieldReader sets the direction. Notes have a
 * full form, which fromJson reads back, and a shorter backend form, which the client context uses.
 * A stored Note enters through fromNote. Reading a note ends with a step that fills in texts older
 * records lack.
 */
#include "models/assistant_context.h"

#include "models/note.h"

namespace pagora {

namespace {

// Ids below 1 stand for "not stored" and become absent, so a note with id 0 and book id 12 is
// written with note_id null and book_id 12. Applied in fromNote; fromJson takes ids as they come.
std::optional<int64_t> storedId(int64_t id) {
    return id >= 1 ? std::optional<int64_t>(id) : std::nullopt;
}

// Writes each field under its key: absent values as null, times in UTC.
struct FieldWriter {
    // Held by reference: the visit fills the caller's object directly. The overload is picked by
    // the field's declared type, so a field of a type not listed here, such as int, does not
    // compile until it gets its own overload.
    Json &object;

    void operator()(const char *key, const std::optional<int64_t> &value) { object[key] = json::optionalInt(value); }
    void operator()(const char *key, const std::optional<QString> &value) { object[key] = json::optionalText(value); }
    void operator()(const char *key, const QString &value) { object[key] = json::str(value); }
    void operator()(const char *key, const double &value) { object[key] = value; }
    void operator()(const char *key, const int64_t &value) { object[key] = value; }
    void operator()(const char *key, const std::optional<double> &value) { object[key] = json::optionalDouble(value); }
    void operator()(const char *key, const std::optional<DateTime> &value) {
        object[key] = json::optionalText(_apiDateTime(value));
    }
    void operator()(const char *key, const QStringList &value) { object[key] = json::texts(value); }
};

// Reads each field from its key; an absent key or null leaves the field's default value.
struct FieldReader {
    const Json &object;

    void operator()(const char *key, std::optional<int64_t> &value) { value = json::readTruncatedInt(object, key); }
    void operator()(const char *key, std::optional<QString> &value) { value = json::readOptionalString(object, key); }
    // The current value is passed as the fallback, which is how the default survives a missing
    // key; the optional fields are overwritten either way.
    void operator()(const char *key, QString &value) { value = json::readString(object, key, value); }
    void operator()(const char *key, double &value) { value = json::readDouble(object, key, value); }
    void operator()(const char *key, int64_t &value) { value = json::readTruncatedInt(object, key).value_or(value); }
    void operator()(const char *key, std::optional<double> &value) { value = json::readOptionalDouble(object, key); }
    void operator()(const char *key, std::optional<DateTime> &value) {
        // Looked up with find because the object is const and a missing key has to give an empty
        // time.
        const auto it = object.find(key);
        value = it != object.end() ? _parseDateTime(*it) : std::nullopt;
    }
    void operator()(const char *key, QStringList &value) { value = json::readTextFormList(object, key); }
};

// The book's fields and their keys, in the order they are written.
template <class Book, class Visit> void visitBookFields(Book &book, Visit &&visit) {
    // Book is deduced as const from toJson and as non-const from fromJson, so one list serves both
    // directions. Changing a key here changes what is written and what is read together, and data
    // saved under the old key is no longer found.
    visit("book_id", book.bookId);
    visit("content_key", book.contentKey);
    visit("title", book.title);
    visit("author", book.author);
    visit("format", book.format);
    visit("progress", book.progress);
    visit("epub_cfi", book.epubCfi);
    visit("current_page", book.currentPage);
    visit("total_pages", book.totalPages);
    visit("last_read_at", book.lastReadAt);
}

// The note's fields and their keys, in the order they are written; the backend is not sent the
// title, plain text, summary or document type.
enum class NoteFields { all, backend };
template <class Note, class Visit> void visitNoteFields(Note &note, NoteFields which, Visit &&visit) {
    visit("note_id", note.noteId);
    visit("book_id", note.bookId);
    visit("book_title", note.bookTitle);
    visit("content", note.content);
    visit("comment", note.comment);
    // In the backend form these four keys are left out altogether, not written as null.
    if (which == NoteFields::all) {
        visit("title", note.title);
        visit("plain_text", note.plainText);
        visit("summary", note.summary);
        visit("document_type", note.documentType);
    }
    visit("source_progress", note.sourceProgress);
    visit("source_cfi", note.sourceCfi);
    visit("created_at", note.createdAt);
    visit("tags", note.tags);
}

} // namespace

Json AssistantBookContext::toJson() const {
    Json object = Json::object();
    visitBookFields(*this, FieldWriter{object});
    return object;
}

AssistantBookContext AssistantBookContext::fromJson(const Json &object) {
    json::expectObject(object, "AssistantBookContext");
    AssistantBookContext book;
    visitBookFields(book, FieldReader{object});
    return book;
}

// Flattens a stored note into a context that stands on its own. Of each tag just the name is kept.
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
    visitNoteFields(*this, NoteFields::all, FieldWriter{object});
    return object;
}

Json AssistantNoteContext::toApiJson() const {
    Json object = Json::object();
    visitNoteFields(*this, NoteFields::backend, FieldWriter{object});
    return object;
}

AssistantNoteContext AssistantNoteContext::fromJson(const Json &object) {
    json::expectObject(object, "AssistantNoteContext");
    AssistantNoteContext note;
    // Has to run before the two fallbacks below, which take their text from the content and
    // comment read here.
    visitNoteFields(note, NoteFields::all, FieldReader{object});
    // Older records have no plain text or summary: the content and the comment stand in.
    if (!json::readOptionalString(object, "plain_text")) {
        // The test looks at the record's key, not at the field. A record with content "A" and no
        // plain_text gets the plain text "A"; with neither, it gets an empty text.
        note.plainText = note.content.value_or(QString());
    }
    if (!json::readOptionalString(object, "summary")) {
        note.summary = note.comment.value_or(QString());
    }
    return note;
}

Json AssistantClientContext::toJson() const {
    Json object = Json::object();
    // The key is written even without an open book, as null.
    object["current_book"] = currentBook ? currentBook->toJson() : Json(nullptr);
    Json notes = Json::array();
    for (const AssistantNoteContext &note : recentNotes) {
        // Notes go out in the backend form, so their title, plain text, summary and document type
        // stay behind.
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
    // A current_book that is absent, null or not an object is passed over, and the payload's book
    // keeps its default.
    if (const auto book = object.find("current_book"); book != object.end() && book->is_object()) {
        payload.currentBook = AssistantBookContext::fromJson(*book);
    }
    for (const Json &item : json::readArray(object, "recent_notes")) {
        if (item.is_object()) {
            // The parsed note is dropped; the call is made for the checks that parsing runs.
            // Entries that are not objects are skipped without it.
            AssistantNoteContext::fromJson(item);
        }
    }
    for (const Json &item : json::readArray(object, "recent_events")) {
        if (item.is_object()) {
            // Events are handled like the notes above: parsed for the checks, then dropped.
            AssistantEvent::fromJson(item);
        }
    }
    // Unlike current_book, the opening message has no test for presence here; readObject and
    // AssistantMessage::fromJson decide what a missing one means.
    payload.openingMessage = AssistantMessage::fromJson(json::readObject(object, "opening_message"));
    return payload;
}

} // namespace pagora
