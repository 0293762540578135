/*
 * Shows the catalogue, filter and detail widgets on a loopback server, works them by key, mouse,
 * scroll and click, and checks what is visible and which requests went out. The fixture's answers
 * depend on total, listStatus and facets, which a test may change between steps to let the
 * catalogue grow, empty or fail. A test opens a screen with showScreen(), which returns once the
 * first load has ended, then acts and waits for the state to settle before it looks. The detail
 * tests replace these answers through serve(), which has to come before showDetail(), as the page
 * asks for its preview on opening.
 */
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "l10n/app_localizations.h"
#include "screens/library/fake_store.h"
#include "screens/library/remote_epub/remote_epub_book_detail_screen.h"
#include "screens/library/remote_epub/remote_epub_catalog_screen.h"
#include "screens/library/remote_epub/remote_epub_filter_sheet.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "utils/logger.h"
#include "widgets/busy_button.h"
#include "widgets/chip.h"
#include "widgets/chip_row.h"
#include "widgets/icon_button.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/search_field.h"
#include "widgets/segmented_control.h"
#include "widgets/text_label.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::LoopbackServer;
using test::RecordedRequest;
using test::ScriptedReply;

// A suggestion timer the test fires.
class ManualTimer final : public SuggestionTimer {
public:
    void start(int) override { _active = true; }
    void stop() override { _active = false; }
    bool isActive() const override { return _active; }
    void fire() {
        // Cleared before the signal, so a slot may start the timer again and the new start
        // survives. Firing an idle timer does nothing.
        if (std::exchange(_active, false)) {
            emit timeout();
        }
    }

private:
    bool _active = false;
};

QByteArray toBytes(const Json &json) {
    return QByteArray::fromStdString(json.dump());
}

// A catalogue of `total` books, 24 a page; titles name the query's search and the book's place.
Json pageFor(const QUrlQuery &query, int total) {
    const QString q = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    const int page = query.queryItemValue(QStringLiteral("page")).toInt();
    // Rounded up: 72 books make (72 + 23) / 24 = 3 pages, 73 make 4, and 0 make none.
    const int pages = (total + 23) / 24;
    Json items = Json::array();
    // Places count from 0 over the whole catalogue: of 72 books page 3 holds 48 to 71, and of 3
    // books page 1 stops at 2.
    for (int n = (page - 1) * 24; n < std::min(total, page * 24); ++n) {
        const QString title = QStringLiteral("%1 book %2").arg(q).arg(n).trimmed();
        items.push_back(Json{{"id", QString::number(n).toStdString()},
                             {"title", title.toStdString()},
                             {"author", "Author"},
                             {"tags", Json::array({"tag a", "tag b"})}});
    }
    return Json{
        {"items", items}, {"page", page}, {"page_size", 24}, {"total", total}, {"total_pages", pages}};
}

class RemoteEpubScreensTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SystemAppearance::setOverrides(false, false);
        container.override(preferencesProvider,
                           std::shared_ptr<Preferences>(std::make_shared<MemoryPreferences>()));
        // Reads the members at the time of the request, so a change to total or listStatus takes
        // effect with the next load of a screen already open.
        server.setResponder([this](const RecordedRequest &request) -> std::optional<ScriptedReply> {
            const QUrl url(QString::fromUtf8(request.path));
            const QUrlQuery query(url);
            if (url.path() == "/api/books") {
                if (listStatus != 200) {
                    return ScriptedReply::text(listStatus, "down");
                }
                return ScriptedReply::text(200, toBytes(pageFor(query, total)), "application/json");
            }
            if (url.path() == "/api/books/facets") {
                return ScriptedReply::text(200, toBytes(facets), "application/json");
            }
            if (url.path() == "/api/books/suggest") {
                // Text that looks like markup, with an entity in it, so that a view taking it as
                // rich text would show something else.
                return ScriptedReply::text(200, toBytes(Json::array({Json{{"title", "<b>x</b>&amp;"}}})),
                                           "application/json");
            }
            return std::nullopt;
        });
    }
    void TearDown() override {
        // The overrides belong to the class, not to this fixture, so without this call the next
        // test would inherit them.
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        TempDirTest::TearDown();
    }

    std::unique_ptr<RemoteEpubCatalogScreen> showScreen(QSize size = QSize(600, 900)) {
        timer = new ManualTimer;
        auto screen = std::make_unique<RemoteEpubCatalogScreen>(
            container, router,
            RemoteEpubCatalogOptions{
                .baseAddress = server.baseUrl(), .limits = {}, .suggestionTimer = timer});
        screen->resize(size);
        screen->show();
        screen->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
        // Loading being false is not enough by itself, as it does not tell whether a load has
        // ended yet, so a page or an error is asked for too. A failure here still returns the
        // screen.
        EXPECT_TRUE(test::waitUntil([&] {
            const RemoteEpubCatalogState &state = screen->controller().state();
            return !state.loading && (state.page || state.error);
        }));
        return screen;
    }

    QStringList listRequests() const {
        QStringList found;
        for (const RecordedRequest &request : server.requests()) {
            const QUrl url(QString::fromUtf8(request.path));
            if (url.path() == "/api/books") {
                found.append(url.query(QUrl::FullyEncoded));
            }
        }
        return found;
    }

    ProviderContainer container;
    LoopbackServer server;
    test::RecordingRouter router;
    ManualTimer *timer = nullptr;
    int total = 72;
    int listStatus = 200;
    // Read when the screen asks for its facets, so a test that needs others sets them before
    // showScreen().
    Json facets = Json{{"categories", Json::array({Json{{"name", "诗"}, {"count", 3}}})}};
};

TEST_F(RemoteEpubScreensTest, PagesAppendBelowTheShownTilesAndOnlyTilesInSightArePainted) {
    auto screen = showScreen();
    RemoteEpubBookList *list = screen->list();
    ASSERT_EQ(screen->currentContent(), list);
    RemoteEpubBookListModel *books = list->books();
    // The count line, 24 tiles, the footer (empty while more pages are left).
    ASSERT_EQ(books->rowCount(), 26);
    EXPECT_EQ(books->footer(), RemoteEpubBookListModel::Footer::none);
    EXPECT_EQ(listRequests(), QStringList{"sort=default&page=1&page_size=24"});

    QSignalSpy resets(books, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(books, &QAbstractItemModel::rowsInserted);
    // Scroll to 480 px above the end: nothing yet; one pixel further asks for page 2.
    QScrollBar *bar = list->verticalScrollBar();
    bar->setValue(bar->maximum() - 480);
    QCoreApplication::processEvents();
    EXPECT_EQ(listRequests().size(), 1);
    bar->setValue(bar->maximum() - 479);
    // Noted before page 2 comes in: the maximum then grows, while the value must not move.
    const int position = bar->value();
    ASSERT_TRUE(test::waitUntil([&] { return books->cardCount() == 48; }));
    EXPECT_EQ(listRequests().size(), 2);
    EXPECT_EQ(resets.size(), 0) << "a further page is inserted, not a new list";
    ASSERT_EQ(inserts.size(), 1);
    // Rows 1 to 24 are the first page's tiles, so the second page takes 25 to 48 and the footer
    // moves from row 25 to row 49.
    EXPECT_EQ(inserts[0][1].toInt(), 25);
    EXPECT_EQ(inserts[0][2].toInt(), 48);
    EXPECT_EQ(bar->value(), position) << "the scroll stays where it was";
    // cardAt() takes a row, and row 0 is the count line, so row 25 is the book at place 24.
    EXPECT_EQ(books->cardAt(25).title, "book 24");

    bar->setValue(bar->maximum());
    ASSERT_TRUE(test::waitUntil([&] { return books->footer() == RemoteEpubBookListModel::Footer::end; }));
    EXPECT_EQ(books->cardCount(), 72);
    // The maximum has grown with page 3, so the bar is sent to the new end to give a further
    // request its chance.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    EXPECT_EQ(listRequests().size(), 3) << "the last page asks for nothing more";

    // 74 rows, of which a 900-high window shows about six.
    list->viewport()->repaint();
    EXPECT_GT(list->lastPaintedRows(), 0);
    // The 2 allows for a row cut off at the top and another at the bottom, besides the whole tiles
    // that fit in the height.
    EXPECT_LE(list->lastPaintedRows(), list->viewport()->height() / RemoteEpubBookList::kTileHeight + 2);
}

TEST_F(RemoteEpubScreensTest, EmptyAndErrorViewsAndReloads) {
    total = 0;
    auto screen = showScreen();
    EXPECT_EQ(screen->currentContent(), screen->emptyView());

    listStatus = 500;
    QTest::keyClick(screen.get(), Qt::Key_F5);
    ASSERT_TRUE(test::waitUntil([&] { return screen->controller().state().error.has_value(); }));
    EXPECT_EQ(screen->currentContent(), screen->emptyView()) << "a failed reload keeps the page shown";

    // A second screen has no earlier page to fall back on, so the same failure takes it to the
    // error view.
    auto failing = showScreen();
    EXPECT_EQ(failing->currentContent(), failing->errorView());
    listStatus = 200;
    total = 3;
    failing->retryButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return failing->currentContent() == failing->list(); }));
    EXPECT_EQ(failing->list()->books()->footer(), RemoteEpubBookListModel::Footer::end);
}

