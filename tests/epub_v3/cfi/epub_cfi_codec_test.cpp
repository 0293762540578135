/*
 * Pins how a chapter's XHTML becomes an index of text nodes, and how the codec turns chapter
 * offsets into CFI strings and back. The helpers build a spine and an index from small inputs; the
 * tests pass them to generate, then hand the string to parse, which obtains the index through a
 * callback that receives the chapter number. Offsets count UTF-16 units across the text nodes of
 * the body laid end to end. Error cases compare the message as well as the type.
 */
#include "epub_v3/cfi/cfi_errors.h"
#include "epub_v3/cfi/epub_cfi_codec.h"
#include "epub_v3/chapter/chapter_test_util.h"
#include "epub_v3/parser/xml_document.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace pagora;
using namespace pagora::epub;

namespace {

// Each chapter's index equals its place in the list. The codec writes chapter i as package step 2
// * (i + 1), so the second idref is reached through /6/4.
ParsedEpub bookWithIdrefs(const QStringList &idrefs) {
    ParsedEpub book;
    for (int i = 0; i < idrefs.size(); ++i) {
        book.spine.push_back(SpineChapter{i,
                                          idrefs[i],
                                          QStringLiteral("c%1.xhtml").arg(i),
                                          QStringLiteral("OEBPS/c%1.xhtml").arg(i),
                                          QStringLiteral("application/xhtml+xml"),
                                          {},
                                          {},
                                          {}});
    }
    return book;
}

// The wrapper puts no whitespace around the fragment, so offset 0 is the fragment's first
// character. The title in the head is not counted.
ChapterTextIndex indexOf(const QByteArray &body) {
    return ChapterTextIndexer().build(
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>"
        "<body>" +
        body + "</body></html>");
}

// Writes each entry as path, half-open range and text, such as "/2/1[1,6)Hello". The text is
// filled in last, so a percent sign in it is not taken for a placeholder.
QString describe(const ChapterTextIndex &index) {
    QStringList parts;
    for (const TextNodeEntry &e : index.entries()) {
        parts << QStringLiteral("%1[%2,%3)%4").arg(index.pathOf(e)).arg(e.start).arg(e.end).arg(e.text);
    }
    return parts.join(u' ');
}

// Runs fn and checks that it throws exactly E with the message.
template <class E, class Fn> void expectError(Fn &&fn, const QString &message) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected: " << message.toStdString();
    } catch (const E &e) {
        EXPECT_EQ(e.message(), message);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "other error: " << e.what() << ", expected: " << message.toStdString();
    }
}

const EpubCfiCodec codec;

TEST(ChapterTextIndex, StepsAndEntries) {
    // Child elements take the even steps 2, 4, 6 and the text around them the odd ones, and a gap
    // without text still uses up its number: in "<p>..</p><hr/>e" the last text is /5 although /1
    // and /3 are empty. Comments, CDATA and processing instructions split a text into several
    // entries that share one step.
    struct Case {
        const char *name;
        QByteArray body;
        QString entries;
    };
    // The ranges show what counts as a unit. In the references case &nbsp; stays as its six source
    // characters, which gives 1 + 1 + 6 + 1 = 9. A malformed byte becomes one replacement
    // character, and a character outside the basic plane counts two.
    const Case cases[] = {
        {"line_feeds_around_a_paragraph", "\n<p>Hello</p>\n", "/1[0,1)\n /2/1[1,6)Hello /3[6,7)\n"},
        {"inline_elements", "<p>a<b>b</b>c<i>d</i></p>", "/2/1[0,1)a /2/2/1[1,2)b /2/3[2,3)c /2/4/1[3,4)d"},
        {"comments_cdata_and_pis_take_no_step", "<p>a<!--x-->b<![CDATA[z]]>c<?pi?>d</p><hr/>e",
         "/2/1[0,1)a /2/1[1,2)b /2/1[2,3)c /2/1[3,4)d /5[4,5)e"},
        {"every_text_counts", "<script>s</script><p style='display:none'>h<ruby>r<rt>t</rt></ruby></p>",
         "/2/1[0,1)s /4/1[1,2)h /4/2/1[2,3)r /4/2/2/1[3,4)t"},
        {"references", "<p>a&amp;&nbsp;&#x4E2D;</p>", "/2/1[0,9)a&&nbsp;\u4E2D"},
        {"malformed_utf8", "<p>a\xff</p>", "/2/1[0,2)a\uFFFD"},
        {"astral_counts_two", "<p>\xF0\x9F\x98\x80</p>", "/2/1[0,2)\U0001F600"},
        {"picture_only", "<img src='a.png'/>", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(indexOf(c.body)), c.entries);
    }
    // XML names are case-sensitive, so BODY is not the body and the index is empty without an
    // error. A namespace prefix, as in the next check, does not matter.
    EXPECT_TRUE(ChapterTextIndexer().build("<html><BODY>x</BODY></html>").isEmpty());
    EXPECT_EQ(describe(ChapterTextIndexer().build("<x:html xmlns:x='u'><x:body>y</x:body></x:html>")),
              u"/1[0,1)y");
    EXPECT_THROW(ChapterTextIndexer().build("<html><body><p></body></html>"), XmlParseError);
}

