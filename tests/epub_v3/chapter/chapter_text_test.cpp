/*
 * Checks the texts derived from a chapter's blocks and the link and anchor ranges that point into
 * them. The plain text sets paragraphs apart with blank lines and includes picture descriptions,
 * while the layout text runs top-level blocks together without separators. The ranges count
 * characters of the layout text, from the start up to but not including the end, so a change to
 * that text moves them too. Most cases parse a body; one builds its list block by hand.
 */
#include "chapter_test_util.h"
#include "epub_v3/parser/chapter_inline.h"
#include "epub_v3/parser/chapter_text.h"

#include <gtest/gtest.h>

using namespace pagora::epub;
using namespace pagora::epub::test;

namespace {

QString describeLinks(const std::vector<LinkRange> &ranges) {
    QStringList parts;
    for (const LinkRange &r : ranges) {
        // The href goes in last, so a percent sign in it can't be taken for another place marker.
        parts << QStringLiteral("%1-%2>%3").arg(r.start).arg(r.end).arg(r.href);
    }
    return parts.join(u' ');
}

QString describeAnchors(const std::vector<AnchorRange> &ranges) {
    QStringList parts;
    for (const AnchorRange &r : ranges) {
        parts << QStringLiteral("%1:%2-%3").arg(r.anchorId).arg(r.start).arg(r.end);
    }
    return parts.join(u' ');
}

TEST(ChapterText, PlainTextLayoutTextAndRanges) {
    struct Case {
        const char *name;
        QString body;
        // Rows and list entries are separated by one line feed and cells by " | ". A divider adds
        // nothing, and neither does an entry that holds just a line break.
        QString plainText;
        // Inside a quote the blocks do keep their line feeds and cell separators, because the
        // whole quote is laid out as one text.
        QString layoutText;
        // A link after a quote shows the counting: the quote takes 17 characters, so the link n is
        // 17-18. A link in a table cell gives no range.
        QString links;
        // When an id is repeated the first one counts: s stays on the span at 1-3 and not on the
        // later paragraph. Pictures and dividers have no layout text, so an id on a picture is
        // empty, as in f:1-1. A container's range runs over its blocks: the figure after "a" is
        // f:1-4, its picture adding nothing and "Cap" three characters.
        QString anchors;
    };
    // clang-format off
    const Case cases[] = {
        {"paragraph_and_heading", u"<p>Hello</p><h2><a href='w'>World</a></h2>"_qs,
            u"Hello\n\nWorld"_qs, u"HelloWorld"_qs, u"5-10>w"_qs, u""_qs},
        {"image_description_stands_as_a_paragraph", u"<p>A</p><img id='f' src='f.png' alt='Figure 1'/><p>B</p>"_qs,
            u"A\n\nFigure 1\n\nB"_qs, u"AB"_qs, u""_qs, u"f:1-1"_qs},
        {"divider_adds_no_separator", u"<p>A</p><hr/><p>B</p>"_qs, u"A\n\nB"_qs, u"AB"_qs, u""_qs, u""_qs},
        {"table", u"<table id='t'><tr><td> a </td><td><a href='l'>b</a></td></tr><tr><td>c</td></tr></table>"
            u"<p id='after'>x</p>"_qs,
            u"a | b\nc\n\nx"_qs, u"abcx"_qs, u""_qs, u"t:0-3 after:3-4"_qs},
        {"list", u"<ul id='l'><li>x</li><li><a href='y'>y</a></li></ul>"_qs,
            u"x\ny"_qs, u"xy"_qs, u"1-2>y"_qs, u"l:0-2"_qs},
        {"list_item_of_a_line_break_only", u"<ol><li><br/></li><li><a href='b'>b</a></li></ol>"_qs,
            u"b"_qs, u"b"_qs, u"0-1>b"_qs, u""_qs},
        {"paragraph_id_covers_span_link", u"<p id='intro'>a <span><a href='h'>link</a></span></p>"_qs,
            u"a link"_qs, u"a link"_qs, u"2-6>h"_qs, u"intro:0-6"_qs},
        {"run_ids_and_repeated_ids", u"<p>a<span id='s'>bc</span></p><p id='s'>d</p><p id='p'>e</p><p id='p'>f</p>"_qs,
            u"abc\n\nd\n\ne\n\nf"_qs, u"abcdef"_qs, u""_qs, u"s:1-3 p:4-5"_qs},
        {"quote_lays_out_every_kind",
            u"<blockquote id='q'><p>A</p><ul><li>x</li><li>y</li></ul><hr/><h3>H</h3><blockquote>i</blockquote>"
            u"<table><tr><td>c</td><td>d</td></tr></table><p>B<br/></p></blockquote><p><a href='n'>n</a></p>"_qs,
            u"A\nx\ny\n\nH\ni\nc | d\nB\n\nn"_qs, u"A\nx\ny\nH\ni\nc | d\nBn"_qs, u"17-18>n"_qs, u"q:0-17"_qs},
        {"same_target_different_styles_stay_apart", u"<p><a href='t'>a<b>b</b></a></p>"_qs,
            u"ab"_qs, u"ab"_qs, u"0-1>t 1-2>t"_qs, u""_qs},
        {"line_breaks_at_the_ends_are_trimmed", u"<p><br/></p><p id='x'><br/>a<br/></p>"_qs, u"a"_qs, u"a"_qs,
            u""_qs, u"x:0-1"_qs},
        {"no_blocks", u""_qs, u""_qs, u""_qs, u""_qs, u""_qs},
        // Ids of elements that make no block of their own lie over the blocks made for them.
        {"container_id_lies_over_its_blocks", u"<div id='d'><p>ab</p><p id='p'>c</p></div><p>e</p>"_qs,
            u"ab\n\nc\n\ne"_qs, u"abce"_qs, u""_qs, u"d:0-3 p:2-3"_qs},
        {"nested_containers_keep_every_id", u"<section id='s'><div id='d'><h2 id='h'>T</h2></div><p>x</p></section>"_qs,
            u"T\n\nx"_qs, u"Tx"_qs, u""_qs, u"s:0-2 d:0-1 h:0-1"_qs},
        {"figure_starting_with_a_picture", u"<p>a</p><div id='f'><p id='w'><img src='i.png'/></p><div>Cap</div></div>"_qs,
            u"a\n\nCap"_qs, u"aCap"_qs, u""_qs, u"f:1-4 w:1-1"_qs},
        {"empty_containers_lie_where_the_next_block_starts",
            u"<p>a</p><div id='e'/><div id='k'><hr/></div><p>b</p><section id='end'></section>"_qs,
            u"a\n\nb"_qs, u"ab"_qs, u""_qs, u"e:1-1 k:1-1 end:2-2"_qs},
        {"rules_neither_start_nor_end_a_container", u"<p>a</p><div id='h'><hr/><p>x</p><hr/></div>"_qs,
            u"a\n\nx"_qs, u"ax"_qs, u""_qs, u"h:1-2"_qs},
        {"list_entry_ids", u"<ol id='o'><li id='n1'>one</li><li>two <a id='r' href='#n1'>back</a></li></ol>"_qs,
            u"one\ntwo back"_qs, u"onetwo back"_qs, u"7-11>#n1"_qs, u"o:0-11 n1:0-3 r:7-11"_qs},
        {"container_inside_a_quote_lies_over_the_quote", u"<p>a</p><blockquote><p>q</p><div id='in'><p>r</p></div></blockquote>"_qs,
            u"a\n\nq\nr"_qs, u"aq\nr"_qs, u""_qs, u"in:1-4"_qs},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NormalizedChapter chapter = parseBody(c.body);
        EXPECT_EQ(chapter.plainText, c.plainText);
        // Worked out afresh from the blocks, as the text that both range checks below count in.
        EXPECT_EQ(chapterLayoutText(chapter.blocks), c.layoutText);
        EXPECT_EQ(describeLinks(chapter.linkRanges), c.links);
        EXPECT_EQ(describeAnchors(chapter.anchorRanges), c.anchors);
    }
}

TEST(ChapterText, ListItemOfSeveralRunLists) {
    // p, then the joining space, then the link on q.
    TextRun link;
    link.text = QStringLiteral("q");
    link.href = QStringLiteral("t");
    // One entry made of two run lists, not two entries: the inner braces hold the run lists of a
    // single item.
    const BlockList blocks{std::make_shared<const ListBlock>(
        false, std::vector<ListBlock::Item>{{RunList{styledRun({}, QStringLiteral("p"))}, RunList{link}}},
        std::nullopt)};
    EXPECT_EQ(chapterLayoutText(blocks), u"p q");
    // With p at 0 and the joining space at 1, q starts at 2; the space belongs to neither run list
    // and stays outside the link.
    EXPECT_EQ(describeLinks(computeLinkRanges(blocks)), u"2-3>t");
}

TEST(ChapterText, EmptyChapter) {
    // An empty body gives no placeholder block, so code that takes the first block has to check
    // for an empty list.
    const NormalizedChapter chapter = ChapterXhtmlParser().parse(QString(), "<html><body/></html>");
    EXPECT_TRUE(chapter.blocks.empty());
    EXPECT_TRUE(chapter.plainText.isEmpty());
    EXPECT_TRUE(chapter.linkRanges.empty());
    EXPECT_TRUE(chapter.anchorRanges.empty());
}

} // namespace
