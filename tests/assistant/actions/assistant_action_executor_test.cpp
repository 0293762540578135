/*
 * Runs assistant operations through AssistantActionExecutor and checks what each one leaves
 * behind: the returned result, the calls made on the screen, and the state kept in the provider
 * container or the repository. The fixture shares one LocalDataRepository between the tests and
 * the container, so data seeded directly is what an operation finds. Its execute() builds the app
 * controls from that container, runs one operation to its end and returns the result. One table
 * covers wording, confirmation and refusals; the later tests cover where tabs, searches,
 * preferences, tags and feedback drafts end up.
 */
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "providers/app_tab_index_provider.h"
#include "providers/assistant_app_controls.h"
#include "providers/app_theme_provider.h"
#include "providers/refresh_signals.h"
#include "providers/search_command_provider.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "assistant/actions/assistant_action_catalog.h"
#include "assistant/actions/assistant_action_executor.h"
#include "assistant/assistant_notifier.h"
#include "services/reader_engine_prefs.h"
#include "support/await.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;

// Records what the operation asked of the screen; its dialog answers as told, and the screen may
// close while the dialog shows.
struct RecordingHost : AssistantOperationHost {
    bool isOpen() const override { return open; }
    // Records the question before acting on closeInDialog, and gives the answer either way. With
    // an answer of true and a closed screen, an operation can only stop by asking isOpen() again
    // after the dialog.
    QCoro::Task<bool> confirm(QString title, QString message) override {
        calls << QStringLiteral("confirm ") + title + QStringLiteral(": ") + message;
        if (closeInDialog) {
            open = false;
        }
        co_return answer;
    }
    QCoro::Task<> openBook(Book book) override {
        calls << QStringLiteral("book ") + book.title;
        co_return;
    }
    QCoro::Task<> openNoteDraft(std::optional<Book> book, QString comment) override {
        // A note without a book is recorded as "free", so a draft for the unknown book id 999
        // shows up as "note free: c".
        calls << QStringLiteral("note ") + (book ? book->title : QStringLiteral("free")) +
                     QStringLiteral(": ") + comment;
        co_return;
    }
    QCoro::Task<> openFeedback(FeedbackScreenRequest request) override {
        // The whole request is kept because the string in calls holds only category and
        // description, while the feedback test compares the book fields too.
        feedback = request;
        calls << QStringLiteral("feedback ") + request.initialCategory + QStringLiteral(": ") +
                     request.initialDescription;
        co_return;
    }
    QCoro::Task<> openAutoScanSettings() override {
        calls << QStringLiteral("auto scan");
        co_return;
    }

    bool open = true;
    // The defaults describe a user who agrees on a screen that stays open; a test changes only
    // what it is about.
    bool answer = true;
    bool closeInDialog = false;
    QStringList calls;
    // Holds the latest request only, and stays empty until openFeedback runs.
    std::optional<FeedbackScreenRequest> feedback;
};

// Builds an operation the way a tool call would name it. The label is derived from the type, so
// "create_tag" gives "标签:create_tag", which the expected dialog titles and the delete_book
// fallback repeat. Confirmation stays at its default unless the test sets it.
AssistantProposedOperation op(const char *type, const Json &payload = Json::object()) {
    AssistantProposedOperation operation;
    operation.type = QString::fromLatin1(type);
    operation.label = QStringLiteral("标签:") + operation.type;
    operation.payload = payload;
    return operation;
}

