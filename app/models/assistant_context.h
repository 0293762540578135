#pragma once

#include "core/date_time.h"
#include "core/json.h"
#include "models/assistant_event.h"
#include "models/assistant_message.h"
#include "models/mippo_user_memory.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace pagora {

struct Note;

// The book the user reads, as sent to the backend assistant.
struct AssistantBookContext {
    std::optional<int64_t> bookId;
    // The book's content key for EPUB books.
    std::optional<QString> contentKey;
    QString title;
    QString author;
    QString format;
    // 0 to 1.
    double progress = 0.0;
    std::optional<QString> epubCfi;
    int64_t currentPage = 0;
    int64_t totalPages = 0;
    std::optional<DateTime> lastReadAt;

    Json toJson() const;
    static AssistantBookContext fromJson(const Json &object);
    bool operator==(const AssistantBookContext &) const = default;
};

// One recent note.
struct AssistantNoteContext {
    std::optional<int64_t> noteId;
    std::optional<int64_t> bookId;
    QString bookTitle;
    std::optional<QString> content;
    std::optional<QString> comment;
    QString title;
    QString plainText;
    QString summary;
    QString documentType = QStringLiteral("note");
    std::optional<double> sourceProgress;
    std::optional<QString> sourceCfi;
    std::optional<DateTime> createdAt;
    QStringList tags;

    // From a stored note: ids below 1 become none; content and comment from the note's body.
    static AssistantNoteContext fromNote(const Note &note);

    // Every field.
    Json toJson() const;
    // What the backend is sent: no title, plain text, summary or document type.
    Json toApiJson() const;
    static AssistantNoteContext fromJson(const Json &object);
    bool operator==(const AssistantNoteContext &) const = default;
};

// The reading context sent with each request to the backend assistant.
struct AssistantClientContext {
    std::optional<AssistantBookContext> currentBook;
    std::vector<AssistantNoteContext> recentNotes;
    std::vector<AssistantEvent> recentEvents;
    MippoUserMemory userMemory;
    std::optional<QString> personaId;
    std::optional<QString> personaName;

    Json toJson() const;
    bool operator==(const AssistantClientContext &) const = default;
};

// The opening content of the Home tab.
struct AssistantHomePayload {
    QStringList quickPrompts;
    std::optional<AssistantBookContext> currentBook;
    AssistantMessage openingMessage;

    // Reads the backend's home-context answer.
    static AssistantHomePayload fromJson(const Json &object);
    bool operator==(const AssistantHomePayload &) const = default;
};

} // namespace pagora
