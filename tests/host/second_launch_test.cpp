#include "main_host_window.h"
#include "repositories/local_data_repository.h"
#include "services/single_instance.h"
#include "support/await.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

class SecondLaunchTest : public test::TempDirTest {};

// The real program started again while this process owns the library, as the desktop starts it: from
// a menu (no file), then with a file ("open with"). Each launch hands over and ends with status 0; the
// first window comes forward each time, and the file becomes a book of the library.
TEST_F(SecondLaunchTest, ALaterLaunchWithOrWithoutAFileHandsOverAndEnds) {
    // This process is the first launch, wired as the program wires it.
    SingleInstance instance;
    ASSERT_EQ(instance.start({}), SingleInstance::Role::owner);
    minglan::MainHostWindow window;
    QObject::connect(&instance, &SingleInstance::activated, &window, &minglan::MainHostWindow::receiveLaunch);
    window.start();
    window.show();
    QWidget elsewhere; // the window the user was in when launching
    elsewhere.show();

    const QString book =
        writeFile(QStringLiteral("home/短篇.txt"), QByteArray("第一章\n\n一个短短的故事。\n").repeated(20));
    const struct {
        const char *name;
        QStringList arguments;
    } launches[] = {{"without a file", {}}, {"with a file", {book}}};
    for (const auto &launch : launches) {
        SCOPED_TRACE(launch.name);
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
        QProcess later;
        later.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        later.start(QStringLiteral(PAGORA_MINGLAN), launch.arguments);
        // A bound for a broken launch only: one that hands over ends at once.
        const bool ended = test::waitUntil([&] { return later.state() == QProcess::NotRunning; }, 60000);
        if (!ended) {
            later.kill();
            later.waitForFinished();
        }
        ASSERT_TRUE(ended) << "the later launch never ended";
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardOutput().toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return window.isActiveWindow(); }))
            << "the first window came forward";
    }
    EXPECT_TRUE(test::waitUntil([] {
        const std::vector<Book> books = LocalDataRepository().getAllBooks();
        return std::any_of(books.begin(), books.end(),
                           [](const Book &b) { return b.title == QStringLiteral("短篇.txt"); });
    })) << "the file handed over became a book";
}

} // namespace
