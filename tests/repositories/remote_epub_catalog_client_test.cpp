/*
 * Runs the remote EPUB catalogue client against a loopback server that plays queued replies and
 * records each request. The tests cover how addresses and queries are built, the second attempt by
 * legacy name, the decoding of bodies, and downloads into the temporary directory. Each download
 * gets a folder of its own, which the caller gives back with discardDownload; a failed one must
 * clean up by itself. Replies are used in the order they were queued, so they have to be queued in
 * the order of the requests.
 */
#include "core/http.h"
#include "core/paths.h"
#include "repositories/remote_epub_catalog_client.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::LoopbackServer;
using test::ScriptedReply;

// Begins with the ZIP signature, since an EPUB is a ZIP archive and the client refuses a download
// that does not look like one. The whole body is 4 + 4096 = 4100 bytes.
const QByteArray kEpubBytes = QByteArray("PK\x03\x04", 4) + QByteArray(4096, 'x');

ScriptedReply jsonReply(int status, const QByteArray &body) {
    return ScriptedReply::text(status, body, "application/json");
}

// Without an argument the header is left out altogether, which is a different case from a header
// that names no file.
ScriptedReply epubReply(const QByteArray &disposition = {}) {
    ScriptedReply reply = ScriptedReply::text(200, kEpubBytes, "application/epub+zip");
    if (!disposition.isEmpty()) {
        reply.headers.append({"Content-Disposition", disposition});
    }
    return reply;
}

class RemoteEpubCatalogClientTest : public test::TempDirTest {
protected:
    // The base address carries an API path on purpose: catalogue requests keep only its origin, as
    // the recorded paths show.
    RemoteEpubCatalogClient client() const {
        return RemoteEpubCatalogClient(server.baseUrl() + QStringLiteral("/pagora/api/v1"));
    }
    // Whatever a download left in the temporary directory.
    static QStringList leftovers() {
        // Includes folders and hidden entries, so a leftover empty download folder counts as well
        // as a file.
        return QDir(temporaryDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // Turns the outcome into text that can be compared. Success gives a fixed phrase instead of an
    // empty string, so that it cannot be confused with an exception that has an empty message.
    static QString failureOf(QCoro::Task<QString> task) {
        try {
            await(std::move(task));
        } catch (const AppException &error) {
            return error.message();
        }
        return QStringLiteral("(no failure)");
    }

    LoopbackServer server;
};

TEST_F(RemoteEpubCatalogClientTest, RequestsHangOffTheOriginWithFormEncodedQueries) {
    RemoteEpubCatalogClient catalog = client();
    // A query of nothing but white space is answered with an empty list, without a request.
    EXPECT_TRUE(await(catalog.suggest(QStringLiteral(" \t "))).empty());
    EXPECT_TRUE(server.requests().isEmpty());

    // List entries that are not objects are skipped, so the 2 disappears and two suggestions
    // remain; the number given as a subtitle is read as the text "1".
    server.enqueue(jsonReply(200, R"([{"title":"Moon","subtitle":1},2,{"title":"Sun"}])"));
    const auto suggestions = await(catalog.suggest(QStringLiteral(" C++ a ")));
    ASSERT_EQ(suggestions.size(), 2u);
    EXPECT_EQ(suggestions[0].subtitle, "1");

    RemoteEpubCatalogQuery query;
    query.category = QStringLiteral(" 诗 ");
    server.enqueue(jsonReply(200, R"({"items":[{"id":7}],"total":1})"));
    EXPECT_EQ(await(catalog.listBooks(query)).items.at(0).id, "7");
    server.enqueue(jsonReply(200, R"({"tags":[{"name":"a","count":3}]})"));
    EXPECT_EQ(await(catalog.getFacets()).tags.size(), 1u);

    ASSERT_EQ(server.requests().size(), 3);
    // The query is trimmed, each plus sign is escaped as %2B and the inner space becomes a plus,
    // so the two cannot be mixed up.
    EXPECT_EQ(server.requests()[0].path, "/api/books/suggest?q=C%2B%2B+a");
    // The category is trimmed too, and the fields left unset are sent with their defaults.
    EXPECT_EQ(server.requests()[1].path, "/api/books?category=%E8%AF%97&sort=default&page=1&page_size=24");
    EXPECT_EQ(server.requests()[2].path, "/api/books/facets");
    EXPECT_EQ(catalog.downloadUrlFor(QStringLiteral("42")), server.baseUrl() + "/ebook/download/epub?id=42");
}

TEST_F(RemoteEpubCatalogClientTest, BookRequestsFallBackToTheLegacyNameOnceOn400Or404) {
    struct Case {
        const char *name;
        QString legacyName;
        std::vector<ScriptedReply> replies;
        QList<QByteArray> paths;
        // Empty when the request succeeds with two nodes.
        QString failure;
    };
    // Replies hold what the server is ready to send, and paths hold what the client may ask. The
    // case with a second 404 queues a third reply that must stay unused: one fallback is the
    // limit.
    const std::vector<Case> cases = {
        {"404 with a name: a second request by name",
         "Moon",
         {jsonReply(404, "gone"), jsonReply(200, R"([1,{"title":"a"},{"title":"b"}])")},
         {"/api/book/toc?book_id=7", "/api/book/toc?b=Moon"},
         {}},
        {"404 with a blank name",
         " ",
         {jsonReply(404, "gone")},
         {"/api/book/toc?book_id=7"},
         "Remote EPUB request failed (404): gone"},
        {"500 is final",
         "Moon",
         {jsonReply(500, "boom")},
         {"/api/book/toc?book_id=7"},
         "Remote EPUB request failed (500): boom"},
        {"a second 404 is final",
         "Moon",
         {jsonReply(400, "bad"), jsonReply(404, "still gone"), jsonReply(200, "[]")},
         {"/api/book/toc?book_id=7", "/api/book/toc?b=Moon"},
         "Remote EPUB request failed (404): still gone"},
        {"an object where a list belongs",
         "Moon",
         {jsonReply(200, R"({"title":"a"})")},
         {"/api/book/toc?book_id=7"},
         "type 'object' is not a subtype of type 'List' in getToc"},
        {"an empty body",
         "Moon",
         {jsonReply(200, "")},
         {"/api/book/toc?book_id=7"},
         "type 'null' is not a subtype of type 'List' in getToc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A server per case keeps unused replies and recorded requests from leaking into the next
        // one.
        LoopbackServer peer;
        for (const ScriptedReply &reply : c.replies) {
            peer.enqueue(reply);
        }
        RemoteEpubCatalogClient catalog(peer.baseUrl());
        QString failure;
        try {
            // The successful reply has three entries, of which the bare 1 is skipped, leaving two.
            EXPECT_EQ(await(catalog.getToc(QStringLiteral("7"), c.legacyName)).size(), 2u);
        } catch (const AppException &error) {
            failure = error.message();
        }
        // Stays empty when nothing was thrown, which is how a case that expects success is written
        // in the table.
        EXPECT_EQ(failure, c.failure);
        QList<QByteArray> paths;
        for (const auto &request : peer.requests()) {
            paths << request.path;
        }
        EXPECT_EQ(paths, c.paths);
    }
}

TEST_F(RemoteEpubCatalogClientTest, BodiesAreReadInTheirCharset) {
    RemoteEpubCatalogClient catalog = client();
    // The byte E9 is é in Latin-1 but is not valid UTF-8 on its own. Plain text that names no
    // charset is therefore read as Latin-1.
    server.enqueue(ScriptedReply::text(500, "caf\xE9", "text/plain"));
    // The byte sits in an ordinary literal between two raw ones, because raw literals do not
    // interpret escapes.
    server.enqueue(ScriptedReply::text(200,
                                       R"({"title":"caf)"
                                       "\xE9"
                                       R"("})",
                                       "application/json; charset=ISO-8859-1"));
    // JSON without a charset is read as UTF-8, unlike the plain text above.
    server.enqueue(jsonReply(200, R"({"title":"café"})"));
    try {
        await(catalog.getChapter(QStringLiteral("1"), QString()));
        ADD_FAILURE() << "a 500 must fail";
    } catch (const AppException &error) {
        EXPECT_EQ(error.message(), "Remote EPUB request failed (500): café");
    }
    EXPECT_EQ(await(catalog.getChapter(QStringLiteral("1"), QString())).title, "café");
    EXPECT_EQ(await(catalog.getChapter(QStringLiteral("1"), QString())).title, "café");
}

