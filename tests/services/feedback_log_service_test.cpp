/*
 * Checks what the feedback log service attaches to a report: which log it picks, how much of it,
 * what it masks, and the description of the machine sent beside it. Two table tests call the
 * masking functions on single lines. The fixture's tests put a file in the logs directory or lines
 * in Logger, build a preview and read the attachment back; a log file takes the place of the lines
 * held in memory. Logger is shared by the whole process, so it is reset before and after each of
 * these tests.
 */
#include "core/app_exception.h"
#include "core/paths.h"
#include "core/preferences.h"
#include "repositories/local_data_repository.h"
#include "services/feedback_log_service.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "utils/device_info.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace pagora {
namespace {

// A phone number keeps its first three and last four digits, so 13812345678 becomes 138****5678,
// and a digit on either side stops the match. An unquoted value ends at white space, a comma or a
// closing brace but not at "&", so the page parameter goes with the token. In a home directory
// only the user's name is replaced and the rest of the path stays. A JSON number becomes a quoted
// "***", which keeps the line valid JSON.
TEST(FeedbackLogServiceTest, MaskingKeepsTheShapeAndHidesTheSecrets) {
    const struct {
        const char *text;
        const char *masked;
    } cases[] = {
        {"call 13812345678 now", "call 138****5678 now"},
        {"id 138123456789", "id 138123456789"},                          // 12 digits: not a mobile number
        {"+8613812345678", "+8613812345678"},                            // country code without a space
        {"Authorization: Bearer abc.DEF-123", "Authorization: *** ***"}, // the word Bearer goes as the value
        {"Bearer\xc2\xa0secret", "Bearer\xc2\xa0***"},                   // a no-break space after the word
        {"GET /x?access_token=abc&page=2 done", "GET /x?access_token=*** done"},
        {"statuscode: 500, ok", "statuscode: ***, ok"},
        {"{password=hunter2}", "{password=***}"},
        {R"({"password": "x y", "name": "n"})", R"({"password": "***", "name": "n"})"},
        {R"("api_token":12)", R"("api_token":"***")"},
        {"open /Users/alice/Books/a.epub", "open /Users/<user>/Books/a.epub"},
        {"open /home/alice/x", "open /home/<user>/x"},
        {"mail bob.lee@example.co.uk please", "mail <email> please"},
        {"读书 notes stay", "读书 notes stay"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FeedbackLogService::sanitizeLogText(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.masked));
    }
    // A lone surrogate would make the pattern engine skip the whole text.
    const QString broken = QStringLiteral("13812345678 ") + QChar(0xD800);
    // The surrogate is exchanged for the replacement character and the number before it is still
    // masked.
    EXPECT_EQ(FeedbackLogService::sanitizeLogText(broken),
              QStringLiteral("138****5678 ") + QChar(QChar::ReplacementCharacter));
}

class FeedbackLogPreviewTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Logger::resetForTesting();
    }
    void TearDown() override {
        // The reverse of SetUp: Logger is reset before the temporary directory is taken down.
        Logger::resetForTesting();
        TempDirTest::TearDown();
    }
    // A log file named to sort after (so before, newest first) any other.
    void writeLog(const QString &name, const QByteArray &bytes) {
        QDir().mkpath(documentsDirectory() + QStringLiteral("/logs"));
        QFile file(documentsDirectory() + QStringLiteral("/logs/") + name);
        // Opening for writing empties an existing file, so a test can write the same name again
        // with other content. A failure leaves only this helper, not the test that called it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is opened without the Text flag, so line endings and invalid bytes reach it
        // exactly as given.
        file.write(bytes);
    }
    // The last line gets an ending too, so a count of 499 lines also shows that a final ending
    // adds no empty line.
    static QByteArray numberedLines(int count, const char *ending) {
        QByteArray bytes;
        for (int i = 1; i <= count; ++i) {
            bytes += "line " + QByteArray::number(i) + ending;
        }
        return bytes;
    }
};

TEST_F(FeedbackLogPreviewTest, NothingToAttachGivesAnEmptyPreview) {
    // There is no log file and Logger has just been reset, so neither source has a line to give.
    const FeedbackLogPreview preview = test::await(FeedbackLogService::buildDefaultLogPreview());
    EXPECT_TRUE(preview.attachments.empty());
    EXPECT_EQ(preview.totalBytes, 0);
}

