/*
 * Checks how the facade turns books, notes, marks and logged questions into a memory of the
 * reader, and how a language model may then rewrite its summary. Tests fill a real local store and
 * the event log, and the facade collects these into a snapshot of facts, derives the memory from
 * it and stores that memory while building the context. A fixed clock makes the day limits exact.
 * The derived fixture adds a model repository that talks to a loopback server, where replies must
 * be queued before the refresh that consumes them.
 */
#include "core/app_exception.h"
#include "core/preferences.h"
#include "core/secure_store.h"
#include "repositories/local_data_repository.h"
#include "assistant/memory/assistant_event_logger.h"
#include "assistant/assistant_test_support.h"
#include "services/book_content_key.h"
#include "assistant/memory/mippo_memory_facade.h"
#include "assistant/sources/native_llm_repository.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;

// The facade's idea of the present. Ages and time limits are measured from here, so results do not
// depend on the day the tests run.
const DateTime kNow = DateTime::local(2025, 6, 1, 12);

// Goes back by exact 24-hour steps, counted in microseconds: one day is 86,400,000,000. Fractions
// of a day work too.
DateTime daysBefore(double days) {
    return kNow.addMicroseconds(-int64_t(days * 24 * 3600 * 1e6));
}

// A store that refuses to list every note: what the assistant knows of the notes is read without it.
class NoWholeListingStore final : public LocalDataRepository {
public:
    // Throws instead of returning an empty list, so a facade that falls back to reading every note
    // fails the test loudly rather than just running slowly on large libraries.
    std::vector<Note> getAllNotes() override { throw AppException(QStringLiteral("every note was read")); }
};

// Gives each test a store, preferences and a facade over both. The helpers write straight to the
// store and the event log, so the facade has to find the data by itself.
class MippoMemoryFacadeTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The log is shared by the whole process. Clearing it here keeps lines of earlier tests
        // from satisfying the checks on log text.
        Logger::resetForTesting();
        store = std::make_unique<NoWholeListingStore>();
        // The facade is given the store itself, not the owning pointer, so the store must exist
        // first and must live longer.
        facade = std::make_unique<MippoMemoryFacade>(*store, preferences, [] { return kNow; });
    }
    // Releases in the reverse order of SetUp: the facade before the store it works on, and the
    // store before the base class cleans up.
    void TearDown() override {
        facade.reset();
        store.reset();
        TempDirTest::TearDown();
    }

    // The default progress is above zero, so a book counts as started unless a test passes 0. The
    // creation date lies well before the reading dates in use, which leaves lastReadAt to decide
    // the order.
    Book addBook(const QString &title, const QString &format, DateTime lastReadAt, double progress = 0.1) {
        Book book;
        book.title = title;
        book.author = QStringLiteral("作者");
        book.format = format;
        book.filePath = QStringLiteral("/books/") + title;
        book.progress = progress;
        book.lastReadAt = lastReadAt;
        book.createdAt = daysBefore(100);
        store->saveBook(book);
        return book;
    }
    Note addNote(const QString &comment, DateTime createdAt, const std::vector<Tag> &tags = {}) {
        Note note;
        note.createdAt = createdAt;
        note.setComment(comment);
        store->saveNote(note);
        if (!tags.empty()) {
            // Tags are linked after the note has been saved, because the link needs a stored note
            // to point at.
            store->updateNoteTags(note, tags);
        }
        return note;
    }
    // The facade learns about questions from the event log: the event type marks a question and
    // the "prompt" metadata holds its text. Changing either string here would make the questions
    // disappear from the facts.
    void askedPrompt(const QString &prompt) {
        AssistantEvent event;
        event.eventType = QStringLiteral("assistant.prompt_used");
        event.metadata = Json{{"prompt", json::str(prompt)}};
        AssistantEventStore(preferences).append(event);
    }

    MemoryPreferences preferences;
    std::unique_ptr<LocalDataRepository> store;
    std::unique_ptr<MippoMemoryFacade> facade;
};

