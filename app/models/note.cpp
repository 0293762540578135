#include "models/note.h"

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

std::optional<QString> Note::comment() const {
    for (const NoteBlock &block : blocks()) {
        if (block.kind == NoteBlockKind::comment) {
            return nonEmpty(trimNoteText(block.text.value_or(QString())));
        }
    }
    return std::nullopt;
}

void Note::setComment(const std::optional<QString> &value) {
    const QString trimmed = trimNoteText(value.value_or(QString()));
    std::vector<NoteBlock> kept;
    for (NoteBlock &block : blocks()) {
        if (block.kind != NoteBlockKind::comment) {
            kept.push_back(std::move(block));
        }
    }
    if (!trimmed.isEmpty()) {
        kept.push_back(NoteBlock::commentBlock(trimmed));
    }
    setBlocks(std::move(kept));
}

std::optional<QString> Note::content() const {
    for (const NoteBlock &block : blocks()) {
        if (block.kind != NoteBlockKind::image) {
            return nonEmpty(trimNoteText(block.text.value_or(QString())));
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> Note::imageData() const {
    for (const NoteBlock &block : blocks()) {
        if (block.kind == NoteBlockKind::image) {
            return block.bytes();
        }
    }
    return std::nullopt;
}

bool Note::hasImageBlock() const {
    for (const NoteBlock &block : blocks()) {
        if (block.kind == NoteBlockKind::image) {
            return true;
        }
    }
    return false;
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
    QStringList texts;
    for (const NoteBlock &block : blocks()) {
        const QString text = trimNoteText(block.text.value_or(QString()));
        if (!text.isEmpty()) {
            texts << text;
        }
    }
    plainText = trimNoteText(texts.join(QStringLiteral("\n\n")));
    const QString firstText = texts.isEmpty() ? QString() : texts.first();

    title = trimNoteText(preferredTitle.value_or(title));
    if (title.isEmpty()) {
        title = _truncate(firstText, 32, bookTitle.isEmpty() ? QStringLiteral("笔记") : bookTitle);
    }
    summary = trimNoteText(preferredSummary.value_or(summary));
    if (summary.isEmpty()) {
        summary = _truncate(plainText, 120);
    }
    touch();
}

QString Note::_truncate(const QString &text, qsizetype limit, const QString &fallback) {
    const QString collapsed = collapseWhiteSpace(text);
    if (collapsed.isEmpty()) {
        return fallback;
    }
    if (collapsed.size() <= limit) {
        return collapsed;
    }
    // Never cut a surrogate pair in two: a lone half is not a character.
    qsizetype cut = limit;
    if (cut > 0 && collapsed[cut - 1].isHighSurrogate() && collapsed[cut].isLowSurrogate()) {
        --cut;
    }
    return collapsed.left(cut) + QStringLiteral("...");
}

} // namespace pagora