// Once the backend is gone, a new search or sort shows its own failure with the retry, not the books
// of the query before it; the retry asks again for the new query.
TEST_F(RemoteEpubScreensTest, ANewQueryThatFailsShowsItsFailureNotTheBooksOfTheLastOne) {
    for (const bool search : {true, false}) {
        SCOPED_TRACE(search ? "search" : "sort");
        listStatus = 200;
        auto screen = showScreen();
        ASSERT_EQ(screen->currentContent(), screen->list());
        listStatus = 500;
        if (search) {
            QLineEdit *field = screen->searchField()->lineEdit();
            field->setFocus();
            QTest::keyClicks(field, QStringLiteral("whale"));
            // The suggestion timer has not been fired, so no suggestion is open and Return
            // searches for the typed text.
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            QTest::mouseClick(screen->sortControl()->buttons()[1], Qt::LeftButton);
        }
        ASSERT_TRUE(test::waitUntil([&] { return screen->controller().state().error.has_value(); }));
        EXPECT_EQ(screen->currentContent(), screen->errorView());
        EXPECT_TRUE(screen->retryButton()->isVisibleTo(screen.get()));

        listStatus = 200;
        screen->retryButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return screen->currentContent() == screen->list(); }));
        EXPECT_TRUE(listRequests().last().contains(search ? "q=whale" : "sort=title")) << listRequests().last().toStdString();
        // Row 1 is the first tile. Its title carries the search, which shows that the books belong
        // to the new query; for the sort, which these titles do not name, the request checked
        // above is the proof.
        EXPECT_EQ(screen->list()->books()->cardAt(1).title, search ? "whale book 0" : "book 0");
    }
}

// English counts take the number of their noun: the catalogue's count line, a book's chapters and words.
TEST_F(RemoteEpubScreensTest, EnglishCountsAgreeWithTheirNumber) {
    AppScope scope;
    scope.setLocalizations(lookupAppLocalizations(QLocale(QStringLiteral("en"))));
    for (const auto &[n, books, chapters, words] :
         {std::tuple(1, "1 book", "1 chapter", "1 word"), std::tuple(2, "2 books", "2 chapters", "2 words")}) {
        total = n;
        auto screen = showScreen();
        // The screen is built outside the scope and moved under it afterwards, so its count line
        // has to take up the new language. The pointer still owns it: deleted at the end of the
        // round, it leaves the scope's children by itself.
        screen->setParent(&scope);
        EXPECT_EQ(screen->list()->countText(), QString::fromLatin1(books));
        RemoteEpubBookCard card;
        card.id = QStringLiteral("1");
        card.title = QStringLiteral("Moby-Dick");
        card.chapterCount = n;
        card.wordCount = n;
        // On the stack with a parent: it is destroyed before the screen and the scope, so the
        // parent has no child left to delete.
        RemoteEpubBookDetailScreen detail(card, screen->controller().sharedClient(), false, &scope);
        EXPECT_EQ(detail.infoChips(), (QStringList{QString::fromLatin1(chapters), QString::fromLatin1(words)}));
    }
}