TEST_F(RemoteEpubCatalogClientTest, DownloadsAreNamedFromTheHeaderOrTheHint) {
    struct Case {
        QByteArray disposition;
        QString hint;
        QString name;
    };
    // The header's name wins over the hint unless it is missing or blank, and a blank hint ends in
    // "book". Characters that file names cannot hold become underscores and runs of spaces shrink
    // to one: "a\b  c?" gives "a_b c_". The extension is added unless it is there already in any
    // case, so "Moon.EPUB" stays as it is.
    const std::vector<Case> cases = {
        {"attachment; filename=\"Moon.EPUB\"", "x", "Moon.EPUB"},
        {"attachment; FILENAME=Moon.EPUB; size=3", "x", "Moon.EPUB"},
        {"attachment; filename*=UTF-8''%E6%9C%88%E4%BA%AE", "x", "月亮.epub"},
        {"attachment; filename=\" \"", "a/b:c", "a_b_c.epub"},
        {"inline", "a\\b  c?", "a_b c_.epub"},
        {{}, "a/b:c", "a_b_c.epub"},
        {{}, "   ", "book.epub"},
    };
    RemoteEpubCatalogClient catalog = client();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disposition.toStdString() + " / " + c.hint.toStdString());
        server.enqueue(epubReply(c.disposition));
        const QString path = await(catalog.downloadEpubToTemp(QStringLiteral("7"), c.hint, QString()));
        const QFileInfo info(path);
        // The file name has a varying number before the expected name. The name is escaped because
        // its dot would otherwise match any character.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^remote_epub_\\d+_") +
                                       QRegularExpression::escape(c.name) + '$')
                        .match(info.fileName())
                        .hasMatch())
            << info.fileName().toStdString();
        EXPECT_EQ(info.dir().dirName().left(12), "remote_epub_");
        // The mask covers the read, write and execute bits of group and others; the owner's bits
        // are not looked at.
        EXPECT_EQ(QFileInfo(info.absolutePath()).permissions() & 0x0077, 0) << "the folder is private";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), kEpubBytes);
        // Takes the path of the file but removes its folder too, which the empty listing confirms.
        RemoteEpubCatalogClient::discardDownload(path);
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(RemoteEpubCatalogClientTest, ChaptersAndDownloadsFallBackToTheLegacyName) {
    RemoteEpubCatalogClient catalog = client();
    // Each operation uses two replies, a refusal by id and then the answer by name, so the four
    // must stay in this order. Both 400 and 404 set off the fallback.
    server.enqueue(jsonReply(400, "unknown id"));
    server.enqueue(jsonReply(200, R"({"title":"One","html":"<p>a</p>","next_id":null})"));
    server.enqueue(jsonReply(404, "unknown id"));
    server.enqueue(epubReply());
    EXPECT_EQ(await(catalog.getChapter(QStringLiteral("1"), QStringLiteral("Moon"))).html, "<p>a</p>");
    const QString path = await(
        catalog.downloadEpubToTemp(QStringLiteral("1"), QStringLiteral("Moon"), QStringLiteral("Moon")));
    // The hint supplies this name, as the reply carries no disposition header.
    EXPECT_TRUE(path.endsWith("_Moon.epub"));
    RemoteEpubCatalogClient::discardDownload(path);
    QList<QByteArray> paths;
    for (const auto &request : server.requests()) {
        paths << request.path;
    }
    EXPECT_EQ(paths, (QList<QByteArray>{"/api/book/chapter?book_id=1", "/api/book/chapter?b=Moon",
                                        "/ebook/download/epub?id=1", "/ebook/download/epub?b=Moon"}));
}

