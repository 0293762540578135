/*
 * Runs catalog imports end to end: a loopback server plays the remote catalog, and a real client
 * and repository sit on either side of the import service. A test queues the HTTP reply before it
 * awaits downloadAndImport, then looks at the returned book, the store and the folders on disk.
 * The fingerprint ties the tests together, because it is what lets a second import of the same
 * card be recognised without a download. The failure test checks the opposite path, where neither
 * a stored book nor a stray file may remain.
 */
#include "core/paths.h"
#include "repositories/local_data_repository.h"
#include "repositories/remote_epub_catalog_client.h"
#include "services/book_file_check.h"
#include "services/remote_epub_import_service.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "utils/storage_helper.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::LoopbackServer;
using test::ScriptedReply;

// The id stays fixed at 7, so the rows of the table below differ just in the three optional values
// that can supply the version part.
RemoteEpubBookCard card(std::optional<int64_t> order, std::optional<QString> filename,
                        std::optional<int64_t> chapterCount) {
    RemoteEpubBookCard card;
    card.id = QStringLiteral("7");
    card.order = order;
    card.filename = filename;
    card.chapterCount = chapterCount;
    return card;
}

TEST(RemoteEpubImportFingerprintTest, TakesTheFirstVersionPartTheCardHas) {
    // Rows drop one candidate at a time, which fixes the precedence: order 3 beats the filename
    // and the count, then the filename, then 12, and "v1" when none is set. The last row separates
    // "absent" from "empty": an engaged but empty filename still wins, giving "vantor:7:" and not
    // "vantor:7:12".
    const struct {
        RemoteEpubBookCard card;
        const char *fingerprint;
    } cases[] = {
        {card(3, QStringLiteral("Moon.epub"), 12), "vantor:7:3"},
        {card(std::nullopt, QStringLiteral("Moon.epub"), 12), "vantor:7:Moon.epub"},
        {card(std::nullopt, std::nullopt, 12), "vantor:7:12"},
        {card(std::nullopt, std::nullopt, std::nullopt), "vantor:7:v1"},
        {card(std::nullopt, QString(), 12), "vantor:7:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fingerprint);
        EXPECT_EQ(RemoteEpubImportService::_fingerprintFor(c.card), c.fingerprint);
    }
}

// A store whose book saves fail, as a full disk would make them.
class FailingSaveStore : public LocalDataRepository {
public:
    // Throws without calling the base class, so no row is written and the service has to undo
    // whatever it already put on disk.
    void saveBook(Book &) override { throw AppException(QStringLiteral("database or disk is full")); }
};

class RemoteEpubImportServiceTest : public test::TempDirTest {
protected:
    // Hidden entries are listed too, so a leftover dot file would show up. A folder that does not
    // exist gives an empty list, the same as an empty one.
    static QStringList filesIn(const QString &folder) {
        return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    static QStringList downloadsLeft() {
        return filesIn(temporaryDirectory()).filter(QStringLiteral("remote_epub_"));
    }
    static ScriptedReply epubReply(const QByteArray &bytes) {
        ScriptedReply reply = ScriptedReply::text(200, bytes, "application/epub+zip");
        reply.headers.append(
            {QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"wasteland.epub\"")});
        return reply;
    }
    // Order and chapter count stay unset, so the filename becomes the version part and the
    // fingerprint is "vantor:7:wasteland.epub".
    static RemoteEpubBookCard wastelandCard() {
        RemoteEpubBookCard card;
        card.id = QStringLiteral("7");
        card.title = QStringLiteral("The Waste Land");
        card.filename = QStringLiteral("wasteland.epub");
        return card;
    }

    LoopbackServer server;
};

TEST_F(RemoteEpubImportServiceTest, ImportsACardOnceAndRecognisesItAfterwards) {
    const QString fixture = PAGORA_SHARED_FIXTURE("epub/wasteland.epub");
    QFile file(fixture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // One reply is queued for the two imports below, since the second must finish without reaching
    // the server.
    server.enqueue(epubReply(file.readAll()));
    LocalDataRepository store;
    RemoteEpubCatalogClient client(server.baseUrl());
    RemoteEpubImportService service(store, client);

    const RemoteEpubImportResult first =
        await(service.downloadAndImport(wastelandCard(), QStringLiteral("hint")));
    EXPECT_FALSE(first.duplicate);
    EXPECT_GT(first.book.id, 0);
    EXPECT_EQ(first.book.title, "The Waste Land");
    // The card sets no author, and the placeholder 未知 ("unknown") is expected.
    EXPECT_EQ(first.book.author, "未知");
    EXPECT_EQ(first.book.format, "epub");
    EXPECT_EQ(first.book.importSourceType, "remote_catalog");
    EXPECT_EQ(first.book.sourceFingerprint, "vantor:7:wasteland.epub");
    EXPECT_EQ(first.book.sourceOriginalPath, client.downloadUrlFor(QStringLiteral("7")));
    // The stored path is relative to the app's storage and has to be resolved before it is looked
    // up on disk.
    EXPECT_TRUE(QFile::exists(StorageHelper::getAbsolutePath(first.book.filePath)));
    ASSERT_TRUE(store.getBookById(first.book.id));
    EXPECT_EQ(downloadsLeft(), QStringList()) << "the download is removed once copied";

    const RemoteEpubImportResult again =
        await(service.downloadAndImport(wastelandCard(), QStringLiteral("hint")));
    EXPECT_TRUE(again.duplicate);
    EXPECT_EQ(again.book.id, first.book.id);
    EXPECT_EQ(server.requests().size(), 1) << "a duplicate sends no request";
    EXPECT_EQ(store.getAllBooks().size(), 1u);
}

// The blocks share the server and the test's folders, so a file left by one block would also break
// the folder checks of the later ones.
TEST_F(RemoteEpubImportServiceTest, FailuresLeaveNothingBehind) {
    const QString fixture = PAGORA_SHARED_FIXTURE("epub/wasteland.epub");
    QFile file(fixture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray epub = file.readAll();
    {
        SCOPED_TRACE("an HTML page answered 200");
        // Status 200 makes the transfer itself succeed, so the rejection has to come from the
        // reply not being an EPUB.
        server.enqueue(ScriptedReply::text(200, "<html>maintenance</html>", "text/html"));
        LocalDataRepository store;
        RemoteEpubCatalogClient client(server.baseUrl());
        RemoteEpubImportService service(store, client);
        try {
            await(service.downloadAndImport(wastelandCard(), QStringLiteral("hint")));
            ADD_FAILURE() << "an HTML page must not become a book";
        } catch (const AppException &error) {
            EXPECT_EQ(error.message(), "Download failed: not an EPUB file");
        }
        EXPECT_TRUE(store.getAllBooks().empty());
        EXPECT_EQ(downloadsLeft(), QStringList());
    }
    {
        // Cut off before the archive's directory, as an interrupted transfer leaves it.
        SCOPED_TRACE("a truncated EPUB");
        // Keeps the first six tenths of the bytes, 600 of 1000 for example, under the same headers
        // as a good reply. The headers therefore give no hint, and the damage can be found just in
        // the content.
        server.enqueue(epubReply(epub.left(epub.size() * 6 / 10)));
        LocalDataRepository store;
        RemoteEpubCatalogClient client(server.baseUrl());
        RemoteEpubImportService service(store, client);
        EXPECT_THROW(await(service.downloadAndImport(wastelandCard(), QStringLiteral("hint"))),
                     UnreadableBookFile);
        EXPECT_TRUE(store.getAllBooks().empty());
        EXPECT_EQ(filesIn(StorageHelper::getLibraryPath()), QStringList());
        EXPECT_EQ(filesIn(documentsDirectory() + QStringLiteral("/covers")), QStringList());
        EXPECT_EQ(downloadsLeft(), QStringList());
    }
    {
        SCOPED_TRACE("a failed save");
        // The whole EPUB is served here, so the store's exception is the one thing that differs
        // from a successful import.
        server.enqueue(epubReply(epub));
        FailingSaveStore store;
        RemoteEpubCatalogClient client(server.baseUrl());
        RemoteEpubImportService service(store, client);
        EXPECT_THROW(await(service.downloadAndImport(wastelandCard(), QStringLiteral("hint"))), AppException);
        EXPECT_EQ(filesIn(StorageHelper::getLibraryPath()), QStringList());
        EXPECT_EQ(filesIn(documentsDirectory() + QStringLiteral("/covers")), QStringList());
        EXPECT_EQ(downloadsLeft(), QStringList());
    }
}

} // namespace
} // namespace pagora