TEST_F(FeedbackLogPreviewTest, EachLogKeepsItsLast500LinesMaskedAndCountedInBytes) {
    const struct {
        const char *name;
        QByteArray file;
        const char *first;
        const char *last;
        int lines;
    } cases[] = {
        {"800 lines", numberedLines(800, "\n"), "line 301", "line 800", 500},
        {"499 lines", numberedLines(499, "\n"), "line 1", "line 499", 499},
        {"CRLF endings", numberedLines(3, "\r\n"), "line 1", "line 3", 3},
        {"CR endings", numberedLines(3, "\r"), "line 1", "line 3", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeLog(QStringLiteral("log_20990101_000000.txt"), c.file);
        const FeedbackLogPreview preview = test::await(FeedbackLogService::buildDefaultLogPreview());
        ASSERT_EQ(preview.attachments.size(), 1u);
        const FeedbackAttachmentDraft &file = preview.attachments[0];
        EXPECT_EQ(file.fileName, QStringLiteral("log_20990101_000000.txt"));
        // The content has line feeds only between lines, so splitting it gives exactly the number
        // of lines.
        const QStringList lines = file.content.split(u'\n');
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.first(), QString::fromUtf8(c.first));
        EXPECT_EQ(lines.last(), QString::fromUtf8(c.last));
        EXPECT_FALSE(file.content.contains(u'\r'));
    }

    // Without a log file, this launch's lines are the one log, oldest first, masked.
    ASSERT_TRUE(QDir(documentsDirectory() + QStringLiteral("/logs")).removeRecursively());
    Logger::log(QStringLiteral("first 13812345678"));
    Logger::log(QStringLiteral("第二"));
    FeedbackLogPreview preview = test::await(FeedbackLogService::buildDefaultLogPreview());
    ASSERT_EQ(preview.attachments.size(), 1u);
    // A copy, as preview is assigned again below.
    const FeedbackAttachmentDraft session = preview.attachments[0];
    EXPECT_EQ(session.fileName, QStringLiteral("session-log.txt"));
    // The pattern is anchored at both ends, so no other line may stand before, between or after
    // these two. Each line carries a time in brackets that the test cannot know.
    EXPECT_TRUE(session.content.contains(
        QRegularExpression(QStringLiteral("^\\[[0-9:]+\\] first 138\\*\\*\\*\\*5678\n\\[[0-9:]+\\] 第二$"))))
        << session.content.toStdString();
    // With a log file, that file alone is attached: it already holds this launch's lines, which
    // would otherwise go twice. Sizes count UTF-8 bytes.
    writeLog(QStringLiteral("log_20990101_000000.txt"), "书\n");
    preview = test::await(FeedbackLogService::buildDefaultLogPreview());
    ASSERT_EQ(preview.attachments.size(), 1u);
    EXPECT_EQ(preview.attachments[0].fileName, QStringLiteral("log_20990101_000000.txt"));
    EXPECT_EQ(preview.attachments[0].content, QStringLiteral("书"));
    // The one character takes three bytes in UTF-8, and the line feed that ends the file is not
    // counted.
    EXPECT_EQ(preview.attachments[0].sizeBytes, 3);
    EXPECT_EQ(preview.totalBytes, 3);
}

