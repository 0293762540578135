/*
 * Checks how the shelf's state becomes what is shown: filtered and sorted books, tag chips, the
 * body to display, cover titles, dates and the entrance animation. Tables of cases feed functions
 * that compute from their arguments, with SCOPED_TRACE identifying the failing row. The controller
 * tests put a ShelfController between a fake store and that state: they alter the store directly,
 * and the change is expected in the state only after loadBooks() or after openBook() completes.
 */
#include "screens/library/book_shelf_view.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/fake_store.h"
#include "services/cover_generator.h"
#include "support/await.h"
#include "utils/logger.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

Tag tag(int64_t id, const QString &name) {
    Tag t;
    t.id = id;
    t.name = name;
    return t;
}

// The two times run in opposite directions, one second per id, so sorting by one cannot pass for
// sorting by the other. Ids 1 and 2 get lastReadAt 1700000001 s and 1700000002 s, but createdAt
// 1799999999 s and 1799999998 s.
Book book(int64_t id, const QString &title, const QString &author = QStringLiteral("佚名"),
          std::vector<Tag> tags = {}) {
    Book b;
    b.id = id;
    b.title = title;
    b.author = author;
    b.tags = std::move(tags);
    b.lastReadAt = DateTime::fromMicrosecondsSinceEpoch(1700000000000000 + id * 1000000);
    b.createdAt = DateTime::fromMicrosecondsSinceEpoch(1800000000000000 - id * 1000000);
    return b;
}

// Reduces books to titles in order, so one comparison checks both which books are shown and their
// sequence.
QStringList titles(const QList<Book> &books) {
    QStringList out;
    for (const Book &b : books) {
        out << b.title;
    }
    return out;
}

} // namespace