TEST_F(RemoteEpubScreensTest, KeyboardSearchesWithSuggestionsAndReachesTilesAndTheirDownload) {
    auto screen = showScreen();
    QLineEdit *field = screen->searchField()->lineEdit();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("moby"));
    EXPECT_EQ(screen->controller().state().searchText, "moby");
    timer->fire();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->suggestionRows().isEmpty(); }));
    // Text from outside is shown as it is, never as markup.
    EXPECT_EQ(screen->suggestionRows()[0]->title(), "<b>x</b>&amp;");
    // Both keys go to the field: Down marks a suggestion, and Return then searches for the marked
    // text instead of moby.
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(screen->currentSuggestion(), 0);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->controller().state().loading; }));
    // The ampersand of the text goes out as %26 and the semicolon as %3B; a bare ampersand would
    // end the value of q and lose the rest of the title.
    EXPECT_EQ(listRequests().last(), "q=%3Cb%3Ex%3C%2Fb%3E%26amp%3B&sort=default&page=1&page_size=24");
    EXPECT_EQ(field->text(), "<b>x</b>&amp;");
    EXPECT_TRUE(screen->suggestionBox()->isHidden());

    // Escape in the field is its close button: the whole catalogue again.
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->controller().state().loading; }));
    EXPECT_EQ(listRequests().last(), "sort=default&page=1&page_size=24");

    // Down leaves the field for the first tile; Right and Enter download it.
    QTest::keyClick(field, Qt::Key_Down);
    ASSERT_TRUE(screen->list()->hasFocus());
    QTest::keyClick(screen->list(), Qt::Key_Down);
    // Row 0 is the count line and row 1 the first tile, so one more Down lands on row 2, the
    // second tile.
    EXPECT_EQ(screen->list()->currentIndex().row(), 2);
    QTest::keyClick(screen->list(), Qt::Key_Right);
    QTest::keyClick(screen->list(), Qt::Key_Return);
    // Row 2 holds the book at place 1, whose id is 1. There is no wait, so the id has to be in the
    // set when the key press returns.
    EXPECT_TRUE(screen->controller().state().downloadingIds.contains(QStringLiteral("1")));
    // Sorting by title from the segmented control reloads with that sort.
    screen->sortControl()->buttons()[1]->click();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->controller().state().loading; }));
    EXPECT_EQ(listRequests().last(), "sort=title&page=1&page_size=24");
    // The download (of a file that is no book) ends before the test's container goes.
    EXPECT_TRUE(test::waitUntil([&] { return screen->controller().state().downloadingIds.isEmpty(); }));
}

// Opens the filter sheet of a screen and gives it once shown.
RemoteEpubFilterSheet *openSheet(RemoteEpubCatalogScreen &screen) {
    screen.filterButton()->click();
    EXPECT_TRUE(test::waitUntil([] { return RemoteEpubFilterSheet::current() != nullptr; }));
    return RemoteEpubFilterSheet::current();
}

// Closes the sheet by its confirm button or, without that, by finishing it with no value, as a
// dismissal. The sheet is deleted afterwards, so the caller must drop its pointer and take a new
// one from openSheet().
void closeSheet(RemoteEpubFilterSheet *sheet, bool confirm) {
    if (confirm) {
        sheet->confirmButton()->click();
    } else {
        BottomSheet::of(sheet)->finish();
    }
    ASSERT_TRUE(test::waitUntil([] {
        // Deferred deletions may stay queued while a test waits in a local loop, so they are sent
        // by hand; otherwise current() could go on naming the old sheet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return RemoteEpubFilterSheet::current() == nullptr;
    }));
}

