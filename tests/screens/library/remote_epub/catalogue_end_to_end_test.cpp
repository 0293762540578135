// The catalogue as a user meets it: from the shelf through the import sheet to the catalogue, a
// search by suggestion, a download that opens the reader, and back to the shelf; then the same book
// again, which is already there.
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/library_screen.h"
#include "screens/library/remote_epub/remote_epub_catalog_screen.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/epub_v3_reader_screen.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "widgets/icon_button.h"
#include "widgets/import_sheet.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/search_field.h"
#include "widgets/snack_bar.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::LoopbackServer;
using test::RecordedRequest;
using test::ScriptedReply;

// dump gives UTF-8 text, which is copied unchanged into the reply body.
QByteArray toBytes(const Json &json) {
    return QByteArray::fromStdString(json.dump());
}

// Runs the real catalogue, download and import code against a loopback server that knows a single
// book. The repository is real too, so the test can check what ended up stored.
class CatalogueEndToEndTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        const QString path = PAGORA_SHARED_FIXTURE("epub/moby-dick.epub");
        QFile book(path);
        ASSERT_TRUE(book.open(QIODevice::ReadOnly));
        // The server sends these bytes as the download, so what gets imported is a genuine EPUB.
        epub = book.readAll();
        SystemAppearance::setOverrides(false, false);
        preferences->setBool(QStringLiteral("reader_immersive_hint_seen"), true);
        container.override(preferencesProvider, std::shared_ptr<Preferences>(preferences));
        store = std::make_shared<LocalDataRepository>();
        store->init();
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
        const Json card{{"id", "moby"},
                        {"title", "Moby Dick"},
                        {"author", "Herman Melville"},
                        {"filename", "moby-dick.epub"}};
        // card is captured by value because it is a local of SetUp, while requests arrive later,
        // during the test.
        server.setResponder([this, card](const RecordedRequest &request) -> std::optional<ScriptedReply> {
            const QUrl url(QString::fromUtf8(request.path));
            // A form-encoded query: "+" is a space.
            const QString q = QUrlQuery(url.query(QUrl::FullyEncoded).replace(u'+', QStringLiteral("%20")))
                                  .queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
            if (url.path() == "/api/books") {
                // An empty query lists the book, as on the catalogue's first page. "moby" finds it
                // too, since case is ignored; a text that is not in the title gives an empty list
                // and a total of 0.
                const bool match =
                    q.isEmpty() || QStringLiteral("Moby Dick").contains(q, Qt::CaseInsensitive);
                return ScriptedReply::text(
                    200,
                    toBytes(Json{{"items", match ? Json::array({card}) : Json::array()},
                                 {"page", 1},
                                 {"total", match ? 1 : 0},
                                 {"total_pages", 1}}),
                    "application/json");
            }
            if (url.path() == "/api/books/facets") {
                return ScriptedReply::text(200, "{}", "application/json");
            }
            if (url.path() == "/api/books/suggest") {
                // The same single suggestion is sent whatever was typed, so the helper can click
                // the first row.
                return ScriptedReply::text(200, toBytes(Json::array({Json{{"title", "Moby Dick"}}})),
                                           "application/json");
            }
            if (url.path() == "/ebook/download/epub") {
                ScriptedReply reply = ScriptedReply::text(200, epub, "application/epub+zip");
                reply.headers.append(qMakePair(QByteArray("Content-Disposition"),
                                               QByteArray("attachment; filename=\"moby-dick.epub\"")));
                return reply;
            }
            // Any other path has no scripted answer.
            return std::nullopt;
        });
        // Must be set before a screen sends its first request. It applies to the whole process, so
        // TearDown removes it again.
        qputenv("PAGORA_BACKEND_BASE_URL", server.baseUrl().toUtf8());
    }
    void TearDown() override {
        // Destroying the widget tree closes any reader still open, which is what lets a running
        // download finish in the wait below.
        host.reset();
        // A download waits on the reader it opened and ends when the reader goes: before the providers.
        EXPECT_TRUE(test::waitUntil(
            [this] { return container.read(remoteEpubRunningDownloadsProvider).state().isEmpty(); }));
        qunsetenv("PAGORA_BACKEND_BASE_URL");
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        TempDirTest::TearDown();
    }

    int downloads() const {
        int count = 0;
        for (const RecordedRequest &request : server.requests()) {
            // The comparison adds 1 or 0. Only the path is compared, so the query of the download
            // request does not matter.
            count += QUrl(QString::fromUtf8(request.path)).path() == "/ebook/download/epub";
        }
        return count;
    }

    // From the shelf's import sheet to the catalogue, then the suggestion for "moby".
    RemoteEpubCatalogScreen *openCatalogueAndSearch(LibraryScreen &shelf) {
        shelf.showImportSheet();
        EXPECT_TRUE(test::waitUntil([] { return ImportSheet::current() != nullptr; }));
        // The catalogue entry is found by its position, the third row, so reordering the sheet's
        // rows means changing this index.
        ImportSheet::current()->rows()[2]->click();
        RemoteEpubCatalogScreen *catalogue = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            catalogue = qobject_cast<RemoteEpubCatalogScreen *>(Navigator::of(host.get()).top());
            // The first page has to be loaded before typing, so that its arrival cannot be
            // mistaken for the search result.
            return catalogue && catalogue->controller().state().page;
        }));
        // EXPECT only records a failure and goes on, and ASSERT cannot be used in a function that
        // returns a value, so the null case is handed to the caller.
        if (!catalogue) {
            return nullptr;
        }
        QTest::keyClicks(catalogue->searchField()->lineEdit(), QStringLiteral("moby"));
        EXPECT_TRUE(test::waitUntil([&] { return !catalogue->suggestionRows().isEmpty(); }));
        catalogue->suggestionRows()[0]->click();
        EXPECT_TRUE(test::waitUntil([&] {
            const RemoteEpubCatalogState &state = catalogue->controller().state();
            // Both conditions are needed: loading alone could still be false before the search
            // begins, and the query alone may already be set while its results are on their way.
            // The query is the suggestion's full title, not the typed "moby".
            return !state.loading && state.query.q == QStringLiteral("Moby Dick");
        }));
        return catalogue;
    }

    // Clicks the first tile's download button; gives the reader it opened.
    EpubV3ReaderScreen *download(RemoteEpubCatalogScreen &catalogue) {
        RemoteEpubBookList *list = catalogue.list();
        EXPECT_EQ(catalogue.currentContent(), list);
        // The first tile's button is asked for with index 1, not 0. The list reports it as a
        // rectangle, so the click goes to the viewport at its centre.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->downloadButtonRect(1).center());
        EpubV3ReaderScreen *reader = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            reader = qobject_cast<EpubV3ReaderScreen *>(Navigator::of(host.get()).top());
            // The pages are checked as well, because callers go on to read the reader's chapter
            // and send it keys.
            return reader && !reader->controller()->isLoading() && !reader->controller()->pages().empty();
        }));
        return reader;
    }

    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    ProviderContainer container;
    std::shared_ptr<LocalDataRepository> store;
    LoopbackServer server;
    QByteArray epub;
    std::unique_ptr<AppScope> host;
};

