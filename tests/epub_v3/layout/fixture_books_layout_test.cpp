// Every chapter of every shared sample book, laid out with the Qt measurer at a reader's page and at a
// narrow one: pages are never empty and come in order, offsets never go back, every block's text is
// laid out exactly once in order, nothing is drawn below the usable height except as a page's only
// item, and a second run gives the same pages.
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "epub_v3/parser/text_whitespace.h"
#include "layout_test_util.h"
#include "support/temp_dir.h"

#include <QDir>
#include <gtest/gtest.h>

namespace pagora::epub::test {
namespace {

QString runsText(const RunList &runs) {
    QString text;
    for (const TextRun &run : runs) {
        text += run.text;
    }
    return text;
}

bool isBlankRange(const QString &text, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (!isUnicodeWhitespace(text.at(i).unicode())) {
            return false;
        }
    }
    return true;
}

QString itemText(const LayoutItem &item) {
    switch (item.kind()) {
    case LayoutItemKind::Text:
        return static_cast<const LayoutTextItem &>(item).text;
    case LayoutItemKind::Quote:
        return static_cast<const LayoutQuoteItem &>(item).text;
    case LayoutItemKind::List:
        return static_cast<const LayoutListItem &>(item).items.join(QString());
    case LayoutItemKind::Table: {
        QString text;
        for (const QStringList &row : static_cast<const LayoutTableItem &>(item).rows) {
            text += row.join(QString());
        }
        return text;
    }
    case LayoutItemKind::Image:
    case LayoutItemKind::Divider:
        break;
    }
    return {};
}

// Walks the blocks and the laid-out items side by side: each block's items cover its text exactly
// once, in order, with only whitespace between chunks.
void checkCoverage(const BlockList &blocks, const std::vector<LayoutPage> &pages) {
    std::vector<LayoutItemPtr> items;
    for (const LayoutPage &page : pages) {
        items.insert(items.end(), page.items.begin(), page.items.end());
    }
    size_t next = 0;
    int offset = 0;
    const auto takeChunks = [&](LayoutItemKind kind, const QString &text) {
        int covered = 0;
        bool first = true;
        // A table always makes at least one chunk, and rows of empty cells make chunks of no text.
        const bool table = kind == LayoutItemKind::Table;
        while (covered < text.size() || (table && next < items.size() && items[next]->kind() == kind &&
                                         (first || (items[next]->startOffset == offset + covered &&
                                                    items[next]->endOffset == items[next]->startOffset)))) {
            ASSERT_LT(next, items.size()) << "text lost at " << offset + covered;
            const LayoutItem &item = *items[next];
            ASSERT_EQ(item.kind(), kind) << "at offset " << offset + covered;
            const int at = item.startOffset - offset;
            if (first) {
                EXPECT_EQ(at, 0);
            }
            ASSERT_GE(at, covered);
            EXPECT_TRUE(isBlankRange(text, covered, at)) << "text skipped at " << offset + covered;
            const QString own = text.mid(at, item.endOffset - item.startOffset);
            // A table's continuation starts with its repeated header rows, which count nothing.
            if (kind == LayoutItemKind::Table && !first) {
                EXPECT_TRUE(itemText(item).endsWith(own));
            } else {
                EXPECT_EQ(itemText(item), own);
            }
            covered = item.endOffset - offset;
            first = false;
            ++next;
        }
        EXPECT_EQ(covered, text.size());
        offset += int(text.size());
    };
    for (const ContentBlockPtr &block : blocks) {
        switch (block->kind()) {
        case ContentBlockKind::TextParagraph:
            takeChunks(LayoutItemKind::Text,
                       trimWhitespace(runsText(static_cast<const TextParagraph &>(*block).runs)));
            break;
        case ContentBlockKind::Heading:
            takeChunks(LayoutItemKind::Text,
                       trimWhitespace(runsText(static_cast<const HeadingBlock &>(*block).runs)));
            break;
        case ContentBlockKind::BlockQuote: {
            QStringList parts;
            for (const ContentBlockPtr &inner : static_cast<const BlockQuoteBlock &>(*block).blocks) {
                if (const auto *p = blockAs<TextParagraph>(*inner)) {
                    parts << runsText(p->runs);
                }
            }
            takeChunks(LayoutItemKind::Quote, trimWhitespace(parts.join(u'\n')));
            break;
        }
        case ContentBlockKind::List: {
            QString all;
            for (const ListBlock::Item &entry : static_cast<const ListBlock &>(*block).items) {
                QStringList parts;
                for (const RunList &runs : entry) {
                    parts << runsText(runs);
                }
                if (!isBlank(parts.join(u' '))) {
                    all += parts.join(u' ');
                }
            }
            takeChunks(LayoutItemKind::List, all);
            break;
        }
        case ContentBlockKind::Table: {
            QString all;
            for (const TableRowBlock &row : static_cast<const SimpleTable &>(*block).rows) {
                for (const TableCellBlock &cell : row.cells) {
                    all += trimWhitespace(runsText(cell.runs));
                }
            }
            takeChunks(LayoutItemKind::Table, all);
            break;
        }
        case ContentBlockKind::Image:
        case ContentBlockKind::Divider:
            ASSERT_LT(next, items.size());
            EXPECT_EQ(items[next]->kind(), block->kind() == ContentBlockKind::Image
                                               ? LayoutItemKind::Image
                                               : LayoutItemKind::Divider);
            EXPECT_EQ(items[next]->startOffset, offset);
            EXPECT_EQ(items[next]->endOffset, offset);
            ++next;
            break;
        }
    }
    EXPECT_EQ(next, items.size()) << "items left over";
}

void checkPages(const std::vector<LayoutPage> &pages, int chapterIndex, double pageHeight) {
    const double usable = PageLayoutEngine::usableHeight(pageHeight);
    int previousEnd = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        const LayoutPage &page = pages[i];
        ASSERT_FALSE(page.items.empty()) << "page " << i;
        EXPECT_EQ(page.chapterIndex, chapterIndex);
        EXPECT_EQ(page.pageIndexInChapter, int(i));
        EXPECT_EQ(page.isChapterStart, i == 0);
        EXPECT_EQ(page.isChapterEnd, i + 1 == pages.size());
        EXPECT_GE(page.startOffset, previousEnd) << "page " << i;
        EXPECT_LE(page.startOffset, page.items.front()->startOffset) << "page " << i;
        EXPECT_GE(page.endOffset, page.items.back()->endOffset) << "page " << i;
        previousEnd = page.endOffset;
        int itemEnd = page.startOffset;
        double bottom = i == 0 ? PageTypography::firstPageReserve(usable) : 0;
        for (size_t k = 0; k < page.items.size(); ++k) {
            const LayoutItem &item = *page.items[k];
            EXPECT_GE(item.startOffset, itemEnd);
            EXPECT_GE(item.endOffset, item.startOffset);
            itemEnd = item.endOffset;
            bottom += item.height + (k + 1 < page.items.size() ? gapBelow(item) : 0);
        }
        if (page.items.size() > 1) {
            EXPECT_LE(bottom, usable + 0.5) << "page " << i << " runs off by " << bottom - usable;
        }
    }
}