TEST_F(RemoteEpubScreensTest, FilterSheetChoosesOneValuePerFacetAndOnlyConfirmApplies) {
    Json languages = Json::array();
    for (int i = 0; i < 40; ++i) {
        languages.push_back(Json{{"name", "lang" + std::to_string(i)}, {"count", i}});
    }
    facets = Json{{"categories", Json::array({Json{{"name", "诗"}, {"count", 3}},
                                              Json{{"name", "<b>x</b>&amp;"}, {"count", 1}}})},
                  {"languages", languages},
                  {"tags", Json::array()}};
    auto screen = showScreen();
    // showScreen() waits for the list alone. The sheet takes its sections from the facets, so
    // these have to be in before it opens.
    ASSERT_TRUE(test::waitUntil([&] { return screen->controller().state().facets.has_value(); }));
    RemoteEpubFilterSheet *sheet = openSheet(*screen);
    EXPECT_NEAR(BottomSheet::of(sheet)->heightFraction().value_or(0), 0.78, 1e-9);
    EXPECT_EQ(sheet->sectionHeadings(), (QStringList{"分类", "语言"}))
        << "sections without facets are left out";
    EXPECT_EQ(sheet->chipsOf("语言").size(), 32);
    const QList<Chip *> categories = sheet->chipsOf("分类");
    ASSERT_EQ(categories.size(), 2);
    EXPECT_EQ(categories[1]->text(), "<b>x</b>&amp; 1");

    // These clicks change the sheet's draft; the screen's query stays as it was until the sheet is
    // confirmed.
    categories[0]->click();
    categories[1]->click();
    EXPECT_EQ(sheet->draft().category, "<b>x</b>&amp;") << "a second category replaces the first";
    EXPECT_FALSE(categories[0]->isChecked());
    EXPECT_TRUE(categories[1]->isChecked());
    categories[1]->click();
    EXPECT_FALSE(sheet->draft().category) << "tapping the selected chip removes it";
    categories[0]->click();
    qsizetype requests = listRequests().size();
    closeSheet(sheet, true);
    // Both parts are needed: the new request must have gone out, and its load must have ended
    // before the chips are read.
    ASSERT_TRUE(test::waitUntil(
        [&] { return listRequests().size() == requests + 1 && !screen->controller().state().loading; }));
    EXPECT_EQ(listRequests().last(), "category=%E8%AF%97&sort=default&page=1&page_size=24");
    ASSERT_FALSE(screen->filterChips()->isHidden());
    ASSERT_EQ(screen->filterChips()->chips().size(), 2);
    EXPECT_EQ(screen->filterChips()->chips()[0]->text(), "诗");

    // "Clear filters" then dismissing changes nothing; a value that no chip offers stays.
    sheet = openSheet(*screen);
    sheet->clearButton()->click();
    EXPECT_FALSE(sheet->draft().category);
    closeSheet(sheet, false);
    EXPECT_EQ(screen->controller().state().query.category, "诗");
    requests = listRequests().size();
    RemoteEpubCatalogQuery::Changes tag;
    tag.tag = QStringLiteral("offered nowhere");
    // copyWith() changes the tag alone, so the category confirmed earlier stays and both appear in
    // the request below.
    await(screen->controller().applyFilterQuery(screen->controller().state().query.copyWith(tag)));
    sheet = openSheet(*screen);
    closeSheet(sheet, true);
    // One request comes from applyFilterQuery() and one from the confirm, which loads again even
    // though the query has not changed.
    ASSERT_TRUE(test::waitUntil([&] { return listRequests().size() == requests + 2; }));
    EXPECT_EQ(listRequests().last(),
              "category=%E8%AF%97&tag=offered+nowhere&sort=default&page=1&page_size=24");

    // The clear chip keeps the search and the sort.
    await(screen->controller().setSort(QStringLiteral("audience")));
    screen->filterChips()->chips().last()->click();
    // Loading may still be false from the load before, so the emptied query is awaited first and
    // the end of its load second.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->controller().state().query.hasFilters(); }));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->controller().state().loading; }));
    EXPECT_EQ(listRequests().last(), "sort=audience&page=1&page_size=24");
    EXPECT_TRUE(screen->filterChips()->isHidden());
}

