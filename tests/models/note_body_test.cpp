/*
 * Exercises a note from its stored JSON body up to the text derived from it. The blocks live as
 * JSON text in bodyJson, and NoteBody::fromJsonString reads them back. setBlocks, setComment and
 * upsertTextSummary then bring derived fields such as plainText, title or summary in line with the
 * blocks. A body that cannot be read counts as empty instead of throwing, so the tests look for
 * empty results and fallback titles.
 */
#include "models/note.h"

#include <gtest/gtest.h>

using namespace pagora;

namespace {

// Writes bodyJson directly instead of going through setBlocks, so a note can hold text that is no
// valid body.
Note noteWithBody(const QString &bodyJson) {
    Note note;
    note.bodyJson = bodyJson;
    return note;
}

} // namespace

// Damage is handled at two levels. A block that is not an object is skipped and an unknown kind
// reads as text, but a wrongly typed id or meta discards the whole body: in the numeric id row,
// the good block "1" is lost along with its neighbour.
TEST(NoteBodyTest, ReadsBodiesAndTreatsAnyMalformedPartAsEmpty) {
    struct Case {
        const char *name;
        QString json;
        std::vector<NoteBlockKind> kinds;
    };
    const std::vector<Case> cases = {
        {"non-objects among blocks are skipped",
         R"({"version":1,"blocks":[{"id":"1","kind":"text","text":"a"},7,{"id":"2","kind":"image"}]})",
         {NoteBlockKind::text, NoteBlockKind::image}},
        {"unknown and missing kinds read as text",
         R"({"blocks":[{"id":"1","kind":"video"},{"id":"2"},{"id":"3","kind":"ocr_text"},{"kind":"comment"}]})",
         {NoteBlockKind::text, NoteBlockKind::text, NoteBlockKind::ocrText, NoteBlockKind::comment}},
        {"a numeric id empties the body",
         R"({"version":1,"blocks":[{"id":"1"},{"id":2,"kind":"text"}]})",
         {}},
        {"an array as meta empties the body", R"({"blocks":[{"id":"1","meta":[]}]})", {}},
        {"blocks that are not an array", R"({"version":1,"blocks":{}})", {}},
        {"a version that is not a number", R"({"version":"1","blocks":[{"id":"1"}]})", {}},
        {"not JSON", "{", {}},
        {"not an object", R"([{"id":"1"}])", {}},
        {"null", "null", {}},
    };
    for (const Case &c : cases) {
        const NoteBody body = NoteBody::fromJsonString(c.json);
        std::vector<NoteBlockKind> kinds;
        for (const NoteBlock &block : body.blocks) {
            kinds.push_back(block.kind);
        }
        EXPECT_EQ(kinds, c.kinds) << c.name;
        // Rows without a version, and those whose body was discarded, also report 1, since that is
        // the default version.
        EXPECT_EQ(body.version, 1) << c.name;
    }
    // A real version is truncated; a missing id gets a fresh one.
    const NoteBody body = NoteBody::fromJsonString(R"({"version":2.9,"blocks":[{"kind":"text"}]})");
    EXPECT_EQ(body.version, 2);
    ASSERT_EQ(body.blocks.size(), 1u);
    // The id is generated, so the test can only ask that there is one.
    EXPECT_FALSE(body.blocks[0].id.isEmpty());
}

TEST(NoteBodyTest, WritesAllSevenKeysInOrderWithNulls) {
    NoteBody body;
    NoteBlock block = NoteBlock::textBlock(QStringLiteral("hi"));
    // A fixed id replaces the generated one, which lets the written text be compared character by
    // character.
    block.id = QStringLiteral("1700000000000001");
    body.blocks = {block};
    // Unset members are written as null and an empty meta as {}, so a reader finds all seven keys
    // in every block.
    EXPECT_EQ(body.toJsonString(),
              QStringLiteral(R"({"version":1,"blocks":[{"id":"1700000000000001","kind":"text","text":"hi",)"
                             R"("data":null,"mimeType":null,"engine":null,"meta":{}}]})"));
    EXPECT_EQ(NoteBody::fromJsonString(body.toJsonString()), body);
    EXPECT_EQ(Note().body(), NoteBody());
}