TEST(EpubCfiCodec, RoundTripOfTheSampleBody) {
    const ParsedEpub book = bookWithIdrefs({QStringLiteral("c01")});
    const ChapterTextIndex index = indexOf("\n<p>Hello</p>\n");
    const auto source = [&](int) { return index; };
    // The index holds /1 at [0,1), /2/1 at [1,6) and /3 at [6,7). An offset on a border belongs to
    // the node that starts there: 1 gives /2/1:0, not /1:1. The end of the chapter has no
    // following node, so 7 gives /3:1. Offsets outside the chapter are clamped when written, hence
    // 50 reads back as 7 and -5 as 0.
    const struct {
        int offset;
        const char *cfi;
        int back;
    } cases[] = {
        {0, "epubcfi(/6/2[c01]!/1:0)", 0},   {1, "epubcfi(/6/2[c01]!/2/1:0)", 1},
        {3, "epubcfi(/6/2[c01]!/2/1:2)", 3}, {6, "epubcfi(/6/2[c01]!/3:0)", 6},
        {7, "epubcfi(/6/2[c01]!/3:1)", 7},   {50, "epubcfi(/6/2[c01]!/3:1)", 7},
        {-5, "epubcfi(/6/2[c01]!/1:0)", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset);
        const QString cfi = codec.generate(book, index, {0, c.offset});
        EXPECT_EQ(cfi, QString::fromUtf8(c.cfi));
        EXPECT_EQ(codec.parse(cfi, book, source), (ReadingPosition{0, c.back}));
    }
}

TEST(EpubCfiCodec, ReadingCfis) {
    const ParsedEpub book = bookWithIdrefs({QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("c")});
    const ChapterTextIndex index = indexOf("<p>Hello</p><p>a<!--c-->b</p>");
    QList<int> asked;
    const auto source = [&](int chapter) {
        asked << chapter;
        return index;
    };
    // The chapter is the package step halved, rounded down, minus one: 4 gives 1, 3 gives 0. The
    // idref in brackets is not compared with the spine, as [ignored] shows. An offset past the
    // node's end stops at the end, so 99 gives 5, while one that is negative, not a number or too
    // large to convert gives 0.
    const struct {
        const char *cfi;
        int chapter;
        int offset;
    } cases[] = {
        {" \t epubcfi(/6/4[x]!/2/1:5)\u3000", 1, 5},
        {"epubcfi(/6/4!/2/1:x)", 1, 0},
        {"epubcfi(/6/4!/2/1:99)", 1, 5},
        {"epubcfi(/6/4!/2/1:-3)", 1, 0},
        {"epubcfi(/6/4!/2/1:99999999999999999999)", 1, 0},
        {"epubcfi(/6/4!/2/1: 2 )", 1, 2},
        {"epubcfi(/6/3!/2/1:1)", 0, 1},
        {"epubcfi(/6/000000000000000000000004!/2/1:1)", 1, 1},
        {"epubcfi(/8/6/06[ignored]!/2/1:1)", 2, 1},
        // A comment splits a text node in two with the same step: the offset counts across both.
        {"epubcfi(/6/2!/4/1:1)", 0, 6},
        {"epubcfi(/6/2!/4/1:2)", 0, 7},
        {"epubcfi(/6/2!/4/1:3)", 0, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cfi);
        EXPECT_EQ(codec.parse(QString::fromUtf8(c.cfi), book, source),
                  (ReadingPosition{c.chapter, c.offset}));
    }
    // The last case uses package step 2, so the callback must have received chapter 0.
    EXPECT_EQ(asked.last(), 0);
}

TEST(EpubCfiCodec, EveryOffsetInsideTheChapterReadsBack) {
    const ParsedEpub book = bookWithIdrefs({QStringLiteral("a")});
    // The bodies mix nodes split by comments, CDATA and processing instructions with a surrogate
    // pair. In the third one offset 4 falls between the two surrogates and must still read back as
    // 4: the codec does not move it to a character border.
    for (const QByteArray &body : {QByteArray("\n<p>Hello <b>bold</b> world</p>\n"),
                                   QByteArray("<p>ab<!-- c -->cd<?pi?>e<![CDATA[x]]>fg</p><p>h<!--i--></p>"),
                                   QByteArray("x<!--y-->z<hr/>\u00e9\xF0\x9F\x98\x80")}) {
        SCOPED_TRACE(body.toStdString());
        const ChapterTextIndex index = indexOf(body);
        // Goes one past the end, to cover the clamp as well.
        for (int offset = 0; offset <= index.totalLength() + 1; ++offset) {
            const QString cfi = codec.generate(book, index, {0, offset});
            EXPECT_EQ(codec.parse(cfi, book, [&](int) { return index; }),
                      (ReadingPosition{0, std::min(offset, index.totalLength())}))
                << cfi.toStdString();
        }
    }
}

