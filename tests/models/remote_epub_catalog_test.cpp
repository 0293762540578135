/*
 * Covers both directions of the remote book catalogue: reading a page of results and building the
 * query that asks for one. page() parses text and hands it to RemoteEpubCatalogPage::fromJson,
 * where a wrong kind either throws JsonTypeError or makes the member count as absent. A query is a
 * plain value: copyWith derives a changed one, toQueryParameters drops blank filters and puts the
 * rest in a fixed order, and formEncodeQuery makes the final text.
 */
#include "models/remote_epub_catalog.h"
#include "models/remote_epub_catalog_query.h"

#include <gtest/gtest.h>

using namespace pagora;

namespace {

RemoteEpubCatalogPage page(const char *text) {
    return RemoteEpubCatalogPage::fromJson(json::parse(QByteArray(text)));
}

} // namespace

TEST(RemoteEpubCatalogTest, EmptyPageReadsAsDefaults) {
    const RemoteEpubCatalogPage read = page("{}");
    EXPECT_EQ(read, RemoteEpubCatalogPage{});
    EXPECT_TRUE(read.items.empty());
    // Equality with a default page would still hold if the defaults themselves changed, so their
    // values are pinned one by one.
    EXPECT_EQ(read.page, 1);
    EXPECT_EQ(read.pageSize, 24);
    EXPECT_EQ(read.sort, "default");
    EXPECT_FALSE(read.facets);
}

TEST(RemoteEpubCatalogTest, ReadsOrRejectsByKind) {
    struct Case {
        const char *name;
        const char *json;
        bool fails;
    };
    // Kinds are checked inside a card even for cover_theme and for the confidence of a reading
    // level. The optional objects themselves are treated more gently: facets or a reading_level
    // that is no object is dropped without failing the page.
    const std::vector<Case> cases = {
        {"page as a string", R"({"page":"2"})", true},
        {"filters as an array", R"({"filters":[]})", true},
        {"items as an object", R"({"items":{}})", true},
        {"a card's subtitle as a number", R"({"items":[{"id":1,"subtitle":3}]})", true},
        {"a card's ignored cover_theme as a number", R"({"items":[{"cover_theme":1}]})", true},
        {"a reading level's ignored confidence as text",
         R"({"items":[{"reading_level":{"confidence":"x"}}]})", true},
        {"facets as an array count as absent", R"({"facets":[1]})", false},
        {"a reading level that is not an object counts as absent", R"({"items":[{"reading_level":"A"}]})",
         false},
        {"nulls everywhere", R"({"items":null,"page":null,"filters":null,"sort":null,"facets":null})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fails) {
            EXPECT_THROW(page(c.json), JsonTypeError);
        } else {
            EXPECT_NO_THROW(page(c.json));
        }
    }
}

