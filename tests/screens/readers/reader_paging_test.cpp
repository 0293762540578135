// Positions of the PDF and image readers: which page a fraction opens at, what is stored on leaving,
// and the PDF drawer's entries.
#include "core/provider.h"
#include "providers/refresh_signals.h"
#include "screens/readers/controller/image_reader_controller.h"
#include "screens/readers/controller/pdf_reader_controller.h"
#include "screens/readers/controller/reader_paging_math.h"
#include "screens/readers/reader_test_support.h"

#include <gtest/gtest.h>

namespace pagora::test {
namespace {

TEST(ReaderPagingMath, DrawerListsEveryStepthPageAndTheLast) {
    struct Case {
        int total;
        QList<int> first;
        int last;
        int count;
    };
    // step = ceil(total / 20): 1 → 1, 20 → 1, 40 → 2 (1, 3, …, 39 then 40), 41 → 3 (1, 4, …, 40 then 41).
    const Case cases[] = {{1, {1}, 1, 1},
                          {20, {1, 2, 3}, 20, 20},
                          {40, {1, 3, 5}, 40, 21},
                          {41, {1, 4, 7}, 41, 15},
                          {0, {}, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        const QList<int> pages = pdfDrawerPages(c.total);
        ASSERT_EQ(pages.size(), c.count);
        if (c.count == 0) {
            continue;
        }
        EXPECT_EQ(pages.mid(0, c.first.size()), c.first);
        EXPECT_EQ(pages.last(), c.last);
        EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
    }
    EXPECT_EQ(pdfDrawerPages(40).mid(18), (QList<int>{37, 39, 40}));
    EXPECT_EQ(pdfDrawerPages(41).mid(12), (QList<int>{37, 40, 41}));
}

TEST(ReaderPagingMath, JumpsProgressAndImageIndexes) {
    EXPECT_EQ(pdfJumpPage(12, 0.0), 1);
    EXPECT_EQ(pdfJumpPage(12, 1.0), 12);
    EXPECT_EQ(pdfJumpPage(9, 0.5), 5);
    EXPECT_EQ(pdfJumpPage(9, 1.7), 9);
    EXPECT_EQ(pdfJumpPage(9, -0.2), 1);
    EXPECT_EQ(pdfProgress(12, 12), 1.0);
    EXPECT_EQ(pdfProgress(3, 12), 0.25);
    EXPECT_EQ(imageIndexForProgress(4, 0.5), 2);
    EXPECT_EQ(imageIndexForProgress(4, 0.0), 0);
    EXPECT_EQ(imageIndexForProgress(4, 1.0), 3);
    // 25 × 0.28 is 7.000000000000001 in binary: a book left at image 7 of 25 reopens at 7, not 8.
    EXPECT_EQ(imageIndexForProgress(25, 7.0 / 25.0), 7);
    EXPECT_EQ(imageIndexForProgress(25, 0.28), 7);
}

TEST(ReaderPagingMath, EveryStoredPositionReopensWhereItWasLeft) {
    int mismatches = 0;
    for (int n = 1; n <= 300; ++n) {
        for (int i = 1; i <= n; ++i) {
            // The PDF stores page / total (1.0 on the last page); the image reader index / count.
            mismatches += pdfJumpPage(n, pdfProgress(i, n)) != i;
            mismatches += imageIndexForProgress(n, double(i - 1) / double(n)) != i - 1;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

class ReaderPositionTest : public ReaderTestBase {
protected:
    Book savedBook(const QString &format, int currentPage = 0, double progress = 0) {
        Book book;
        book.title = QStringLiteral("Pictures");
        book.author = QStringLiteral("A");
        book.format = format;
        book.filePath = QStringLiteral("a.png");
        book.currentPage = currentPage;
        book.progress = progress;
        book.lastReadAt = DateTime::now();
        store->saveBook(book);
        return book;
    }
    AssistantHomeRefreshNotifier refresh;
};

TEST_F(ReaderPositionTest, APdfSavesItsPageOnlyOnceTheDocumentIsReadyAndTheJumpHasLanded) {
    {
        // A jump fraction holds every save until the view reports a page.
        PdfReaderController pdf(savedBook(QStringLiteral("pdf"), 4), 0.5, *store, refresh, 60000);
        QList<int> asked;
        QObject::connect(&pdf, &PdfReaderController::goToPageRequested, [&](int page) { asked << page; });
        pdf.documentReady(9);
        EXPECT_EQ(asked, QList<int>{5});
        pdf.leave();
        EXPECT_EQ(refresh.state(), 0);
        EXPECT_EQ(store->getBookById(pdf.book().id)->currentPage, 4);
        pdf.pageChanged(5);
        pdf.leave();
        EXPECT_EQ(refresh.state(), 1);
        const Book stored = *store->getBookById(pdf.book().id);
        EXPECT_EQ(stored.currentPage, 5);
        EXPECT_EQ(stored.totalPages, 9);
        EXPECT_DOUBLE_EQ(stored.progress, 5.0 / 9.0);
    }
    // Leaving again (the controller's end) writes nothing more.
    EXPECT_EQ(refresh.state(), 1);

    // A document that never became ready keeps the stored page count and progress.
    Book book = savedBook(QStringLiteral("pdf"), 7, 0.5);
    book.totalPages = 14;
    store->saveBook(book);
    {
        PdfReaderController pdf(book, std::nullopt, *store, refresh, 60000);
        EXPECT_EQ(pdf.currentPage(), 7);
        pdf.nextPage(); // no page count yet: nothing to ask
    }
    const Book untouched = *store->getBookById(book.id);
    EXPECT_EQ(untouched.totalPages, 14);
    EXPECT_DOUBLE_EQ(untouched.progress, 0.5);
    EXPECT_EQ(refresh.state(), 1);
}

TEST_F(ReaderPositionTest, AnImageBookOpensAtItsStoredImageAndStoresTheIndexWhenLeft) {
    Book book = savedBook(QStringLiteral("gallery"), 0, 0.5);
    book.filePaths = {QStringLiteral("1.png"), QStringLiteral("2.png"), QStringLiteral("3.png"),
                      QStringLiteral("4.png")};
    store->saveBook(book);
    {
        ImageReaderController images(book, std::nullopt, *store, refresh);
        images.start();
        EXPECT_EQ(images.currentIndex(), 2);
        EXPECT_EQ(images.title(), QStringLiteral("Pictures - 3/4"));
        images.setCurrentIndex(3);
    }
    EXPECT_DOUBLE_EQ(store->getBookById(book.id)->progress, 0.75);
    EXPECT_EQ(refresh.state(), 1);
    {
        // Opened at a fraction: leaving stores nothing.
        ImageReaderController images(*store->getBookById(book.id), 0.0, *store, refresh);
        images.start();
        EXPECT_EQ(images.currentIndex(), 0);
    }
    EXPECT_DOUBLE_EQ(store->getBookById(book.id)->progress, 0.75);
    EXPECT_EQ(refresh.state(), 1);
    // A book without a list shows its one file under the title alone.
    book.filePaths.clear();
    ImageReaderController single(book, std::nullopt, *store, refresh);
    single.start();
    EXPECT_EQ(single.pages().size(), 1);
    EXPECT_TRUE(single.pages()[0].endsWith(QStringLiteral("/a.png")));
    EXPECT_EQ(single.title(), QStringLiteral("Pictures"));
}

} // namespace
} // namespace pagora::test