// What the user read, wrote and asked never leaves with the logs: a session that opened a book,
// searched a note's word and asked the assistant a question uploads one log in which the title (with
// and without its extension), the note's word and text, and the question are all blanked, while
// the lines themselves stay; a book titled "note" and a note "阅读" (single common words) leave the
// app's own lines as they were.
TEST_F(FeedbackLogPreviewTest, TheUsersBooksNotesAndQuestionsStayOutOfTheUploadedLog) {
    // The store gets one book and one note that point to the user, and one of each that is just a
    // common word, so that a single log shows both what is blanked and what stays.
    LocalDataRepository store;
    store.init();
    Book book;
    book.title = QStringLiteral("荒原诗集.epub");
    book.author = QStringLiteral("T. S.");
    book.filePath = QStringLiteral("1_荒原诗集.epub");
    store.saveBook(book);
    Book common;
    common.title = QStringLiteral("note");
    common.author = QStringLiteral("未知");
    common.filePath = QStringLiteral("2_note.txt");
    store.saveBook(common);
    Note word;
    word.setComment(QStringLiteral("阅读"));
    store.saveNote(word);
    Note note;
    note.bookTitle = book.title;
    // The log lines below quote the two halves of this text, before and after the comma, and never
    // the whole, so each half has to be recognised by itself.
    note.setComment(QStringLiteral("四月是最残忍的月份，丁香从死去的土地里生长"));
    store.saveNote(note);
    ChatMessageRecord question;
    question.role = QStringLiteral("user");
    question.content = QStringLiteral("Why does the poem call April the cruellest month?");
    ChatMessageRecord answer;
    answer.role = QStringLiteral("assistant");
    answer.content = QStringLiteral("Because spring stirs memory");
    std::vector<ChatMessageRecord> chat{question, answer};
    store.saveChatMessages(chat);

    // From here on the lines go to a log file, which is why the attachment's name is expected to
    // start with "log_" and not to be session-log.txt.
    Logger::init();
    Logger::log(QStringLiteral("[Library][Open] Title: 荒原诗集.epub"));
    // Has the title both with and without its extension; the two must be blanked separately.
    Logger::log(QStringLiteral("[AutoScan] 开始导入文件: name=荒原诗集.epub, title=荒原诗集"));
    // This line and the next contain the title "note" as an ordinary word of the app and must come
    // through unchanged.
    Logger::log(QStringLiteral("[Notes][Poster] Generating poster for note: 2"));
    Logger::log(QStringLiteral("[Backup] Exported books=2, notes=2"));
    Logger::log(QStringLiteral("[Reader] 阅读进度已保存"));
    Logger::log(QStringLiteral("[Notes][Search] Query: '丁香从死去的土地里生长', Results: 1"));
    Logger::log(QStringLiteral("[Mippo][Memory] keyword=四月是最残忍的月份"));
    Logger::log(QStringLiteral("[Assistant] ask: Why does the poem call April the cruellest month?"));
    // userContentOf collects the texts to blank from the store. The other tests call the preview
    // without them and get the general masking alone.
    const FeedbackLogPreview preview =
        test::await(FeedbackLogService::buildDefaultLogPreview(FeedbackLogService::userContentOf(store)));

    ASSERT_EQ(preview.attachments.size(), 1u);
    const QString log = preview.attachments[0].content;
    EXPECT_TRUE(preview.attachments[0].fileName.startsWith(QStringLiteral("log_"))) << log.toStdString();
    // Short fragments and not whole texts, so that a text blanked only in part is noticed as well.
    for (const QString &secret : {QStringLiteral("荒原"), QStringLiteral("丁香"), QStringLiteral("四月"),
                                  QStringLiteral("cruellest"), QStringLiteral("April")}) {
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString() << "\n" << log.toStdString();
    }
    // Checks that the lines are still there and that <content> stands exactly where the user's
    // text was, with quotes and labels intact.
    for (const QString &kept : {QStringLiteral("[Library][Open] Title: <content>"),
                                QStringLiteral("name=<content>, title=<content>"),
                                QStringLiteral("[Notes][Poster] Generating poster for note: 2"),
                                QStringLiteral("[Backup] Exported books=2, notes=2"),
                                QStringLiteral("[Reader] 阅读进度已保存"),
                                QStringLiteral("[Notes][Search] Query: '<content>', Results: 1"),
                                QStringLiteral("[Assistant] ask: <content>")}) {
        EXPECT_TRUE(log.contains(kept)) << kept.toStdString() << "\n" << log.toStdString();
    }
    // The header of a launch appears once, which shows that the lines were not attached a second
    // time from memory.
    EXPECT_EQ(log.count(QStringLiteral("=== App Started")), 1);
}