TEST_F(CatalogueEndToEndTest, DownloadFromTheCatalogueOpensTheBookAndPutsItOnTheShelfOnce) {
    host = std::make_unique<AppScope>();
    host->resize(600, 900);
    auto *shelf = new LibraryScreen(container, host.get());
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shelf);
    host->show();
    ASSERT_TRUE(test::waitUntil([&] { return !shelf->shelf().state().isLoading; }));

    RemoteEpubCatalogScreen *catalogue = openCatalogueAndSearch(*shelf);
    ASSERT_TRUE(catalogue);
    EpubV3ReaderScreen *reader = download(*catalogue);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->controller()->currentChapterIndex(), 0) << "the book opens at its start";
    // Counted at the server, as a baseline for the second round below.
    EXPECT_EQ(downloads(), 1);

    // Esc closes the reader, back leaves the catalogue: the shelf lists the book with its cover.
    QTest::keyClick(reader, Qt::Key_Escape);
    // The same screen object comes back on top, so the catalogue stayed in place beneath the
    // reader.
    ASSERT_TRUE(test::waitUntil([&] { return Navigator::of(host.get()).top() == catalogue; }));
    catalogue->backButton()->click();
    // The shelf sits in the host's layout and was not pushed, so an empty navigator means the
    // shelf is showing.
    ASSERT_TRUE(test::waitUntil([&] { return Navigator::of(host.get()).top() == nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return shelf->shelf().state().books.size() == 1; }));
    const Book saved = shelf->shelf().state().books.front();
    // The title comes from the catalogue's entry, not from the file name moby-dick.epub.
    EXPECT_EQ(saved.title, "Moby Dick");
    ASSERT_TRUE(saved.coverPath && !saved.coverPath->isEmpty());

    // Again: already on the shelf, no second download; it opens in the reader.
    catalogue = openCatalogueAndSearch(*shelf);
    ASSERT_TRUE(catalogue);
    reader = download(*catalogue);
    ASSERT_TRUE(reader);
    // Still 1: the second click opened the stored book without asking the server for the file.
    EXPECT_EQ(downloads(), 1);
    ASSERT_TRUE(SnackBar::current());
    EXPECT_EQ(SnackBar::current()->message(), "这本书已经在书架中");
    QTest::keyClick(reader, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return Navigator::of(host.get()).top() == catalogue; }));
    // Read from the repository itself, to show that the second round did not import a duplicate.
    EXPECT_EQ(store->getAllBooks().size(), 1u);
    // The download ends with the reader it opened (and before the container it runs in goes).
    EXPECT_TRUE(test::waitUntil([&] { return catalogue->controller().state().downloadingIds.isEmpty(); }));
}

} // namespace
} // namespace pagora