TEST_F(RemoteEpubCatalogClientTest, FailedDownloadsLeaveNoFile) {
    ScriptedReply stalled = epubReply();
    // Both broken replies stop after 100 of 4100 bytes. This one then keeps the connection open
    // and silent, so only the inactivity limit can end it.
    stalled.bodyCutAt = 100;
    stalled.stallAfterCut = true;
    ScriptedReply truncated = epubReply();
    truncated.bodyCutAt = 100;
    ScriptedReply tooLarge =
        ScriptedReply::text(200, kEpubBytes + QByteArray(8192, 'y'), "application/epub+zip");
    struct Case {
        const char *name;
        std::vector<ScriptedReply> replies;
        QString failure;
    };
    // An empty failure text means that any error will do, for cases where the wording is not fixed
    // here. The malformed escape comes with a complete EPUB body, so the header alone must make
    // the download fail.
    const std::vector<Case> cases = {
        {"a stall inside the body", {stalled}, "Network request received nothing for 300 ms"},
        {"a body cut short", {truncated}, {}},
        {"an HTML page",
         {ScriptedReply::text(200, "<html>sorry</html>", "text/html")},
         "Download failed: not an EPUB file"},
        {"an empty body",
         {ScriptedReply::text(200, "", "application/epub+zip")},
         "Download failed: not an EPUB file"},
        {"a malformed escape", {epubReply("attachment; filename*=UTF-8''%zz.epub")}, {}},
        {"over the size limit", {tooLarge}, "Download failed: larger than 10000 bytes"},
        {"an error status after the legacy fallback",
         {jsonReply(404, "no"), ScriptedReply::text(500, "boom")},
         "Download failed (500): boom"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer peer;
        for (const ScriptedReply &reply : c.replies) {
            peer.enqueue(reply);
        }
        RemoteEpubCatalogLimits limits;
        // Only the stall waits out its limit; the others keep a generous one for a loaded machine.
        limits.inactivityTimeoutMs = c.replies[0].stallAfterCut ? 300 : 60000;
        // Lies between the normal body of 4100 bytes and the large one of 4100 + 8192 = 12292, so
        // only that case exceeds it.
        limits.maxDownloadBytes = 10000;
        RemoteEpubCatalogClient catalog(peer.baseUrl(), limits);
        const QString failure = failureOf(
            catalog.downloadEpubToTemp(QStringLiteral("7"), QStringLiteral("Moon"), QStringLiteral("Moon")));
        // Here it matters only that the download failed, so the success phrase is ruled out and no
        // message is compared.
        if (c.failure.isEmpty()) {
            EXPECT_NE(failure, "(no failure)");
        } else {
            EXPECT_EQ(failure, c.failure);
        }
        // As many requests as replies: a failed download is not tried again, apart from the single
        // fallback by name.
        EXPECT_EQ(peer.requests().size(), static_cast<qsizetype>(c.replies.size()));
        EXPECT_EQ(leftovers(), QStringList());
    }
}

} // namespace
} // namespace pagora