// Gives each test a fresh repository with one book and one note, and a container whose repository
// and preferences are replaced before anything is read from it. State in the container and the
// store lasts across several execute() calls within a test, which the tests on search sequences
// and tag replacement depend on.
class AssistantActionExecutorTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The same shared pointer goes to the container below, so an operation and a direct read
        // through store see the same rows.
        store = std::make_shared<LocalDataRepository>();
        container = std::make_unique<ProviderContainer>();
        container->override<DataRepository>(dataRepositoryProvider, store);
        container->override<Preferences>(preferencesProvider, std::make_shared<MemoryPreferences>());
        book.title = QStringLiteral("Dune");
        book.author = QStringLiteral("Frank Herbert");
        book.filePath = QStringLiteral("/books/dune.epub");
        book.format = QStringLiteral("epub");
        // The tests use book.id after this call to address the stored row, so the id has to be
        // valid once saveBook returns.
        store->saveBook(book);
        // The only note in the store, which lets the tag test read it back with
        // getAllNotes().front().
        note.setComment(QStringLiteral("旧笔记"));
        store->saveNote(note);
    }
    void TearDown() override {
        // The container shares ownership of the repository. Both have to let go of it before the
        // base tear-down, or the repository would still be alive while its surroundings are
        // removed.
        container.reset();
        store.reset();
        TempDirTest::TearDown();
    }
    AssistantActionExecutionResult execute(const AssistantProposedOperation &operation,
                                           AssistantHomeState state = {}) {
        // The controls are a local built anew for each call. This is sound because await() returns
        // only when the operation has finished, and because the state they change lives in the
        // container rather than in them.
        ContainerAssistantAppControls controls(*container);
        return await(AssistantActionExecutor::executeOperation(host, operation, controls.targets(), state));
    }
    // Reads the book back from the store instead of using the fixture's copy, which doesn't see
    // tag changes. Each entry is "name/category". The lookup is dereferenced unchecked, so the
    // book must still exist.
    QStringList bookTags() {
        QStringList names;
        const Book stored = *store->getBookById(book.id);
        for (const Tag &tag : stored.tags) {
            names << tag.name + QStringLiteral("/") + tag.category;
        }
        return names;
    }

    std::shared_ptr<LocalDataRepository> store;
    std::unique_ptr<ProviderContainer> container;
    RecordingHost host;
    Book book;
    Note note;
};

