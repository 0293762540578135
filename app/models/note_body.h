#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace pagora {

enum class NoteBlockKind { text, image, ocrText, comment };

// The JSON name of a kind: "text", "image", "ocr_text", "comment".
QString noteBlockKindName(NoteBlockKind kind);

// What a note made from a picture keeps: the picture and its text, the text alone, the picture alone.
enum class NoteImageSaveMode { rich, textOnly, imageOnly };

// One block of a note's body.
struct NoteBlock {
    // The creation time in microseconds since the epoch, in decimal.
    QString id;
    NoteBlockKind kind = NoteBlockKind::text;
    // The text of a text, OCR-text or comment block.
    std::optional<QString> text;
    // Base64 of an image block's picture bytes.
    std::optional<QString> data;
    std::optional<QString> mimeType;
    // The recogniser of an OCR-text block.
    std::optional<QString> engine;
    Json meta = Json::object();

    static NoteBlock textBlock(const QString &text);
    static NoteBlock ocrTextBlock(const QString &text, const std::optional<QString> &engine = std::nullopt);
    // Any bytes are accepted; the MIME type is always "image/jpeg".
    static NoteBlock imageBlock(const QByteArray &bytes);
    static NoteBlock commentBlock(const QString &text);

    // Throws JsonTypeError when a key holds a value of the wrong kind.
    static NoteBlock fromJson(const Json &map);
    // All seven keys in a fixed order, null for absent values.
    Json toJson() const;

    // The decoded picture, or nothing when `data` is absent, empty or not valid Base64.
    std::optional<QByteArray> bytes() const;

    static QString _newBlockId();

    bool operator==(const NoteBlock &) const = default;
};

// A note's content: a version and the blocks in display order.
struct NoteBody {
    int64_t version = 1;
    std::vector<NoteBlock> blocks;

    // Never fails: text that is not a readable body object gives the empty version-1 body.
    static NoteBody fromJsonString(const QString &text);
    // Throws JsonTypeError when the body or one of its blocks holds a value of the wrong kind.
    static NoteBody fromJson(const Json &map);
    Json toJson() const;
    QString toJsonString() const;

    bool operator==(const NoteBody &) const = default;
};

} // namespace pagora