TEST(ShelfFilter, SearchAndTagsDecideWhatIsShown) {
    const Tag red = tag(1, QStringLiteral("red")), work = tag(2, QStringLiteral("Work"));
    ShelfState state;
    state.isLoading = false;
    state.books = {book(10, QStringLiteral("python"), QStringLiteral("Guido")),
                   book(11, QStringLiteral("Go"), QStringLiteral("Spy"), {red}),
                   book(12, QStringLiteral("War and Peace"), QStringLiteral("Tolstoy"), {red, work}),
                   book(13, QStringLiteral("Emma"), QStringLiteral("Jane Austen"), {work}),
                   book(14, QStringLiteral("诗经"), QStringLiteral("佚名"))};
    state.sortBy = ShelfSort::dateAdded; // store order here: ids ascending
    struct Case {
        const char *what;
        QString query;
        QSet<int64_t> tags;
        QStringList shown;
    };
    // Some rows match through the author alone. "PY" finds Go by its author Spy, the single space
    // finds Emma by Jane Austen, and "o" with tag 1 finds War and Peace by Tolstoy. Several tags
    // narrow the result: {1, 2} leaves the one book carrying both.
    const Case cases[] = {
        {"empty query keeps all", QString(), {}, {"python", "Go", "War and Peace", "Emma", "诗经"}},
        {"case-insensitive title or author", QStringLiteral("PY"), {}, {"python", "Go"}},
        {"one space is not trimmed", QStringLiteral(" "), {}, {"War and Peace", "Emma"}},
        {"Chinese title", QStringLiteral("诗"), {}, {"诗经"}},
        {"No Tag alone", QString(), {kNoTagChipId}, {"python", "诗经"}},
        {"No Tag wins over a tag", QString(), {kNoTagChipId, 1}, {"python", "诗经"}},
        {"two tags: books with both", QString(), {1, 2}, {"War and Peace"}},
        {"a tag and a search", QStringLiteral("o"), {1}, {"Go", "War and Peace"}},
        {"a tag no book has", QString(), {99}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The state is reused between cases, so both the query and the tags are assigned each time
        // and nothing carries over from the previous row.
        state.searchQuery = c.query;
        state.selectedTagIds = c.tags;
        EXPECT_EQ(titles(filteredBooks(state)), c.shown);
    }
}

TEST(ShelfFilter, SortOrders) {
    ShelfState state;
    // Store order: newest first.
    Book a = book(1, QStringLiteral("a")), upper = book(2, QStringLiteral("B")),
         shu = book(3, QStringLiteral("书")), ab = book(4, QStringLiteral("ab"));
    a.lastReadAt = DateTime::fromMillisecondsSinceEpoch(4000);
    upper.lastReadAt = DateTime::fromMillisecondsSinceEpoch(1000);
    shu.lastReadAt = DateTime::fromMillisecondsSinceEpoch(3000);
    ab.lastReadAt = DateTime::fromMillisecondsSinceEpoch(3000); // tie with 书: store order kept
    // This order equals none of the three sorted results, so a sort that did nothing would fail
    // each case.
    state.books = {shu, a, upper, ab};
    struct Case {
        ShelfSort sort;
        QStringList shown;
    };
    // By last reading, 4000 puts a first, the tie at 3000 keeps 书 before ab, and 1000 puts B last.
    // By title, the first units compare as 0x42 for B, 0x61 for a and 0x4E66 for 书, and a precedes
    // ab as its prefix.
    for (const Case &c : {Case{ShelfSort::lastRead, {"a", "书", "ab", "B"}},
                          // createdAt falls as the id grows
                          Case{ShelfSort::dateAdded, {"a", "B", "书", "ab"}},
                          // UTF-16 units: upper-case Latin, lower-case Latin, then CJK
                          Case{ShelfSort::title, {"B", "a", "ab", "书"}}}) {
        SCOPED_TRACE(int(c.sort));
        state.sortBy = c.sort;
        EXPECT_EQ(titles(filteredBooks(state)), c.shown);
    }
    EXPECT_EQ(titles(state.books), QStringList({"书", "a", "B", "ab"})); // the loaded list keeps store order
}

TEST(ShelfChips, CountsOrderAndTheSelectedChipThatLostItsBooks) {
    const Tag green = tag(1, QStringLiteral("green")), blue = tag(2, QStringLiteral("blue")),
              work = tag(3, QStringLiteral("Work"));
    ShelfState state;
    // Met first: green, then blue, then work; blue and work both label two books.
    state.books = {book(1, QStringLiteral("x"), {}, {green, blue}), book(2, QStringLiteral("y"), {}, {work}),
                   book(3, QStringLiteral("z"), {}, {blue, work}), book(4, QStringLiteral("plain"))};
    // Writes a chip as name:count with a trailing star when selected. A chip without a tag is the
    // "No Tag" chip and prints as none, so "green:0*" is a selected tag with no books.
    auto summary = [](const QList<ShelfChip> &chips) {
        QStringList out;
        for (const ShelfChip &c : chips) {
            out << QStringLiteral("%1:%2%3")
                       .arg(c.tag ? c.tag->name : QStringLiteral("none"))
                       .arg(c.count)
                       .arg(c.selected ? QStringLiteral("*") : QString());
        }
        return out;
    };
    // "No Tag" leads, then tags follow by falling count. Blue labels books 1 and 3 and Work labels
    // books 2 and 3, so they tie at two and keep the order in which they were met.
    EXPECT_EQ(summary(shelfChips(state)), QStringList({"none:1", "blue:2", "Work:2", "green:1"}));

    // A search narrows the books but never the counts.
    state.searchQuery = QStringLiteral("plain");
    EXPECT_EQ(summary(shelfChips(state)), QStringList({"none:1", "blue:2", "Work:2", "green:1"}));

    // A selected tag keeps its chip (count 0) once no book carries it, until it is deselected.
    test::FakeStore store;
    test::RecordingRouter router;
    for (const Book &b : state.books) {
        store.add(b);
    }
    ShelfController shelf(store, router);
    shelf.loadBooks();
    // Green has to be selected while book 1 still carries it; the next lines take it off that book
    // in the store and reload.
    shelf.toggleTag(green);
    store.find(1)->tags = {blue};
    shelf.loadBooks();
    EXPECT_EQ(summary(shelfChips(shelf.state())), QStringList({"none:1", "blue:2", "Work:2", "green:0*"}));
    // The selection still filters although its tag is unused, so the list is empty until green is
    // deselected and all four books return.
    EXPECT_TRUE(filteredBooks(shelf.state()).isEmpty());
    shelf.toggleTag(green);
    EXPECT_EQ(summary(shelfChips(shelf.state())), QStringList({"none:1", "blue:2", "Work:2"}));
    EXPECT_EQ(filteredBooks(shelf.state()).size(), 4);

    // Three chips (two used tags and "No Tag") stay within the limit; a third tag goes beyond it.
    state.books = {book(1, QStringLiteral("x"), {}, {green, blue})};
    // The "No Tag" chip is counted even though the only book here has tags, which makes 1 + 2 = 3
    // chips. Adding a book tagged Work makes four.
    EXPECT_EQ(shelfChips(state).size(), kChipRowCollapseLimit);
    state.books.append(book(2, QStringLiteral("y"), {}, {work}));
    EXPECT_GT(shelfChips(state).size(), kChipRowCollapseLimit);
}

TEST(ShelfBodyState, SkeletonThenEmptyOrNoMatch) {
    test::FakeStore store;
    test::RecordingRouter router;
    ShelfController shelf(store, router);
    // Connected before any load, so the spy sees each emission from the first one on.
    QSignalSpy first(&shelf, &ShelfController::firstLoadFinished);
    // Reads the controller's current state at each call, so the same helper serves after every
    // change.
    auto body = [&] { return shelfBody(shelf.state(), int(filteredBooks(shelf.state()).size())); };
    EXPECT_EQ(body(), ShelfBody::skeleton);

    // Makes just the next load throw. The load after it succeeds, and the signal count of one then
    // shows that the failed attempt did not count as the first load.
    store.failNextLoad = QStringLiteral("disk gone");
    EXPECT_THROW(shelf.loadBooks(), AppException);
    EXPECT_EQ(body(), ShelfBody::skeleton); // a failed load keeps what was shown

    shelf.loadBooks();
    EXPECT_EQ(body(), ShelfBody::empty);
    EXPECT_EQ(first.count(), 1);

    // A search applied before the first load: the empty shelf says nothing matched.
    ShelfController searched(store, router);
    // The query turns the result for an empty store from empty into noMatch, but only once a load
    // has finished; until then the skeleton takes precedence.
    searched.setSearchQuery(QStringLiteral("dune"));
    EXPECT_EQ(shelfBody(searched.state(), 0), ShelfBody::skeleton);
    searched.loadBooks();
    EXPECT_EQ(shelfBody(searched.state(), 0), ShelfBody::noMatch);

    // Books excluded by the chips alone: no match either; the loading state never comes back.
    store.add(book(0, QStringLiteral("Dune")));
    shelf.loadBooks();
    EXPECT_EQ(body(), ShelfBody::books);
    shelf.toggleNoTag();
    shelf.toggleTag(tag(7, QStringLiteral("x")));
    // With tag 8 as its only tag, the book fits neither "No Tag" nor tag 7, so the chips exclude
    // it whichever of the two is in force.
    store.books.front().tags = {tag(8, QStringLiteral("y"))};
    shelf.loadBooks();
    EXPECT_EQ(body(), ShelfBody::noMatch);
    // The reloads since then have not emitted the signal again: it marks the first successful load
    // only.
    EXPECT_EQ(first.count(), 1);
}

TEST(ShelfCovers, CleanTitleAndGlyph) {
    struct Case {
        QString title, clean, glyph;
    };
    // Only the last suffix goes, so a.tar.gz keeps .tar, while a bare final dot or a suffix in
    // Chinese characters stays part of the title. A title with nothing left falls back to 澜.
    // U+1D400 takes two UTF-16 units, so taking just the first unit would yield half a character.
    const Case cases[] = {
        {QStringLiteral("Report.pdf"), QStringLiteral("Report"), QStringLiteral("R")},
        {QStringLiteral("a.tar.gz"), QStringLiteral("a.tar"), QStringLiteral("a")},
        {QStringLiteral(".pdf"), QString(), QStringLiteral("澜")},
        {QString(), QString(), QStringLiteral("澜")},
        {QStringLiteral("No extension"), QStringLiteral("No extension"), QStringLiteral("N")},
        {QStringLiteral("Ends with dot."), QStringLiteral("Ends with dot."), QStringLiteral("E")},
        {QStringLiteral("红楼梦.中文"), QStringLiteral("红楼梦.中文"), QStringLiteral("红")},
        // A combining acute accent stays with its letter; a surrogate pair stays whole.
        {QStringLiteral("e\u0301clair.txt"), QStringLiteral("e\u0301clair"), QStringLiteral("e\u0301")},
        {QStringLiteral("\U0001D400 bold"), QStringLiteral("\U0001D400 bold"), QStringLiteral("\U0001D400")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // The glyph is derived from the cleaned title, not the raw one: ".pdf" becomes empty first
        // and so gets the fallback instead of a dot.
        const QString clean = CoverGenerator::cleanTitle(c.title);
        EXPECT_EQ(clean, c.clean);
        EXPECT_EQ(CoverGenerator::watermarkText(clean), c.glyph);
    }
}

TEST(ShelfDates, RelativeToNow) {
    // Ten minutes past midnight, so calendar days and elapsed hours disagree. It is passed in as
    // an argument, which keeps the results independent of the real clock.
    const DateTime now = DateTime::local(2026, 3, 10, 0, 10);
    struct Case {
        DateTime time;
        QString shown;
    };
    // A time on the same calendar day reads 今天, even when it lies ahead of now. Other times read
    // 昨天 at 11 minutes, 30 hours and 47 hours back, although the last two fall on 8 March; 7 March
    // 09:05, 63 hours and 5 minutes back, gets its date. The int64_t factor keeps the product in
    // 64 bits: 30 hours are 108000000000 microseconds, too many for a 32-bit int.
    const Case cases[] = {
        {DateTime::local(2026, 3, 9, 23, 59), QStringLiteral("昨天 23:59")}, // 11 minutes, another day
        {DateTime::local(2026, 3, 10, 8, 5), QStringLiteral("今天 08:05")},  // later today
        {DateTime::local(2026, 3, 10, 0, 0), QStringLiteral("今天 00:00")},
        {now.addMicroseconds(-int64_t(30) * 3600 * 1000000), QStringLiteral("昨天 18:10")},
        {now.addMicroseconds(-int64_t(47) * 3600 * 1000000), QStringLiteral("昨天 01:10")}, // two days back
        {DateTime::local(2026, 3, 7, 9, 5), QStringLiteral("3月7日 09:05")},
        {DateTime::local(2025, 12, 25, 21, 0), QStringLiteral("12月25日 21:00")}, // no year
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        EXPECT_EQ(formatShelfDate(c.time, now), c.shown);
    }
}

TEST(ShelfEntrance, StaggeredFadeOfTheFirstTwelve) {
    struct Case {
        qreal value;
        bool completed, reduced;
        int index;
        qreal expected;
    };
    // Item i runs from 0.05·i to 0.05·i + 0.4 of the controller, eased out (cubic).
    const Case cases[] = {
        {0.0, false, false, 0, 0.0},     {0.2, false, false, 0, 0.875}, // t = 0.5 → 1 − 0.5³
        {0.4, false, false, 0, 1.0},     {0.55, false, false, 11, 0.0}, // starts at 0.55
        {0.75, false, false, 11, 0.875}, {0.0, false, false, 12, 1.0},  // beyond the first twelve: at once
        {0.0, false, true, 0, 1.0},                                     // reduced motion
        {0.0, true, false, 3, 1.0},                                     // a completed controller
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        // Compared with a tolerance because steps such as 0.05 · 11 are not exact in binary. For
        // item 11 at 0.75, t is (0.75 − 0.55) / 0.4 = 0.5, giving 0.875 up to rounding.
        EXPECT_NEAR(GridEntryAnimation::compute(c.value, c.completed, c.reduced, c.index), c.expected, 1e-9);
    }
    // The offset runs against the animation value: 8 at the start, down to 0 when the item has
    // arrived.
    EXPECT_EQ(GridEntryAnimation::offsetFor(0.0), 8.0);
    EXPECT_EQ(GridEntryAnimation::offsetFor(1.0), 0.0);
}

TEST(ShelfActions, OpeningWaitsForTheReaderThenReloads) {
    test::FakeStore store;
    test::RecordingRouter router;
    store.add(book(0, QStringLiteral("Dune")));
    ShelfController shelf(store, router);
    shelf.loadBooks();
    // Written to the store after the first load, so the 0.5 checked at the end shows that opening
    // the book also refreshed the shelf.
    store.books.front().progress = 0.5; // what the reader saved
    // Waits for the whole operation, reload included; checking the state earlier could still find
    // the old progress.
    test::await(shelf.openBook(shelf.state().books.front()));
    EXPECT_EQ(router.opened, QStringList({"Dune"}));
    EXPECT_EQ(shelf.state().books.front().progress, 0.5);
}
