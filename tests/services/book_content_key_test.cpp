#include "services/book_content_key.h"

#include <gtest/gtest.h>

using namespace pagora;

TEST(BookContentKeyTest, HashesMetadataAndPathsOnly) {
    Book book;
    book.title = "T";
    book.author = "A";
    book.format = "epub";
    book.filePath = "x.epub";
    EXPECT_EQ(BookContentKey::contentKeyFor(book), "b376eb6915aeff536a6645442c6d608fbc440eda");
    book.progress = 0.5;
    book.coverPath = "covers/c.png";
    EXPECT_EQ(BookContentKey::contentKeyFor(book), "b376eb6915aeff536a6645442c6d608fbc440eda");
    book.filePaths = {"a.png", "b.png"};
    EXPECT_EQ(BookContentKey::contentKeyFor(book), "73264c255d5cd477a6ce02f759de15343c0a0cc4");
    book.filePaths.clear();
    book.title = QStringLiteral("书");
    EXPECT_EQ(BookContentKey::contentKeyFor(book), "0dc48865d7e82d543b4a869aff19d9235511c9ba");
}
