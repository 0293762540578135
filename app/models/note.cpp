/*
 * Keeps a note's derived text in step with its body. Getters parse the JSON text into blocks on
 * each call; setters build a new block list and pass it through setBlocks and setBody, which
 * serialises it and ends in _refreshDerivedText. That last step rebuilds the plain text, fills a
 * blank title or summary and stamps the update time, so fromJson puts the stored time back after
 * it. Code that assigns bodyJson directly skips this step and has to run upsertTextSummary
 * afterwards.
 */
#include "models/note.h"

#include "core/text.h"
#include "models/record_json.h"

namespace pagora {
namespace {

// White space as note texts count it: Unicode spaces, line breaks and U+FEFF (which
// QString::trimmed keeps).
bool isNoteWhiteSpace(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
           u == 0x3000 || u == 0xFEFF;
}

QString trimNoteText(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isNoteWhiteSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isNoteWhiteSpace(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

std::optional<QString> nonEmpty(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Every run of white space becomes one space, and both ends are trimmed.
QString collapseWhiteSpace(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool inSpace = false;
    for (QChar c : text) {
        if (isNoteWhiteSpace(c)) {
            inSpace = true;
            continue;
        }
        // A space is written only once a visible character follows it. A leading run is dropped
        // because out is still empty and a trailing run is never written, so "  a   b " becomes "a
        // b".
        if (inSpace && !out.isEmpty()) {
            out += QLatin1Char(' ');
        }
        inSpace = false;
        out += c;
    }
    return out;
}

} // namespace

NoteBody Note::body() const {
    return NoteBody::fromJsonString(bodyJson);
}

void Note::setBody(const NoteBody &body) {
    bodyJson = body.toJsonString();
    // With no preferences given, a title or summary that is not blank stays as it is, even one
    // made from the previous body. Only plainText follows the new blocks every time.
    _refreshDerivedText(std::nullopt, std::nullopt);
}

std::vector<NoteBlock> Note::blocks() const {
    return body().blocks;
}

void Note::setBlocks(std::vector<NoteBlock> blocks) {
    NoteBody next;
    next.version = 1;
    next.blocks = std::move(blocks);
    setBody(next);
}

namespace {

std::optional<QString> commentOf(const std::vector<NoteBlock> &blocks) {
    for (const NoteBlock &block : blocks) {
        if (block.kind == NoteBlockKind::comment) {
            return nonEmpty(trimNoteText(block.text.value_or(QString())));
        }
    }
    return std::nullopt;
}

std::optional<QString> contentOf(const std::vector<NoteBlock> &blocks) {
    for (const NoteBlock &block : blocks) {
        // Comments pass this test too: a body of an image and a comment "x" gives "x" from both
        // content and comment. The search ends at the first match, even a blank one.
        if (block.kind != NoteBlockKind::image) {
            return nonEmpty(trimNoteText(block.text.value_or(QString())));
        }
    }
    return std::nullopt;
}

// The result points into the given vector, so it is valid only while that vector lives unchanged.
// Callers that read the picture keep the vector in a named variable.
const NoteBlock *firstImage(const std::vector<NoteBlock> &blocks) {
    for (const NoteBlock &block : blocks) {
        if (block.kind == NoteBlockKind::image) {
            return &block;
        }
    }
    return nullptr;
}

} // namespace

std::optional<QString> Note::comment() const {
    return commentOf(blocks());
}

void Note::setComment(const std::optional<QString> &value) {
    const QString trimmed = trimNoteText(value.value_or(QString()));
    std::vector<NoteBlock> kept;
    // blocks() returns a fresh vector that lives until the loop ends, so moving its elements out
    // leaves the note untouched.
    for (NoteBlock &block : blocks()) {
        if (block.kind != NoteBlockKind::comment) {
            kept.push_back(std::move(block));
        }
    }
    if (!trimmed.isEmpty()) {
        // The comment goes last wherever the old one stood, so content still finds an earlier text
        // block first.
        kept.push_back(NoteBlock::commentBlock(trimmed));
    }
    setBlocks(std::move(kept));
}

std::optional<QString> Note::content() const {
    return contentOf(blocks());
}

std::optional<QByteArray> Note::imageData() const {
    const std::vector<NoteBlock> all = blocks();
    const NoteBlock *image = firstImage(all);
    return image ? image->bytes() : std::nullopt;
}

bool Note::hasImageBlock() const {
    return firstImage(blocks()) != nullptr;
}

QString Note::type() const {
    return hasImageBlock() ? QStringLiteral("image") : QStringLiteral("text");
}

void Note::touch() {
    updatedAt = DateTime::now();
}

void Note::upsertTextSummary(const std::optional<QString> &preferredTitle,
                             const std::optional<QString> &preferredSummary) {
    _refreshDerivedText(preferredTitle, preferredSummary);
}

void Note::_refreshDerivedText(const std::optional<QString> &preferredTitle,
                               const std::optional<QString> &preferredSummary) {
    // No kind is left out: any block with text, comments included, adds to plainText, while a
    // blank text adds nothing, not even a separator.
    QStringList texts;
    for (const NoteBlock &block : blocks()) {
        const QString text = trimNoteText(block.text.value_or(QString()));
        if (!text.isEmpty()) {
            texts << text;
        }
    }
    plainText = trimNoteText(texts.join(QStringLiteral("\n\n")));
    const QString firstText = texts.isEmpty() ? QString() : texts.first();

    // A preference wins over the present title even when it is blank, and a blank one then leads
    // to a title made from the blocks.
    title = trimNoteText(preferredTitle.value_or(title));
    if (title.isEmpty()) {
        // firstText is empty when no block holds text, as in a note of one picture; the book's
        // title, or a fixed word without one, then serves.
        title = _truncate(firstText, 32, bookTitle.isEmpty() ? QStringLiteral("笔记") : bookTitle);
    }
    summary = trimNoteText(preferredSummary.value_or(summary));
    // Made from all the texts, not just the first, and without a fallback: it stays empty for a
    // note without text.
    if (summary.isEmpty()) {
        summary = _truncate(plainText, 120);
    }
    touch();
}

QString Note::_truncate(const QString &text, qsizetype limit, const QString &fallback) {
    // Collapsing comes first so that line breaks and runs of spaces do not use up the limit, which
    // counts UTF-16 units. The dots come on top: a limit of 32 can give 35 units.
    const QString collapsed = collapseWhiteSpace(text);
    if (collapsed.isEmpty()) {
        return fallback;
    }
    if (collapsed.size() <= limit) {
        return collapsed;
    }
    // Never cut a surrogate pair in two: a lone half is not a character.
    qsizetype cut = limit;
    // collapsed[cut] exists because the text is longer than limit here. With limit 32 and a pair
    // at indices 31 and 32, cut becomes 31 and the whole pair is left out.
    if (cut > 0 && collapsed[cut - 1].isHighSurrogate() && collapsed[cut].isLowSurrogate()) {
        --cut;
    }
    return collapsed.left(cut) + QStringLiteral("...");
}

Json Note::toJson() const {
    using namespace record_json;
    // The body is parsed once for everything restated from it.
    const std::vector<NoteBlock> all = blocks();
    const NoteBlock *image = firstImage(all);
    // Data that does not decode gives null for both picture keys, while "type" below still says
    // "image" because it asks only whether the block exists.
    const std::optional<QByteArray> picture = image ? image->bytes() : std::nullopt;
    const Json imageData = picture ? Json(picture->toBase64().toStdString()) : Json();
    Json o = Json::object();
    o["id"] = id;
    o["bookId"] = bookId;
    o["bookTitle"] = json::str(bookTitle);
    o["title"] = json::str(title);
    o["documentType"] = json::str(documentType);
    o["templateId"] = json::str(templateId);
    o["metadataJson"] = json::str(metadataJson);
    o["sectionTreeJson"] = json::str(sectionTreeJson);
    o["bodyJson"] = json::str(bodyJson);
    o["plainText"] = json::str(plainText);
    o["summary"] = json::str(summary);
    o["type"] = image ? "image" : "text";
    o["content"] = json::optionalText(contentOf(all));
    o["imageData"] = imageData;
    o["thumbnailData"] = imageData;
    o["comment"] = json::optionalText(commentOf(all));
    o["sourceProgress"] = json::optionalDouble(sourceProgress);
    o["sourceCfi"] = json::optionalText(sourceCfi);
    o["sourceType"] = json::str(sourceType);
    o["createdAt"] = date(createdAt);
    o["updatedAt"] = date(updatedAt);
    o["tagIds"] = record_json::tagIds(tags);
    return o;
}

Note Note::fromJson(const Json &o) {
    using namespace record_json;
    Note note;
    note.bookId = requireInt(o, "bookId");
    note.bookTitle = requireString(o, "bookTitle");
    note.title = readString(o, "title", QStringLiteral(""));
    note.documentType = readString(o, "documentType", QStringLiteral("note"));
    note.templateId = readString(o, "templateId", QStringLiteral(""));
    note.metadataJson = readString(o, "metadataJson", QStringLiteral("{}"));
    note.sectionTreeJson = readString(o, "sectionTreeJson", QStringLiteral("[]"));
    if (const std::optional<QString> body = json::readOptionalString(o, "bodyJson")) {
        note.bodyJson = *body;
    } else {
        note.bodyJson =
            _legacyBodyJson(json::readOptionalString(o, "comment"), json::readOptionalString(o, "content"),
                            json::readOptionalString(o, "imageData"));
    }
    note.plainText = readString(o, "plainText", QStringLiteral(""));
    note.summary = readString(o, "summary", QStringLiteral(""));
    note.sourceProgress = json::readOptionalDouble(o, "sourceProgress");
    note.sourceCfi = json::readOptionalString(o, "sourceCfi");
    note.sourceType = readString(o, "sourceType", QStringLiteral("free"));
    note.createdAt = requireDate(o, "createdAt");
    // Held in a local because upsertTextSummary stamps the present time; a value assigned to the
    // note before that call would be lost.
    const DateTime updatedAt = readOptionalDate(o, "updatedAt").value_or(note.createdAt);
    note.tags = requireTagIds(o, "tagIds");
    note.upsertTextSummary(note.title, note.summary);
    note.updatedAt = updatedAt;
    return note;
}

QString Note::_legacyBodyJson(const std::optional<QString> &comment, const std::optional<QString> &content,
                              const std::optional<QString> &imageData) {
    auto block = [](int64_t id, const char *kind) {
        Json b = Json::object();
        b["id"] = QString::number(id).toStdString();
        b["kind"] = kind;
        return b;
    };
    // Each block's id is this time plus 0, 1 or 2, so blocks made within the same microsecond t
    // get t, t + 1 and t + 2 and stay distinct.
    auto clock = [] { return DateTime::now().microsecondsSinceEpoch(); };
    Json blocks = Json::array();
    if (imageData && !imageData->isEmpty()) {
        Json b = block(clock(), "image");
        b["data"] = json::str(*imageData);
        b["mimeType"] = "image/jpeg";
        b["meta"] = Json::object();
        blocks.push_back(b);
    }
    // Trimming only decides whether the block is made; the text is stored with its outer white
    // space. Its place before the comment lets content find it first.
    if (content && !trimUnicode(*content).isEmpty()) {
        Json b = block(clock() + 1, "text");
        b["text"] = json::str(*content);
        b["meta"] = Json::object();
        blocks.push_back(b);
    }
    if (comment && !trimUnicode(*comment).isEmpty()) {
        Json b = block(clock() + 2, "comment");
        b["text"] = json::str(*comment);
        b["meta"] = Json::object();
        blocks.push_back(b);
    }
    Json body = Json::object();
    body["version"] = 1;
    body["blocks"] = blocks;
    return json::dumpString(body);
}

} // namespace pagora
