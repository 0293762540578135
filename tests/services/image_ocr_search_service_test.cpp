/*
 * Runs the search over a fixed set of recognised pages and compares each hit field by field: page
 * index, title, offsets in the page text, snippet and offsets within the snippet. A table pairs
 * each query with the hits it must give, in order, and one loop runs the table against the same
 * pages.
 */
#include "services/image_ocr_search_service.h"

#include <gtest/gtest.h>

using namespace pagora;

namespace {

ImageOcrPage page(int64_t index, const QString &status, const QString &text) {
    ImageOcrPage p;
    p.pageIndex = index;
    p.status = status;
    p.text = text;
    return p;
}

} // namespace

TEST(ImageOcrSearchServiceTest, SearchesRecognisedPagesInPageOrder) {
    // "Mippo" covers offsets 100 to 105 here, so a snippet cut at 30 on either side moves the
    // match to 30 to 35.
    const QString longText = QString(100, 'x') + "Mippo" + QString(100, 'y');
    // Pages are listed out of order, so hits in input order would fail.
    const std::vector<ImageOcrPage> pages{
        page(4, "succeeded", longText), page(2, "succeeded", "aaaa"), page(0, "failed", "aa"),
        page(1, "processing", "aa"),    page(3, "succeeded", ""),     page(5, "succeeded", "İstanbul aa"),
    };
    struct Hit {
        int64_t chapterIndex;
        // End is exclusive. In "İstanbul aa" eight letters and a space put the hit at 9 to 11.
        qsizetype start, end;
        QString title, snippet;
        qsizetype snippetStart, snippetEnd;
    };
    struct Case {
        const char *name;
        QString query;
        std::vector<Hit> hits;
    };
    const Case cases[] = {
        {"blank query", " \u3000 ", {}},
        // Overlapping hits; only succeeded pages with text; "İ" lower-cases without shifting offsets.
        {"overlapping, by page",
         " AA ",
         {{2, 0, 2, "第 3 页", "aaaa", 0, 2},
          {2, 1, 3, "第 3 页", "aaaa", 1, 3},
          {2, 2, 4, "第 3 页", "aaaa", 2, 4},
          {5, 9, 11, "第 6 页", "İstanbul aa", 9, 11}}},
        // 30 code units on either side, the text's own letters.
        {"snippet window",
         "mippo",
         {{4, 100, 105, "第 5 页", QString(30, 'x') + "Mippo" + QString(30, 'y'), 30, 35}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<EpubSearchResult> results = ImageOcrSearchService::search(pages, c.query);
        // Stops on a different count, as the loop indexes both lists.
        ASSERT_EQ(results.size(), c.hits.size());
        for (size_t i = 0; i < results.size(); ++i) {
            const EpubSearchResult &r = results[i];
            const Hit &h = c.hits[i];
            EXPECT_EQ(r.chapterIndex, h.chapterIndex);
            EXPECT_EQ(r.start, h.start);
            EXPECT_EQ(r.end, h.end);
            EXPECT_EQ(r.chapterTitle, h.title);
            EXPECT_EQ(r.snippet, h.snippet);
            EXPECT_EQ(r.snippetMatchStart, h.snippetStart);
            EXPECT_EQ(r.snippetMatchEnd, h.snippetEnd);
        }
    }
}