TEST_F(RemoteEpubScreensTest, FilterSheetWithoutFacetsConfirmsTheQueryUnchangedAndDragsWithinItsBounds) {
    QWidget window;
    // 1000 px high, so that a fraction of the height reads straight off as pixels: 0.94 is 940.
    window.resize(600, 1000);
    window.show();
    RemoteEpubCatalogQuery query;
    query.q = QStringLiteral("moby");
    query.category = QStringLiteral("诗");
    // Outer empty means not answered yet; inner empty means answered, but with no query. The check
    // at the end needs both filled.
    std::optional<std::optional<RemoteEpubCatalogQuery>> answer;
    // Kept in a named variable, since the coroutine reads its captures from this lambda object
    // when it resumes; a temporary would be gone by then.
    auto show = [&]() -> QCoro::Task<> {
        answer = co_await RemoteEpubFilterSheet::show(&window, query, std::nullopt);
    };
    auto shown = show();
    // No wait is needed: the coroutine runs up to its first wait when called, so the sheet is
    // there already.
    RemoteEpubFilterSheet *sheet = RemoteEpubFilterSheet::current();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->sectionHeadings().isEmpty());
    BottomSheet *bottom = BottomSheet::of(sheet);
    bottom->setProgress(1.0);
    QWidget *panel = bottom->panel();
    // The handle drags the sheet's top edge (grabbed 10 px above the pointer), held between 40 % and 94 %
    // of the window's height: from 94 % (top at 60), 300 px down puts the edge at 370, i.e. 63 %.
    const struct {
        int dy;
        double fraction;
    } drags[] = {{-500, 0.94}, {300, 0.63}, {200, 0.42}, {50, 0.40}};
    // The drags build on one another. With the edge at 370 the press is at 380, and 200 down ends
    // at 580: 1 - 0.58 = 0.42. From there 590 + 50 = 640 would give 0.36 and is held at 0.40. The
    // first drag ends above the window and is held at 0.94.
    for (const auto &drag : drags) {
        SCOPED_TRACE(drag.dy);
        const QPoint from(panel->width() / 2, 10);
        QTest::mousePress(panel, Qt::LeftButton, {}, from);
        // Made by hand so that the event carries the left button as held. The global position is
        // worked out before the event is sent, since the panel's own coordinates shift with its
        // top edge during the drag.
        QMouseEvent move(QEvent::MouseMove, from + QPoint(0, drag.dy),
                         panel->mapToGlobal(from + QPoint(0, drag.dy)), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(panel, &move);
        QTest::mouseRelease(panel, Qt::LeftButton, {}, from + QPoint(0, drag.dy));
        EXPECT_NEAR(bottom->heightFraction().value_or(0), drag.fraction, 0.002);
        EXPECT_EQ(panel->height(), qRound(1000 * bottom->heightFraction().value_or(0)));
    }
    sheet->confirmButton()->click();
    await(std::move(shown));
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, query);
}

class RemoteEpubDetailTest : public RemoteEpubScreensTest {
protected:
    // Returns once the loading view has given way, either to the preview or to the failure view;
    // which of them is for the test to check.
    std::unique_ptr<RemoteEpubBookDetailScreen> showDetail(const RemoteEpubBookCard &card) {
        auto client = std::make_shared<RemoteEpubCatalogClient>(server.baseUrl());
        auto detail = std::make_unique<RemoteEpubBookDetailScreen>(card, client, false);
        detail->resize(600, 900);
        detail->show();
        EXPECT_TRUE(
            test::waitUntil([&] { return detail->currentPreview() != detail->previewLoadingView(); }));
        return detail;
    }

    static Json node(const std::string &title, Json children = Json::array()) {
        return Json{{"title", title}, {"children", std::move(children)}};
    }

