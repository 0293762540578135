/*
 * Runs the remote catalogue controller against a loopback HTTP server and checks the requests it
 * sends, the state it shows and the notices it gives. The server builds its list answers from the
 * request's own query, so a card's title tells which search, sort and page it came from, and a
 * result of the wrong request shows up at once. Time and order of arrival are in the test's hands:
 * a hand-driven timer stands for the typing pause, and holdNext keeps one answer back until the
 * test releases it. The last tests call the controller's static helpers directly, without server
 * or container.
 */
#include "assistant/memory/assistant_event_logger.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository.h"
#include "repositories/data_repository_provider.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/remote_epub/controller/remote_epub_catalog_controller.h"
#include "screens/library/remote_epub/remote_epub_catalog_screen.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::LoopbackServer;
using test::RecordedRequest;
using test::ScriptedReply;
using Notice = RemoteEpubCatalogController::Notice;

// A suggestion timer that fires when the test has advanced it past its interval.
class ManualTimer final : public SuggestionTimer {
public:
    // A second start replaces the time left instead of adding to it; this is how another keystroke
    // puts the suggestion off.
    void start(int intervalMs) override { _remaining = intervalMs; }
    void stop() override { _remaining.reset(); }
    bool isActive() const override { return _remaining.has_value(); }
    // Steps add up: after start(280), advance(100) and advance(179) leave 1, and advance(1) fires.
    // A timer that was stopped or has fired ignores the call.
    void advance(int ms) {
        if (_remaining && (*_remaining -= ms) <= 0) {
            // Cleared before the signal, so a slot sees the timer as inactive and may start it
            // again; clearing afterwards would wipe out that new interval.
            _remaining.reset();
            emit timeout();
        }
    }

private:
    std::optional<int> _remaining;
};

class RecordingRouter final : public ShelfRouter {
public:
    std::vector<Book> opened;
    QCoro::Task<> openBook(Book book) override {
        opened.push_back(std::move(book));
        co_return;
    }
};

QByteArray toBytes(const Json &json) {
    return QByteArray::fromStdString(json.dump());
}

// The page the fake catalogue gives for a query: 24 cards whose titles name the query they answer
// ("<q>|<sort>|p<page>-<n>"), 60 books in 3 pages.
Json pageFor(const QUrlQuery &query) {
    const QString q = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    const QString sort = query.queryItemValue(QStringLiteral("sort"));
    const int page = query.queryItemValue(QStringLiteral("page")).toInt();
    Json items = Json::array();
    // Page 3 is as full as the others, so three pages make 72 cards although total says 60; the
    // paging test counts on the 72.
    for (int n = 0; n < 24; ++n) {
        // A search for moby in default order gives moby|default|p1-0 as the first title; with no
        // search the title starts with the bar.
        const QString title = QStringLiteral("%1|%2|p%3-%4").arg(q, sort).arg(page).arg(n);
        items.push_back(Json{{"id", title.toStdString()}, {"title", title.toStdString()}});
    }
    return Json{{"items", items}, {"page", page},     {"page_size", 24},
                {"total", 60},    {"total_pages", 3}, {"sort", sort.toStdString()}};
}

// Holds a JSON answer until releaseHeldLines() (leading white space is still JSON).
ScriptedReply held(const QByteArray &json) {
    // The blank is the piece sent first and the JSON the one that waits, so the client's request
    // stays open in the meantime.
    ScriptedReply reply = ScriptedReply::stream({QByteArray(" "), json}, 0, "application/json");
    reply.holdAfterFirstLine = true;
    return reply;
}

class RemoteEpubCatalogControllerTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Put in place before a controller takes its services from the container. The fixture
        // keeps the same object, so the download test can read the stored events from it.
        container.override(preferencesProvider, std::shared_ptr<Preferences>(preferences));
        server.setResponder([this](const RecordedRequest &request) -> std::optional<ScriptedReply> {
            const QUrl url(QString::fromUtf8(request.path));
            const QUrlQuery query(url);
            const bool hold = holdNext && url.toString().contains(*holdNext);
            if (hold) {
                // The hold serves one request; later ones that match are answered at once. Tests
                // also wait for this reset as the sign that the request has arrived.
                holdNext.reset();
            }
            QByteArray body;
            if (url.path() == "/api/books") {
                body = toBytes(pageFor(query));
            } else if (url.path() == "/api/books/facets") {
                body = toBytes(Json{{"categories", Json::array({Json{{"name", "诗"}, {"count", 3}}})}});
            } else if (url.path() == "/api/books/suggest") {
                const QString q = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
                body = toBytes(Json::array({Json{{"title", (q + QStringLiteral(" Dick")).toStdString()}}}));
            } else {
                // Other paths get no answer from here; the download test queues its reply with
                // enqueue().
                return std::nullopt;
            }
            return hold ? held(body) : ScriptedReply::text(200, body, "application/json");
        });
    }

    std::unique_ptr<RemoteEpubCatalogController> makeController() {
        // A new timer for each controller: the member follows the newest one, so after a second
        // makeController() the earlier controller's timer is out of the test's reach.
        timer = new ManualTimer;
        auto controller = std::make_unique<RemoteEpubCatalogController>(
            remoteEpubCatalogServices(container), router,
            RemoteEpubCatalogOptions{
                .baseAddress = server.baseUrl(), .limits = {}, .suggestionTimer = timer});
        QObject::connect(controller.get(), &RemoteEpubCatalogController::notice,
                         [this](Notice notice, const QString &) { notices.push_back(notice); });
        return controller;
    }

    // Gives the queries in order of arrival, still percent-encoded, so that a test compares
    // exactly what was sent. The path has to match as a whole: /api/books does not count
    // /api/books/facets.
    QStringList requestsTo(const QString &path) const {
        QStringList found;
        for (const RecordedRequest &request : server.requests()) {
            const QUrl url(QString::fromUtf8(request.path));
            if (url.path() == path) {
                found.append(url.query(QUrl::FullyEncoded));
            }
        }
        return found;
    }

    // The search field, the query and the list all show one search: the list holds the first page of
    // exactly that query, nothing merged in from another.
    static void expectOneSearch(const RemoteEpubCatalogState &state, const QString &q, const QString &sort) {
        EXPECT_EQ(state.searchText, q);
        EXPECT_EQ(state.query.q.value_or(QString()), q);
        EXPECT_EQ(state.query.sort, sort);
        EXPECT_EQ(state.query.page, 1);
        // Guards the reads of the page and its first item below. A failed ASSERT leaves this
        // helper alone; the calling test goes on.
        ASSERT_TRUE(state.page);
        ASSERT_EQ(state.page->items.size(), 24u);
        EXPECT_EQ(state.page->items.front().title, QStringLiteral("%1|%2|p1-0").arg(q, sort));
        EXPECT_FALSE(state.loading);
        EXPECT_FALSE(state.loadingMore);
    }

    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    ProviderContainer container;
    LoopbackServer server;
    RecordingRouter router;
    ManualTimer *timer = nullptr;
    std::vector<Notice> notices;
    // A part of the next request's address whose answer is held.
    std::optional<QString> holdNext;
};

TEST_F(RemoteEpubCatalogControllerTest, OpensOnTheFirstPageAndAppendsPagesNearTheEnd) {
    auto controller = makeController();
    controller->start();
    // Read before the event loop runs again, so start() itself has to set loading, not the arrival
    // of an answer.
    EXPECT_TRUE(controller->state().loading);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().page && controller->state().facets; }));
    EXPECT_EQ(requestsTo("/api/books"), QStringList{"sort=default&page=1&page_size=24"});
    EXPECT_EQ(requestsTo("/api/books/facets").size(), 1);

    await(controller->handleScroll(480));
    EXPECT_EQ(requestsTo("/api/books").size(), 1) << "480 px left below: not yet";
    // The task is kept instead of awaited: it runs up to its first wait, with page 2 asked for, so
    // the next call meets a load in progress.
    auto more = controller->handleScroll(479);
    await(controller->handleScroll(0)); // while page 2 loads: nothing
    await(std::move(more));
    await(controller->handleScroll(0));
    const RemoteEpubCatalogState state = controller->state();
    EXPECT_EQ(requestsTo("/api/books"),
              (QStringList{"sort=default&page=1&page_size=24", "sort=default&page=2&page_size=24",
                           "sort=default&page=3&page_size=24"}));
    ASSERT_EQ(state.page->items.size(), 72u);
    EXPECT_EQ(state.page->items[24].title, "|default|p2-0");
    EXPECT_EQ(state.page->items[71].title, "|default|p3-23");
    await(controller->handleScroll(0));
    EXPECT_EQ(requestsTo("/api/books").size(), 3) << "the last page asks for nothing more";
}

