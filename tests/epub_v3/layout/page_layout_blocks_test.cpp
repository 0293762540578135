// Tables, lists and quotes split across pages, with the fake measurer. Table cells are set at 19 px
// (rows of one line are 44.5 tall), list entries at 20 px in 277 (a one-line entry is 38), quotes in 273.
#include "epub_v3/cfi/cfi_errors.h"
#include "layout_test_util.h"

#include <gtest/gtest.h>

namespace pagora::epub::test {
namespace {

std::vector<QStringList> bodyRows(int count) {
    std::vector<QStringList> rows{{QStringLiteral("h1"), QStringLiteral("h2")}};
    for (int i = 1; i <= count; ++i) {
        const QString n = QString::number(i).rightJustified(2, u'0');
        rows.push_back({QStringLiteral("r%1a").arg(n), QStringLiteral("r%1b").arg(n)});
    }
    return rows;
}

// 14 body rows of 8 characters under a header row of 4, on pages holding 240, then 336.
TEST(PageLayoutBlocks, TableRepeatsHeaderRowsWithoutCountingThemAgain) {
    const auto pages =
        paginate({table(bodyRows(14), 1, QStringLiteral("t1"))}, pageHeightForFirstPageRoom(240));
    // Pages inside the table take their offsets from its chunks.
    EXPECT_EQ(describe(pages).toStdString(), "0-36:R0-36x5 | 36-84:R36-84x7 | 84-116:R84-116x5");
    ASSERT_EQ(pages.size(), 3u);
    const auto *second = itemAs<LayoutTableItem>(*pages[1].items[0]);
    const auto *third = itemAs<LayoutTableItem>(*pages[2].items[0]);
    EXPECT_EQ(second->rows.front(), (QStringList{QStringLiteral("h1"), QStringLiteral("h2")}));
    EXPECT_EQ(third->rows.front(), (QStringList{QStringLiteral("h1"), QStringLiteral("h2")}));
    EXPECT_EQ(second->rows.at(1).front(), QStringLiteral("r05a"));
    EXPECT_EQ(pages[0].items[0]->anchorId, QStringLiteral("t1"));
    EXPECT_FALSE(second->anchorId.has_value());

    // Without a header flag nothing is repeated.
    const auto plain = paginate({table(bodyRows(14), 0)}, pageHeightForFirstPageRoom(240));
    EXPECT_EQ(describe(plain).toStdString(), "0-36:R0-36x5 | 36-92:R36-92x7 | 92-116:R92-116x3");
}

TEST(PageLayoutBlocks, TableRowEstimatesStayWithinTheirBounds) {
    // A row of tiny type is estimated at the minimum of 44, a huge cell at the maximum of 1200.
    const auto tiny = paginate({table({{QStringLiteral("a")}})}, 700, kWidth, 5, kLine);
    EXPECT_EQ(tiny.at(0).items.at(0)->height, 44);
    const auto huge = paginate({table({{words(400)}, {QStringLiteral("next")}})}, 700);
    ASSERT_EQ(huge.size(), 2u);
    EXPECT_EQ(huge[0].items.at(0)->height, 1200);
    EXPECT_EQ(huge[1].items.at(0)->startOffset, 1999);
    // Columns narrower than 72 cannot be laid out.
    EXPECT_THROW(paginate({table({{QStringLiteral("a")}})}, 700, 70), InvalidArgumentError);
}

TEST(PageLayoutBlocks, ListsSplitBetweenEntries) {
    const auto whole =
        paginate({list({QStringLiteral("e1"), QStringLiteral("e2"), QStringLiteral("e3")}, true)}, 700);
    ASSERT_EQ(whole.size(), 1u);
    const auto *item = itemAs<LayoutListItem>(*whole[0].items.at(0));
    EXPECT_TRUE(item->ordered);
    EXPECT_EQ(item->height, 3 * 38);
    EXPECT_EQ(item->items, (QStringList{QStringLiteral("e1"), QStringLiteral("e2"), QStringLiteral("e3")}));

    // An entry taller than a page is placed alone on an empty page and ends its chunk; an entry that
    // does not fit below other items starts a new page.
    EXPECT_EQ(describe(paginate({list({words(400), QStringLiteral("e2")})}, pageHeightForFirstPageRoom(240)))
                  .toStdString(),
              "0-1999:L0-1999x1 | 1999-2001:L1999-2001x1");
    EXPECT_EQ(
        describe(paginate({para(words(42)), list({QStringLiteral("e1")})}, pageHeightForFirstPageRoom(240)))
            .toStdString(),
        "0-209:T0-209x7 | 209-211:L209-211x1");
}

// 200 words on lines of 5 words: 40 lines, split 8 / 11 / 11 / 10 on pages holding 240, then 336.
TEST(PageLayoutBlocks, QuoteChunksRejoinTheirTextAndCountTheSpacesBetweenThem) {
    const QString text = words(200);
    const auto pages =
        paginate({quote({text}), para(QStringLiteral("after"))}, pageHeightForFirstPageRoom(240));
    QStringList chunks;
    int previousEnd = -1;
    for (const LayoutPage &page : pages) {
        for (const LayoutItemPtr &item : page.items) {
            if (const auto *q = itemAs<LayoutQuoteItem>(*item)) {
                chunks << q->text;
                EXPECT_EQ(q->endOffset - q->startOffset, q->text.size());
                EXPECT_EQ(q->text, text.mid(q->startOffset, q->text.size()));
                if (previousEnd >= 0) {
                    EXPECT_EQ(q->startOffset, previousEnd + 1); // the space between two chunks
                }
                previousEnd = q->endOffset;
            }
        }
    }
    EXPECT_EQ(chunks.size(), 4);
    EXPECT_EQ(chunks.join(u' '), text);

    // The paragraph after the quote starts where the quote's text ends, however it was split.
    for (const double height : {pageHeightForFirstPageRoom(240), 400.0, 700.0, 2000.0}) {
        const auto laidOut = paginate({quote({text}), para(QStringLiteral("after"))}, height);
        EXPECT_EQ(textItems(laidOut.back()).back()->startOffset, text.size()) << height;
    }
}

TEST(PageLayoutBlocks, QuoteThatDoesNotFitWithItsGapStartsANewPage) {
    EXPECT_EQ(describe(paginate({para(words(42)), quote({QStringLiteral("short")})},
                                pageHeightForFirstPageRoom(240)))
                  .toStdString(),
              "0-209:T0-209x7 | 209-214:Q209-214");
}

// A text layout that reports every line as empty (no text at its edges) must not stall the quote.
class EmptyLinesMeasurer final : public TextMeasurer {
public:
    TextMetrics measure(const QString &, double, double, double, double = 0) const override {
        TextMetrics metrics;
        metrics.lines.push_back({16, 24, 0, 0, 30, 0, 0});
        metrics.height = 30;
        return metrics;
    }
};

TEST(PageLayoutBlocks, QuoteAlwaysMakesProgress) {
    const PageLayoutEngine engine(std::make_shared<const EmptyLinesMeasurer>());
    const auto pages =
        engine.paginate({quote({QStringLiteral("alpha beta\ngamma")})}, 0, kFont, kLine, 700, kWidth);
    EXPECT_EQ(describe(pages).toStdString(), "0-5:Q0-5 | 5-10:Q6-10 | 10-16:Q11-16");
}

} // namespace
} // namespace pagora::epub::test