TEST(RemoteEpubCatalogTest, ReadsValuesAsTheWireGivesThem) {
    const RemoteEpubCatalogPage read = page(R"({
        "items": [3, null, {"id": 42, "categories": [1, "诗"], "order": 2.9, "reading_level": {"level": "L2"}},
                  {"id": "b", "title": "Moon", "author": null}],
        "page": 2.9, "total": 7, "filters": {"category": "诗", "tag": null, "n": 3},
        "facets": {"categories": [{"name": 5, "count": 2}, "x"], "authors": null}
    })");
    // The 3 and the null among the items are skipped, which leaves two cards. The ASSERT guards
    // the indexing below.
    ASSERT_EQ(read.items.size(), 2u);
    const RemoteEpubBookCard &first = read.items[0];
    // Numbers are accepted where text is expected: id 42 reads as "42" and category 1 as "1". The
    // card's order of 2.9 is cut to 2.
    EXPECT_EQ(first.id, "42");
    EXPECT_EQ(first.title, "");
    EXPECT_EQ(first.categories, QStringList({"1", "诗"}));
    EXPECT_EQ(first.order, 2);
    ASSERT_TRUE(first.readingLevel);
    EXPECT_EQ(first.readingLevel->level, "L2");
    EXPECT_EQ(read.items[1].title, "Moon");
    // A null author stays unset, whereas the missing title above reads as an empty string.
    EXPECT_FALSE(read.items[1].author);
    EXPECT_EQ(read.page, 2);
    EXPECT_EQ(read.total, 7);
    // Filters are a list of pairs, so they keep the order of the answer. No entry is dropped: null
    // becomes the text "null" and 3 becomes "3".
    const QList<QPair<QString, QString>> filters = {{"category", "诗"}, {"tag", "null"}, {"n", "3"}};
    EXPECT_EQ(read.filters, filters);
    ASSERT_TRUE(read.facets);
    ASSERT_EQ(read.facets->categories.size(), 1u);
    EXPECT_EQ(read.facets->categories[0], (RemoteEpubFacetCount{"5", 2}));

    // Children are read recursively under the same rules: the 0 beside "B" is skipped, and the
    // title 1 two levels down becomes "1".
    const RemoteEpubTocNode toc = RemoteEpubTocNode::fromJson(
        json::parse(QByteArray(R"({"title":"A","children":[{"title":"B","children":[{"title":1}]},0]})")));
    ASSERT_EQ(toc.children.size(), 1u);
    ASSERT_EQ(toc.children[0].children.size(), 1u);
    EXPECT_EQ(toc.children[0].children[0].title, "1");
}

TEST(RemoteEpubCatalogQueryTest, ParametersKeepTheirOrderAndEncodeEveryByte) {
    RemoteEpubCatalogQuery blank;
    // A search of spaces alone is left out altogether, while sort, page and page size are sent
    // even at their defaults.
    blank.q = QStringLiteral("   ");
    EXPECT_EQ(blank.toQueryParameters(),
              (QueryParameters{{"sort", "default"}, {"page", "1"}, {"page_size", "24"}}));

    RemoteEpubCatalogQuery query;
    // tag is assigned before q, yet q leads the result, so the order does not depend on
    // assignment. The category is trimmed first, and its one character then becomes three UTF-8
    // bytes, %E8%AF%97.
    query.tag = QStringLiteral("a&b=c");
    query.category = QStringLiteral(" 诗 ");
    query.q = QStringLiteral("C++ a");
    query.gradeBand = QStringLiteral("  ");
    query.sort = QStringLiteral("title");
    query.page = 3;
    // A space is written as +, so a real plus sign has to become %2B or it would read back as a
    // space.
    EXPECT_EQ(formEncodeQuery(query.toQueryParameters()),
              "q=C%2B%2B+a&category=%E8%AF%97&tag=a%26b%3Dc&sort=title&page=3&page_size=24");
    EXPECT_EQ(formEncodeQuery({{"k", "-._~/?%"}}), "k=-._~%2F%3F%25");
}

TEST(RemoteEpubCatalogQueryTest, CopyWithAndHasFilters) {
    RemoteEpubCatalogQuery query;
    query.q = QStringLiteral("moon");
    query.tag = QStringLiteral("t");
    query.category = QStringLiteral("c");

    // A member left out of the change keeps its old value, so emptying a filter needs a flag of
    // its own. The flag wins over a new value given with it.
    const RemoteEpubCatalogQuery cleared = query.copyWith({.tag = QStringLiteral("u"), .clearTag = true});
    EXPECT_FALSE(cleared.tag);
    EXPECT_EQ(cleared.category, "c");

    RemoteEpubCatalogQuery paged = query.copyWith({.page = 3});
    EXPECT_EQ(paged.page, 3);
    // Setting the page back and comparing shows that copyWith altered nothing else.
    paged.page = 1;
    EXPECT_EQ(paged, query);

    EXPECT_TRUE(query.hasFilters());
    // The search text "moon" is still set here, so it does not count as a filter; nor does a blank
    // grade band below.
    EXPECT_FALSE(query.copyWith({.clearCategory = true, .clearTag = true}).hasFilters());
    EXPECT_FALSE(RemoteEpubCatalogQuery{}.copyWith({.gradeBand = QStringLiteral(" ")}).hasFilters());
}