// User texts are blanked only where they stand whole: not inside a longer word nor as a log key, and a
// single common word ("note", "阅读") identifies nobody and stays, as do the lines around it.
TEST(FeedbackUserContentTest, OnlyWholeTextsThatCouldIdentifySomeoneAreBlanked) {
    const QStringList content{QStringLiteral("note"), QStringLiteral("阅读"), QStringLiteral("Walden Pond"),
                              QStringLiteral("湖滨散记"), QStringLiteral("Thoreau")};
    // A null expected text means that the line must come back unchanged. "Walden Ponds" stays
    // because the title runs on into a longer word, and so does 湖滨散记 when other characters follow
    // it directly. In the last row the bracketed tag and the key before "=" stay, and only the
    // value after "author=" is blanked.
    const struct {
        const char *line;
        const char *expected;
    } cases[] = {
        {"[Notes][Poster] Generating poster for note: 3", nullptr},
        {"[Sync] books=2, notes=0", nullptr},
        {"[Reader] 阅读进度已保存", nullptr},
        {"[Notes][Search] Query: '阅读', Results: 1", nullptr},
        {"[Library][Open] Title: Walden Pond", "[Library][Open] Title: <content>"},
        {"[Library][Open] Title: Walden Ponds", nullptr},
        {"[Notes][Search] Query: '湖滨散记', Results: 2", "[Notes][Search] Query: '<content>', Results: 2"},
        {"[Assistant] ask: 湖滨散记讲了什么", nullptr},
        {"[Assistant] ask: Who was Thoreau?", "[Assistant] ask: Who was <content>?"},
        {"[Thoreau] Thoreau=1 author=Thoreau", "[Thoreau] Thoreau=1 author=<content>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const QString line = QString::fromUtf8(c.line);
        EXPECT_EQ(FeedbackLogService::withoutUserContent(line, content),
                  c.expected ? QString::fromUtf8(c.expected) : line);
    }
}

// A log that cannot be decoded ends the whole preview with an exception.
TEST_F(FeedbackLogPreviewTest, ALogFileThatIsNotTextFailsThePreview) {
    // There is a line in memory as well, so the test also shows that the preview does not fall
    // back to it when the file is unreadable.
    Logger::log(QStringLiteral("a line"));
    // The bytes FF and FE occur nowhere in valid UTF-8.
    writeLog(QStringLiteral("log_20990101_000000.txt"), QByteArray("ok \xff\xfe broken\n"));
    EXPECT_THROW(test::await(FeedbackLogService::buildDefaultLogPreview()), AppException);
}

TEST(FeedbackEnvironmentTest, TheMachineAndAnIdThatIsMadeOnceAndKept) {
    // Starts without a stored id, so the first loadEnvironment call has to make one.
    MemoryPreferences preferences;
    const FeedbackEnvironmentSnapshot first = FeedbackLogService::loadEnvironment(preferences);
    const DeviceInfo device = DeviceInfo::current();
    EXPECT_EQ(first.platform, QStringLiteral("linux"));
    EXPECT_EQ(first.deviceModel, device.model);
    EXPECT_EQ(first.osVersion, device.osName + QStringLiteral(" ") + device.osRelease);
    EXPECT_FALSE(first.appVersion.isEmpty());
    EXPECT_FALSE(first.buildNumber.isEmpty());
    // The id is made at run time, so only its shape can be checked: two groups of digits and
    // lower-case letters joined by a hyphen.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-z]+-[0-9a-z]+$")).match(first.anonymousId).hasMatch())
        << first.anonymousId.toStdString();
    // The id must be stored by the call that makes it, or the next call would make another one.
    EXPECT_EQ(preferences.getString(QString::fromLatin1(FeedbackLogService::kAnonymousIdKey)),
              first.anonymousId);
    EXPECT_EQ(FeedbackLogService::loadEnvironment(preferences).anonymousId, first.anonymousId);

    // Changing the stored value directly shows that the id is read from the preferences on each
    // call and not remembered by the service, and that an id of another shape is kept as it is.
    preferences.setString(QString::fromLatin1(FeedbackLogService::kAnonymousIdKey),
                          QStringLiteral("kept-id"));
    EXPECT_EQ(FeedbackLogService::loadEnvironment(preferences).anonymousId, QStringLiteral("kept-id"));
}

} // namespace
} // namespace pagora
