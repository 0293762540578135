#include "services/single_instance.h"

#include "support/await.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pagora;

namespace {

constexpr const char *kChildSocket = "PAGORA_TEST_SECOND_LAUNCH_SOCKET";

// Leaves a socket file at the path whose process is gone: bound, never listening, closed.
void leaveStaleSocket(const QString &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    ASSERT_LT(size_t(native.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

// Run by the test below in a second process: the second launch of the application.
TEST(SingleInstanceSecondLaunch, ForwardsItsArguments) {
    const QString socket = qEnvironmentVariable(kChildSocket);
    if (socket.isEmpty()) {
        GTEST_SKIP() << "runs only as the second process of SingleInstanceTest";
    }
    SingleInstance second(socket);
    EXPECT_TRUE(second.forwardToRunning({QStringLiteral("/books/a b.epub"), QStringLiteral("file:///c.txt")}));
}

class SingleInstanceTest : public test::TempDirTest {};

TEST_F(SingleInstanceTest, ASecondProcessForwardsToTheFirstAfterAStaleSocketWasReplaced) {
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("pagora-test.socket"));
    leaveStaleSocket(path);
    SingleInstance first(path);
    // The stale socket answers nobody.
    EXPECT_FALSE(first.forwardToRunning({QStringLiteral("/x")}, 500));
    ASSERT_TRUE(first.listen());
    // Only this user may connect.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup |
                                               QFile::WriteGroup),
              QFileDevice::Permissions());

    QSignalSpy activated(&first, &SingleInstance::activated);
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildSocket), path);
    second.setProcessEnvironment(env);
    second.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=SingleInstanceSecondLaunch.*")});
    ASSERT_TRUE(test::waitUntil([&] { return activated.count() == 1 && second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardOutput().toStdString();
    EXPECT_EQ(activated.first().first().toStringList(),
              (QStringList{QStringLiteral("/books/a b.epub"), QStringLiteral("file:///c.txt")}));
}

} // namespace
