// Every chapter of every shared sample book, laid out with the Qt measurer at a reader's page and at a
// narrow one: pages are never empty and come in order; the items cover the chapter's layout text
// exactly once, in order, at the offsets links, anchors and CFIs use; every link and anchor lands on the
// page that shows its text; no two words that the source separates are glued; nothing is drawn below
// the usable height except as a page's only item; and a second run gives the same pages.
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/text_whitespace.h"
#include "fixture_chapters.h"
#include "layout_test_util.h"
#include "support/temp_dir.h"

#include <QTextDocument>
#include <gtest/gtest.h>

namespace pagora::epub::test {
namespace {

// The separately drawn texts of an item: a text or quote chunk, each list entry, each table cell.
QStringList drawnPieces(const LayoutItem &item) {
    if (const auto *list = itemAs<LayoutListItem>(item)) {
        return list->items;
    }
    if (const auto *table = itemAs<LayoutTableItem>(item)) {
        QStringList cells;
        for (const QStringList &row : table->rows) {
            cells << row;
        }
        return cells;
    }
    return {ownText(item)};
}

// The page that shows the character at `offset`, by the items on it; null when none does.
const LayoutPage *pageShowing(const std::vector<LayoutPage> &pages, int offset) {
    for (const LayoutPage &page : pages) {
        for (const LayoutItemPtr &item : page.items) {
            if (item->startOffset <= offset && offset < item->endOffset) {
                return &page;
            }
        }
    }
    return nullptr;
}

// Every link and every anchor with text lands on the page that shows its first character, and that
// page's offsets hold it.
void checkRanges(const NormalizedChapter &chapter, const std::vector<LayoutPage> &pages) {
    std::vector<std::pair<QString, int>> starts;
    for (const LinkRange &link : chapter.linkRanges) {
        starts.emplace_back(u"link "_qs + link.href, link.start);
    }
    for (const AnchorRange &anchor : chapter.anchorRanges) {
        if (anchor.end > anchor.start) {
            starts.emplace_back(u"anchor "_qs + anchor.anchorId, anchor.start);
        }
    }
    for (const auto &[what, offset] : starts) {
        const LayoutPage *page = pageShowing(pages, offset);
        ASSERT_TRUE(page) << what.toStdString() << " at " << offset << " is on no page";
        EXPECT_LE(page->startOffset, offset) << what.toStdString();
        EXPECT_LT(offset, page->endOffset) << what.toStdString();
    }
}

// Text as an independent HTML reader extracts it: the words of the source with the whitespace between
// them, as one stream of characters other than whitespace and, for each, whether whitespace came before
// it.
struct SourceWords {
    QString compact;
    std::vector<bool> spaceBefore;
};

SourceWords sourceWords(const QByteArray &bytes) {
    QTextDocument document;
    document.setHtml(QString::fromUtf8(bytes));
    SourceWords words;
    bool space = false;
    for (const QChar c : document.toPlainText()) {
        if (c == QChar::ObjectReplacementCharacter) {
            continue; // a picture
        }
        if (c.isSpace() || isUnicodeWhitespace(c.unicode())) {
            space = true;
            continue;
        }
        words.compact += c;
        words.spaceBefore.push_back(space);
        space = false;
    }
    return words;
}

struct GlueCheck {
    int pieces = 0;
    int matched = 0;
};

// No word of a drawn text runs into the next where the source separates them. Each drawn text is found
// in the source's words in reading order; texts that do not occur there as they are (ruby annotations
// in parentheses, content the extractor reads otherwise) are skipped and counted.
void checkNoGluedWords(const SourceWords &source, const std::vector<LayoutPage> &pages, GlueCheck &check) {
    qsizetype from = 0;
    for (const LayoutPage &page : pages) {
        for (const LayoutItemPtr &item : page.items) {
            for (const QString &piece : drawnPieces(*item)) {
                QString compact;
                std::vector<bool> spaceBefore;
                bool space = false;
                for (const QChar c : piece) {
                    if (isUnicodeWhitespace(c.unicode())) {
                        space = true;
                        continue;
                    }
                    compact += c;
                    spaceBefore.push_back(space);
                    space = false;
                }
                if (compact.isEmpty()) {
                    continue;
                }
                ++check.pieces;
                qsizetype at = source.compact.indexOf(compact, from);
                if (at < 0) {
                    at = source.compact.indexOf(compact);
                }
                if (at < 0) {
                    continue;
                }
                ++check.matched;
                from = at + compact.size();
                for (qsizetype k = 1; k < compact.size(); ++k) {
                    if (source.spaceBefore[size_t(at + k)] && !spaceBefore[size_t(k)]) {
                        ADD_FAILURE()
                            << "glued: \"" << piece.toStdString() << "\" at \""
                            << compact.mid(std::max<qsizetype>(0, k - 12), 24).toStdString() << "\"";
                        break;
                    }
                }
            }
        }
    }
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
    const PageLayoutEngine &engine = *PageLayoutEngine::shared();
    int chapters = 0;
    int pageCount = 0;
    GlueCheck glue;
    forEachFixtureChapter(dir, [&](const QString &file, const SpineChapter &spine, const QByteArray &bytes,
                                   const NormalizedChapter &chapter) {
        ++chapters;
        const QString layoutText = chapterLayoutText(chapter.blocks);
        const SourceWords source = sourceWords(bytes);
        for (const PageSize size : {PageSize{584, 716}, PageSize{320, 480}}) {
            SCOPED_TRACE(
                (file + u' ' + spine.href + QStringLiteral(" at %1x%2").arg(size.width).arg(size.height))
                    .toStdString());
            const auto pages = engine.paginate(chapter.blocks, spine.index, 17, 1.75, size.height, size.width);
            checkPages(pages, spine.index, size.height);
            checkCoverage(layoutText, pages);
            checkRanges(chapter, pages);
            checkNoGluedWords(source, pages, glue);
            pageCount += int(pages.size());
            const auto again = engine.paginate(chapter.blocks, spine.index, 17, 1.75, size.height, size.width);
            EXPECT_EQ(describe(again), describe(pages));
        }
    });
    EXPECT_GT(chapters, 100);
    // Nearly every drawn text is found in the independent extraction, so the glue check saw them.
    EXPECT_GT(glue.matched, glue.pieces * 9 / 10) << glue.matched << " of " << glue.pieces;
    RecordProperty("drawn_texts_checked_for_glue", glue.matched);
    RecordProperty("drawn_texts", glue.pieces);
    RecordProperty("chapters", chapters);
    RecordProperty("pages", pageCount);
}

} // namespace
} // namespace pagora::epub::test
