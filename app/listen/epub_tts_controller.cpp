#include "listen/epub_tts_controller.h"

#include "core/app_exception.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/text_whitespace.h"
#include "services/tts_service.h"

#include <unicode/uchar.h>

namespace pagora {

using namespace epub;

namespace {

// The length of the sentence mark at i (a surrogate pair counts 2), or 0 for none. Marks are the
// Chinese and Latin ones (。！？… . ! ?), the sentence terminators of every other script (Unicode's
// Sentence_Terminal characters, such as । ॥ ؟ ۔ ։ ።), and a hard line break: a verse or a line of a
// list ends its unit, and a text in a script without the Latin marks is not read as one long unit.
qsizetype sentenceMarkLength(const QString &text, qsizetype i) {
    const QChar c = text[i];
    if (c == u'\n' || c == u'…') {
        return 1;
    }
    const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    const char32_t code = pair ? QChar::surrogateToUcs4(c, text[i + 1]) : c.unicode();
    return u_hasBinaryProperty(UChar32(code), UCHAR_S_TERM) ? (pair ? 2 : 1) : 0;
}

// What the spoken text adds between the laid-out characters: white space and the " | " of table cells.
bool isSeparator(QChar c) {
    return c == u'|' || isUnicodeWhitespace(c.unicode());
}

// For every position of the spoken text (and its end), the position of the layout text it stands at.
// The spoken text is the layout text with separators added and white space dropped, so the two are
// walked side by side: equal characters are paired, a spoken separator that the layout text lacks
// stays where it is, and layout white space that the spoken text lacks is passed over.
std::vector<int> spokenToLayout(const QString &spoken, const QString &layout) {
    std::vector<int> map(size_t(spoken.size()) + 1);
    qsizetype j = 0;
    const qsizetype n = layout.size();
    for (qsizetype i = 0; i < spoken.size(); ++i) {
        const QChar c = spoken[i];
        if (!isSeparator(c)) {
            while (j < n && layout[j] != c && isSeparator(layout[j])) {
                ++j;
            }
        }
        map[size_t(i)] = int(j);
        if (j < n && (layout[j] == c || !isSeparator(c))) {
            ++j; // paired, or (never for texts from one block) a mismatch that still moves on
        }
    }
    map[size_t(spoken.size())] = int(j);
    return map;
}

QString joinNonEmpty(const QStringList &parts, const QString &separator) {
    QStringList kept;
    for (const QString &part : parts) {
        if (!part.isEmpty()) {
            kept.append(part);
        }
    }
    return kept.join(separator);
}

} // namespace

QString EpubTtsController::_plainTextForBlock(const ContentBlock &block) {
    switch (block.kind()) {
    case ContentBlockKind::TextParagraph:
        return trimWhitespace(runsText(static_cast<const TextParagraph &>(block).runs));
    case ContentBlockKind::Heading:
        return trimWhitespace(runsText(static_cast<const HeadingBlock &>(block).runs));
    case ContentBlockKind::Image:
    case ContentBlockKind::Divider:
        return {};
    case ContentBlockKind::List: {
        QStringList items;
        for (const ListBlock::Item &item : static_cast<const ListBlock &>(block).items) {
            QStringList lines;
            for (const RunList &runs : item) {
                const QString line = runsText(runs);
                if (!isBlank(line)) {
                    lines.append(line);
                }
            }
            const QString text = lines.join(u' ');
            if (!isBlank(text)) {
                items.append(text);
            }
        }
        return trimWhitespace(items.join(u'\n'));
    }
    case ContentBlockKind::BlockQuote: {
        // Quote nesting is bounded by the parser, so this recursion is too.
        QStringList parts;
        for (const ContentBlockPtr &inner : static_cast<const BlockQuoteBlock &>(block).blocks) {
            parts.append(_plainTextForBlock(*inner));
        }
        return trimWhitespace(joinNonEmpty(parts, QStringLiteral("\n")));
    }
    case ContentBlockKind::Table: {
        QStringList rows;
        for (const TableRowBlock &row : static_cast<const SimpleTable &>(block).rows) {
            QStringList cells;
            for (const TableCellBlock &cell : row.cells) {
                cells.append(trimWhitespace(runsText(cell.runs)));
            }
            rows.append(joinNonEmpty(cells, QStringLiteral(" | ")));
        }
        return trimWhitespace(joinNonEmpty(rows, QStringLiteral("\n")));
    }
    }
    return {};
}

QStringList EpubTtsController::_splitSentences(const QString &text) {
    QStringList pieces;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype j = i;
        while (j < n && sentenceMarkLength(text, j) == 0) {
            ++j;
        }
        if (j == n) {
            break; // no mark after i: the remainder
        }
        for (qsizetype mark = 0; j < n && (mark = sentenceMarkLength(text, j)) > 0;) {
            j += mark;
        }
        pieces.append(text.mid(i, j - i));
        i = j;
    }
    if (i < n) {
        pieces.append(text.mid(i));
    }
    // A piece shorter than 8 is joined to the one after it; the last is never joined forward.
    for (qsizetype k = 0; k + 1 < pieces.size(); ++k) {
        if (pieces[k].size() < 8) {
            pieces[k + 1] = pieces[k] + pieces[k + 1];
            pieces[k].clear();
        }
    }
    pieces.removeAll(QString());
    if (pieces.isEmpty()) {
        pieces.append(text);
    }
    return pieces;
}

