/*
 * Checks the styled text runs inside a block, and the two functions that read a CSS colour and a
 * font size. The run cases go through the whole parser: runsOf parses a body, takes its first
 * block and writes the runs as text joined by plus signs, each with its style in braces. The CSS
 * cases call normalizeCssColor and parseFontScale directly, where an unset optional stands both
 * for an absent property and for a value that isn't understood.
 */
#include "chapter_test_util.h"
#include "epub_v3/parser/chapter_inline.h"

#include <gtest/gtest.h>

using namespace pagora::epub;
using namespace pagora::epub::test;

namespace {

// The runs of the first block of a body.
QString runsOf(const QString &body) {
    const NormalizedChapter chapter = parseBody(body);
    // Calling front() on an empty list is undefined, so an empty parse returns a text that none of
    // the expected strings contains and shows up as an ordinary mismatch.
    if (chapter.blocks.empty()) {
        return QStringLiteral("<no block>");
    }
    const ContentBlock &block = *chapter.blocks.front();
    // Drops the "P:" prefix, the indent and the block's id that describeBlock would add. Other
    // kinds keep their prefix, so a heading where a paragraph was expected can't match by its text
    // alone.
    if (const auto *p = blockAs<TextParagraph>(block)) {
        return describeRuns(p->runs);
    }
    return describeBlock(block);
}

TEST(ChapterInlineRuns, StylesTextAndMerging) {
    struct Case {
        const char *name;
        // In the colour row neither "red" nor the later "color:#00f" in the same style replaces
        // the paragraph's colour, so a, b and c share one run in #ff000a. In the size row 12px
        // gives 12 / 16 = 0.75, while 120% sets nothing.
        QString body;
        // Neighbouring runs of equal style are merged, so a plus sign marks a real change of
        // style. Collapsed white space stays with the run that comes first: in the first row "a "
        // keeps its space and the bold " b" loses its own, while the space between the bold and
        // the italic element is a plain run by itself.
        QString runs;
    };
    // clang-format off
    const Case cases[] = {
        {"whitespace_collapses_across_elements", u"<p> a <b> b</b> <i>c </i> d </p>"_qs, u"a +b{b}+ +c {i}+d"_qs},
        {"line_break_merges", u"<p>x<br/>y</p>"_qs, u"x\ny"_qs},
        {"line_feeds_in_text_are_spaces", u"<p>one\n    two\t&#13;&#12; three</p>"_qs, u"one two three"_qs},
        {"spaces_around_a_line_break_go", u"<p>x <br/> y<br/></p>"_qs, u"x\ny"_qs},
        {"pre_keeps_its_whitespace", u"<p>a <pre>x  y\n  z</pre> b</p>"_qs, u"a\nx  y\n  z\nb"_qs},
        {"no_break_space_is_kept_inside", u"<p>a\u00A0\u00A0b\u00A0</p>"_qs, u"a\u00A0\u00A0b"_qs},
        {"ruby", u"<p><ruby>\u6F22<rp>(</rp><rt>kan</rt><rp>)</rp></ruby></p>"_qs, u"\u6F22(kan)"_qs},
        {"ruby_annotation_leaves_the_link", u"<p><a href='l'><ruby><rb>A</rb><rt> x <![CDATA[y]]> </rt></ruby></a></p>"_qs,
            u"A{u href=l}+(x y){u}"_qs},
        {"ruby_annotation_takes_no_script_position",
            u"<p><sup><ruby>B<rt style='display:none'>r</rt></ruby></sup></p>"_qs, u"B{sup}+(r)"_qs},
        {"rt_outside_ruby_is_dropped", u"<p>a<rt>b</rt><RP>c</RP></p>"_qs, u"a"_qs},
        {"link_inside_link_keeps_the_outer_target",
            u"<p><a href='outer'>x<a href='inner'>y</a></a></p>"_qs, u"xy{u href=outer}"_qs},
        {"empty_href_is_no_link", u"<p><a href=''>x</a><a xlink:href='l'>y</a><a>z</a></p>"_qs,
            u"x+y{u href=l}+z"_qs},
        {"href_as_written", u"<p><a href=' ch2.xhtml#a '>x</a></p>"_qs, u"x{u href= ch2.xhtml#a }"_qs},
        {"link_ignores_its_own_style", u"<p><a href='l' style='font-weight:bold'>x</a></p>"_qs, u"x{u href=l}"_qs},
        {"link_holding_span", u"<p><a href='l'><span>x</span><i>y</i></a></p>"_qs, u"x{u href=l}+y{i u href=l}"_qs},
        {"bold_holding_span", u"<p><b>a<span>b</span></b></p>"_qs, u"ab{b}"_qs},
        {"flags_only_switch_on", u"<p><strong><span style='font-weight: normal'>x</span></strong></p>"_qs, u"x{b}"_qs},
        {"tags", u"<p><i>a</i><EM>b</EM><u>c</u><sup>d</sup><sub>e</sub></p>"_qs,
            u"ab{i}+c{u}+d{sup}+e{sub}"_qs},
        {"weights", u"<p><span style='font-weight:700'>a</span><span style='font-weight:600'>b</span>"
            u"<span style='font-weight: BOLD'>c</span><span style='font-weight:bolder'>d</span></p>"_qs,
            u"a{b}+b+c{b}+d"_qs},
        {"style_declarations", u"<p><span style='FONT-STYLE: Italic;text-decoration:underline overline'>a</span>"
            u"<span style='font-style:oblique'>b</span></p>"_qs, u"a{i u}+b"_qs},
        {"colours", u"<p style='color: RGB(255, 0, 10)'>a<span style='color:red'>b</span>"
            u"<span style='color:red;color:#00f'>c</span><span style='background-color:#ABC'>d</span></p>"_qs,
            u"abc{c=#ff000a}+d{c=#ff000a bg=#abc}"_qs},
        {"font_sizes", u"<p><span style='font-size:12px'>a</span><span style='font-size:1.5em'>b</span>"
            u"<span style='font-size:120%'>c</span></p>"_qs, u"a{fs=0.75}+b{fs=1.5}+c"_qs},
        {"outermost_id_wins", u"<p id='p1'>a<span id='s1'>b</span></p>"_qs, u"ab{id=p1}"_qs},
        {"inner_id_when_the_block_has_none", u"<p>a<span id=' s1 '>b<i id='s2'>c</i></span></p>"_qs,
            u"a+b{id=s1}+c{i id=s1}"_qs},
        {"hidden_content", u"<p>a<span style='display:none'>b</span><br style='display:none'/><i hidden=''>x</i>c</p>"_qs,
            u"ac"_qs},
        {"scripts_styles_templates_titles_give_nothing",
            u"<p>a<script>b</script><style>c</style><template>d</template><title>e</title>f</p>"_qs, u"af"_qs},
        {"blocks_inside_inline_content_are_lines_of_their_own", u"<p>a<span><div>b</div>c</span></p>"_qs,
            u"a\nb\nc"_qs},
        {"cdata_and_comments_give_nothing", u"<p>a<![CDATA[b]]><!-- c --><?pi d?></p>"_qs, u"a"_qs},
        {"entities", u"<p>&amp;&nbsp;&lt;x&gt;&#160;</p>"_qs, u"&\u00A0<x>"_qs},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runsOf(c.body), c.runs);
    }
}

