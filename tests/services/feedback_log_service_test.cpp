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
        Logger::resetForTesting();
        TempDirTest::TearDown();
    }
    // A log file named to sort after (so before, newest first) any other.
    void writeLog(const QString &name, const QByteArray &bytes) {
        QDir().mkpath(documentsDirectory() + QStringLiteral("/logs"));
        QFile file(documentsDirectory() + QStringLiteral("/logs/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray numberedLines(int count, const char *ending) {
        QByteArray bytes;
        for (int i = 1; i <= count; ++i) {
            bytes += "line " + QByteArray::number(i) + ending;
        }
        return bytes;
    }
};

TEST_F(FeedbackLogPreviewTest, NothingToAttachGivesAnEmptyPreview) {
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
    const FeedbackAttachmentDraft session = preview.attachments[0];
    EXPECT_EQ(session.fileName, QStringLiteral("session-log.txt"));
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
    EXPECT_EQ(preview.attachments[0].sizeBytes, 3);
    EXPECT_EQ(preview.totalBytes, 3);
}

// What the user read, wrote and asked never leaves with the logs: a session that opened a book,
// searched a note's word and asked the assistant a question uploads one log in which the title (with
// and without its extension), the note's word and text, and the question are all blanked, while
// the lines themselves stay.
TEST_F(FeedbackLogPreviewTest, TheUsersBooksNotesAndQuestionsStayOutOfTheUploadedLog) {
    LocalDataRepository store;
    store.init();
    Book book;
    book.title = QStringLiteral("荒原.epub");
    book.author = QStringLiteral("T. S.");
    book.filePath = QStringLiteral("1_荒原.epub");
    store.saveBook(book);
    Note note;
    note.bookTitle = book.title;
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

    Logger::init();
    Logger::log(QStringLiteral("[Library][Open] Title: 荒原.epub"));
    Logger::log(QStringLiteral("[AutoScan] 开始导入文件: name=荒原.epub, title=荒原"));
    Logger::log(QStringLiteral("[Notes][Search] Query: '丁香从死去的土地里生长', Results: 1"));
    Logger::log(QStringLiteral("[Mippo][Memory] keyword=四月是最残忍的月份"));
    Logger::log(QStringLiteral("[Assistant] ask: Why does the poem call April the cruellest month?"));
    const FeedbackLogPreview preview =
        test::await(FeedbackLogService::buildDefaultLogPreview(FeedbackLogService::userContentOf(store)));

    ASSERT_EQ(preview.attachments.size(), 1u);
    const QString log = preview.attachments[0].content;
    EXPECT_TRUE(preview.attachments[0].fileName.startsWith(QStringLiteral("log_"))) << log.toStdString();
    for (const QString &secret : {QStringLiteral("荒原"), QStringLiteral("丁香"), QStringLiteral("四月"),
                                  QStringLiteral("cruellest"), QStringLiteral("April")}) {
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString() << "\n" << log.toStdString();
    }
    for (const QString &kept : {QStringLiteral("[Library][Open] Title: <content>"),
                                QStringLiteral("[Notes][Search] Query: '<content>', Results: 1"),
                                QStringLiteral("[Assistant] ask: <content>")}) {
        EXPECT_TRUE(log.contains(kept)) << kept.toStdString() << "\n" << log.toStdString();
    }
    EXPECT_EQ(log.count(QStringLiteral("=== App Started")), 1);
}

TEST_F(FeedbackLogPreviewTest, ALogFileThatIsNotTextFailsThePreview) {
    Logger::log(QStringLiteral("a line"));
    writeLog(QStringLiteral("log_20990101_000000.txt"), QByteArray("ok \xff\xfe broken\n"));
    EXPECT_THROW(test::await(FeedbackLogService::buildDefaultLogPreview()), AppException);
}

TEST(FeedbackEnvironmentTest, TheMachineAndAnIdThatIsMadeOnceAndKept) {
    MemoryPreferences preferences;
    const FeedbackEnvironmentSnapshot first = FeedbackLogService::loadEnvironment(preferences);
    const DeviceInfo device = DeviceInfo::current();
    EXPECT_EQ(first.platform, QStringLiteral("linux"));
    EXPECT_EQ(first.deviceModel, device.model);
    EXPECT_EQ(first.osVersion, device.osName + QStringLiteral(" ") + device.osRelease);
    EXPECT_FALSE(first.appVersion.isEmpty());
    EXPECT_FALSE(first.buildNumber.isEmpty());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-z]+-[0-9a-z]+$")).match(first.anonymousId).hasMatch())
        << first.anonymousId.toStdString();
    EXPECT_EQ(preferences.getString(QString::fromLatin1(FeedbackLogService::kAnonymousIdKey)),
              first.anonymousId);
    EXPECT_EQ(FeedbackLogService::loadEnvironment(preferences).anonymousId, first.anonymousId);

    preferences.setString(QString::fromLatin1(FeedbackLogService::kAnonymousIdKey),
                          QStringLiteral("kept-id"));
    EXPECT_EQ(FeedbackLogService::loadEnvironment(preferences).anonymousId, QStringLiteral("kept-id"));
}

} // namespace
} // namespace pagora
