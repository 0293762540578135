// Stored positions and marks put back onto a chapter's layout text: marks stored on the text that an
// earlier parser made of real chapters (words glued at inline elements, source line feeds kept as line
// breaks) land on the same words of today's text.
#include "epub_v3/cfi/position_reanchor.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

QString layoutTextOf(const QString &path, int spineIndex) {
    const ParsedEpub book = EpubParser().parse(QString(), path, QStringLiteral("fallback"));
    const EpubAssetResolver resolver;
    const SpineChapter &spine = book.spine.at(size_t(spineIndex));
    const QString text = chapterLayoutText(
        ChapterXhtmlParser().parse(spine.href, resolver.loadBytes(book, spine.href).value()).blocks);
    resolver.clearBook(book.filePath);
    return text;
}

TEST(PositionReanchor, MarksStoredOnTheOldTextOfFixtureChaptersLandOnTheSameWords) {
    const QString dir = PAGORA_SHARED_FIXTURE("epub");
    struct Case {
        const char *book;
        int spine;
        // The mark as stored against the earlier text: its offsets and its quote.
        int start;
        int end;
        QString quote;
        // What the mark covers in today's text.
        QString now;
    };
    // clang-format off
    const Case cases[] = {
        // Thousands of characters were added before these (spaces at inline elements).
        {"linear-algebra", 17, 1763, 1800, u"think thatAijrefers to thewholematrix"_qs,
            u"think that A i j refers to the whole matrix"_qs},
        {"linear-algebra", 17, 26680, 26711, u"reducethe matrixAmeans to apply"_qs,
            u"reduce the matrix A means to apply"_qs},
        // Line feeds of the source, once line breaks, are spaces now; the text got shorter.
        {"childrens-literature", 2, 147124, 147161, u"no fairer, but the moment\n her feet"_qs,
            u"no fairer, but the moment her feet"_qs},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quote.toStdString());
        const QString text =
            layoutTextOf(dir + QStringLiteral("/%1.epub").arg(QLatin1String(c.book)), c.spine);
        const PositionReanchor reanchor(text);
        const ReadingSelectionRange now = reanchor.range({c.spine, c.start, c.end}, c.quote);
        EXPECT_EQ(now.chapterIndex, c.spine);
        EXPECT_EQ(text.mid(now.start, now.end - now.start), c.now);
        EXPECT_NE(now.start, c.start);

        // A quote that no longer occurs keeps the stored offsets, within the chapter.
        EXPECT_EQ(reanchor.range({c.spine, c.start, c.end}, u"words this chapter never had"_qs),
                  (ReadingSelectionRange{c.spine, c.start, c.end}));
        EXPECT_EQ(reanchor.range({c.spine, 5000000, 5000010}, u"words this chapter never had"_qs),
                  (ReadingSelectionRange{c.spine, int(text.size()), int(text.size())}));
    }
}

TEST(PositionReanchor, NearestOccurrenceAndValidOffsets) {
    // "the cat" at 0, 12 and 25 (with two spaces); a surrogate pair at 34-35.
    const QString text = u"the cat sat\nthe cat ran, the  cat \U0001F408!"_qs;
    const PositionReanchor reanchor(text);
    struct Case {
        const char *name;
        ReadingSelectionRange stored;
        std::optional<QString> quote;
        ReadingSelectionRange expected;
    };
    // clang-format off
    const Case cases[] = {
        {"text_at_the_offsets_is_the_quote", {1, 12, 19}, u"the cat"_qs, {1, 12, 19}},
        {"nearest_occurrence_wins", {1, 20, 27}, u"the cat"_qs, {1, 25, 33}},
        {"earlier_one_on_a_tie", {1, 6, 13}, u"the cat"_qs, {1, 0, 7}},
        {"whitespace_ignored", {1, 0, 5}, u"thecat ran"_qs, {1, 12, 23}},
        {"no_quote_clamps", {1, -4, 99}, std::nullopt, {1, 0, int(text.size())}},
        {"blank_quote_clamps", {1, 50, 40}, u" \n"_qs, {1, int(text.size()), int(text.size())}},
        {"never_inside_a_surrogate_pair", {1, 35, 35}, std::nullopt, {1, 34, 34}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reanchor.range(c.stored, c.quote), c.expected);
    }
    EXPECT_EQ(reanchor.position({3, -1}), (ReadingPosition{3, 0}));
    EXPECT_EQ(reanchor.position({3, 1000}), (ReadingPosition{3, int(text.size())}));
    EXPECT_EQ(reanchor.position({3, 35}), (ReadingPosition{3, 34}));
}

} // namespace
} // namespace pagora::epub