struct PageSize {
    double width;
    double height;
};

TEST(FixtureBooksLayout, EveryChapterLaysOutCompletelyAndInOrder) {
    const QString dir = PAGORA_SHARED_FIXTURE("epub");
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    const PageLayoutEngine &engine = *PageLayoutEngine::shared();
    const EpubAssetResolver resolver;
    int chapters = 0;
    int pageCount = 0;
    for (const QString &file : files) {
        const ParsedEpub book = EpubParser().parse(QString(), dir + u'/' + file, QStringLiteral("fallback"));
        for (const SpineChapter &spine : book.spine) {
            const std::optional<QByteArray> bytes = resolver.loadBytes(book, spine.href);
            if (!bytes) {
                continue;
            }
            NormalizedChapter chapter;
            try {
                chapter = ChapterXhtmlParser().parse(spine.href, *bytes);
            } catch (const std::exception &) {
                continue; // refused by the chapter parser: the reader shows nothing for it
            }
            ++chapters;
            for (const PageSize size : {PageSize{584, 716}, PageSize{320, 480}}) {
                SCOPED_TRACE(
                    (file + u' ' + spine.href + QStringLiteral(" at %1x%2").arg(size.width).arg(size.height))
                        .toStdString());
                const auto pages =
                    engine.paginate(chapter.blocks, spine.index, 17, 1.75, size.height, size.width);
                checkPages(pages, spine.index, size.height);
                checkCoverage(chapter.blocks, pages);
                pageCount += int(pages.size());
                const auto again =
                    engine.paginate(chapter.blocks, spine.index, 17, 1.75, size.height, size.width);
                EXPECT_EQ(describe(again), describe(pages));
            }
        }
        resolver.clearBook(book.filePath);
    }
    EXPECT_GT(chapters, 100);
    RecordProperty("chapters", chapters);
    RecordProperty("pages", pageCount);
}

} // namespace
} // namespace pagora::epub::test
