#pragma once

#include "core/date_time.h"
#include "core/json.h"
#include "models/note_body.h"
#include "models/record_id.h"
#include "models/tag.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace pagora {

// One note. Its content lives in `bodyJson`; `plainText`, `title` and `summary` are derived from it.
struct Note {
    int64_t id = autoAssignId;
    // Linked tags; filled by the store when it loads the links, written only by updateNoteTags.
    std::vector<Tag> tags;
    // The book the note was captured from; below 1: no book.
    int64_t bookId = 0;
    QString bookTitle;
    QString title;
    QString documentType = QStringLiteral("note");
    QString templateId;
    QString metadataJson = QStringLiteral("{}");
    QString sectionTreeJson = QStringLiteral("[]");
    QString bodyJson = QStringLiteral(R"({"version":1,"blocks":[]})");
    QString plainText;
    QString summary;
    std::optional<double> sourceProgress;
    std::optional<QString> sourceCfi;
    // "free", "reader_selection", "camera" or "gallery".
    QString sourceType = QStringLiteral("free");
    DateTime createdAt = DateTime::now();
    DateTime updatedAt = DateTime::now();

    // Parsed anew on every call; a body that cannot be read is the empty body.
    NoteBody body() const;
    // Stores the body and refreshes the derived text (blank title and summary are made anew).
    void setBody(const NoteBody &body);
    std::vector<NoteBlock> blocks() const;
    // A version-1 body holding the blocks, stored as with setBody.
    void setBlocks(std::vector<NoteBlock> blocks);

    // The trimmed text of the first comment block; nothing when there is none or it is empty.
    std::optional<QString> comment() const;
    // Drops every comment block and, for a non-blank value, appends one comment block holding it.
    void setComment(const std::optional<QString> &value);
    // The trimmed text of the first text, OCR-text or comment block; nothing when empty.
    std::optional<QString> content() const;
    // The picture of the first image block (later ones are not tried).
    std::optional<QByteArray> imageData() const;
    bool hasImageBlock() const;
    // "image" or "text".
    QString type() const;

    void touch();
    // Recomputes plain text, title and summary. A non-blank preferred title or summary (or, when none
    // is given, the present one) is kept trimmed; a blank one is made from the blocks. Stamps updatedAt.
    void upsertTextSummary(const std::optional<QString> &preferredTitle = std::nullopt,
                           const std::optional<QString> &preferredSummary = std::nullopt);

    // The JSON form: the stored fields in order, with what the body holds restated after "summary"
    // for readers of notes without a body ("type", "content", "imageData" as Base64 of the first
    // picture, "thumbnailData" the same, "comment"), then "tagIds" from the loaded tags.
    Json toJson() const;
    // Reads the form: "bookId", "bookTitle", "createdAt" and "tagIds" are required (JsonTypeError, or
    // AppException for a bad date), the rest have defaults; a form without "bodyJson" gets a body made
    // of its "imageData", "content" and "comment". The derived text is made anew from the body (a
    // given title and summary preferred), and "updatedAt" (else "createdAt") kept. "id" is not read:
    // the note is new. The tags are given by id only.
    static Note fromJson(const Json &object);

    bool operator==(const Note &) const = default;

private:
    // The body of a note from an older form without "bodyJson": an image block, a text block and a
    // comment block, each only when its value is given (and, for texts, not blank).
    static QString _legacyBodyJson(const std::optional<QString> &comment,
                                   const std::optional<QString> &content,
                                   const std::optional<QString> &imageData);
    void _refreshDerivedText(const std::optional<QString> &preferredTitle,
                             const std::optional<QString> &preferredSummary);
    static QString _truncate(const QString &text, qsizetype limit, const QString &fallback = {});
};

} // namespace pagora