TEST(EpubCfiCodec, MalformedCfis) {
    const ParsedEpub book = bookWithIdrefs({QStringLiteral("a"), QStringLiteral("b")});
    int asked = 0;
    const auto source = [&](int) {
        ++asked;
        return indexOf("<p>Hello</p>");
    };
    // The flag selects the expected exception type. Steps 0 and 1 both give chapter -1. 4294967298
    // is 2^32 + 2: cut to 32 bits it would be step 2 and quietly open chapter 0, but the message
    // shows 2147483648. The longest steps exceed 64 bits and are still halved exactly. Content
    // paths are matched as text, so /2/01 is not found although leading zeros are accepted in the
    // package path.
    const struct {
        const char *cfi;
        bool outOfRange;
        const char *message;
    } cases[] = {
        {"/6/4[x]!/2/1:5", false, "Invalid CFI: /6/4[x]!/2/1:5"},
        {" epubcfi(/6/4!/2/1:5", false, "Invalid CFI:  epubcfi(/6/4!/2/1:5"},
        {"EPUBCFI(/6/4!/2/1:5)", false, "Invalid CFI: EPUBCFI(/6/4!/2/1:5)"},
        {"epubcfi(/6/4[x]/2/1:5)", false, "Unsupported CFI body: epubcfi(/6/4[x]/2/1:5)"},
        {"epubcfi(/6/4!/2!/1:5)", false, "Unsupported CFI body: epubcfi(/6/4!/2!/1:5)"},
        {"epubcfi(/6/4[x!/2/1:5)", false, "Unsupported CFI body: epubcfi(/6/4[x!/2/1:5)"},
        {"epubcfi(/4[x]!/2/1:5)", false, "Unsupported package path: /4[x]"},
        {"epubcfi(/6/[x]!/2/1:5)", false, "Unsupported package path: /6/[x]"},
        {"epubcfi(/6/4!/2/1)", false, "Unsupported content path: /2/1"},
        {"epubcfi(/6/4!/2/1:3:4)", false, "Unsupported content path: /2/1:3:4"},
        {"epubcfi(/6/4!/9/1:0)", false, "CFI xpath not found: /9/1"},
        {"epubcfi(/6/4!/2/01:0)", false, "CFI xpath not found: /2/01"},
        {"epubcfi(/6/4!2/1:0)", false, "CFI xpath not found: 2/1"},
        {"epubcfi(/6/0!/1:0)", true, "Chapter index out of range for CFI: -1"},
        {"epubcfi(/6/1!/1:0)", true, "Chapter index out of range for CFI: -1"},
        {"epubcfi(/6/6!/1:0)", true, "Chapter index out of range for CFI: 2"},
        {"epubcfi(/6/4294967298!/1:0)", true, "Chapter index out of range for CFI: 2147483648"},
        {"epubcfi(/6/0000000000000000000000!/1:0)", true, "Chapter index out of range for CFI: -1"},
        {"epubcfi(/6/20000000000000000000000!/1:0)", true,
         "Chapter index out of range for CFI: 9999999999999999999999"},
        {"epubcfi(/6/123456789012345678901234!/1:0)", true,
         "Chapter index out of range for CFI: 61728394506172839450616"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cfi);
        const QString cfi = QString::fromUtf8(c.cfi);
        const auto call = [&] { codec.parse(cfi, book, source); };
        if (c.outOfRange) {
            expectError<OutOfRangeError>(call, QString::fromUtf8(c.message));
        } else {
            expectError<InvalidArgumentError>(call, QString::fromUtf8(c.message));
        }
    }
    // The chapter is checked before its index is asked for; only the xpath cases asked.
    EXPECT_EQ(asked, 3);
}

TEST(EpubCfiCodec, IndexSourceFailureReachesTheCaller) {
    const ParsedEpub book = bookWithIdrefs({QStringLiteral("a")});
    expectError<AppException>(
        [&] {
            // An exception from the callback must leave parse with its type and message unchanged.
            codec.parse(u"epubcfi(/6/2!/1:0)"_qs, book,
                        [](int) -> ChapterTextIndex { throw AppException(u"gone"_qs); });
        },
        u"gone"_qs);
}