TEST_F(MippoMemoryFacadeTest, AnEmptyLibraryGivesTheFallbackSummaryAndTheLowestConfidence) {
    const AssistantClientContext context = await(facade->buildAssistantContext());
    EXPECT_FALSE(context.currentBook.has_value());
    EXPECT_EQ(context.userMemory.learningFocusSummary,
              QStringLiteral("你最近正在逐步积累自己的阅读与提问记录。"));
    EXPECT_TRUE(context.userMemory.recentTopicKeywords.isEmpty());
    EXPECT_DOUBLE_EQ(context.userMemory.confidence, 0.15);
    EXPECT_EQ(store->getMippoUserMemory(), context.userMemory); // stored on the way
    // The lines are copied into a list and joined below, so the checks do not depend on where in
    // the log a line stands.
    const QStringList lines(Logger::sessionLogs().begin(), Logger::sessionLogs().end());
    EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral(
        "[Mippo][Facts] Collected facts: books=0, notes=0, events=0, questions=0, currentBook=-")));
    EXPECT_TRUE(lines.join(u'\n').contains(
        QStringLiteral("[Mippo][Memory] Refreshed memory: summary=你最近正在逐步积累自己的阅读与提问记录。, "
                       "topics=, confidence=0.15")));
}

TEST_F(MippoMemoryFacadeTest, AReaderWithNotesMarksAndQuestionsIsSummedUpInOneSentence) {
    addBook(QStringLiteral("Old"), QStringLiteral("pdf"), daysBefore(3));
    // Read more recently than "Old", so this becomes the current book and comes first among the
    // titles.
    const Book dune = addBook(QStringLiteral("Dune"), QStringLiteral("epub"), daysBefore(1), 0.25);
    // These five marks are the 5 in the expected sentence. They belong to the current book, which
    // is the one whose marks are counted there.
    for (int i = 0; i < 5; ++i) {
        ReadingAnnotation mark;
        mark.bookId = dune.id;
        mark.bookTitle = dune.title;
        store->saveReadingAnnotation(mark);
    }
    // The tag's category makes it a subject. The same tag is expected again among the topic
    // keywords.
    const Tag subject = store->getOrCreateTag(QStringLiteral("数学"), QStringLiteral("学科/领域"));
    addNote(QStringLiteral("线性代数：矩阵的秩怎么理解？"), daysBefore(2), {subject});
    addNote(QStringLiteral("第二条"), daysBefore(3));
    addNote(QStringLiteral("  第三条\n  笔记  "), daysBefore(1));
    // Both questions contain 举例, which leads to the difficulty 例题理解 and to the preference for
    // examples. The spaces around the second one must be gone in the samples.
    askedPrompt(QStringLiteral("能举例说明吗"));
    askedPrompt(QStringLiteral("  再举例一次  "));

    const AssistantClientContext context = await(facade->buildAssistantContext());
    const MippoUserMemory &memory = context.userMemory;
    // One sentence built from the facts above: the current title, 3 notes, 5 marks, 2 questions
    // and the leading difficulty.
    EXPECT_EQ(memory.learningFocusSummary,
              QStringLiteral(
                  "你最近主要在读《Dune》，最近记了 3 条笔记，当前书里有 5 处重点标记，也问过我 2 个问题，"
                  "最近更需要我帮你处理例题理解。"));
    EXPECT_EQ(memory.explanationPreferences, QStringList{QStringLiteral("偏好举例说明")});
    EXPECT_EQ(memory.difficultyPatterns, QStringList{QStringLiteral("例题理解")});
    EXPECT_EQ(memory.subjectPreferences, QStringList{QStringLiteral("数学")});
    EXPECT_EQ(memory.activeBookTitles, (QStringList{QStringLiteral("Dune"), QStringLiteral("Old")}));
    // Titles, then the newest note's keyword, the older note's tag and keyword, the questions'.
    EXPECT_EQ(memory.recentTopicKeywords.join(u'/'), QStringLiteral("Dune/Old/第三条/数学/线性代数/第二条"));
    EXPECT_EQ(memory.recentQuestionSamples,
              (QStringList{QStringLiteral("能举例说明吗"), QStringLiteral("再举例一次")}));
    // A sample is flattened to one line, so the line break and the spaces after it become a single
    // space. The context's own copy of the note, checked last, keeps the break and loses only the
    // outer spaces.
    EXPECT_EQ(memory.recentNoteSamples.first(), QStringLiteral("第三条 笔记"));
    EXPECT_DOUBLE_EQ(memory.confidence, 1.0);
    EXPECT_EQ(memory.updatedAt, kNow);

    ASSERT_TRUE(context.currentBook.has_value());
    EXPECT_EQ(context.currentBook->bookId, dune.id);
    // The key is computed again from the book and not written out, so the test holds whatever form
    // the key has.
    EXPECT_EQ(context.currentBook->contentKey, BookContentKey::contentKeyFor(dune));
    ASSERT_EQ(context.recentNotes.size(), 3u);
    EXPECT_EQ(context.recentNotes.front().comment, QStringLiteral("第三条\n  笔记"));
}

