/*
 * Converts between a chapter index with a text offset and an EPUB CFI string. Writing checks the
 * chapter, lets its text index turn the offset into a node and an inner offset, and joins the
 * parts. Reading peels the same layers from the outside in: wrapper, "!", spine step, then node
 * path and offset. The chapter's text index is asked for last, once the chapter is known to be in
 * the spine. Input that does not fit ends in an exception.
 */
#include "epub_v3/cfi/epub_cfi_codec.h"

#include "epub_v3/cfi/cfi_errors.h"
#include "epub_v3/parser/text_whitespace.h"

#include <QRegularExpression>

namespace pagora::epub {

namespace {

const QString kPrefix = QStringLiteral("epubcfi(");

// The position of the "!" that ends the package path: the first one outside a bracketed assertion
// such as an idref ("[c!01]"), where "^" escapes the next character. -1 when there is none.
qsizetype indirectionAt(QStringView text, qsizetype from = 0) {
    // In "/6/4[c!01]!/4/2:5" the "!" at 6 is inside the brackets and passed over, so the result is
    // 10.
    bool inBracket = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inBracket) {
            if (c == u'^') {
                // Steps over the escaped character, so "^]" does not close the bracket. A "^" at
                // the very end just ends the loop.
                ++i;
            } else if (c == u']') {
                inBracket = false;
            }
        } else if (c == u'[') {
            inBracket = true;
        } else if (c == u'!') {
            return i;
        }
    }
    return -1;
}

// (digits / 2) - 1 in decimal, for a spine step of any length (a long one is simply out of range).
QString chapterIndexText(QStringView digits) {
    // Leading zeros go first so that the length tells the size; the last digit stays, so "000"
    // becomes "0".
    while (digits.size() > 1 && digits.front() == u'0') {
        digits = digits.mid(1);
    }
    // Eighteen digits fit in 64 bits. "4" and "5" both give 1, while "0" and "1" give -1, which
    // parse rejects.
    if (digits.size() <= 18) {
        return QString::number(digits.toLongLong() / 2 - 1);
    }
    // Long division by two, then one subtracted: the number is far above zero here.
    QString result;
    // The carry is 0 or 1, so value is at most 19 and its half is a single digit. The last
    // remainder is dropped, as in integer division.
    int carry = 0;
    for (const QChar c : digits) {
        const int value = carry * 10 + (c.unicode() - u'0');
        result += QChar(u'0' + value / 2);
        carry = value % 2;
    }
    // Subtracts one with borrowing: trailing zeros turn to 9 until a digit can be lowered. On a
    // short number, "1000" halves to "0500", becomes "0499" here and loses its leading zero below,
    // giving 499.
    for (qsizetype i = result.size() - 1; i >= 0; --i) {
        if (result[i] != u'0') {
            result[i] = QChar(result[i].unicode() - 1);
            break;
        }
        result[i] = u'9';
    }
    while (result.startsWith(u'0')) {
        result.remove(0, 1);
    }
    return result;
}

void checkChapter(const ParsedEpub &book, int chapterIndex, const QString &message) {
    if (chapterIndex < 0 || size_t(chapterIndex) >= book.spine.size()) {
        throw OutOfRangeError(message);
    }
}

} // namespace

QString EpubCfiCodec::generate(const ParsedEpub &book, const ChapterTextIndex &index,
                               const ReadingPosition &position) const {
    checkChapter(book, position.chapterIndex,
                 QStringLiteral("Chapter index out of range: ") + QString::number(position.chapterIndex));
    const SpineChapter &chapter = book.spine[size_t(position.chapterIndex)];
    const TextNodePosition at = index.resolve(position.charOffset);
    // Spine steps are even and start at 2, so chapter 0 is /6/2 and chapter 3 is /6/8. The
    // widening comes before the addition, so the largest int cannot overflow.
    return kPrefix + QStringLiteral("/6/") + QString::number(2 * (qint64(position.chapterIndex) + 1)) + u'[' +
           chapter.idref + QStringLiteral("]!") + index.pathOf(*at.entry) + u':' +
           QString::number(at.offset) + u')';
}

ReadingPosition EpubCfiCodec::parse(const QString &cfi, const ParsedEpub &book,
                                    const IndexSource &indexSource) const {
    const QString trimmed = trimWhitespace(cfi);
    if (!trimmed.startsWith(kPrefix) || !trimmed.endsWith(u')')) {
        throw InvalidArgumentError(QStringLiteral("Invalid CFI: ") + cfi);
    }
    // A view into trimmed, which has to outlive it. The prefix ends in "(", so it cannot overlap
    // the final ")" and the length is never negative; "epubcfi()" gives an empty body, refused
    // below for want of a "!".
    const QStringView body = QStringView(trimmed).mid(kPrefix.size(), trimmed.size() - kPrefix.size() - 1);

    // One indirection only: a package path, "!", a content path. An idref may itself hold "!".
    const qsizetype bang = indirectionAt(body);
    if (bang < 0 || indirectionAt(body, bang + 1) >= 0) {
        throw InvalidArgumentError(QStringLiteral("Unsupported CFI body: ") + cfi);
    }
    const QString packagePath = body.left(bang).toString();
    const QString contentPath = body.mid(bang + 1).toString();

    // Captures ASCII digits alone, which the digit arithmetic in chapterIndexText relies on. The
    // bracketed idref is not compared with the book: the step number decides the chapter.
    static const QRegularExpression spineStep(QStringLiteral("/6/([0-9]+)"));
    const QRegularExpressionMatch step = spineStep.match(packagePath);
    if (!step.hasMatch()) {
        throw InvalidArgumentError(QStringLiteral("Unsupported package path: ") + packagePath);
    }

    const QStringList content = contentPath.split(u':');
    // Exactly one ":" is accepted, so a path without an offset is refused as well.
    if (content.size() != 2) {
        throw InvalidArgumentError(QStringLiteral("Unsupported content path: ") + contentPath);
    }
    const QString &nodePath = content[0];
    // An offset that cannot be read as a whole number counts as 0, the start of the node.
    const qint64 innerOffset = readWholeNumber(content[1]).value_or(0);

    const QStringView digits = step.capturedView(1);
    const QString indexText = chapterIndexText(digits);
    bool fits = false;
    const int chapterIndex = indexText.toInt(&fits);
    // An index too long for an int fails the conversion and is reported in full here instead of
    // wrapping round to some valid chapter.
    if (!fits || chapterIndex < 0 || size_t(chapterIndex) >= book.spine.size()) {
        throw OutOfRangeError(QStringLiteral("Chapter index out of range for CFI: ") + indexText);
    }
    const ChapterTextIndex index = indexSource(chapterIndex);
    return ReadingPosition{chapterIndex, index.lookup(nodePath, innerOffset)};
}

ReadingSelectionCfiRange EpubCfiCodec::generateRange(const ParsedEpub &book, const ChapterTextIndex &index,
                                                     const ReadingSelectionRange &range) const {
    // Equal ends pass and give the same CFI twice.
    if (range.end < range.start) {
        throw InvalidArgumentError(QStringLiteral("Selection end must be >= start"));
    }
    // generate would check this too, but with its own message; testing first gives the error that
    // names the selection.
    checkChapter(book, range.chapterIndex,
                 QStringLiteral("Chapter index out of range for selection CFI range"));
    return {generate(book, index, {range.chapterIndex, range.start}),
            generate(book, index, {range.chapterIndex, range.end})};
}

} // namespace pagora::epub
