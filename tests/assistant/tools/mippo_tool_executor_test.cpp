/*
 * Runs the assistant's read-only tools over a real store and compares their JSON results, either
 * whole, with golden files, or by the few fields that matter. The fixture fills the store with
 * known books and notes; run() sends one tool call through the executor and returns its text, and
 * runJson() parses that. Book text comes from a source passed to the executor, so the search is
 * tested both on fixed texts and on a real EPUB, where the caches it leaves behind are checked
 * too. The last test calls the search service directly to pin down offsets and snippets.
 */
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_book_text_source.h"
#include "epub_v3/parser/epub_parser.h"
#include "repositories/local_data_repository.h"
#include "assistant/assistant_test_support.h"
#include "services/epub_search_service.h"
#include "assistant/tools/mippo_tool_executor.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

// The executor over a real store: three books (1 the EPUB sample, 2 a PDF, 3 a book with pages and
// a reading position) and 35 notes of book 1, the newest first in the store's order.
class MippoToolExecutorTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store = std::make_unique<LocalDataRepository>();
        store->init();
        mobyDick = PAGORA_SHARED_FIXTURE("epub/moby-dick.epub");
        // The tests address the books as 1, 2 and 3, so the order of these three calls matters.
        addBook(QStringLiteral("Moby-Dick"), QStringLiteral("epub"), mobyDick, 0.0625, 1);
        addBook(QStringLiteral("扫描讲义"), QStringLiteral("pdf"), QStringLiteral("notes.pdf"), 0.5, 2);
        Book third = addBook(QStringLiteral("第三本"), QStringLiteral("EPUB"), QStringLiteral("third.epub"), 0.333, 3);
        // The returned book is changed and saved a second time, which has to update book 3 rather
        // than add a fourth.
        third.currentPage = 12;
        third.totalPages = 36;
        third.epubCfi = QStringLiteral("epubcfi(/6/4!/4/2/1:0)");
        store->saveBook(third);
        // More notes than the 30 that get_recent_notes will return at most, so its upper limit can
        // be seen.
        for (int i = 1; i <= 35; ++i) {
            Note note;
            note.bookId = 1;
            note.bookTitle = QStringLiteral("Moby-Dick");
            std::vector<NoteBlock> blocks{NoteBlock::textBlock(QStringLiteral("  摘录 %1  ").arg(i))};
            // Even-numbered notes carry a comment and odd ones do not, so the three newest, 35, 34
            // and 33, show both forms.
            if (i % 2 == 0) {
                blocks.push_back(NoteBlock::commentBlock(QStringLiteral("想法 %1").arg(i)));
            }
            note.setBlocks(blocks);
            // Only the newest note has a position in the book, which puts one note with it and two
            // without into the golden file of recent notes.
            note.sourceProgress = i == 35 ? std::optional<double>(0.25) : std::nullopt;
            // The loop counter becomes the seconds, so no two notes share a time and their order
            // is settled.
            note.createdAt = DateTime::local(2025, 2, 1, 8, 0, i);
            store->saveNote(note);
        }
        executor = std::make_unique<MippoToolExecutor>(*store, texts);
    }
    void TearDown() override {
        // The executor refers to the store, so it goes first.
        executor.reset();
        store.reset();
        TempDirTest::TearDown();
    }

    Book addBook(const QString &title, const QString &format, const QString &path, double progress, int day) {
        Book book;
        book.title = title;
        book.author = QStringLiteral("作者");
        book.format = format;
        book.filePath = path;
        book.progress = progress;
        book.createdAt = DateTime::local(2025, 1, day, 9, 30);
        // Has milliseconds where createdAt has none, so both kinds of timestamp reach the output.
        book.lastReadAt = DateTime::local(2025, 1, day, 21, 5, 7, 250);
        store->saveBook(book);
        return book;
    }

    // Keeps only the content of the result. An exception from the executor passes through, which
    // the check on open_book relies on.
    QString run(const char *name, const Json &arguments = Json::object()) {
        return executor->execute(LlmToolCall{QStringLiteral("id"), QString::fromUtf8(name), arguments}).content;
    }
    Json runJson(const char *name, const Json &arguments = Json::object()) {
        return json::parse(run(name, arguments));
    }

    QString mobyDick;
    epub::EpubBookTextSource texts;
    std::unique_ptr<LocalDataRepository> store;
    std::unique_ptr<MippoToolExecutor> executor;
};