TEST_F(MippoMemoryFacadeTest, OnlyEpubBooksCarryAContentKey) {
    addBook(QStringLiteral("Scan"), QStringLiteral("pdf"), kNow);
    EXPECT_FALSE(await(facade->buildAssistantContext()).currentBook->contentKey.has_value());
    // The upper-case format shows that the comparison ignores case. One microsecond is enough to
    // make this book the current one instead of the scan.
    addBook(QStringLiteral("Novel"), QStringLiteral("EPUB"), kNow.addMicroseconds(1));
    EXPECT_TRUE(await(facade->buildAssistantContext()).currentBook->contentKey.has_value());
}

// With progress 0, the reading date alone decides. Exactly 14 days still counts, 15 does not, and
// a date one hour in the future counts as recent, so a clock that was set back does not hide a
// book.
TEST_F(MippoMemoryFacadeTest, UnreadBooksAreActiveWhenReadWithinFourteenDays) {
    addBook(QStringLiteral("fifteen"), QStringLiteral("epub"), daysBefore(15), 0);
    addBook(QStringLiteral("fourteen"), QStringLiteral("epub"), daysBefore(14), 0);
    addBook(QStringLiteral("later"), QStringLiteral("epub"), kNow.addMicroseconds(3600000000LL), 0);
    // Calls the two steps of the derivation directly, without building a whole context.
    const MippoUserMemory memory = facade->buildMemoryFromFacts(facade->collectRawFactsSnapshot());
    EXPECT_EQ(memory.activeBookTitles, (QStringList{QStringLiteral("later"), QStringLiteral("fourteen")}));
}

TEST_F(MippoMemoryFacadeTest, TheFactsHoldTheNewestEightNotesAndCountThemAll) {
    // Saved in this order; two were made on the same day and keep the order they were saved in.
    const double ageInDays[] = {5, 1, 3, 9, 3, 0, 7, 2, 8, 6};
    std::vector<int64_t> ids;
    for (const double days : ageInDays) {
        // Keeps the ids in saving order, so ids[n] belongs to ageInDays[n].
        ids.push_back(addNote(QStringLiteral("笔记"), daysBefore(days)).id);
    }
    std::vector<int64_t> recent;
    for (const Note &note : facade->collectRawFactsSnapshot().recentNotes) {
        recent.push_back(note.id);
    }
    // By age this reads 0, 1, 2, 3, 3, 5, 6, 7 days. The notes of 8 and 9 days fall off, and of
    // the two made 3 days ago ids[2] was saved before ids[4].
    EXPECT_EQ(recent, (std::vector<int64_t>{ids[5], ids[1], ids[7], ids[2], ids[4], ids[0], ids[9], ids[6]}));
    const QStringList lines(Logger::sessionLogs().begin(), Logger::sessionLogs().end());
    // The log reports 10 notes although the snapshot holds 8, so the count has to come from
    // somewhere other than the size of the list.
    EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral("Collected facts: books=0, notes=10, events=0")));
}

