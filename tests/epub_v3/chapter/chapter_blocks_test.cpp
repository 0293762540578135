/*
 * Checks the list of blocks that the chapter parser makes out of XHTML. Table rows pair a piece of
 * body markup with one line of expected text: parseBody wraps the markup into a whole document and
 * parses it, and describeBlocks writes the result in the notation of the row. The plain tests
 * after the tables cover what such a row can't hold, such as raw bytes, object identity, error
 * types, ownership of the input buffer and extreme depth. The tests hand nothing to one another,
 * so their order doesn't matter.
 */
#include "chapter_test_util.h"
#include "epub_v3/cfi/chapter_text_index.h"
#include "epub_v3/parser/xml_document.h"

#include <gtest/gtest.h>

using namespace pagora::epub;
using namespace pagora::epub::test;

namespace {

struct BlockCase {
    // Ends up in the test's name, as in Kinds/ChapterBlocks.Parse/lists, so it may hold just
    // letters, digits and underscores and must be unique within its suite.
    const char *name;
    // What goes between the body tags. It must be well-formed XML, as a parse error is thrown and
    // ends the test before the comparison.
    QString body;
    // Expected output of describeBlocks. An id can show twice: the paragraph C with id p gives
    // P:C{id=p}#p, once from the run and once from the block. Indents add up: P>3.5:b is a
    // description's 2.5 em plus the paragraph's own 1 em, and a description inside another reaches
    // 5.
    QString blocks;
};

// GoogleTest finds this overload by the argument type. Without it a failing row would be dumped as
// raw bytes instead of its name.
void PrintTo(const BlockCase &c, std::ostream *os) {
    *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<BlockCase> &info) {
    return info.param.name;
}

class ChapterBlocks : public ::testing::TestWithParam<BlockCase> {};

// In the list rows a picture ends the list block, and the next entry opens a new one that goes on
// counting. In the list with id l, A is 1 and the figure's caption is 2, so C comes back as
// OL@3[C] and, after two more pictures, D as OL@4[D].
TEST_P(ChapterBlocks, Parse) {
    const BlockCase &c = GetParam();
    EXPECT_EQ(describeBlocks(parseBody(c.body).blocks), c.blocks);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, ChapterBlocks, ::testing::Values(
    BlockCase{"every_kind",
        u"<h1 id=' h '>A</h1><h6 style='text-align: center'>B</h6><p id='p'>C</p>"
        u"<img src=' a.png ' alt=' Fig \n 1 '/><hr/><blockquote><p>D</p><hr/></blockquote>"
        u"<ul><li>E</li></ul><ol><li>F</li></ol><table><tr><td>G</td></tr></table>"_qs,
        u"H:A{id=h}#h | H:B | P:C{id=p}#p | I:a.png/Fig 1 | HR | Q[P:D | HR] | UL[E] | OL[F] | T[G]"_qs},
    BlockCase{"bare_text_and_unknown_elements_are_paragraphs",
        u"  loose \n text <aside>x</aside><pre>y</pre><span>z</span>"_qs,
        u"P:loose text | P:x | P:y | P:z"_qs},
    BlockCase{"ignored_elements_give_nothing",
        u"<script>s()</script><style>p{}</style><title>t</title><meta/><link/><p>A</p>"_qs,
        u"P:A"_qs},
    BlockCase{"paragraph_or_link_wrapping_a_picture_stands_for_it",
        u"<p><img src='a.png'/></p><a href='x'><img src='b.png'/></a>"_qs, u"I:a.png | I:b.png"_qs},
    BlockCase{"image_sources",
        u"<img src='' href='b.png'/><img href='c.png'/><svg><image xlink:href='d.png'/></svg>"
        u"<img style='display:none' src='e.png'/><p>x</p>"_qs,
        u"I:c.png | I:d.png | P:x"_qs},
    BlockCase{"hidden_blocks",
        u"<p style='display: NONE'>a</p><h2 style='display:none'>b</h2><ul style='display:none'><li>c</li></ul>"
        u"<blockquote style='display:none'><p>d</p></blockquote><table style='display:none'><tr><td>e</td></tr></table>"
        u"<p>f</p>"_qs,
        u"P:f"_qs},
    BlockCase{"lists",
        u"<nav><ol><li>n</li></ol></nav><ol><li>a <b>b</b><ul><li>c</li></ul></li><li><img src='x.png'/></li></ol>"
        u"<ul><li><p>p</p><h3>h</h3><img src='y.png'/></li><li hidden=''>x</li></ul>"
        u"<ul><li><img src='z.png'/></li></ul>"_qs,
        u"UL[n] | OL[a +b{b}+\nc] | I:x.png | UL[p\nh] | I:y.png | I:z.png"_qs},
    // A picture in an entry follows the entry's text, and the list goes on numbered after it.
    BlockCase{"pictures_of_list_entries_follow_their_text",
        u"<ol id='l'><li>A</li><li><div class='figure'><img src='f.png' alt='F'/><p>Fig. 2.41 B</p></div></li>"
        u"<li>C<img src='g.png'/><img src='h.png'/></li><li>D</li></ol>"
        u"<ul><li><img src='i.png'/>E</li></ul>"_qs,
        u"OL[A;Fig. 2.41 B]#l | I:f.png/F | OL@3[C] | I:g.png | I:h.png | OL@4[D] | UL[E] | I:i.png"_qs},
    BlockCase{"tables",
        u"<table id='t'><thead><tr><th>H</th></tr></thead><tbody><tr><td>1</td><td></td>"
        u"<td style='display:none'>x</td></tr><tr></tr></tbody></table>"
        u"<table><tr><td>o<table><tr><td>i</td></tr></table></td></tr></table>"
        u"<table><tr><td colspan='2'>s</td></tr><tr><td>u</td><th>v</th></tr></table>"_qs,
        u"T[^H;1,,]#t | T[o\ni] | T[s;^u,v]"_qs},
    BlockCase{"quotes_hold_any_kind",
        u"<blockquote id='q'>x<h2>h</h2><img src='a.png'/><blockquote><p>in</p></blockquote><ul><li>l</li></ul></blockquote>"_qs,
        u"Q[P:x | H:h | I:a.png | Q[P:in] | UL[l]]#q"_qs}
), caseName);

// A container's text is never lost to an image inside it, and nested containers keep their
// paragraphs apart.
INSTANTIATE_TEST_SUITE_P(Containers, ChapterBlocks, ::testing::Values(
    BlockCase{"div_with_paragraph_image_paragraph_keeps_all_three",
        u"<div><p>A</p><img src='a.png'/><p>B</p></div>"_qs, u"P:A | I:a.png | P:B"_qs},
    BlockCase{"div_with_only_an_image_is_that_image",
        u"<div>\n <span><img src='a.png' alt='x'/></span>\n <img src='b.png'/></div>"_qs, u"I:a.png/x"_qs},
    BlockCase{"wrapped_picture_and_caption",
        u"<figure><p><img src='a.png'/></p><figcaption>Fig</figcaption></figure>"
        u"<div><svg><title>t</title><image xlink:href='b.png'/></svg><p>B</p></div>"_qs,
        u"I:a.png | P:Fig | I:b.png | P:B"_qs},
    BlockCase{"nested_containers_keep_paragraphs_apart",
        u"<div><div><p>A</p><p>B</p></div><section>C<div><img src='a.png'/></div></section></div>"_qs,
        u"P:A | P:B | P:C | I:a.png"_qs},
    BlockCase{"section_with_bare_text",
        u"<section> text </section>"_qs, u"P:text"_qs},
    BlockCase{"hidden_container_at_body_level_hides",
        u"<div style='display:none'><p>A</p></div><section hidden='hidden'><p>B</p></section><p>C</p>"_qs,
        u"P:C"_qs},
    BlockCase{"hidden_container_below_body_level_hides",
        u"<div><div style='display:none'><p>A</p></div><p>B</p></div>"
        u"<blockquote><div style='display:none'>C</div><p>D</p></blockquote>"_qs,
        u"P:B | Q[P:D]"_qs},
    BlockCase{"container_with_only_inline_content",
        u"<div><b>A</b> and <i>B</i></div>"_qs, u"P:A{b}+ and +B{i}"_qs},
    BlockCase{"container_in_a_quote_and_a_list_item",
        u"<blockquote><div><p>A</p><p>B</p></div></blockquote>"
        u"<ul><li><div><p>C</p><h4>D</h4></div></li></ul>"_qs,
        u"Q[P:A | P:B] | UL[C\nD]"_qs}
), caseName);

// Every block element of HTML starts and ends a block, its text in order: sections and groups hold
// blocks, a definition list is its terms in bold and its descriptions set in, and where a block element
// stands inside inline content (a list entry, a table cell) the text on either side is on its own line.
INSTANTIATE_TEST_SUITE_P(BlockElements, ChapterBlocks, ::testing::Values(
    BlockCase{"definition_list",
        u"<dl><dt>Latest version:</dt><dd><p>http://x/</p></dd><dt>Editors:</dt>"
        u"<dd>Yasuhiro Anan (阿南 康宏), <i>Invited Expert</i></dd><dd><p>Hiroyuki Chiba</p></dd></dl>"_qs,
        u"P:Latest version:{b} | P>2.5:http://x/ | P:Editors:{b} | P>2.5:Yasuhiro Anan (阿南 康宏), +Invited Expert{i}"
        u" | P>2.5:Hiroyuki Chiba"_qs},
    BlockCase{"description_inside_a_description_is_set_in_further",
        u"<dl><dt id='t'>a</dt><dd><p style='margin-left: 1em'>b</p><dl><dt>c</dt><dd>d</dd></dl></dd></dl>"_qs,
        u"P:a{b id=t}#t | P>3.5:b | P>2.5:c{b} | P>5:d"_qs},
    BlockCase{"sections_and_groups",
        u"<aside>a<p>b</p></aside><header><h1>c</h1><p>d</p></header><footer><p>e</p>f</footer>"
        u"<address>g<br/>h</address><details><summary>i</summary><p>j</p></details>"
        u"<hgroup><h2>k</h2><p>l</p></hgroup><article><p>m</p><p>n</p></article><main><p>o</p><p>p</p></main>"
        u"<nav><p>q</p><p>r</p></nav><figure><img src='x.png'/><figcaption>s</figcaption></figure>"_qs,
        u"P:a | P:b | H:c | P:d | P:e | P:f | P:g\nh | P:i | P:j | H:k | P:l | P:m | P:n | P:o | P:p"
        u" | P:q | P:r | I:x.png | P:s"_qs},
    // Element names count whatever their letter case and prefix, and as lower-casing reads them: the
    // Kelvin sign lower-cases to "k".
    BlockCase{"names_in_any_case_and_prefix",
        u"<X:DIV>a<P>b</P></X:DIV><H3>c</H3><xhtml:Hr/><SECTION><Span>d</Span><\u212Abd>e</\u212Abd></SECTION>"_qs,
        u"P:a | P:b | H:c | HR | P:de"_qs},
    BlockCase{"table_caption_is_a_paragraph_above_the_rows",
        u"<table><caption id='c'>Table 1</caption><tr><td>x</td></tr></table>"_qs,
        u"P:Table 1{id=c}#c | T[x]"_qs},
    BlockCase{"nested_list_entries_are_lines_of_their_entry",
        u"<ol><li>1 Introduction<ol><li>1.1 Scope</li><li>1.2 Terms</li></ol></li><li>2 Basics</li></ol>"_qs,
        u"OL[1 Introduction\n1.1 Scope\n1.2 Terms;2 Basics]"_qs},
    BlockCase{"paragraphs_inside_a_table_cell_are_lines",
        u"<table><tr><td><p>a</p><p>b</p></td><td>c<div>d</div></td></tr></table>"_qs,
        u"T[a\nb,c\nd]"_qs}
), caseName);
// clang-format on

TEST(ChapterParser, FallbackAndDocumentLevelRules) {
    struct Case {
        const char *name;
        // Bytes rather than QString, so that a row can hold invalid UTF-8: the lone byte FF comes
        // out as the replacement character U+FFFD.
        QByteArray doc;
        QString blocks;
        // Stays empty for an empty body, although the head holds a title and a CDATA section:
        // falling back to the document's text is for documents without a body element.
        QString plainText;
    };
    // BODY in capitals doesn't count as the body, so the first row gets one paragraph, P:x\ny,
    // where a body element would give P:x | P:y. Entities are decoded once: &amp;nbsp; ends as the
    // text &nbsp;, and the unknown &bogus; stays as written. The malformed bytes are split into
    // two literals because the b after \xff would otherwise be read as another hex digit.
    const Case cases[] = {
        {"no_body_uses_the_text_it_shows",
         "<html><head><title>T</title><style>s</style></head><BODY><p>x</p> <p>y</p></BODY></html>", "P:x\ny",
         "x\ny"},
        {"no_text_at_all", "<html><body><img src=''/></body></html>", "", ""},
        {"prefixed_body", "<h:html xmlns:h='urn:x'><h:body><h:p>x</h:p></h:body></h:html>", "P:x", "x"},
        {"entities", "<html><body><p>a&amp;b&nbsp;c&#x4E2D;&lt;&amp;nbsp;&bogus;</p></body></html>",
         "P:a&b\u00A0c\u4E2D<&nbsp;&bogus;", "a&b\u00A0c\u4E2D<&nbsp;&bogus;"},
        {"malformed_utf8",
         "<html><body><p>a\xff"
         "b</p></body></html>",
         "P:a\uFFFDb", "a\uFFFDb"},
        {"empty_body_is_an_empty_chapter", "<html><head><title>T</title><![CDATA[ c ]]></head><body/></html>",
         "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NormalizedChapter chapter = ChapterXhtmlParser().parse(QStringLiteral("a/b.xhtml"), c.doc);
        EXPECT_EQ(chapter.href, u"a/b.xhtml");
        EXPECT_EQ(describeBlocks(chapter.blocks), c.blocks);
        EXPECT_EQ(chapter.plainText, c.plainText);
    }
}

TEST(ChapterParser, SharedDividerAndImageWithoutAlt) {
    const NormalizedChapter chapter = parseBody(u"<hr/><hr/><img src='a.png'/>"_qs);
    ASSERT_EQ(chapter.blocks.size(), 3u);
    // Compared by address: both rules are the same shared object, so code that must tell two rules
    // apart has to go by their position in the list.
    EXPECT_EQ(chapter.blocks[0].get(), chapter.blocks[1].get());
    EXPECT_EQ(chapter.blocks[0].get(), DividerBlock::shared().get());
    EXPECT_TRUE(blockAs<ImageBlock>(*chapter.blocks[2])->alt.isEmpty());
}

TEST(ChapterParser, ParagraphStyling) {
    const NormalizedChapter chapter = parseBody(
        u"<p style='text-align: Justify ; text-indent: 2em; margin-left: 8px; margin-right: 3%'>x</p>"_qs);
    const auto *p = blockAs<TextParagraph>(*chapter.blocks.at(0));
    ASSERT_TRUE(p);
    // The spaces around the value go but its letter case stays, so a comparison with this field
    // has to allow for case.
    EXPECT_EQ(p->textAlign, u"Justify"_qs);
    EXPECT_EQ(p->textIndentEm, 2.0);
    // Pixels become em at 16 to the em: 8 / 16 = 0.5.
    EXPECT_EQ(p->leftIndentEm, 0.5);
    // A percentage isn't converted: the field is left unset rather than becoming 0 or 3.
    EXPECT_EQ(p->rightIndentEm, std::nullopt);
}

TEST(ChapterParser, MalformedDocumentsRaiseTheXmlError) {
    // The accepted baseline: a byte order mark, one declaration, one doctype and one root, in that
    // order. The documents below repeat, misplace or omit parts, or leave tags unmatched.
    EXPECT_NO_THROW(
        ChapterXhtmlParser().parse(QString(), "\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE html><html/>"));
    for (const QByteArray &doc :
         {QByteArray("<html><body><p>x</body></html>"), QByteArray("<a/><b/>"),
          QByteArray("<html><body><p>x</q></body></html>"), QByteArray(""),
          QByteArray("<?xml version='1.0'?><?xml version='1.0'?><html/>"),
          QByteArray("<html/><?xml version='1.0'?>"), QByteArray("<!DOCTYPE html><!DOCTYPE html><html/>"),
          QByteArray("<html/><!DOCTYPE html>")}) {
        SCOPED_TRACE(doc.toStdString());
        EXPECT_THROW(ChapterXhtmlParser().parse(QString(), doc), XmlParseError);
        // The text indexer has an entry point of its own and must refuse the same documents with
        // the same error type as the chapter parser.
        EXPECT_THROW(ChapterTextIndexer().build(doc), XmlParseError);
    }
}

TEST(ChapterParser, HandedOverBytesAreParsedWhereTheyLieAndHeldOnesAreLeftAlone) {
    // The XML parser writes into the buffer it parses: bytes the caller still holds must not change.
    const QByteArray held("<html><body><p>a &amp; b &eacute;</p></body></html>");
    // Built from pointer and size to force a real copy. A plain QByteArray copy would share the
    // buffer with held, so a write in place would change both and the comparison below would still
    // pass.
    const QByteArray asWritten(held.constData(), held.size());
    EXPECT_EQ(describeBlocks(ChapterXhtmlParser().parse(QString(), held).blocks), u"P:a & b \u00e9");
    EXPECT_EQ(held, asWritten);

    // Bytes handed over are not copied again.
    QByteArray handed(asWritten.constData(), asWritten.size());
    const char *const begin = handed.constData();
    const XmlDocument document = XmlDocument::parseUtf8(std::move(handed));
    const char *const name = document.root().name();
    // A name that lies inside the original buffer proves that the document parses that memory and
    // not a copy. The size comes from asWritten because handed has been moved from.
    EXPECT_TRUE(name >= begin && name < begin + asWritten.size());
    // In the source the name is followed by a closing bracket, so this matches only because the
    // parser has written a terminating zero into the buffer.
    EXPECT_STREQ(name, "html");
}

TEST(ChapterParser, DeepNestingNeverExhaustsTheStack) {
    // Must stay above kMaxBlockDepth, or the block cases below would parse and their expected
    // errors wouldn't come.
    constexpr int kDeep = 200000;
    auto nested = [](const QString &open, const QString &close, const QString &inner) {
        return open.repeated(kDeep) + inner + close.repeated(kDeep);
    };
    // Inline content of any depth is walked without recursion.
    const NormalizedChapter spans =
        parseBody(u"<p>"_qs + nested(u"<span>"_qs, u"</span>"_qs, u"deep"_qs) + u"</p>"_qs);
    EXPECT_EQ(describeBlocks(spans.blocks), u"P:deep");
    const NormalizedChapter table =
        parseBody(u"<table><tr><td>"_qs + nested(u"<b>"_qs, u"</b>"_qs, u"t"_qs) + u"</td></tr></table>"_qs);
    // Bold is a flag and not a count, so any number of nested elements still gives t{b}.
    EXPECT_EQ(describeBlocks(table.blocks), u"T[t{b}]");

    // Blocks nest only so far; beyond that the chapter fails with a clear error.
    for (const auto &[open, close] :
         {std::pair{u"<blockquote>"_qs, u"</blockquote>"_qs}, std::pair{u"<div>"_qs, u"</div>"_qs},
          std::pair{u"<section>"_qs, u"</section>"_qs}}) {
        SCOPED_TRACE(open.toStdString());
        // A stack overflow would kill the whole test program; the depth limit turns it into an
        // exception that a caller can catch.
        EXPECT_THROW(parseBody(nested(open, close, u"<p>x</p>"_qs)), ChapterParseError);
        // Half the limit leaves room for levels that the body or the paragraph may take up, so the
        // test doesn't pin the exact depth at which parsing starts to fail.
        const int fits = ChapterXhtmlParser::kMaxBlockDepth / 2;
        EXPECT_NO_THROW(parseBody(open.repeated(fits) + u"<p>x</p>"_qs + close.repeated(fits)));
    }
}

} // namespace
