#pragma once

#include "epub_v3/layout/layout_page.h"
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/parser/chapter_model.h"
#include "epub_v3/parser/text_whitespace.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Small block lists and an engine on the fake measurer, for exact layout rules. With font size 20 and
// line height 1.5 the fake measurer makes lines 30 tall and characters 10 wide, so on a page 301 wide
// (300 for text) a line holds 30 characters: six words of four letters.
namespace pagora::epub::test {

inline constexpr double kFont = 20;
inline constexpr double kLine = 1.5;
inline constexpr double kWidth = 301;
inline constexpr double kLineBox = 30;

inline std::shared_ptr<const PageLayoutEngine> fakeEngine() {
    static const auto engine =
        std::make_shared<const PageLayoutEngine>(std::make_shared<const FakeTextMeasurer>());
    return engine;
}

// `count` distinct words of `letters` characters each ("a001", "a002", ...), joined by spaces.
inline QString words(int count, int letters = 4, QChar prefix = u'a') {
    QStringList list;
    for (int i = 1; i <= count; ++i) {
        list << prefix + QString::number(i).rightJustified(letters - 1, u'0');
    }
    return list.join(u' ');
}

inline RunList runs(const QString &text) {
    TextRun run;
    run.text = text;
    return {run};
}

inline ContentBlockPtr para(const QString &text, std::optional<QString> id = std::nullopt,
                            std::optional<double> textIndent = std::nullopt) {
    return std::make_shared<TextParagraph>(runs(text), std::move(id), std::nullopt, textIndent, std::nullopt,
                                           std::nullopt);
}

inline ContentBlockPtr heading(const QString &text) {
    return std::make_shared<HeadingBlock>(runs(text), std::nullopt, std::nullopt);
}

inline ContentBlockPtr image(const QString &src = QStringLiteral("img.png")) {
    return std::make_shared<ImageBlock>(src, std::nullopt, QString());
}

inline ContentBlockPtr divider() {
    return DividerBlock::shared();
}

inline ContentBlockPtr quote(const QStringList &paragraphs) {
    BlockList inner;
    for (const QString &text : paragraphs) {
        inner.push_back(para(text));
    }
    return std::make_shared<BlockQuoteBlock>(std::move(inner), std::nullopt);
}

inline ContentBlockPtr list(const QStringList &entries, bool ordered = false, int firstNumber = 1) {
    std::vector<ListBlock::Item> items;
    for (const QString &entry : entries) {
        items.push_back({runs(entry)});
    }
    return std::make_shared<ListBlock>(ordered, std::move(items), std::nullopt, firstNumber);
}

// Rows of cell texts; the first `headerRows` rows are header rows.
inline ContentBlockPtr table(const std::vector<QStringList> &rows, int headerRows = 0,
                             std::optional<QString> id = std::nullopt) {
    std::vector<TableRowBlock> built;
    for (size_t i = 0; i < rows.size(); ++i) {
        TableRowBlock row;
        row.isHeader = int(i) < headerRows;
        for (const QString &cell : rows[i]) {
            row.cells.push_back({cell.isEmpty() ? RunList{} : runs(cell)});
        }
        built.push_back(std::move(row));
    }
    return std::make_shared<SimpleTable>(std::move(built), headerRows > 0, std::move(id));
}

inline std::vector<LayoutPage> paginate(const BlockList &blocks, double pageHeight, double pageWidth = kWidth,
                                        double fontSize = kFont, double lineHeight = kLine) {
    return fakeEngine()->paginate(blocks, 0, fontSize, lineHeight, pageHeight, pageWidth);
}

// The page height whose first page leaves `room` free (usable height of 160 or more).
inline double pageHeightForFirstPageRoom(double room) {
    return room + 96 + 40;
}

// The text items of a page, in order.
inline std::vector<const LayoutTextItem *> textItems(const LayoutPage &page) {
    std::vector<const LayoutTextItem *> out;
    for (const LayoutItemPtr &item : page.items) {
        if (const auto *text = itemAs<LayoutTextItem>(*item)) {
            out.push_back(text);
        }
    }
    return out;
}

// One line per page: "start-end:" then each item as kind, offsets and text or line count.
inline QString describe(const std::vector<LayoutPage> &pages) {
    QStringList out;
    for (const LayoutPage &page : pages) {
        QStringList items;
        for (const LayoutItemPtr &item : page.items) {
            const QString range = QStringLiteral("%1-%2").arg(item->startOffset).arg(item->endOffset);
            if (const auto *text = itemAs<LayoutTextItem>(*item)) {
                items << (text->isHeading ? QStringLiteral("H") : QStringLiteral("T")) + range +
                             QStringLiteral("x%1").arg(text->lineCount);
            } else if (itemAs<LayoutImageItem>(*item)) {
                items << QStringLiteral("I") + range;
            } else if (itemAs<LayoutDividerItem>(*item)) {
                items << QStringLiteral("D") + range;
            } else if (itemAs<LayoutQuoteItem>(*item)) {
                items << QStringLiteral("Q") + range;
            } else if (const auto *l = itemAs<LayoutListItem>(*item)) {
                items << QStringLiteral("L") + range + QStringLiteral("x%1").arg(l->items.size());
            } else if (const auto *t = itemAs<LayoutTableItem>(*item)) {
                items << QStringLiteral("R") + range + QStringLiteral("x%1").arg(t->rows.size());
            }
        }
        out << QStringLiteral("%1-%2:").arg(page.startOffset).arg(page.endOffset) + items.join(u' ');
    }
    return out.join(QStringLiteral(" | "));
}

inline bool isBlankRange(const QString &text, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (!isUnicodeWhitespace(text.at(i).unicode())) {
            return false;
        }
    }
    return true;
}