    // The replies are encoded here, so that the server's own work does not count as the page's.
    void serve(const std::optional<Json> &toc, const std::optional<Json> &chapter) {
        const auto encode = [](const std::optional<Json> &json) {
            return json ? std::optional<QByteArray>(toBytes(*json)) : std::nullopt;
        };
        server.setResponder([toc = encode(toc), chapter = encode(chapter)](
                                const RecordedRequest &request) -> std::optional<ScriptedReply> {
            const QString path = QUrl(QString::fromUtf8(request.path)).path();
            // Any path other than the table of contents gets the chapter's answer. This responder
            // takes the place of the fixture's, so lists, facets and suggestions are no longer
            // served after it.
            const std::optional<QByteArray> &answer = path == "/api/book/toc" ? toc : chapter;
            if (!answer) {
                return ScriptedReply::text(500, "broken");
            }
            return ScriptedReply::text(200, *answer, "application/json");
        });
    }
};

TEST_F(RemoteEpubDetailTest, ShowsTheCardTheContentsAndAPlainPreview) {
    Json toc = Json::array();
    Json ten = Json::array();
    // 10 children here and 30 top-level entries below, both more than the view shows (8 and 24),
    // so one tree meets both limits.
    for (int i = 0; i < 10; ++i) {
        ten.push_back(node("child " + std::to_string(i)));
    }
    toc.push_back(node("<b>x</b>&amp;", ten));
    for (int i = 1; i < 30; ++i) {
        toc.push_back(node("part " + std::to_string(i)));
    }
    // Script and style stand in the middle of a sentence: their contents go, the blanks around
    // them close up to one, and the doubly escaped sign is decoded a single time.
    serve(toc, Json{{"title", "Chapter 1"},
                    {"html",
                     "<p>Call me <script>alert(1)</script><style>p{color:red}</style>Ishmael &amp;lt;</p>"}});
    RemoteEpubBookCard card;
    card.id = QStringLiteral("9");
    card.title = QStringLiteral("<b>x</b>&amp;");
    card.author = QStringLiteral("Melville");
    card.chapterCount = 135;
    card.wordCount = 206052;
    card.ageRange = QStringLiteral("12+");
    card.tags = {QStringLiteral("sea")};
    auto detail = showDetail(card);
    ASSERT_EQ(detail->currentPreview(), detail->previewView());
    EXPECT_TRUE(detail->showsAuthor());
    EXPECT_FALSE(detail->showsSubtitle());
    EXPECT_EQ(detail->labelChips(), (QStringList{"Melville", "sea"}));
    EXPECT_EQ(detail->infoChips(), (QStringList{"135 章", "206052 字", "12+"}));

    // 24 top-level entries; the first with its first 8 children one step in.
    const std::vector<RemoteEpubTocView::Row> &rows = detail->tocView()->rows();
    ASSERT_EQ(rows.size(), 24u + 8u);
    // Row 0 is the first entry, rows 1 to 8 are its children 0 to 7, and row 9 is the next
    // top-level entry; children 8 and 9 are cut.
    EXPECT_EQ(rows[0].title, "<b>x</b>&amp;");
    EXPECT_EQ(rows[1].depth, 1);
    EXPECT_EQ(rows[8].title, "child 7");
    EXPECT_EQ(rows[9].title, "part 1");
    EXPECT_EQ(rows[9].depth, 0);
    // Row height 22, each entry followed by 6, its children's gaps inside: 22 + 8 × 28 + 6 = 252.
    EXPECT_EQ(rows[9].top, 252);
    EXPECT_EQ(detail->chapterTitle()->text(), "Chapter 1");
    EXPECT_EQ(detail->chapterText()->text(), "Call me Ishmael &lt;");
    EXPECT_TRUE(detail->chapterFailedText()->isHidden());
}