TEST(NoteBodyTest, ImageBytesNeedValidBase64) {
    const NoteBlock image = NoteBlock::imageBlock(QByteArray("\xff\xd8jpeg", 6));
    EXPECT_EQ(image.mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(image.bytes(), QByteArray("\xff\xd8jpeg", 6));
    // Each string breaks Base64 in its own way: nothing at all, a length that is no multiple of
    // four, a character outside the alphabet, and data after the padding. bytes() must give
    // nothing rather than the part it could decode.
    for (const char *bad : {"", "abc", "ab$=", "QQ==QQ=="}) {
        NoteBlock block = image;
        block.data = QString::fromLatin1(bad);
        EXPECT_EQ(block.bytes(), std::nullopt) << bad;
    }
    NoteBlock absent = image;
    absent.data.reset();
    EXPECT_EQ(absent.bytes(), std::nullopt);
}

TEST(NoteBodyTest, DerivesPlainTextContentCommentAndType) {
    Note note;
    NoteBlock broken = NoteBlock::imageBlock({});
    // The data is spoiled after the block was made, to show that type() goes by the kind of block
    // and still says "image", while imageData() needs bytes that decode.
    broken.data = QStringLiteral("not base64!");
    note.setBlocks({NoteBlock::textBlock(QStringLiteral("A")), broken,
                    NoteBlock::ocrTextBlock(QStringLiteral("  B \n"), QStringLiteral("tesseract")),
                    NoteBlock::commentBlock(QStringLiteral("C"))});
    // Text, OCR and comment blocks add their trimmed text, joined by a blank line. The image adds
    // nothing, not even an extra separator.
    EXPECT_EQ(note.plainText, QStringLiteral("A\n\nB\n\nC"));
    // Neither the OCR text nor the comment counts as content.
    EXPECT_EQ(note.content(), QStringLiteral("A"));
    EXPECT_EQ(note.comment(), QStringLiteral("C"));
    EXPECT_EQ(note.type(), QStringLiteral("image"));
    EXPECT_EQ(note.imageData(), std::nullopt);
    EXPECT_EQ(note.title, QStringLiteral("A"));
    // The summary comes from the same text with each run of white space made one space, so
    // "A\n\nB\n\nC" turns into "A B C".
    EXPECT_EQ(note.summary, QStringLiteral("A B C"));

    // With no blocks, content and comment are unset rather than empty strings, while type still
    // has a fallback.
    Note empty;
    EXPECT_EQ(empty.content(), std::nullopt);
    EXPECT_EQ(empty.comment(), std::nullopt);
    EXPECT_EQ(empty.type(), QStringLiteral("text"));
}

TEST(NoteBodyTest, SettingTheCommentReplacesEveryCommentBlock) {
    Note note;
    note.setBlocks({NoteBlock::commentBlock(QStringLiteral("old 1")),
                    NoteBlock::textBlock(QStringLiteral("T")),
                    NoteBlock::commentBlock(QStringLiteral("old 2"))});

    // Both old comments go, and one trimmed block is appended at the end, so the order becomes
    // "T", "new" although a comment used to come first.
    note.setComment(QStringLiteral("  new  "));
    auto blocks = note.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, QStringLiteral("T"));
    EXPECT_EQ(blocks[1].kind, NoteBlockKind::comment);
    EXPECT_EQ(blocks[1].text, QStringLiteral("new"));
    EXPECT_EQ(note.comment(), QStringLiteral("new"));
    EXPECT_EQ(note.plainText, QStringLiteral("T\n\nnew"));

    // A comment that is blank after trimming removes the block instead of storing an empty one.
    // Clearing again with nullopt changes nothing, and the text block stays.
    note.setComment(QStringLiteral(" \t"));
    EXPECT_EQ(note.blocks().size(), 1u);
    EXPECT_EQ(note.comment(), std::nullopt);
    note.setComment(std::nullopt);
    EXPECT_EQ(note.blocks().size(), 1u);
}

