#include "services/single_instance.h"

#include "support/await.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <memory>
#include <gtest/gtest.h>
#include <iostream>
#include <string>

using namespace pagora;

namespace {

constexpr const char *kChildSocket = "PAGORA_TEST_SECOND_LAUNCH_SOCKET";

constexpr const char *kChildLock = "PAGORA_TEST_LAUNCH_LOCK";
constexpr const char *kChildLaunch = "PAGORA_TEST_LAUNCH_NAME";
constexpr const char *kChildOthers = "PAGORA_TEST_LAUNCH_OTHERS";

// Run by the tests below in other processes: one launch of the application. Prints what it became;
// an owner waits for the given number of later launches and prints their arguments, then stays until
// its standard input closes.
TEST(SingleInstanceLaunch, StartsAsOneLaunch) {
    const QString socket = qEnvironmentVariable(kChildSocket);
    if (socket.isEmpty()) {
        GTEST_SKIP() << "runs only as a process of SingleInstanceTest";
    }
    SingleInstance launch(socket, qEnvironmentVariable(kChildLock));
    QStringList received;
    QObject::connect(&launch, &SingleInstance::activated,
                     [&received](const QStringList &arguments) { received << arguments; });
    switch (launch.start({qEnvironmentVariable(kChildLaunch)})) {
    case SingleInstance::Role::forwarded:
        std::cout << "forwarded" << std::endl;
        return;
    case SingleInstance::Role::failed:
        std::cout << "failed" << std::endl;
        return;
    case SingleInstance::Role::owner:
        break;
    }
    std::cout << "owner" << std::endl;
    const int others = qEnvironmentVariableIntValue(kChildOthers);
    EXPECT_TRUE(test::waitUntil([&] { return received.size() >= others; }));
    received.sort();
    std::cout << "received " << received.join(QLatin1Char(',')).toStdString() << std::endl;
    std::string line;
    std::getline(std::cin, line);
}

class SingleInstanceTest : public test::TempDirTest {
protected:
    QString socketPath() const { return QDir(root()).filePath(QStringLiteral("pagora-test.socket")); }
    // Every process of a test takes this library's lock (each test process has folders of its own).
    QString lockPath() const { return QDir(root()).filePath(QStringLiteral("instance.lock")); }

    std::unique_ptr<QProcess> launch(const QString &name, int others = 0) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildSocket), socketPath());
        env.insert(QString::fromLatin1(kChildLock), lockPath());
        env.insert(QString::fromLatin1(kChildLaunch), name);
        env.insert(QString::fromLatin1(kChildOthers), QString::number(others));
        process->setProcessEnvironment(env);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=SingleInstanceLaunch.*")});
        return process;
    }
    // The lines the process printed until it printed one starting with `last` (or ended).
    static QStringList linesUntil(QProcess &process, const QString &last) {
        QStringList lines;
        test::waitUntil([&] {
            while (process.canReadLine()) {
                lines << QString::fromUtf8(process.readLine()).trimmed();
            }
            return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(last); }) ||
                   process.state() == QProcess::NotRunning;
        });
        lines << QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.removeIf([](const QString &l) { return l.startsWith(QLatin1Char('[')) || l.startsWith(QLatin1String("Note:")); });
        return lines;
    }
};