TEST_F(MippoMemoryFacadeTest, EventsAreTheNewestThirtyAndTheContextTakesTheNewestTwelve) {
    // One event more than the facts take. The newest 30 of 31 start at e2, and the context's 12
    // start at e20; both lists run from oldest to newest.
    for (int i = 1; i <= 31; ++i) {
        AssistantEvent event;
        event.eventType = QStringLiteral("e") + QString::number(i);
        AssistantEventStore(preferences).append(event);
    }
    const MippoRawFactsSnapshot facts = facade->collectRawFactsSnapshot();
    ASSERT_EQ(facts.recentEvents.size(), 30u);
    EXPECT_EQ(facts.recentEvents.front().eventType, QStringLiteral("e2"));
    const AssistantClientContext context = await(facade->buildAssistantContext());
    ASSERT_EQ(context.recentEvents.size(), 12u);
    EXPECT_EQ(context.recentEvents.front().eventType, QStringLiteral("e20"));
    EXPECT_EQ(context.recentEvents.back().eventType, QStringLiteral("e31"));
}

TEST_F(MippoMemoryFacadeTest, DifficultyKindsCountEachQuestionOnceAndTiesKeepTheirOrder) {
    // In the second row one question counts for 概念区分 and three for 总结归纳, so the later kind moves
    // ahead. In the third row four kinds have one question each, so the listed order decides and
    // 做题方法 is the one cut. 概念区分 adds no explanation preference in these rows.
    const struct {
        const char *name;
        QStringList questions;
        QStringList patterns;
        QStringList preferences;
    } cases[] = {
        {"one question, two kinds",
         {QStringLiteral("它们的区别和步骤")},
         {QStringLiteral("概念区分"), QStringLiteral("做题方法")},
         {QStringLiteral("偏好分步骤解释")}},
        {"higher count first",
         {QStringLiteral("什么意思"), QStringLiteral("总结一下"), QStringLiteral("再概括"),
          QStringLiteral("提纲")},
         {QStringLiteral("总结归纳"), QStringLiteral("概念区分")},
         {QStringLiteral("偏好先总结后展开")}},
        {"at most three",
         {QStringLiteral("区别"), QStringLiteral("例子"), QStringLiteral("总结"), QStringLiteral("方法")},
         {QStringLiteral("概念区分"), QStringLiteral("例题理解"), QStringLiteral("总结归纳")},
         {QStringLiteral("偏好举例说明"), QStringLiteral("偏好先总结后展开")}},
        {"none", {QStringLiteral("你好")}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A snapshot with nothing but questions, so no book or note can influence the result.
        MippoRawFactsSnapshot facts;
        facts.recentQuestions = c.questions;
        const MippoUserMemory memory = facade->buildMemoryFromFacts(facts);
        EXPECT_EQ(memory.difficultyPatterns, c.patterns);
        EXPECT_EQ(memory.explanationPreferences, c.preferences);
    }
}

TEST(MippoMemoryRulesTest, KeywordsAndEvidence) {
    // The keyword is the first piece of at least two characters after splitting at spaces and
    // punctuation, cut to 12. Without such a piece the text itself is cut to 12, which may leave a
    // space at the end. Punctuation alone gives nothing, not an empty keyword.
    const struct {
        const char *text;
        std::optional<QString> keyword;
    } keywords[] = {
        {"线性代数：矩阵的秩怎么理解？", QStringLiteral("线性代数")},
        {"a （注释） b", QStringLiteral("（注释）")},          // full-width parentheses stay in the word
        {"a b c d e f g h i", QStringLiteral("a b c d e f ")}, // no word of two: the whole text, cut to 12
        {"【】“”，。", std::nullopt},
        {"", std::nullopt},
        {"超过十二个字的一个很长很长的词语", QStringLiteral("超过十二个字的一个很长很")},
    };
    for (const auto &c : keywords) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MippoMemoryFacade::extractSnippetKeyword(QString::fromUtf8(c.text)), c.keyword);
    }
    const QString forty = QString(40, u'问');
    // Of 40 characters 36 are kept and three dots follow, so the result may be 39 long.
    EXPECT_EQ(MippoMemoryFacade::truncateEvidence(forty), QString(36, u'问') + QStringLiteral("..."));
    EXPECT_EQ(MippoMemoryFacade::truncateEvidence(QStringLiteral(" a \t\n b ")), QStringLiteral("a b"));
}