TEST_F(RemoteEpubDetailTest, PreviewFailuresAndABareCard) {
    RemoteEpubBookCard card;
    card.id = QStringLiteral("1");
    card.title = QStringLiteral("Bare");
    card.subtitle = QString();
    // The two failures weigh differently. Without the contents the whole preview gives way to the
    // failure view, even though the chapter could be had; without the chapter the preview stays
    // and shows the failure in the chapter's place.
    const struct {
        const char *name;
        std::optional<Json> toc;
        std::optional<Json> chapter;
        bool previewShown;
        bool chapterLogged;
    } cases[] = {
        {"the contents fail", std::nullopt, Json{{"title", "c"}, {"html", "x"}}, false, false},
        {"the chapter fails", Json::array(), std::nullopt, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.toc, c.chapter);
        // The log is shared by the whole process, so each case starts from an empty one; otherwise
        // earlier lines would enter its counts.
        Logger::resetForTesting();
        auto detail = showDetail(card);
        EXPECT_FALSE(detail->showsAuthor());
        EXPECT_FALSE(detail->showsSubtitle());
        EXPECT_TRUE(detail->infoChips().isEmpty());
        EXPECT_EQ(detail->currentPreview(),
                  c.previewShown ? detail->previewView() : detail->previewFailedView());
        if (c.previewShown) {
            EXPECT_FALSE(detail->noTocText()->isHidden());
            EXPECT_FALSE(detail->chapterFailedText()->isHidden());
        }
        int chapterLines = 0;
        int otherRemoteLines = 0;
        for (const QString &line : Logger::sessionLogs()) {
            chapterLines += line.contains("[RemoteEpub][Chapter][Error] ");
            otherRemoteLines +=
                line.contains("[RemoteEpub]") && !line.contains("[RemoteEpub][Chapter][Error] ");
        }
        EXPECT_EQ(chapterLines, c.chapterLogged ? 1 : 0);
        EXPECT_EQ(otherRemoteLines, 0) << "a failed table of contents is not logged";
    }
}

// A chapter of megabytes after an unclosed "<script>" and a table of contents 1,000 levels deep: the page
// lays out only what 18 lines can show, and the tree is flattened without recursion. The longest gap
// between ticks of a 16 ms UI timer is reported, not asserted (it depends on the machine's load).
TEST_F(RemoteEpubDetailTest, HugeChapterAndDeepContentsStayBounded) {
    // Built from the innermost level outwards, each step wrapping what is there, so level 0 ends
    // up on top with 999 levels below it.
    Json deep = node("level 999");
    for (int level = 998; level >= 0; --level) {
        deep = node("level " + std::to_string(level), Json::array({deep}));
    }
    // An opening "<script" with no closing anywhere: only the tag itself goes.
    std::string html = "<p>start</p><script>";
    // A little more than the limit, since the last append may go past it by up to 11 characters.
    html.reserve(15 * 1024 * 1024 + 16);
    while (html.size() < 15 * 1024 * 1024) {
        html += "lorem ipsum ";
    }
    serve(Json::array({deep}), Json{{"title", "Big"}, {"html", html}});
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(16);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // A tick is handled when the UI thread is free, so work that blocks the thread shows as a
        // longer gap between two ticks.
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    clock.start();
    ticker.start();
    RemoteEpubBookCard card;
    card.id = QStringLiteral("1");
    card.title = QStringLiteral("Big");
    auto detail = showDetail(card);
    detail->repaint();
    ticker.stop();
    RecordProperty("longest_ui_gap_ms", int(longest));
    ASSERT_EQ(detail->currentPreview(), detail->previewView());
    const std::vector<RemoteEpubTocView::Row> &rows = detail->tocView()->rows();
    // The limits on entries and children count siblings, not depth: with one entry on each level,
    // all 1000 come through.
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows.back().depth, 999);
    EXPECT_TRUE(detail->chapterText()->text().startsWith("start lorem ipsum lorem"));
    // The text after the unclosed tag is kept, not cut: more than 15,000,000 characters of the
    // roughly 15,728,640 served.
    EXPECT_GT(detail->chapterText()->text().size(), 15 * 1000 * 1000);
    EXPECT_LT(detail->chapterText()->shownPart(600).size(), 20000)
        << "only what 18 lines can hold is laid out";
}

} // namespace
} // namespace pagora