TEST_F(RemoteEpubCatalogControllerTest, SuggestsOnceWhenTypingPauses) {
    auto controller = makeController();
    // Each edit restarts the pause, so the 100 ms steps do not add up. Otherwise 300 ms would have
    // passed before moby was typed, and an earlier text would have been asked for.
    for (const QString text : {"m", "mo", "mob", "moby"}) {
        controller->searchEdited(text);
        timer->advance(100);
    }
    timer->advance(179);
    EXPECT_TRUE(requestsTo("/api/books/suggest").isEmpty()) << "279 ms after the last keystroke";
    // 100 + 179 + 1 = 280 ms since the last edit, the moment at which the request has to go.
    timer->advance(1);
    ASSERT_TRUE(test::waitUntil([&] { return !controller->state().suggestions.empty(); }));
    EXPECT_EQ(requestsTo("/api/books/suggest"), QStringList{"q=moby"});
    EXPECT_EQ(controller->state().suggestions.front().title, "moby Dick");

    // Submitting cancels a pending suggestion and hides the shown ones.
    controller->searchEdited(QStringLiteral(" moby "));
    await(controller->submitSearch());
    // Far past the pause: had the submit left the timer running, a second suggestion request would
    // appear here.
    timer->advance(1000);
    EXPECT_EQ(requestsTo("/api/books/suggest").size(), 1);
    expectOneSearch(controller->state(), QStringLiteral("moby"), QStringLiteral("default"));
    EXPECT_TRUE(controller->state().suggestions.empty());
    EXPECT_EQ(requestsTo("/api/books").last(), "q=moby&sort=default&page=1&page_size=24");

    // Clearing drops q from the address altogether instead of sending it empty.
    await(controller->clearSearch());
    expectOneSearch(controller->state(), QString(), QStringLiteral("default"));
    EXPECT_EQ(requestsTo("/api/books").last(), "sort=default&page=1&page_size=24");
}

