#include "core/app_exception.h"
#include "core/paths.h"
#include "core/preferences.h"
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

    // This launch's lines come first, oldest first, masked; sizes count UTF-8 bytes.
    writeLog(QStringLiteral("log_20990101_000000.txt"), "书\n");
    Logger::log(QStringLiteral("first 13812345678"));
    Logger::log(QStringLiteral("第二"));
    const FeedbackLogPreview preview = test::await(FeedbackLogService::buildDefaultLogPreview());
    ASSERT_EQ(preview.attachments.size(), 2u);
    const FeedbackAttachmentDraft &session = preview.attachments[0];
    EXPECT_EQ(session.fileName, QStringLiteral("session-log.txt"));
    EXPECT_TRUE(session.content.contains(
        QRegularExpression(QStringLiteral("^\\[[0-9:]+\\] first 138\\*\\*\\*\\*5678\n\\[[0-9:]+\\] 第二$"))))
        << session.content.toStdString();
    EXPECT_EQ(preview.attachments[1].content, QStringLiteral("书"));
    EXPECT_EQ(preview.attachments[1].sizeBytes, 3);
    EXPECT_EQ(preview.totalBytes, session.sizeBytes + 3);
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
