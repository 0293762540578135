// Chapters read as the author wrote them: what the parser makes of small documents, the layout text it
// counts, and pages (fake measurer) whose items cover that text at the same offsets.
#include "epub_v3/chapter/chapter_test_util.h"
#include "epub_v3/parser/chapter_text.h"
#include "layout_test_util.h"

#include <gtest/gtest.h>

namespace pagora::epub::test {
namespace {

TEST(ChapterAsWritten, TextBlocksAndOffsets) {
    struct Case {
        const char *name;
        QString body;
        QString blocks;
        QString layoutText;
    };
    // clang-format off
    const Case cases[] = {
        {"spaces_next_to_inline_elements", u"<p>Hello <b>world</b> and <i>more</i></p>"_qs,
            u"P:Hello +world{b}+ and +more{i}"_qs, u"Hello world and more"_qs},
        {"line_feed_in_text_is_a_space", u"<p>one\n    two</p>"_qs, u"P:one two"_qs, u"one two"_qs},
        {"scripts_and_styles_are_not_text", u"<p>before<script>x</script>after<style>p{}</style></p>"_qs,
            u"P:beforeafter"_qs, u"beforeafter"_qs},
        {"hidden_content_at_any_depth",
            u"<nav hidden=\"hidden\"><ol><li>toc</li></ol></nav><div style=\"display: none\"><p>d</p></div>"
            u"<template><p>t</p></template><p>shown</p>"_qs,
            u"P:shown"_qs, u"shown"_qs},
        {"empty_body_is_not_the_title", u"<div/>"_qs, u""_qs, u""_qs},
        {"nested_table_counts_once",
            u"<table><tr><td>out<table><tr><td>in</td></tr></table></td><td>x</td></tr></table>"_qs,
            u"T[out\nin,x]"_qs, u"out\ninx"_qs},
        {"quote_lays_out_headings_lists_and_quotes",
            u"<blockquote><h3>H</h3><ul><li>a</li><li>b</li></ul><blockquote><p>q</p></blockquote></blockquote>"_qs,
            u"Q[H:H | UL[a;b] | Q[P:q]]"_qs, u"H\na\nb\nq"_qs},
        {"inline_content_under_body_is_one_paragraph", u"<span>1</span> text<br/><span>2</span> more"_qs,
            u"P:1 text\n2 more"_qs, u"1 text\n2 more"_qs},
        {"html_named_references", u"<p>A&nbsp;B&mdash;C&eacute;</p>"_qs, u"P:A\u00A0B\u2014C\u00E9"_qs,
            u"A\u00A0B\u2014C\u00E9"_qs},
        {"block_inside_inline_content_breaks_the_line_at_the_same_offsets",
            u"<ul><li>a <p>b</p><br/>c</li></ul><p>d</p>"_qs, u"UL[a\nb\nc] | P:d"_qs, u"a\nb\ncd"_qs},
        {"line_breaks_alone_or_at_the_end_count_nothing", u"<p>a<br/></p><br/><p><br/></p><p>b</p>"_qs,
            u"P:a | P:b"_qs, u"ab"_qs},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NormalizedChapter chapter = parseBody(c.body);
        EXPECT_EQ(describeBlocks(chapter.blocks), c.blocks);
        const QString layoutText = chapterLayoutText(chapter.blocks);
        EXPECT_EQ(layoutText, c.layoutText);
        checkCoverage(layoutText, paginate(chapter.blocks, 700));
    }
}

// The rows of each table chunk, repeated header rows marked with "*".
QString describeTableChunks(const std::vector<LayoutPage> &pages) {
    QStringList chunks;
    for (const LayoutPage &page : pages) {
        for (const LayoutItemPtr &item : page.items) {
            const auto *table = itemAs<LayoutTableItem>(*item);
            QStringList rows;
            for (size_t r = 0; r < table->rows.size(); ++r) {
                rows << (int(r) < table->repeatedHeaderRows ? u"*"_qs : QString()) +
                            table->rows[r].join(u',');
            }
            chunks << QStringLiteral("%1-%2:").arg(item->startOffset).arg(item->endOffset) + rows.join(u' ');
        }
    }
    return chunks.join(QStringLiteral(" | "));
}

// Rows are 44.5 tall. The first page has room for one row with its gap (80), later pages for three
// (176): the table breaks after the first of its two header rows.
TEST(ChapterAsWritten, ContinuedTableRepeatsOnlyHeaderRowsAlreadyShown) {
    const auto pages = paginate({table({{u"H1"_qs}, {u"H2"_qs}, {u"B1"_qs}, {u"B2"_qs}, {u"B3"_qs}}, 2)},
                                pageHeightForFirstPageRoom(80));
    EXPECT_EQ(describeTableChunks(pages), u"0-2:H1 | 2-6:*H1 H2 B1 | 6-8:*H1 *H2 B2 | 8-10:*H1 *H2 B3"_qs);
    checkCoverage(u"H1H2B1B2B3"_qs, pages);

    // Rows further down that hold a header cell (row headers) are not header rows of the table.
    std::vector<TableRowBlock> rows;
    for (const auto &[text, header] :
         {std::pair{u"H"_qs, true}, std::pair{u"A"_qs, false}, std::pair{u"R1"_qs, true},
          std::pair{u"R2"_qs, true}, std::pair{u"R3"_qs, true}}) {
        rows.push_back({{TableCellBlock{runs(text)}}, header});
    }
    const auto rowHeaders = paginate({std::make_shared<SimpleTable>(std::move(rows), true, std::nullopt)},
                                     pageHeightForFirstPageRoom(80));
    EXPECT_EQ(describeTableChunks(rowHeaders), u"0-1:H | 1-4:*H A R1 | 4-8:*H R2 R3"_qs);
}

// Cells count from the first row new to the chunk, one after another with nothing between them.
TEST(ChapterAsWritten, TableCellOffsets) {
    const LayoutTableItem item(100, 10, 17, std::nullopt,
                               {{u"H"_qs}, {u"ab"_qs, u"c"_qs}, {u"def"_qs, u"g"_qs}}, 1);
    EXPECT_EQ(item.cellOffset(0, 0), std::nullopt);
    EXPECT_EQ(item.cellOffset(1, 0), std::optional<int>(10));
    EXPECT_EQ(item.cellOffset(1, 1), std::optional<int>(12));
    EXPECT_EQ(item.cellOffset(2, 0), std::optional<int>(13));
    EXPECT_EQ(item.cellOffset(2, 1), std::optional<int>(16));
    EXPECT_EQ(item.cellOffset(2, 2), std::nullopt);
    EXPECT_EQ(item.cellOffset(3, 0), std::nullopt);
}

} // namespace
} // namespace pagora::epub::test