TEST_F(AssistantActionExecutorTest, EachOperationReportsItsOutcomeAndAsksTheScreenOnlyWhatItNeeds) {
    // Three operations that each lack one more source of dialog text. The first has message and
    // preview, the second only the preview, the third neither, so together they pin the order in
    // which the question is chosen.
    AssistantProposedOperation withMessage = op("open_tab", Json{{"tab", "home"}});
    withMessage.requiresConfirmation = true;
    withMessage.confirmationMessage = QStringLiteral("要切换吗？");
    withMessage.previewText = QStringLiteral("预览");
    AssistantProposedOperation withPreview = withMessage;
    withPreview.confirmationMessage.clear();
    AssistantProposedOperation withNeither = withPreview;
    withNeither.previewText.clear();
    // Taken at run time because the id exists only after SetUp has saved the book.
    const Json id = book.id;

    // Each row gives an operation, how the dialog behaves, and the expected outcome. Argument
    // kinds are strict but numbers are lenient: with a book id of 1, 1.7 is cut to 1 and opens the
    // book, while the text "7" is refused as the wrong type. Surrounding blanks are trimmed, but
    // case counts, so " scrolled " works and "Scrolled" doesn't.
    const struct {
        const char *name;
        AssistantProposedOperation operation;
        bool answer;
        // The user agrees but the screen goes away meanwhile; the result must then be a failure
        // and no tag may be created.
        bool closeInDialog;
        bool success;
        const char *message;
        // The recorded calls joined by "|". An empty string is a claim too: the operation must not
        // have touched the screen, not even with a dialog.
        const char *calls;
    } cases[] = {
        {"not on the whitelist: before any dialog", op("delete_everything"), true, false, false,
         "这个动作当前不在小渡的白名单里。", ""},
        {"create_tag asks although the call did not", op("create_tag", Json{{"name", " 读书 "}}), true, false,
         true, "标签「读书」已经准备好了。", "confirm 标签:create_tag: 将创建一个新的标签。"},
        {"refused in the dialog", op("create_tag", Json{{"name", "x"}}), false, false, false,
         "这次先不执行，我会保留这个操作建议。", "confirm 标签:create_tag: 将创建一个新的标签。"},
        {"screen closed in the dialog", op("create_tag", Json{{"name", "y"}}), true, true, false,
         "当前页面已经关闭。", "confirm 标签:create_tag: 将创建一个新的标签。"},
        {"confirmation message first", withMessage, true, false, true, "我已经帮你切到首页。",
         "confirm 标签:open_tab: 要切换吗？"},
        {"else the preview", withPreview, true, false, true, "我已经帮你切到首页。",
         "confirm 标签:open_tab: 预览"},
        {"else the default question", withNeither, true, false, true, "我已经帮你切到首页。",
         "confirm 标签:open_tab: 确认执行这个操作吗？"},
        {"open_tab by tab", op("open_tab", Json{{"tab", "notes"}}), true, false, true, "我已经帮你切到笔记。",
         ""},
        {"open_tab by destination", op("open_tab", Json{{"destination", "notes"}}), true, false, true,
         "我已经帮你切到笔记。", ""},
        {"open_tab unknown", op("open_tab", Json{{"destination", "shelf"}}), true, false, false,
         "这个页面入口我还没识别出来。", ""},
        {"open_book", op("open_book", Json{{"book_id", id}}), true, false, true, "我已经帮你打开《Dune》。",
         "book Dune"},
        {"open_book, fraction cut", op("open_book", Json{{"book_id", book.id + 0.7}}), true, false, true,
         "我已经帮你打开《Dune》。", "book Dune"},
        {"open_book id as text", op("open_book", Json{{"book_id", "7"}}), true, false, false,
         "参数“book_id”的类型不对，这次没有执行。", ""},
        {"open_book without id", op("open_book"), true, false, false, "这次没有拿到要打开的书。", ""},
        {"open_book deleted", op("open_book", Json{{"book_id", 999}}), true, false, false,
         "没有找到这本书，可能已经被删除了。", ""},
        {"draft_note by content", op("draft_note", Json{{"book_id", id}, {"content", " 摘 "}}), true, false,
         true, "我已经帮你打开《Dune》的笔记草稿。", "note Dune: 摘"},
        {"draft_note for a deleted book", op("draft_note", Json{{"book_id", 999}, {"comment", "c"}}), true,
         false, true, "我已经帮你打开自由笔记草稿。", "note free: c"},
        {"open_feedback", op("open_feedback"), true, false, true, "我已经帮你打开意见反馈页。",
         "feedback bug: "},
        {"open_auto_scan_settings", op("open_auto_scan_settings"), true, false, true,
         "我已经帮你打开自动扫描导入设置。", "auto scan"},
        {"reader mode in capitals", op("switch_reader_mode", Json{{"mode", "Scrolled"}}), true, false, false,
         "这次没有识别出要切换到哪种阅读模式。", ""},
        {"reader mode trimmed", op("switch_reader_mode", Json{{"mode", " scrolled "}}), true, false, true,
         "我已经把 EPUB 阅读模式切换为连续滚动。", ""},
        {"theme", op("switch_app_theme", Json{{"theme", "dark"}}), true, false, true,
         "我已经把应用主题切换了。", ""},
        {"unknown theme", op("switch_app_theme", Json{{"theme", "blue"}}), true, false, false,
         "这次没有识别出要切换到哪个主题。", ""},
        {"search_books without a query", op("search_books"), true, false, true, "我已经帮你打开书架搜索。",
         ""},
        {"search_notes", op("search_notes", Json{{"query", " 秩 "}}), true, false, true,
         "我已经在笔记里帮你搜索“秩”。", ""},
        {"query as a number", op("search_books", Json{{"query", 3}}), true, false, false,
         "参数“query”的类型不对，这次没有执行。", ""},
        {"set_note_tags without the note", op("set_note_tags", Json{{"note_id", 999}, {"tag_names", {"a"}}}),
         true, false, false, "没有找到 ID 为 999 的笔记。", ""},
        {"set_book_tags names as text", op("set_book_tags", Json{{"book_id", id}, {"tag_names", "a,b"}}),
         true, false, false, "参数“tag_names”的类型不对，这次没有执行。", ""},
        {"delete_note names the excerpt",
         op("delete_note", Json{{"book_title", "Dune"}, {"note_excerpt", "那段话"}}), true, false, false,
         "删除类动作目前还没有开放给小渡直接执行。你可以在对应页面手动删除，目标笔记是“那段话”。",
         "confirm 标签:delete_note: 这是删除操作，需要你再次确认具体要删除的笔记。"},
        {"delete_book falls back to the label", op("delete_book"), true, false, false,
         "删除类动作目前还没有开放给小渡直接执行。你可以在对应页面手动删除，目标书籍是“标签:delete_book”。",
         "confirm 标签:delete_book: 这是删除操作，需要你再次确认具体要删除的书籍。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new host per row clears the recorded calls and reopens the screen; after the row that
        // closes it, later rows would otherwise all fail. The container and the store are not
        // reset, so created tags add up.
        host = RecordingHost{};
        host.answer = c.answer;
        host.closeInDialog = c.closeInDialog;
        const AssistantActionExecutionResult result = execute(c.operation);
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.message, QString::fromUtf8(c.message));
        EXPECT_EQ(host.calls.join(u'|'), QString::fromUtf8(c.calls));
        // What the approval check says agrees with how the run ends, unless the user had a say.
        if (c.answer && !c.closeInDialog && !c.operation.type.startsWith(QLatin1String("delete"))) {
            // refusalOf judges the operation from the store alone, without a host. For open_book
            // with id 999 the run fails, so it must hold a value; for the stored book it must be
            // empty. Delete operations are left out because they ask first and are declined
            // afterwards.
            EXPECT_EQ(AssistantActionExecutor::refusalOf(c.operation, *store).has_value(), !c.success);
        }
    }
    // Only the confirmed create_tag made a tag; the refused and the closed one did not.
    QStringList tags;
    // Checks membership rather than the whole list, so other tags in the store don't matter. The
    // name was passed as " 读书 " and must be stored without the blanks.
    for (const Tag &tag : store->getAllTags()) {
        tags << tag.name;
    }
    EXPECT_TRUE(tags.contains(QStringLiteral("读书")));
    EXPECT_FALSE(tags.contains(QStringLiteral("x")));
    EXPECT_FALSE(tags.contains(QStringLiteral("y")));
}