// The text an item stands for in the chapter's layout text (a table's repeated header rows count
// nothing).
inline QString ownText(const LayoutItem &item) {
    switch (item.kind()) {
    case LayoutItemKind::Text:
        return static_cast<const LayoutTextItem &>(item).text;
    case LayoutItemKind::Quote:
        return static_cast<const LayoutQuoteItem &>(item).text;
    case LayoutItemKind::List:
        return static_cast<const LayoutListItem &>(item).items.join(QString());
    case LayoutItemKind::Table: {
        const auto &table = static_cast<const LayoutTableItem &>(item);
        QString text;
        for (size_t r = size_t(table.repeatedHeaderRows); r < table.rows.size(); ++r) {
            text += table.rows[r].join(QString());
        }
        return text;
    }
    case LayoutItemKind::Image:
    case LayoutItemKind::Divider:
        break;
    }
    return {};
}

// The items, in reading order, cover the layout text exactly once at its own offsets: each item's text
// is the layout text at the item's offsets, and only whitespace lies between items.
inline void checkCoverage(const QString &layoutText, const std::vector<LayoutPage> &pages) {
    int covered = 0;
    for (const LayoutPage &page : pages) {
        for (const LayoutItemPtr &item : page.items) {
            if (item->kind() == LayoutItemKind::Image || item->kind() == LayoutItemKind::Divider) {
                EXPECT_EQ(item->startOffset, item->endOffset);
                EXPECT_GE(item->startOffset, covered);
                continue;
            }
            ASSERT_GE(item->startOffset, covered) << "text laid out twice";
            ASSERT_LE(item->endOffset, layoutText.size());
            EXPECT_TRUE(isBlankRange(layoutText, covered, item->startOffset)) << "text lost at " << covered;
            EXPECT_EQ(ownText(*item), layoutText.mid(item->startOffset, item->endOffset - item->startOffset))
                << "drift at " << item->startOffset;
            covered = item->endOffset;
        }
    }
    EXPECT_TRUE(isBlankRange(layoutText, covered, int(layoutText.size()))) << "text lost at " << covered;
}

} // namespace pagora::epub::test
