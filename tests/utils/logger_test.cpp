/*
 * Checks the logger's two outputs: the capped list of lines kept in memory and the file that init
 * opens for the launch. Each test works in its own documents folder and starts from a reset
 * logger, since the logger's state is shared by the whole process.
 */
#include "core/paths.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace pagora;

namespace {

class LoggerTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Logger::resetForTesting();
    }
    void TearDown() override {
        // Resets while the test's folder still exists, the reverse of the order in SetUp.
        Logger::resetForTesting();
        TempDirTest::TearDown();
    }
};

QString readAll(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

} // namespace

TEST_F(LoggerTest, KeepsTheNewest500LinesNewestFirst) {
    for (int i = 1; i <= 501; ++i) {
        Logger::log(QStringLiteral("line %1").arg(i));
    }
    const auto &logs = Logger::sessionLogs();
    ASSERT_EQ(logs.size(), 500u);
    EXPECT_TRUE(logs.front().endsWith("] line 501"));
    EXPECT_TRUE(logs.back().endsWith("] line 2"));
    EXPECT_TRUE(QRegularExpression(R"(^\[\d\d:\d\d:\d\d\] line 2$)").match(logs.back()).hasMatch());
}

TEST_F(LoggerTest, WritesOnlyLinesAfterInitToTheLaunchFile) {
    Logger::log("before init");
    Logger::init();
    Logger::log("after init\nsecond line");
    const QString file = Logger::currentLogFile();
    EXPECT_TRUE(QRegularExpression(R"(/logs/log_\d{8}_\d{6}\.txt$)").match(file).hasMatch()) << file.toStdString();
    const QString text = readAll(file);
    EXPECT_FALSE(text.contains("before init"));
    EXPECT_TRUE(text.contains("] === App Started at "));
    EXPECT_TRUE(text.contains("[System][Environment] Brand: "));
    EXPECT_TRUE(text.contains("] Platform: linux "));
    // A message with a line break is written as it is, under one stamp, and closed by a newline.
    EXPECT_TRUE(text.endsWith("after init\nsecond line\n"));
    EXPECT_TRUE(QRegularExpression(R"(=== App Started at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\d{3})? ===)")
                    .match(text)
                    .hasMatch());
}

TEST_F(LoggerTest, ListsTxtFilesNewestFirst) {
    EXPECT_TRUE(Logger::getLogFiles().isEmpty());
    const QString logs = documentsDirectory() + "/logs/";
    // A directory with a matching name; it must be left out of the list, as must notes.log.
    QDir().mkpath(logs + "log_20250101_000000.d.txt");
    for (const char *name : {"log_20240101_000000.txt", "log_20250304_071502.txt", "notes.log"}) {
        QFile f(logs + name);
        f.open(QIODevice::WriteOnly);
    }
    EXPECT_EQ(Logger::getLogFiles(),
              (QStringList{logs + "log_20250304_071502.txt", logs + "log_20240101_000000.txt"}));
}

TEST_F(LoggerTest, StillLogsWhenTheLogsDirectoryCannotBeMade) {
    // A plain file takes the name of the logs folder, so the folder cannot be created. Logging
    // must go on in memory, with an empty file path.
    QFile blocker(documentsDirectory() + "/logs");
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    Logger::init();
    Logger::log("kept");
    EXPECT_TRUE(Logger::currentLogFile().isEmpty());
    EXPECT_TRUE(Logger::sessionLogs().front().endsWith("] kept"));
}
