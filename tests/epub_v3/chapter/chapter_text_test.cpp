#include "chapter_test_util.h"
#include "epub_v3/parser/chapter_text.h"

#include <gtest/gtest.h>

using namespace pagora::epub;
using namespace pagora::epub::test;

namespace {

QString describeLinks(const std::vector<LinkRange> &ranges) {
    QStringList parts;
    for (const LinkRange &r : ranges) {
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
        QString plainText;
        QString layoutText;
        QString links;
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
        {"list_item_of_two_run_lists", u"<p>z</p><ul><li style='display:none'><p>p</p><p><a href='q'>q</a></p></li></ul>"_qs,
            u"z\n\np\nq"_qs, u"zp q"_qs, u"3-4>q"_qs, u""_qs},
        {"list_item_of_a_line_break_only", u"<ol><li><br/></li><li><a href='b'>b</a></li></ol>"_qs,
            u"b"_qs, u"b"_qs, u"0-1>b"_qs, u""_qs},
        {"paragraph_id_covers_span_link", u"<p id='intro'>a <span><a href='h'>link</a></span></p>"_qs,
            u"alink"_qs, u"alink"_qs, u"1-5>h"_qs, u"intro:0-5"_qs},
        {"run_ids_and_repeated_ids", u"<p>a<span id='s'>bc</span></p><p id='s'>d</p><p id='p'>e</p><p id='p'>f</p>"_qs,
            u"abc\n\nd\n\ne\n\nf"_qs, u"abcdef"_qs, u""_qs, u"s:1-3 p:4-5"_qs},
        {"quote_lays_out_only_its_paragraphs",
            u"<blockquote id='q'><p>A</p><ul><li>x</li></ul><p>B<br/></p></blockquote><p><a href='n'>n</a></p>"_qs,
            u"A\nx\nB\n\n\nn"_qs, u"A\nBn"_qs, u"3-4>n"_qs, u"q:0-3"_qs},
        {"same_target_different_styles_stay_apart", u"<p><a href='t'>a<b>b</b></a></p>"_qs,
            u"ab"_qs, u"ab"_qs, u"0-1>t 1-2>t"_qs, u""_qs},
        {"only_a_line_break", u"<p><br/></p>"_qs, u""_qs, u"\n"_qs, u""_qs, u""_qs},
        {"no_blocks", u""_qs, u"T"_qs, u"T"_qs, u""_qs, u""_qs},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NormalizedChapter chapter = parseBody(c.body);
        EXPECT_EQ(chapter.plainText, c.plainText);
        EXPECT_EQ(chapterLayoutText(chapter.blocks), c.layoutText);
        EXPECT_EQ(describeLinks(chapter.linkRanges), c.links);
        EXPECT_EQ(describeAnchors(chapter.anchorRanges), c.anchors);
    }
}

TEST(ChapterText, EmptyChapter) {
    const NormalizedChapter chapter = ChapterXhtmlParser().parse(QString(), "<html><body/></html>");
    EXPECT_TRUE(chapter.blocks.empty());
    EXPECT_TRUE(chapter.plainText.isEmpty());
    EXPECT_TRUE(chapter.linkRanges.empty());
    EXPECT_TRUE(chapter.anchorRanges.empty());
}

} // namespace
