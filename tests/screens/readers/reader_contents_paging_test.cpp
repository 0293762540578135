// Contents jumps and the page keys in the shown reader, over the sample books and a generated book of
// 160 sections (most of them one page long, two of them longer than the window's page budget), in a
// landscape window (spreads) and a narrow one (single pages of 584 × 716): after every jump, PageDown
// shows the pages that follow the ones shown and PageUp the ones before, none twice and none skipped.
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/paged_view.h"
#include "support/await.h"

#include <QTest>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

using namespace epub;

// The pages of the display item on screen, as the layout made them.
struct Shown {
    LayoutPage first;
    LayoutPage last;
    QSizeF layout;
};

Shown shownPages(EpubV3ReaderController &c) {
    const auto &pages = c.pages();
    const auto [first, last] = c.displayItemPages(c.currentDisplayIndex());
    return {pages.at(size_t(first)), pages.at(size_t(last)), *c.layoutPageSize()};
}

std::string describe(const LayoutPage &page) {
    return QStringLiteral("chapter %1 page %2 [%3, %4)")
        .arg(page.chapterIndex)
        .arg(page.pageIndexInChapter)
        .arg(page.startOffset)
        .arg(page.endOffset)
        .toStdString();
}

// A flat list of the contents entries, in reading order.
void flatten(const std::vector<TocEntry> &entries, std::vector<TocEntry> &into) {
    for (const TocEntry &entry : entries) {
        into.push_back(entry);
        flatten(entry.children, into);
    }
}

class ContentsPagingTest : public ReaderScreenTestBase {
protected:
    // Whether a chapter has pages in the current layout.
    bool hasPages(EpubV3ReaderController &c, int chapter) {
        return !await(c.pageStore()->ensureChapter(chapter))->empty();
    }
    // Waits until the layout is done and the chapters on either side of the pages shown are laid out
    // (a reader that never lays them out is left to fail at the next key).
    static void settle(EpubV3ReaderController &c) {
        ASSERT_TRUE(waitUntil([&] { return !c.isRebuildingPages() && !c.pages().empty(); }));
        waitUntil(
            [&] {
                c.firePendingPreload();
                const int item = c.currentDisplayIndex();
                const auto [first, last] = c.displayItemPages(item);
                const LayoutPage &firstPage = c.pages()[size_t(first)];
                const LayoutPage &lastPage = c.pages()[size_t(last)];
                const bool bookStart = firstPage.chapterIndex == 0 && firstPage.pageIndexInChapter == 0;
                const bool bookEnd = lastPage.chapterIndex == c.spineLength() - 1 && lastPage.isChapterEnd;
                return !c.isRebuildingPages() && (item > 0 || bookStart) &&
                       (item + 1 < c.displayItemCount() || bookEnd);
            },
            5000);
    }
    // `after` is the page that follows `before` in the book: the next one of its chapter (at the same
    // offset where they meet), else the first of the next chapter that has pages.
    void expectFollows(EpubV3ReaderController &c, const LayoutPage &before, const LayoutPage &after,
                       bool sameLayout) {
        SCOPED_TRACE("from " + describe(before) + " to " + describe(after));
        if (after.chapterIndex == before.chapterIndex) {
            EXPECT_EQ(after.startOffset, before.endOffset);
            EXPECT_FALSE(before.isChapterEnd);
            if (sameLayout) {
                EXPECT_EQ(after.pageIndexInChapter, before.pageIndexInChapter + 1);
            }
            return;
        }
        EXPECT_TRUE(before.isChapterEnd);
        EXPECT_GT(after.chapterIndex, before.chapterIndex);
        EXPECT_EQ(after.pageIndexInChapter, 0);
        for (int skipped = before.chapterIndex + 1; skipped < after.chapterIndex; ++skipped) {
            EXPECT_FALSE(hasPages(c, skipped)) << "chapter " << skipped << " skipped";
        }
    }

    // Jumps to each entry, then turns forward and back with the keys.
    void walkContents(const Book &book, QSize window, int stride) {
        SCOPED_TRACE(QStringLiteral("%1 at %2x%3").arg(book.title).arg(window.width()).arg(window.height()).toStdString());
        EpubV3ReaderScreen *screen = openReader(book, window, false);
        ASSERT_NE(screen, nullptr);
        EpubV3ReaderController &c = *screen->controller();
        ASSERT_TRUE(waitUntil([&] { return !c.isLoading() && !c.isRebuildingPages() && c.layoutSignature(); }));
        if (c.pages().empty()) {
            // A book of pictures only (its spine an SVG image) has no page of text to turn.
            screen->close();
            ASSERT_TRUE(waitUntil([&] { return routerDone; }));
            return;
        }
        PagedView *paged = screen->pagedView();
        std::vector<TocEntry> entries;
        flatten(c.parsedEpub()->toc, entries);
        for (size_t e = 0; e < entries.size(); e += size_t(stride)) {
            SCOPED_TRACE("entry " + std::to_string(e) + " " + entries[e].href.toStdString());
            await(c.jumpToTocEntry(entries[e]));
            settle(c);
            const Shown jumped = shownPages(c);
            QTest::keyClick(paged, Qt::Key_PageDown);
            paged->finishMotion();
            settle(c);
            const Shown down = shownPages(c);
            if (jumped.last.isChapterEnd && jumped.last.chapterIndex == c.spineLength() - 1) {
                EXPECT_EQ(down.first.chapterIndex, jumped.first.chapterIndex);
                EXPECT_EQ(down.first.startOffset, jumped.first.startOffset);
                continue;
            }
            expectFollows(c, jumped.last, down.first, jumped.layout == down.layout);
            QTest::keyClick(paged, Qt::Key_PageUp);
            paged->finishMotion();
            settle(c);
            const Shown up = shownPages(c);
            expectFollows(c, up.last, down.first, up.layout == down.layout);
            if (HasFailure()) {
                return;
            }
        }
        screen->close();
        ASSERT_TRUE(waitUntil([&] { return routerDone; }));
    }

    // A book of 160 sections: one page each, but for a few of three pages and two far longer than the
    // window's page budget (the 40th and the 120th), each with a contents entry.
    Book sectionsBook() {
        QStringList bodies;
        for (int i = 0; i < 160; ++i) {
            const int length = (i == 40 || i == 120) ? 160000 : (i % 7 == 3 ? 3500 : 300);
            bodies << QStringLiteral("<h2>Section %1</h2><p>%2</p>").arg(i + 1).arg(paragraphOfLength(length));
        }
        return saveBook(bodies);
    }

    static const QList<QSize> &windows() {
        static const QList<QSize> sizes{QSize(1280, 800), QSize(668, 800)};
        return sizes;
    }
};

TEST_F(ContentsPagingTest, EveryJumpIsFollowedByTheNeighbouringPagesInAGeneratedBook) {
    const Book book = sectionsBook();
    for (const QSize window : windows()) {
        walkContents(book, window, 1);
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(ContentsPagingTest, EveryJumpIsFollowedByTheNeighbouringPagesInTheSampleBooks) {
    [[maybe_unused]] const QString dir = PAGORA_SHARED_FIXTURE("epub");
    const std::vector<Book> books = saveSampleBooks();
    for (const Book &book : books) {
        for (const QSize window : windows()) {
            walkContents(book, window, 1);
            if (HasFailure()) {
                return;
            }
        }
    }
}

} // namespace
} // namespace pagora::test