std::vector<TtsParagraph> EpubTtsController::extractSentences(const NormalizedChapter &chapter) {
    std::vector<TtsParagraph> units;
    int blockStart = 0; // the block's first position in the chapter's layout text
    for (const ContentBlockPtr &block : chapter.blocks) {
        const QString layout = layoutTextForBlock(*block);
        const QString spoken = _plainTextForBlock(*block);
        if (!spoken.isEmpty()) {
            const std::vector<int> map = spokenToLayout(spoken, layout);
            int start = 0;
            for (const QString &piece : _splitSentences(spoken)) {
                const int stop = start + int(piece.size());
                // The white space that closes a unit (the line break after a verse) is spoken with it
                // but is not its text on the page: a page that begins at that break begins with the
                // next unit.
                int textStop = stop;
                while (textStop > start && isUnicodeWhitespace(spoken[textStop - 1].unicode())) {
                    --textStop;
                }
                units.push_back({piece, blockStart + map[size_t(start)], blockStart + map[size_t(textStop)]});
                start = stop;
            }
        }
        blockStart += int(layout.size());
    }
    return units;
}

int EpubTtsController::findNearestParagraphIndex(const std::vector<TtsParagraph> &paragraphs,
                                                 int charOffset) {
    // Units need not touch (pictures, white space between blocks, the break after a verse): a position
    // between two units starts at the later one.
    for (size_t i = 0; i < paragraphs.size(); ++i) {
        if (paragraphs[i].end > charOffset) {
            return int(i);
        }
    }
    return paragraphs.empty() ? 0 : int(paragraphs.size()) - 1;
}

QCoro::Task<> EpubTtsController::play(std::vector<TtsParagraph> paragraphs, int startIndex,
                                      UnitStart onUnitStart, Complete onComplete, Error onError) {
    if (paragraphs.empty()) {
        onComplete();
        co_return;
    }
    const int generation = ++_generation;
    try {
        _tts.setRate(_rate);
        for (int i = std::max(0, startIndex); i < int(paragraphs.size()); ++i) {
            if (_generation != generation) {
                co_return;
            }
            onUnitStart(i);
            const std::optional<QString> failure = co_await _tts.speak(paragraphs[size_t(i)].text);
            if (_generation != generation) {
                co_return;
            }
            if (failure) {
                throw AppException(*failure);
            }
        }
    } catch (const std::exception &e) {
        if (_generation == generation) {
            onError(errorText(e));
        }
        co_return;
    }
    onComplete();
}

void EpubTtsController::pause() {
    ++_generation;
    _tts.pause();
}

void EpubTtsController::resume() {
    _tts.resume();
}

void EpubTtsController::stop() {
    ++_generation;
    _tts.stop();
}

void EpubTtsController::setSpeed(double rate) {
    _rate = rate;
    _tts.setRate(rate);
}

} // namespace pagora