TEST(ChapterInlineRuns, CssColour) {
    // Hex colours are lower-cased but not expanded, so #ABC stays three digits long. An rgb() may
    // stand anywhere in the text, and its parts are capped at 255: rgb(300, 256, 255) gives
    // #ffffff. Four-digit parts, percentages, alpha and colour names give no value.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {u"RGB(255, 0, 10)"_qs, u"#ff000a"_qs},
        {u"#ABC"_qs, u"#abc"_qs},
        {u" #A0b1C2 "_qs, u"#a0b1c2"_qs},
        {u"dark rgb( 1 ,2,3 ) text"_qs, u"#010203"_qs},
        {u"rgb(\u3000"
         "1,2,3)"_qs,
         u"#010203"_qs},
        {u"rgb(300, 256, 255)"_qs, u"#ffffff"_qs},
        {u"red"_qs, std::nullopt},
        {u"#abcd"_qs, std::nullopt},
        {u"#aabbccdd"_qs, std::nullopt},
        {u"#ggg"_qs, std::nullopt},
        {u"rgba(1,2,3,0.5)"_qs, std::nullopt},
        {u"rgb(10%,0,0)"_qs, std::nullopt},
        {u"rgb(1000,0,0)"_qs, std::nullopt},
        {u"transparent"_qs, std::nullopt},
        {u" "_qs, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &[in, out] : cases) {
        SCOPED_TRACE(in.value_or(u"<absent>"_qs).toStdString());
        EXPECT_EQ(normalizeCssColor(in), out);
    }
}

TEST(ChapterInlineRuns, FontScale) {
    // Pixels are divided by 16, so 1e1px is 10 / 16 = 0.625; em and bare numbers are taken as
    // written. Zero and negative sizes pass through unchanged, so a range check is up to the
    // caller. A rem size is refused although it ends in "em", and "infinity" doesn't count as a
    // number.
    const std::pair<std::optional<QString>, std::optional<double>> cases[] = {
        {u"12px"_qs, 0.75},
        {u"1.5em"_qs, 1.5},
        {u"2"_qs, 2.0},
        {u" 1.2EM "_qs, 1.2},
        {u"-1em"_qs, -1.0},
        {u"0"_qs, 0.0},
        {u"1 em"_qs, 1.0},
        {u"1e1px"_qs, 0.625},
        {u"120%"_qs, std::nullopt},
        {u"2rem"_qs, std::nullopt},
        {u"12pt"_qs, std::nullopt},
        {u"small"_qs, std::nullopt},
        {u"em"_qs, std::nullopt},
        {u""_qs, std::nullopt},
        {u"1emem"_qs, 1.0},
        {u"infinity"_qs, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &[in, out] : cases) {
        SCOPED_TRACE(in.value_or(u"<absent>"_qs).toStdString());
        EXPECT_EQ(parseFontScale(in), out);
    }
}

} // namespace