TEST_F(MippoToolExecutorTest, QueryResultsMatchTheirGoldenFiles) {
    test::expectGolden(QStringLiteral("result_get_library_books.json"), run("get_library_books").toUtf8());
    test::expectGolden(QStringLiteral("result_get_recent_notes.json"), run("get_recent_notes", Json{{"limit", 3}}).toUtf8());
    // The id is given as 3.0 because a whole number in floating-point form must be accepted like
    // an integer.
    test::expectGolden(QStringLiteral("result_get_reading_progress.json"),
                       run("get_reading_progress", Json{{"book_id", 3.0}}).toUtf8());
    // Has to run before the memory is saved below, as it covers the answer when there is none.
    test::expectGolden(QStringLiteral("result_get_user_memory_none.json"), run("get_user_memory").toUtf8());
    MippoUserMemory memory;
    memory.learningFocusSummary = QStringLiteral("在读白鲸记，关注捕鲸细节。");
    store->saveMippoUserMemory(memory);
    test::expectGolden(QStringLiteral("result_get_user_memory.json"), run("get_user_memory").toUtf8());

    test::expectGolden(QStringLiteral("result_get_notes_for_book.json"),
                       run("get_notes_for_book", Json{{"book_id", 1}}).toUtf8());

    // The search's shape, on texts of its own (the engine's text of a sample book may change).
    struct FixedTexts : BookTextSource {
        // Chapter numbers may have gaps and a title may be empty. Both matches for "WHALE" lie in
        // chapter 3, in "The Whale" and in "whale-ship".
        BookChapterTexts chapterTexts(const QString &, const QString &, const QString &) override {
            return {{{0, QStringLiteral("Call me Ishmael.")}, {3, QStringLiteral("“The Whale,” he said; a whale-ship.")}},
                    {{0, QStringLiteral("Loomings")}, {3, QString()}}};
        }
    } fixed;
    // Shares the store with the fixture's executor, so book 1 is still looked up there and only
    // its text is replaced.
    MippoToolExecutor onFixedTexts(*store, fixed);
    test::expectGolden(QStringLiteral("result_search_book_content.json"),
                       onFixedTexts.execute(LlmToolCall{QStringLiteral("s"), QStringLiteral("search_book_content"),
                                                        Json{{"book_id", 1}, {"query", "WHALE"}}})
                           .content.toUtf8());
    // Book 2 exists without notes and book 99 does not exist, yet both give the same empty list;
    // get_reading_progress, in contrast, reports a missing book as an error.
    for (const Json &arguments : {Json{{"book_id", 2}}, Json{{"book_id", 99}}}) {
        EXPECT_EQ(run("get_notes_for_book", arguments), QStringLiteral(R"({"notes":[],"total":0})"));
    }
}

