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
    // A row of tiny type is estimated at the minimum of 44.
    const auto tiny = paginate({table({{QStringLiteral("a")}})}, 700, kWidth, 5, kLine);
    EXPECT_EQ(tiny.at(0).items.at(0)->height, 44);
    // Columns narrower than 72 cannot be laid out.
    EXPECT_THROW(paginate({table({{QStringLiteral("a")}})}, 700, 70), InvalidArgumentError);
}

// A row whose first cell is 50 lines long, under a header row, on pages holding 240, then 336: the row
// is split between lines of its cells, every part fitting its page under the repeated header row, and
// its second cell waits for the part where the first one ends.
TEST(PageLayoutBlocks, ARowTallerThanAPageIsSplitBetweenLinesOfItsCells) {
    const QString tall = words(100);
    const std::vector<QStringList> rows{{QStringLiteral("h1"), QStringLiteral("h2")},
                                        {tall, QStringLiteral("short")},
                                        {QStringLiteral("r3a"), QStringLiteral("r3b")}};
    const auto pages = paginate({table(rows, 1), para(QStringLiteral("after"))}, pageHeightForFirstPageRoom(240));
    ASSERT_GE(pages.size(), 4u);
    checkCoverage(QStringLiteral("h1h2") + tall + QStringLiteral("shortr3ar3b") + QStringLiteral("after"), pages);
    EXPECT_EQ(textItems(pages.back()).back()->text, QStringLiteral("after"));
    std::vector<QStringList> bodyRows;
    for (size_t p = 0; p < pages.size(); ++p) {
        EXPECT_LE(consumedHeight(pages[p].items), p == 0 ? 240 : 336) << "page " << p;
        const auto *chunk = itemAs<LayoutTableItem>(*pages[p].items.at(0));
        ASSERT_NE(chunk, nullptr) << "page " << p;
        EXPECT_EQ(chunk->repeatedHeaderRows, p == 0 ? 0 : 1);
        EXPECT_EQ(chunk->rows.front(), rows.front()) << "page " << p;
        bodyRows.insert(bodyRows.end(), chunk->rows.begin() + 1, chunk->rows.end());
        // The second cell starts where the text before it ends.
        EXPECT_EQ(chunk->cellOffset(1, 1), chunk->startOffset + (p == 0 ? 4 : 0) + chunk->rows.at(1).at(0).size());
    }
    ASSERT_GE(bodyRows.size(), 4u);
    EXPECT_EQ(bodyRows.back(), rows.back());
    QString firstColumn;
    for (size_t r = 0; r + 1 < bodyRows.size(); ++r) {
        firstColumn += bodyRows[r].at(0);
        EXPECT_EQ(bodyRows[r].at(1), r + 2 == bodyRows.size() ? QStringLiteral("short") : QString()) << r;
    }
    EXPECT_EQ(firstColumn, tall);
}

TEST(PageLayoutBlocks, ListsSplitBetweenEntries) {
    const auto whole =
        paginate({list({QStringLiteral("e1"), QStringLiteral("e2"), QStringLiteral("e3")}, true)}, 700);
    ASSERT_EQ(whole.size(), 1u);
    const auto *item = itemAs<LayoutListItem>(*whole[0].items.at(0));
    EXPECT_TRUE(item->ordered);
    EXPECT_EQ(item->height, 3 * 38);
    EXPECT_EQ(item->items, (QStringList{QStringLiteral("e1"), QStringLiteral("e2"), QStringLiteral("e3")}));

    // An entry that does not fit below other items starts a new page.
    EXPECT_EQ(
        describe(paginate({para(words(42)), list({QStringLiteral("e1")})}, pageHeightForFirstPageRoom(240)))
            .toStdString(),
        "0-209:T0-209x7 | 209-211:L209-211x1");

    // Twelve entries of 38 on pages holding 240, then 336: 5, then 7 numbered on from 6.
    QStringList twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve << QStringLiteral("e%1").arg(i, 2, 10, QChar(u'0'));
    }
    const auto split = paginate({list(twelve, true)}, pageHeightForFirstPageRoom(240));
    EXPECT_EQ(describe(split).toStdString(), "0-15:L0-15x5 | 15-36:L15-36x7");
    const auto *second = itemAs<LayoutListItem>(*split.at(1).items.at(0));
    EXPECT_EQ(second->firstNumber, 6);
    EXPECT_FALSE(second->continuesEntry);

    // The rest of a list after a picture of one of its entries counts on from its own first number.
    const auto goesOn = paginate({list(twelve, true, 4)}, pageHeightForFirstPageRoom(240));
    EXPECT_EQ(itemAs<LayoutListItem>(*goesOn.at(0).items.at(0))->firstNumber, 4);
    EXPECT_EQ(itemAs<LayoutListItem>(*goesOn.at(1).items.at(0))->firstNumber, 9);
}

// An entry of 80 lines between two short ones, on pages holding 240, then 336: it is split between its
// lines, each piece filling the room its page has left, the rest going on without a marker of its own
// and the numbers counting on after it.
TEST(PageLayoutBlocks, AnEntryTallerThanAPageIsSplitBetweenItsLines) {
    const QString tall = words(400);
    const auto pages =
        paginate({list({QStringLiteral("e1"), tall, QStringLiteral("e3")}, true), para(QStringLiteral("after"))},
                 pageHeightForFirstPageRoom(240));
    ASSERT_GE(pages.size(), 8u);
    QString joined;
    for (size_t p = 0; p < pages.size(); ++p) {
        const auto *chunk = itemAs<LayoutListItem>(*pages[p].items.at(0));
        ASSERT_NE(chunk, nullptr) << p;
        const double room = p == 0 ? 240 : 336;
        EXPECT_LE(consumedHeight(pages[p].items), room) << "page " << p;
        EXPECT_EQ(chunk->startOffset, joined.size()) << p;
        EXPECT_EQ(chunk->firstNumber, p == 0 ? 1 : 2) << p;
        EXPECT_EQ(chunk->continuesEntry, p > 0) << p;
        if (p > 0 && p + 1 < pages.size()) {
            // A page in the middle is the entry's text alone, as many whole lines as fit.
            EXPECT_EQ(chunk->items.size(), 1);
            EXPECT_GE(chunk->height + 16 + 30, room) << p;
        }
        joined += chunk->items.join(QString());
    }
    EXPECT_EQ(itemAs<LayoutListItem>(*pages.front().items.at(0))->items.front(), QStringLiteral("e1"));
    EXPECT_EQ(itemAs<LayoutListItem>(*pages.back().items.at(0))->items.back(), QStringLiteral("e3"));
    EXPECT_EQ(joined, QStringLiteral("e1") + tall + QStringLiteral("e3"));
    EXPECT_EQ(textItems(pages.back()).back()->startOffset, joined.size());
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
