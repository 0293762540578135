/*
 * Converts note bodies and their blocks to and from JSON. Text is parsed, handed to
 * NoteBody::fromJson and from there, object by object, to NoteBlock::fromJson; writing takes the
 * same path back. Both fromJson functions let errors out, and fromJsonString is the place that
 * turns them into an empty body. The block factories share newBlock, which sets the id and kind,
 * and then fill in the fields of their kind.
 */
#include "models/note_body.h"

#include "core/date_time.h"

#include <cmath>
#include <limits>

namespace pagora {
namespace {

// A missing or unknown name counts as text, so the block's text is still read; writing the block
// back then stores "text" as its kind.
NoteBlockKind kindFromName(const std::optional<QString> &name) {
    if (name == QLatin1String("image")) {
        return NoteBlockKind::image;
    }
    if (name == QLatin1String("ocr_text")) {
        return NoteBlockKind::ocrText;
    }
    if (name == QLatin1String("comment")) {
        return NoteBlockKind::comment;
    }
    return NoteBlockKind::text;
}

NoteBlock newBlock(NoteBlockKind kind) {
    NoteBlock block;
    block.id = NoteBlock::_newBlockId();
    block.kind = kind;
    return block;
}

} // namespace

QString noteBlockKindName(NoteBlockKind kind) {
    switch (kind) {
    case NoteBlockKind::image:
        return QStringLiteral("image");
    case NoteBlockKind::ocrText:
        return QStringLiteral("ocr_text");
    case NoteBlockKind::comment:
        return QStringLiteral("comment");
    case NoteBlockKind::text:
        break;
    }
    return QStringLiteral("text");
}

QString NoteBlock::_newBlockId() {
    return QString::number(DateTime::now().microsecondsSinceEpoch());
}

NoteBlock NoteBlock::textBlock(const QString &text) {
    NoteBlock block = newBlock(NoteBlockKind::text);
    block.text = text;
    return block;
}

NoteBlock NoteBlock::ocrTextBlock(const QString &text, const std::optional<QString> &engine) {
    NoteBlock block = newBlock(NoteBlockKind::ocrText);
    block.text = text;
    block.engine = engine;
    return block;
}

NoteBlock NoteBlock::imageBlock(const QByteArray &bytes) {
    NoteBlock block = newBlock(NoteBlockKind::image);
    block.data = QString::fromLatin1(bytes.toBase64());
    block.mimeType = QStringLiteral("image/jpeg");
    return block;
}

NoteBlock NoteBlock::commentBlock(const QString &text) {
    NoteBlock block = newBlock(NoteBlockKind::comment);
    block.text = text;
    return block;
}

NoteBlock NoteBlock::fromJson(const Json &map) {
    NoteBlock block;
    const std::optional<QString> id = json::readOptionalString(map, "id");
    // A block stored without an id gets a new one at each parse, so such an id is not stable until
    // the body is written back.
    block.id = id ? *id : _newBlockId();
    block.kind = kindFromName(json::readOptionalString(map, "kind"));
    block.text = json::readOptionalString(map, "text");
    block.data = json::readOptionalString(map, "data");
    block.mimeType = json::readOptionalString(map, "mimeType");
    block.engine = json::readOptionalString(map, "engine");
    block.meta = json::readObject(map, "meta");
    return block;
}

Json NoteBlock::toJson() const {
    Json map = Json::object();
    map["id"] = json::str(id);
    map["kind"] = json::str(noteBlockKindName(kind));
    map["text"] = json::optionalText(text);
    map["data"] = json::optionalText(data);
    map["mimeType"] = json::optionalText(mimeType);
    map["engine"] = json::optionalText(engine);
    map["meta"] = meta;
    return map;
}

std::optional<QByteArray> NoteBlock::bytes() const {
    // The length test demands full padding, which the decoder alone does not: "TQ==" gives the one
    // byte "M", while "TQ" gives nothing.
    if (!data || data->isEmpty() || data->size() % 4 != 0) {
        return std::nullopt;
    }
    // Without this option the decoder skips invalid characters and would return the bytes of a
    // damaged picture.
    auto decoded = QByteArray::fromBase64Encoding(data->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

NoteBody NoteBody::fromJsonString(const QString &text) {
    try {
        const Json value = json::parse(text);
        if (!value.is_object()) {
            return {};
        }
        // One value of the wrong kind inside a block makes the whole body empty; the blocks read
        // before it are dropped as well.
        return fromJson(value);
    } catch (...) {
        return {};
    }
}

NoteBody NoteBody::fromJson(const Json &map) {
    NoteBody body;
    // Read here just to learn that a number is there; without one the version stays 1.
    if (json::readOptionalDouble(map, "version")) {
        body.version = json::truncatedNumber(map.at("version"), "version");
    }
    for (const Json &item : json::readArray(map, "blocks")) {
        // Items that are not objects are passed over without an error: [5, {"text":"a"}] gives one
        // text block.
        if (item.is_object()) {
            body.blocks.push_back(NoteBlock::fromJson(item));
        }
    }
    return body;
}

Json NoteBody::toJson() const {
    Json map = Json::object();
    map["version"] = version;
    Json list = Json::array();
    for (const NoteBlock &block : blocks) {
        list.push_back(block.toJson());
    }
    map["blocks"] = std::move(list);
    return map;
}

QString NoteBody::toJsonString() const {
    return json::dumpString(toJson());
}

} // namespace pagora