// A suggestion answer that arrives after the field changed (an edit or a submit) is not shown.
TEST_F(RemoteEpubCatalogControllerTest, ALateSuggestionIsDropped) {
    const struct {
        const char *name;
        std::function<void(RemoteEpubCatalogController &)> meanwhile;
        const char *field;
    } cases[] = {
        {"edited", [](RemoteEpubCatalogController &c) { c.searchEdited(QStringLiteral("mob")); }, "mob"},
        {"submitted", [](RemoteEpubCatalogController &c) { await(c.submitSearch()); }, "moby"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = makeController();
        // The server's record runs on across the cases, so the second case counts from where the
        // first left off.
        const qsizetype before = requestsTo("/api/books/suggest").size();
        holdNext = QStringLiteral("suggest");
        controller->searchEdited(QStringLiteral("moby"));
        // What the timer runs, called here to hold its task.
        auto pending = controller->suggestNow();
        // The change must come after the question has left, or there would be no late answer to
        // drop.
        ASSERT_TRUE(test::waitUntil([&] { return requestsTo("/api/books/suggest").size() == before + 1; }));
        c.meanwhile(*controller);
        // Released after the change and awaited to the end, so the state is read once the late
        // answer has been dealt with. In the submitted case the field still says moby, so
        // comparing texts alone would let the answer through.
        server.releaseHeldLines();
        await(std::move(pending));
        EXPECT_TRUE(controller->state().suggestions.empty());
        EXPECT_EQ(controller->state().searchText, c.field);
    }
}

// A refresh supersedes a running load: the older answer is dropped, so the field, the query and the
// list show the refresh's search alone.
TEST_F(RemoteEpubCatalogControllerTest, ARefreshSupersedesARunningLoad) {
    const struct {
        const char *name;
        bool firstPageShown; // the running load is a further page (else the first page)
        std::function<QCoro::Task<>(RemoteEpubCatalogController &)> refresh;
        const char *q;
        const char *sort;
    } cases[] = {
        {"a submit during a load-more", true,
         [](RemoteEpubCatalogController &c) { return c.submitSearch(QStringLiteral(" moby ")); }, "moby",
         "default"},
        {"a sort during a refresh", false,
         [](RemoteEpubCatalogController &c) { return c.setSort(QStringLiteral("title")); }, "", "title"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = makeController();
        std::optional<QCoro::Task<>> running;
        if (c.firstPageShown) {
            await(controller->loadBooks(true));
            holdNext = QStringLiteral("page=2");
            running = controller->handleScroll(0);
        } else {
            holdNext = QStringLiteral("page=1");
            running = controller->loadBooks(true);
        }
        // The hold has to be spent on the running load first. In the sort case the refresh asks
        // for page=1 as well and would otherwise be the one held.
        ASSERT_TRUE(test::waitUntil([&] { return !holdNext; }));
        await(c.refresh(*controller));
        expectOneSearch(controller->state(), c.q, c.sort);
        server.releaseHeldLines();
        await(std::move(*running));
        expectOneSearch(controller->state(), c.q, c.sort);
    }
}

TEST_F(RemoteEpubCatalogControllerTest, ADownloadRunsOncePerCardAndOutlivesItsScreen) {
    const QString fixture = PAGORA_SHARED_FIXTURE("epub/wasteland.epub");
    QFile file(fixture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    server.enqueue(ScriptedReply::text(200, file.readAll(), "application/epub+zip"));
    RemoteEpubBookCard card;
    card.id = QStringLiteral("7");
    card.title = QStringLiteral("The Waste Land");

    auto first = makeController();
    auto download = first->downloadBook(card);
    EXPECT_EQ(first->state().downloadingIds, QSet<QString>{"7"});
    first.reset(); // the screen closes before the download ends
    // The new controller has the running id from the start, so the set of downloads must live
    // outside any single controller.
    auto second = makeController();
    EXPECT_EQ(second->state().downloadingIds, QSet<QString>{"7"})
        << "a reopened screen shows the running download";
    // Asked for while the first download still runs: it adds no request and no notice, as the
    // counts below show.
    await(second->downloadBook(card));
    await(std::move(download));

    EXPECT_EQ(requestsTo("/ebook/download/epub").size(), 1);
    EXPECT_TRUE(second->state().downloadingIds.isEmpty());
    const std::vector<Book> books = container.read(dataRepositoryProvider).getAllBooks();
    ASSERT_EQ(books.size(), 1u) << "the book of a closed screen stays saved";
    EXPECT_EQ(container.read(booksRefreshSignalProvider).state(), 1);
    const auto events = AssistantEventStore(*preferences).loadRecentEvents(50);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, "book.imported");
    EXPECT_EQ(events[0].bookId, books[0].id);
    EXPECT_EQ(events[0].metadata, (Json{{"title", "The Waste Land"},
                                        {"format", "epub"},
                                        {"source", "remote_epub_catalog"},
                                        {"remote_id", "7"},
                                        {"duplicate", false}}));
    EXPECT_EQ(notices, std::vector<Notice>{Notice::downloadStarted}) << "no message after the screen closed";
    EXPECT_TRUE(router.opened.empty());

    // Again: already on the shelf, no download, opens in the reader.
    await(second->downloadBook(card));
    EXPECT_EQ(requestsTo("/ebook/download/epub").size(), 1);
    // The second downloadStarted comes without a request: it is given before the book is reported
    // as already on the shelf.
    EXPECT_EQ(notices, (std::vector<Notice>{Notice::downloadStarted, Notice::downloadStarted,
                                            Notice::alreadyOnShelf}));
    ASSERT_EQ(router.opened.size(), 1u);
    EXPECT_EQ(router.opened[0].id, books[0].id);
    EXPECT_EQ(container.read(booksRefreshSignalProvider).state(), 2);
}

TEST(RemoteEpubCatalogHelpersTest, CoverColourAndCharacter) {
    const struct {
        QString title;
        // Written as 0xAARRGGBB. 0 marks a case whose colour is not checked.
        QRgb color;
        // An empty title falls back to 书. Markup counts as plain characters, so a title that
        // begins with a tag gives its opening bracket.
        QString character;
    } cases[] = {
        {QStringLiteral("Book"), 0xFF55708D, QStringLiteral("B")},
        {QStringLiteral("abc"), 0xFF8A6F5A, QStringLiteral("a")},
        {QString(), 0xFF8A6F5A, QStringLiteral("书")},
        // A woman technologist: woman, zero-width joiner, laptop; one grapheme.
        {QStringLiteral("\U0001F469\u200D\U0001F4BB Coding"), 0,
         QStringLiteral("\U0001F469\u200D\U0001F4BB")},
        {QStringLiteral("<b>x</b>&amp;"), 0, QStringLiteral("<")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        RemoteEpubBookCard card;
        card.title = c.title;
        if (c.color != 0) {
            EXPECT_EQ(RemoteEpubCatalogController::_coverColor(card).rgba(), c.color);
        }
        EXPECT_EQ(RemoteEpubCatalogController::_coverCharacter(c.title), c.character);
    }
}

// Blank values are dropped, but kept ones are not trimmed: the author stays with the spaces around
// it, while a period of two spaces vanishes and so does the blank category.
TEST(RemoteEpubCatalogHelpersTest, MetaLabelsKeepTheFilledValuesInOrder) {
    RemoteEpubBookCard card;
    card.author = QStringLiteral(" 李白 ");
    card.dynasty = QStringLiteral("唐");
    card.period = QStringLiteral("  ");
    card.region = QString();
    card.gradeRange = QStringLiteral("3-4");
    card.readingLevel = RemoteEpubReadingLevel{QStringLiteral("L2")};
    card.categories = {QStringLiteral("诗"), QStringLiteral(" ")};
    card.tags = {QStringLiteral("<b>x</b>&amp;")};
    EXPECT_EQ(RemoteEpubCatalogController::_metaLabels(card),
              (QStringList{" 李白 ", "唐", "3-4", "L2", "诗", "<b>x</b>&amp;"}));
    EXPECT_TRUE(RemoteEpubCatalogController::_metaLabels(RemoteEpubBookCard{}).isEmpty());
}

// Script and style go with their contents in any letter case, runs of white space become one
// blank, and entities are decoded once, so a doubly escaped sign comes out singly escaped. A
// bracket that opens no complete tag stays. The last check feeds 300,000 openings of 8 characters,
// 2.4 million in all, where a search to the end from each of them would take time growing with the
// square.
TEST(RemoteEpubCatalogHelpersTest, PlainTextFromHtml) {
    const struct {
        QString html;
        QString text;
    } cases[] = {
        {"<p>One</p><SCRIPT type=x>a<b>\n</Script><style>p{}</style>\n<p>two&nbsp;&nbsp;three</p>",
         "One two three"},
        {"&amp;lt; &lt;b&gt;", "&lt; <b>"},
        {"1 <> 2 x<y", "1 <> 2 x<y"},
        {"a<script>b", "a b"},
        {"  ", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html.toStdString());
        EXPECT_EQ(RemoteEpubCatalogController::_plainTextFromHtml(c.html), c.text);
    }
    // Openings without a closing are passed over once, not searched again from each of them.
    EXPECT_EQ(
        RemoteEpubCatalogController::_plainTextFromHtml(QStringLiteral("<script>").repeated(300000) + "<p"),
        "<p");
}

} // namespace
} // namespace pagora
