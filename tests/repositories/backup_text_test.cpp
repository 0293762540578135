/*
 * Feeds byte strings through Utf8Stream in pieces and checks the joined output against a table of
 * expected repairs. Each case runs in both modes and at several piece sizes, so the result must
 * not depend on where a piece ends.
 */
#include "core/app_exception.h"
#include "repositories/backup_document.h"

#include <gtest/gtest.h>

using namespace pagora;

namespace {

// Replaces malformed parts or, strictly, refuses them.
QByteArray run(Utf8Stream::Mode mode, const QByteArray &text, qsizetype pieceSize) {
    Utf8Stream stream(mode, QStringLiteral("data.json"));
    QByteArray out;
    // The piece size must be positive, or the loop would never advance.
    for (qsizetype at = 0; at < text.size(); at += pieceSize) {
        const QByteArray piece = text.mid(at, pieceSize);
        stream.update(piece.constData(), piece.size(), out);
    }
    // A sequence still incomplete after the last piece can only be judged here, as with
    // "a\xE4\xB8".
    stream.finish(out);
    return out;
}

} // namespace

TEST(Utf8StreamTest, EachMaximalMalformedPartBecomesOneReplacementWhereverThePiecesEnd) {
    const QByteArray fffd("\xEF\xBF\xBD");
    struct Case {
        const char *what;
        QByteArray text;
        QByteArray repaired;
    };
    // The literal before "a" is split because a hex escape would otherwise absorb that letter as
    // another digit.
    const Case cases[] = {
        {"well formed", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z"},
        {"cut at the end", "a\xE4\xB8", "a" + fffd},
        {"cut before a new start",
         "\xE4\xB8"
         "a",
         fffd + "a"},
        {"overlong", "\xE0\x80\x80", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"lone continuation and invalid bytes", "\x80\xC0\xFF", fffd + fffd + fffd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Size 1 splits every multibyte sequence, while the full size passes everything in one
        // update.
        for (qsizetype pieceSize : {qsizetype(1), qsizetype(2), c.text.size()}) {
            EXPECT_EQ(run(Utf8Stream::Mode::replace, c.text, pieceSize), c.repaired);
            if (c.text == c.repaired) {
                EXPECT_EQ(run(Utf8Stream::Mode::strict, c.text, pieceSize), c.text);
            } else {
                EXPECT_THROW(run(Utf8Stream::Mode::strict, c.text, pieceSize), AppException);
            }
        }
    }
}