TEST(NoteBodyTest, TitlesAndSummariesAreCutAtTheirLimits) {
    // The limits count UTF-16 units, so this one visible character takes two of the 32 places in a
    // title.
    const QString pair = QString::fromUtf16(u"\U0001F600"); // two UTF-16 code units
    struct Case {
        const char *name;
        QString firstText;
        QString bookTitle;
        QString title;
    };
    // The dots come on top of the limit, so a cut title is up to 35 units long. With 31 letters
    // and a pair there are 33 units; cutting at 32 would leave half a pair, so the cut moves back
    // to 31. With 30 letters the pair ends exactly at 32 and nothing is cut.
    const std::vector<Case> cases = {
        {"32 units stay whole", QString(32, u'a'), {}, QString(32, u'a')},
        {"33 units are cut to 32", QString(33, u'a'), {}, QString(32, u'a') + "..."},
        {"40 units", QString(40, u'b'), {}, QString(32, u'b') + "..."},
        {"32 units ending in a surrogate pair stay whole",
         QString(30, u'a') + pair,
         {},
         QString(30, u'a') + pair},
        {"a pair across the cut is kept out whole", QString(31, u'a') + pair, {}, QString(31, u'a') + "..."},
        {"white space runs count as one space", QStringLiteral(" x \t\n y "), {}, QStringLiteral("x y")},
        {"no text: the book title", {}, QStringLiteral("三体"), QStringLiteral("三体")},
        {"no text and no book title", {}, {}, QStringLiteral("笔记")},
    };
    for (const Case &c : cases) {
        Note note;
        note.bookTitle = c.bookTitle;
        // Empty text means no block at all here, not a text block with an empty string.
        note.setBlocks(c.firstText.isEmpty() ? std::vector<NoteBlock>{}
                                             : std::vector<NoteBlock>{NoteBlock::textBlock(c.firstText)});
        EXPECT_EQ(note.title, c.title) << c.name;
        if (c.firstText.isEmpty()) {
            // The fallback to the book title or "笔记" is for the title alone; the summary stays
            // empty.
            EXPECT_EQ(note.summary, QString()) << c.name;
        }
    }

    Note note;
    // The three spaces shrink to one before the cut. The limit of 120 is then used up by 100 x,
    // one space and 19 y, and the dots follow.
    note.setBlocks({NoteBlock::textBlock(QString(100, u'x') + "   " + QString(100, u'y'))});
    EXPECT_EQ(note.summary, QString(100, u'x') + " " + QString(19, u'y') + "...");
}

TEST(NoteBodyTest, KeepsAPresentTitleAndRemakesABlankOne) {
    Note note;
    // The body is stored directly so that setBlocks cannot fill in title and summary before
    // upsertTextSummary sees them.
    note.bodyJson = NoteBody{1, {NoteBlock::textBlock(QStringLiteral("first"))}}.toJsonString();
    note.title = QStringLiteral("  Mine  ");
    note.summary = QStringLiteral(" ");
    // Starting at the epoch makes the later check hold for whatever time the update writes,
    // without waiting for the clock to move.
    note.updatedAt = DateTime::fromMicrosecondsSinceEpoch(0);
    note.upsertTextSummary();
    // A title that has text is only trimmed, even though the first block would give another one.
    // The blank summary is made anew from the blocks.
    EXPECT_EQ(note.title, QStringLiteral("Mine"));
    EXPECT_EQ(note.summary, QStringLiteral("first"));
    EXPECT_GT(note.updatedAt, DateTime::fromMicrosecondsSinceEpoch(0));

    // Arguments take the place of the stored values and follow the same rule: the blank title is
    // remade from the blocks, replacing "Mine", and "S" is kept.
    note.upsertTextSummary(QStringLiteral(""), QStringLiteral("S"));
    EXPECT_EQ(note.title, QStringLiteral("first"));
    EXPECT_EQ(note.summary, QStringLiteral("S"));

    // A body that cannot be read counts as empty.
    Note broken = noteWithBody(QStringLiteral("{broken"));
    broken.upsertTextSummary();
    EXPECT_EQ(broken.plainText, QString());
    // With neither text nor a book title, the last fallback applies.
    EXPECT_EQ(broken.title, QStringLiteral("笔记"));
}
