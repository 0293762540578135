/*
 * Splits attribute text into its tokens in one pass, with start at -1 while outside a token.
 */
#include "epub_v3/parser/epub_text.h"

#include "epub_v3/parser/text_whitespace.h"

namespace pagora::epub {

QStringList whitespaceTokens(const QString &text) {
    QStringList result;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // The end counts as whitespace, so that the last token is closed too.
        const bool space = i == text.size() || isPatternWhitespace(text[i].unicode());
        if (space && start >= 0) {
            result << text.mid(start, i - start);
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return result;
}

} // namespace pagora::epub