// Checks that an operation changes the provider that owns the state, not just its reply. The steps
// build on each other: tab index and search sequences carry over from one execute() to the next,
// so reordering them changes the expected numbers.
TEST_F(AssistantActionExecutorTest, OperationsLandInTheirHolders) {
    AppTabIndexNotifier &tab = container->read(appTabIndexProvider);
    AssistantHomeRefreshNotifier &home = container->read(assistantHomeRefreshSignalProvider);

    execute(op("open_tab", Json{{"tab", "notes"}}));
    // Index 2 is the notes tab, 0 is home and 1 the library. Switching to notes must leave the
    // home refresh signal at 0.
    EXPECT_EQ(tab.state(), 2);
    EXPECT_EQ(home.state(), 0);
    execute(op("open_tab", Json{{"tab", "home"}})); // Home also refreshes the assistant's content
    EXPECT_EQ(tab.state(), 0);
    EXPECT_EQ(home.state(), 1);

    execute(op("search_books"));
    EXPECT_EQ(tab.state(), 1);
    // A search without a query still issues a command, with empty text and sequence 1.
    EXPECT_EQ(container->read(librarySearchCommandProvider).state(), (SearchCommand{QString(), 1}));
    execute(op("search_notes", Json{{"query", "秩"}}));
    EXPECT_EQ(tab.state(), 2);
    EXPECT_EQ(container->read(notesSearchCommandProvider).state(), (SearchCommand{QStringLiteral("秩"), 1}));
    // The library's sequence stays at 1 after the notes search, which shows that each search
    // holder counts for itself.
    EXPECT_EQ(container->read(librarySearchCommandProvider).state().sequence, 1);

    execute(op("switch_reader_mode", Json{{"mode", "paginated"}}));
    // The mode is read back from the preferences under the reader's own key, as the plain text
    // that was passed in.
    EXPECT_EQ(container->read(preferencesProvider)
                  .getString(QString::fromLatin1(ReaderEnginePrefs::kReaderModeKey)),
              QStringLiteral("paginated"));
    execute(op("switch_app_theme", Json{{"theme", "light"}}));
    EXPECT_EQ(container->read(appThemeProvider).state().mode, ThemeMode::light);
}