// Adds a configured model to the memory tests. The requests go through the real repository to a
// loopback server, so replies are parsed as they would be in use.
class MippoMemorySummaryTest : public MippoMemoryFacadeTest {
protected:
    void SetUp() override {
        // The base class comes first because the model repository below needs the store that it
        // creates.
        MippoMemoryFacadeTest::SetUp();
        models = std::make_unique<MippoModelStore>(preferences, std::make_shared<ModelSecretStore>(secrets));
        llm = std::make_unique<NativeLlmRepository>(*models, *store, noText);
    }
    void TearDown() override {
        // The model repository works on the store, so it has to go before the base class releases
        // that store.
        llm.reset();
        MippoMemoryFacadeTest::TearDown();
    }
    // Kept out of SetUp so a test can first see what happens with no model set up. Saving a
    // profile is followed by a separate step that switches custom models on.
    void configure() {
        await(models->upsertProfile(test::testProfile(server.baseUrl()), QStringLiteral("sk-1")));
        await(models->setCustomModelEnabled(true));
    }

    test::LoopbackServer server;
    MemorySecureStore secrets;
    test::NoBookText noText;
    std::unique_ptr<MippoModelStore> models;
    std::unique_ptr<NativeLlmRepository> llm;
};

TEST_F(MippoMemorySummaryTest, TheModelsSummaryIsStoredCutTo150AndABlankOrMissingOneChangesNothing) {
    const Book dune = addBook(QStringLiteral("Dune"), QStringLiteral("epub"), kNow, 0.43);
    addNote(QStringLiteral("第一行\n第二行"), kNow);
    askedPrompt(QStringLiteral("举例"));
    // Pins the prompt word for word: progress 0.43 becomes 43%, and the two-line note is joined
    // into one line so that each list entry stays on its own line.
    EXPECT_EQ(MippoMemoryFacade::buildMemoryRefreshPrompt(facade->collectRawFactsSnapshot()),
              QStringLiteral("当前在读：《Dune》，进度 43%\n最近阅读过：《Dune》\n最近笔记（1 条）摘要：\n"
                             "  - 第一行 第二行\n最近问过的问题：\n  - 举例"));
    // Building the context also stores this memory, which is the baseline that the refreshes
    // without a usable answer must leave untouched.
    const MippoUserMemory derived = await(facade->buildAssistantContext()).userMemory;

    await(facade->refreshSummaryWithLlm(*llm)); // not configured: no request
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(store->getMippoUserMemory(), derived);

    configure();
    // Replies are used up one by one, so each is queued just before the refresh it is meant for.
    // Spaces alone count as no summary.
    server.enqueue(test::jsonReply(200, test::chatReply(Json{{"role", "assistant"}, {"content", "   "}})));
    await(facade->refreshSummaryWithLlm(*llm));
    EXPECT_EQ(store->getMippoUserMemory(), derived);

    server.enqueue(test::jsonReply(
        200, test::chatReply(Json{{"role", "assistant"}, {"content", std::string(200 * 3, 'x')}})));
    await(facade->refreshSummaryWithLlm(*llm));
    const MippoUserMemory written = *store->getMippoUserMemory();
    // The reply has 600 characters and 150 of them are kept, with no dots added.
    EXPECT_EQ(written.learningFocusSummary, QString(150, u'x'));
    // The model replaces the summary and nothing else here: the derived keywords stay as they
    // were.
    EXPECT_EQ(written.recentTopicKeywords, derived.recentTopicKeywords);

    store->clearMippoUserMemory(); // with nothing stored, the memory is derived first
    server.enqueue(
        test::jsonReply(200, test::chatReply(Json{{"role", "assistant"}, {"content", "专注于沙丘。"}})));
    await(facade->refreshSummaryWithLlm(*llm));
    EXPECT_EQ(store->getMippoUserMemory()->learningFocusSummary, QStringLiteral("专注于沙丘。"));
    // The model sent only a sentence, so the book id proves that the facts were collected again
    // before the summary was written.
    EXPECT_EQ(store->getMippoUserMemory()->activeBookIds, std::vector<int64_t>{dune.id});

    facade->clearUserMemory();
    EXPECT_FALSE(facade->getCurrentUserMemory().has_value());
}

} // namespace
} // namespace pagora