TEST_F(SingleInstanceTest, OfLaunchesInTheSameInstantExactlyOneOwnsTheLibraryAndTheOthersForwardToIt) {
    constexpr int kLaunches = 4;
    std::vector<std::unique_ptr<QProcess>> launches;
    for (int i = 0; i < kLaunches; ++i) {
        launches.push_back(launch(QStringLiteral("/books/%1.epub").arg(i), kLaunches - 1));
    }
    QStringList owners;
    QStringList forwarded;
    QProcess *owner = nullptr;
    for (int i = 0; i < kLaunches; ++i) {
        const QStringList lines = linesUntil(*launches[size_t(i)], QStringLiteral("received"));
        ASSERT_FALSE(lines.isEmpty());
        if (lines.first() == QStringLiteral("owner")) {
            owners << QStringLiteral("/books/%1.epub").arg(i);
            owner = launches[size_t(i)].get();
            ASSERT_EQ(lines.size(), 2) << lines.join(' ').toStdString();
            forwarded = lines[1].mid(QStringLiteral("received ").size()).split(QLatin1Char(','));
        } else {
            EXPECT_EQ(lines.first(), QStringLiteral("forwarded"));
        }
    }
    ASSERT_EQ(owners.size(), 1);
    // Every other launch's arguments reached the owner, and its socket is still there.
    QStringList expected;
    for (int i = 0; i < kLaunches; ++i) {
        expected << QStringLiteral("/books/%1.epub").arg(i);
    }
    expected.removeOne(owners.first());
    EXPECT_EQ(forwarded, expected);
    EXPECT_TRUE(QFileInfo::exists(socketPath()));
    // One more launch later on forwards to the same owner, never replacing its socket.
    SingleInstance later(socketPath(), lockPath());
    EXPECT_EQ(later.start({QStringLiteral("/books/later.epub")}), SingleInstance::Role::forwarded);
    owner->closeWriteChannel();
    for (auto &process : launches) {
        ASSERT_TRUE(test::waitUntil([&] { return process->state() == QProcess::NotRunning; }));
        EXPECT_EQ(process->exitCode(), 0);
    }
}

// An owner that holds the library but is not listening yet (still starting) is waited for, never
// replaced: a launch that cannot reach it gives up rather than run on the library too.
TEST_F(SingleInstanceTest, ALaunchNeverTakesALibraryWhoseOwnerIsStillStarting) {
    // The owner as it is between taking the library and listening: it holds the lock only.
    const int lock = ::open(QFile::encodeName(lockPath()).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    SingleInstance launch(socketPath(), lockPath());
    EXPECT_EQ(launch.start({QStringLiteral("/x")}, 300), SingleInstance::Role::failed);
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
    // Once the owner ends, the library is free.
    ::close(lock);
    EXPECT_EQ(launch.start({}), SingleInstance::Role::owner);
    // A launch of another session (another runtime folder, so another socket) cannot reach the
    // owner, does not run on its library either, and knows it at once: it does not wait for an answer.
    SingleInstance elsewhere(root() + QStringLiteral("/other-session.socket"), lockPath());
    EXPECT_EQ(elsewhere.start({QStringLiteral("/x")}, 3000), SingleInstance::Role::elsewhere);
}

TEST_F(SingleInstanceTest, AnOwnerKilledLeavesTheLibraryToTheNextLaunchWhichReplacesItsSocket) {
    std::unique_ptr<QProcess> first = launch(QStringLiteral("/books/first.epub"));
    ASSERT_EQ(linesUntil(*first, QStringLiteral("received")).value(0), QStringLiteral("owner"));
    SingleInstance second(socketPath(), lockPath());
    // While the owner lives, the library is its own.
    EXPECT_EQ(second.start({QStringLiteral("/x")}, 2000), SingleInstance::Role::forwarded);
    first->kill();
    ASSERT_TRUE(first->waitForFinished());
    EXPECT_TRUE(QFileInfo::exists(socketPath())); // left behind by the killed owner

    SingleInstance next(socketPath(), lockPath());
    ASSERT_EQ(next.start({}), SingleInstance::Role::owner);
    // Only this user may connect.
    EXPECT_EQ(QFileInfo(socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup |
                                                       QFile::WriteGroup),
              QFileDevice::Permissions());
    QSignalSpy activated(&next, &SingleInstance::activated);
    std::unique_ptr<QProcess> third = launch(QStringLiteral("/books/a b.epub"));
    ASSERT_TRUE(test::waitUntil([&] { return activated.count() == 1 && third->state() == QProcess::NotRunning; }));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_EQ(activated.first().first().toStringList(), QStringList{QStringLiteral("/books/a b.epub")});
}

} // namespace