TEST_F(AssistantActionExecutorTest, TagListsReplaceTheTagsAndANameGivenTwiceIsOneTag) {
    // Created beforehand with a category of its own, to show that an existing name is reused with
    // that category while new names get "自定义".
    store->getOrCreateTag(QStringLiteral("旧"), QStringLiteral("学科/领域"));
    // Traced through the list: " 新 " is trimmed to "新", "旧" is found, the second "新" is a
    // duplicate, the empty name is skipped, and the number 3 becomes "3". Three tags remain, in
    // the order first given.
    AssistantActionExecutionResult result =
        execute(op("set_book_tags", Json{{"book_id", book.id}, {"tag_names", {" 新 ", "旧", "新", "", 3}}}));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, QStringLiteral("已为《Dune》设置标签：新、旧、3。"));
    EXPECT_EQ(bookTags(), (QStringList{QStringLiteral("新/自定义"), QStringLiteral("旧/学科/领域"),
                                       QStringLiteral("3/自定义")}));

    // An empty list is a valid request that removes every tag, unlike a value of the wrong kind,
    // which is refused. The message then has nothing between the colon and the full stop.
    result = execute(op("set_book_tags", Json{{"book_id", book.id}, {"tag_names", Json::array()}}));
    EXPECT_EQ(result.message, QStringLiteral("已为《Dune》设置标签：。"));
    EXPECT_TRUE(bookTags().isEmpty());

    result = execute(op("set_note_tags", Json{{"note_id", note.id}, {"tag_names", {"x", "x"}}}));
    EXPECT_EQ(result.message, QStringLiteral("已为笔记设置标签：x。"));
    EXPECT_EQ(store->getAllNotes().front().tags.size(), 1u);
}

// Book details are filled in field by field: a value in the payload wins, and a gap is taken from
// the current book of the home content.
TEST_F(AssistantActionExecutorTest, AFeedbackDraftTakesTheBookOfTheHomeContentWhenNoneIsGiven) {
    AssistantHomeState state;
    AssistantBookContext current;
    current.bookId = 4;
    current.title = QStringLiteral("Dune");
    current.format = QStringLiteral("epub");
    state.payload.currentBook = current;

    // No book is named, so id 4, title and format all come from the state, and the description
    // loses its blanks.
    execute(op("draft_feedback", Json{{"description", " 翻页卡 "}, {"category", "performance"}}), state);
    EXPECT_EQ(host.feedback,
              (FeedbackScreenRequest{QStringLiteral("assistant"), QStringLiteral("performance"),
                                     QStringLiteral("翻页卡"), QStringLiteral("assistant_home"), 4,
                                     QStringLiteral("Dune"), QStringLiteral("epub")}));
    // Title and id are given and win over the state, but no format is, so "epub" still comes from
    // the current book although the id is now 9.
    execute(op("draft_feedback", Json{{"book_title", "Other"}, {"book_id", 9}}), state);
    EXPECT_EQ(host.feedback->bookTitle, QStringLiteral("Other"));
    EXPECT_EQ(host.feedback->bookId, 9);
    EXPECT_EQ(host.feedback->bookFormat, QStringLiteral("epub"));

    // With an empty state there is nothing to fill in: the category falls back to "bug", the
    // description is empty and the remaining fields stay unset.
    execute(op("draft_feedback"));
    EXPECT_EQ(host.feedback,
              (FeedbackScreenRequest{QStringLiteral("assistant"), QStringLiteral("bug"), QString(),
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(AssistantActionExecutorTest, AClosedScreenRunsNothing) {
    host.open = false;
    // One payload serves all four types. It holds a stored book id and a tag name, so an operation
    // that needs either can't fail for lack of it and hide the closed-screen check.
    for (const char *type : {"open_book", "draft_note", "open_feedback", "create_tag"}) {
        SCOPED_TRACE(type);
        const AssistantActionExecutionResult result =
            execute(op(type, Json{{"book_id", book.id}, {"name", "z"}}));
        EXPECT_EQ(result, (AssistantActionExecutionResult{false, QStringLiteral("当前页面已经关闭。")}));
    }
    // The host isn't replaced inside the loop, so this covers all four runs; for create_tag it
    // also means that no dialog was shown.
    EXPECT_TRUE(host.calls.isEmpty());
}

} // namespace
} // namespace pagora