TEST(EpubCfiCodec, IdrefWithExclamationMarkRoundTrips) {
    const ParsedEpub book = bookWithIdrefs({QStringLiteral("a"), QStringLiteral("c!02")});
    const ChapterTextIndex index = indexOf("<p>Hello</p><p>World</p>");
    // Offset 7 is two units into "World", which starts at 5. The exclamation mark in the idref is
    // also the separator between package and content path, so a split at the first one would cut
    // the brackets in half.
    const QString cfi = codec.generate(book, index, {1, 7});
    EXPECT_EQ(cfi, u"epubcfi(/6/4[c!02]!/4/1:2)");
    EXPECT_EQ(codec.parse(cfi, book, [&](int) { return index; }), (ReadingPosition{1, 7}));
    // An escaped bracket inside the assertion does not end it.
    EXPECT_EQ(codec.parse(u"epubcfi(/6/4[a^]!b]!/4/1:2)"_qs, book, [&](int) { return index; }),
              (ReadingPosition{1, 7}));
}

TEST(EpubCfiCodec, GenerateErrorsAndRanges) {
    const ParsedEpub book = bookWithIdrefs({QStringLiteral("a"), QStringLiteral("b")});
    const ChapterTextIndex index = indexOf("<p>Hello</p><p>World</p>");
    // A picture alone leaves no text node to point at, so even offset 0 fails. The line feeds
    // around the same picture further down are text nodes, and offset 0 then gives /1:0.
    const ChapterTextIndex empty = indexOf("<img src='a.png'/>");

    expectError<OutOfRangeError>(
        [&] {
            codec.generate(book, empty, {0, 0});
        },
        u"ChapterTextIndex is empty"_qs);
    expectError<OutOfRangeError>(
        [&] {
            codec.generate(book, index, {2, 0});
        },
        u"Chapter index out of range: 2"_qs);
    expectError<OutOfRangeError>(
        [&] {
            codec.generate(book, index, {-1, 0});
        },
        u"Chapter index out of range: -1"_qs);
    EXPECT_EQ(codec.generate(book, indexOf("\n<img src='a.png'/>\n"), {0, 0}), u"epubcfi(/6/2[a]!/1:0)");

    // Both ends are written as complete CFIs of the same chapter: 2 lies in the first paragraph, 7
    // is two units into the second.
    EXPECT_EQ(codec.generateRange(book, index, {1, 2, 7}),
              (ReadingSelectionCfiRange{u"epubcfi(/6/4[b]!/2/1:2)"_qs, u"epubcfi(/6/4[b]!/4/1:2)"_qs}));
    // An empty selection is allowed.
    const ReadingSelectionCfiRange same = codec.generateRange(book, index, {0, 3, 3});
    EXPECT_EQ(same.startCfi, same.endCfi);
    expectError<InvalidArgumentError>(
        [&] {
            // Chapter 9 does not exist either, so this also pins that the order of the ends is
            // checked before the chapter.
            codec.generateRange(book, index, {9, 5, 4});
        },
        u"Selection end must be >= start"_qs);
    expectError<OutOfRangeError>(
        [&] {
            codec.generateRange(book, index, {2, 4, 5});
        },
        u"Chapter index out of range for selection CFI range"_qs);
}

TEST(ChapterTextIndex, DeepNestingIsWalkedWithoutRecursion) {
    // Deep enough that a walk with one call per level would risk overflowing the stack.
    constexpr int kDeep = 200000;
    const ChapterTextIndex index =
        indexOf(QByteArray("<span>x").repeated(kDeep) + QByteArray("</span>").repeated(kDeep) + "<p>end</p>");
    ASSERT_EQ(index.entries().size(), size_t(kDeep + 1));
    EXPECT_EQ(index.pathOf(index.entries().back()), u"/4/1");
    // Entries are in document order and each span adds one "x", so this is the innermost one,
    // covering [kDeep - 1, kDeep). Its path has one /2 per level, and unit 1 inside it is chapter
    // offset kDeep.
    const TextNodeEntry &deepest = index.entries()[kDeep - 1];
    EXPECT_EQ(index.pathOf(deepest), QStringLiteral("/2").repeated(kDeep) + QStringLiteral("/1"));
    EXPECT_EQ(index.lookup(index.pathOf(deepest), 1), kDeep);
    const ParsedEpub book = bookWithIdrefs({QStringLiteral("a")});
    // "end" starts at kDeep, so this offset is two units into the last paragraph, behind all the
    // nested spans.
    EXPECT_EQ(codec.parse(codec.generate(book, index, {0, kDeep + 2}), book, [&](int) { return index; }),
              (ReadingPosition{0, kDeep + 2}));
}

} // namespace