TEST_F(MippoToolExecutorTest, ArgumentsAreCheckedCutAndClamped) {
    // The limit is cut to a whole number and kept between 1 and 30: 0 gives 1, 100 gives 30 and
    // 2.7 gives 2, while a missing or null limit means 10. An id given as a string is not
    // converted but reported as an error.
    const struct {
        const char *tool;
        Json arguments;
        const char *expected; // the whole result, or its "total" when it starts with "#"
    } cases[] = {
        {"get_recent_notes", Json{{"limit", 0}}, "#1"},
        {"get_recent_notes", Json{{"limit", 100}}, "#30"},
        {"get_recent_notes", Json{{"limit", 2.7}}, "#2"},
        {"get_recent_notes", Json::object(), "#10"},
        {"get_recent_notes", Json{{"limit", nullptr}}, "#10"},
        {"get_notes_for_book", Json::object(), R"({"error":"book_id is required"})"},
        {"get_reading_progress", Json::object(), R"({"error":"book_id is required"})"},
        {"get_reading_progress", Json{{"book_id", 99}}, R"({"error":"书籍不存在: id=99"})"},
        {"get_reading_progress", Json{{"book_id", "3"}},
         R"({"error":"查询失败: type 'string' is not a subtype of type 'num' in 'book_id'"})"},
        {"search_book_content", Json{{"book_id", 2}, {"query", "x"}}, R"({"error":"仅支持 EPUB 格式书籍的内容搜索"})"},
        {"search_book_content", Json{{"book_id", 1}, {"query", "  "}}, R"({"error":"book_id and query are required"})"},
        {"search_book_content", Json{{"query", "whale"}}, R"({"error":"book_id and query are required"})"},
        {"search_book_content", Json{{"book_id", 99}, {"query", "whale"}}, R"({"error":"书籍不存在: id=99"})"},
        {"delete_book", Json{{"book_id", 1}}, R"({"error":"工具不存在: delete_book"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        const QString result = run(c.tool, c.arguments);
        if (c.expected[0] == '#') {
            // Skips the "#" and reads the number, so "#30" expects a total of 30. A result is a
            // JSON object and starts with a brace, so the marker cannot be mistaken for one.
            EXPECT_EQ(json::parse(result)["total"], std::atoi(c.expected + 1));
        } else {
            EXPECT_EQ(result, QString::fromUtf8(c.expected));
        }
    }
    // A known tool that this executor does not carry out throws, whereas an unknown name such as
    // delete_book gets an error result.
    EXPECT_THROW(run("open_book", Json{{"book_id", 1}}), MippoToolExecutorException);
}

TEST_F(MippoToolExecutorTest, SearchingABookFindsChaptersAndSnippetsAndReleasesItsCaches) {
    if (test::sharedFixturesDir().isEmpty()) {
        GTEST_SKIP() << "shared fixtures folder is absent";
    }
    const epub::EpubAssetResolver resolver;
    // A null stands for leaving max_results out, which means 5. Given values are kept between 1
    // and 20, so 0 gives 1 and 50 gives 20.
    const struct {
        Json maxResults;
        int total;
    } limits[] = {{Json(), 5}, {Json(0), 1}, {Json(50), 20}};
    for (const auto &limit : limits) {
        SCOPED_TRACE(limit.maxResults.dump());
        Json arguments{{"book_id", 1}, {"query", "  WHALE "}};
        if (!limit.maxResults.is_null()) {
            arguments["max_results"] = limit.maxResults;
        }
        const Json result = runJson("search_book_content", arguments);
        // The query is returned without its outer blanks but with its case unchanged.
        EXPECT_EQ(result["query"], "WHALE");
        EXPECT_EQ(result["total"], limit.total);
        ASSERT_EQ(result["results"].size(), size_t(limit.total));
        for (const Json &found : result["results"]) {
            const QString snippet = json::toQString(found["snippet"]);
            // Finds the first "whale" in the snippet, which may precede the match the snippet was
            // made for but cannot come after it, so the limit of 30 holds either way.
            const qsizetype at = snippet.indexOf(QStringLiteral("whale"), 0, Qt::CaseInsensitive);
            ASSERT_GE(at, 0) << snippet.toStdString();
            EXPECT_LE(at, 30);
            // Up to 30 characters on each side of the five letters of "whale", so 65 at most.
            EXPECT_LE(snippet.size(), 30 + 5 + 30);
            EXPECT_FALSE(json::toQString(found["chapter_title"]).isEmpty()) << found.dump();
        }
        // The search has to let go of the book it loaded once it has its results.
        EXPECT_FALSE(resolver.holdsBook(mobyDick));
    }

    // A book an open reader holds stays cached.
    const epub::ParsedEpub opened = epub::EpubParser().parse(QStringLiteral("1"), mobyDick, QString());
    // Loading one item of the spine is what makes the cache hold the book. This is asserted
    // because the check after the search would mean nothing otherwise.
    ASSERT_TRUE(resolver.loadBytes(opened, opened.spine.front().fullPath));
    runJson("search_book_content", Json{{"book_id", 1}, {"query", "whale"}});
    EXPECT_TRUE(resolver.holdsBook(mobyDick));
    // The test loaded the book itself, so it also has to release it.
    resolver.clearBook(mobyDick);
}

TEST(EpubSearchServiceTest, FindsEveryOccurrenceCaseInsensitivelyWithClippedSnippets) {
    const std::map<int, QString> texts{{2, QStringLiteral("aaa")},
                                       {0, QStringLiteral("Call me Ishmael. ") + QString(40, u'x') + QStringLiteral(" İshmael")}};
    const std::map<int, QString> titles{{0, QStringLiteral("Loomings")}};
    const auto results = EpubSearchService::search(texts, titles, QStringLiteral(" ISHMAEL "));
    ASSERT_EQ(results.size(), 1u); // "İ" does not lower-case to "i"
    EXPECT_EQ(results[0].chapterIndex, 0);
    EXPECT_EQ(results[0].start, 8);
    // The match covers 8 to 15 and the snippet may run 30 further, to 45. The opening sentence
    // with its blank takes 17 of those, which leaves 28 of the 40 x's.
    EXPECT_EQ(results[0].snippet, (QStringLiteral("Call me Ishmael. ") + QString(28, u'x')));
    // Fewer than 30 characters come before the match, so the snippet starts with the text and the
    // offset equals the one in the chapter.
    EXPECT_EQ(results[0].snippetMatchStart, 8);
    EXPECT_EQ(results[0].chapterTitle, QStringLiteral("Loomings"));

    const auto overlapping = EpubSearchService::search(texts, titles, QStringLiteral("AA"));
    // Matches may overlap: in "aaa" the query is found at 0 and again at 1.
    ASSERT_EQ(overlapping.size(), 2u);
    EXPECT_EQ(overlapping[1].start, 1);
    // Chapter 2 is missing from the titles, which gives an empty title rather than a dropped
    // result.
    EXPECT_EQ(overlapping[1].chapterTitle, QString());
    EXPECT_TRUE(EpubSearchService::search(texts, titles, QStringLiteral("  ")).empty());
}

} // namespace
} // namespace pagora
