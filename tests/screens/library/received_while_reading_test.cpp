// A book handed to the application by a second launch (the desktop's "open with") while another book
// is being read: it arrives over the instance's local socket, is imported, and its reader takes the
// place of the one open, which keeps its position.
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/library_screen.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/epub_v3_reader_screen.h"
#include "screens/readers/v3/paged_view.h"
#include "services/incoming_files.h"
#include "services/single_instance.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "widgets/navigator.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pagora {
namespace {

// The second launch is this same test program, whose command line belongs to the test framework,
// so its socket, lock and file travel in environment variables.
constexpr const char *kLaunchSocket = "PAGORA_TEST_RECEIVED_SOCKET";
constexpr const char *kLaunchLock = "PAGORA_TEST_RECEIVED_LOCK";
constexpr const char *kLaunchFile = "PAGORA_TEST_RECEIVED_FILE";

// Run in a second process by the test below: `minglan FILE` while the application runs.
TEST(ReceivedWhileReadingLaunch, ForwardsItsFile) {
    // Unset in an ordinary run, which gives an empty string and skips the test.
    const QString socket = qEnvironmentVariable(kLaunchSocket);
    if (socket.isEmpty()) {
        GTEST_SKIP() << "runs only as the second launch of ReceivedWhileReadingTest";
    }
    SingleInstance launch(socket, qEnvironmentVariable(kLaunchLock));
    // A failure here makes the child exit with a non-zero code, which launchWith checks in the
    // parent.
    EXPECT_EQ(launch.start({qEnvironmentVariable(kLaunchFile)}), SingleInstance::Role::forwarded);
}

// Uses the real repository instead of a fake, because the test checks what was imported and which
// position was saved.
class ReceivedWhileReadingTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SystemAppearance::setOverrides(false, false);
        preferences->setBool(QStringLiteral("reader_immersive_hint_seen"), true);
        container.override(preferencesProvider, std::shared_ptr<Preferences>(preferences));
        store = std::make_shared<LocalDataRepository>();
        store->init();
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
    }
    void TearDown() override {
        // The widgets go first, while the container, the store and the temporary directory they
        // work with still exist.
        host.reset();
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        TempDirTest::TearDown();
    }

    // A second launch with the file, as the desktop starts it.
    void launchWith(const QString &file) {
        QProcess second;
        // Starts from the parent's environment, so the child keeps the settings this program
        // itself needs to run.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Read from the running instance, so that one has to be started before launchWith is
        // called.
        env.insert(QString::fromLatin1(kLaunchSocket), instance->socketPath());
        // Must be the same path the running instance was given, or the two would not compete for
        // one lock.
        env.insert(QString::fromLatin1(kLaunchLock), root() + QStringLiteral("/instance.lock"));
        env.insert(QString::fromLatin1(kLaunchFile), file);
        second.setProcessEnvironment(env);
        second.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=ReceivedWhileReadingLaunch.*")});
        // Waits through the event loop instead of blocking on the process: the running instance
        // lives in this process and has to handle the child's connection before the child can
        // finish.
        ASSERT_TRUE(test::waitUntil([&] { return second.state() == QProcess::NotRunning; }));
        ASSERT_EQ(second.exitCode(), 0) << second.readAllStandardOutput().toStdString();
    }

    EpubV3ReaderScreen *readerOf(const QString &title) {
        EpubV3ReaderScreen *reader = nullptr;
        test::waitUntil([&] {
            // The cast gives null while something other than a reader, or nothing, is on top, so
            // the checks after it test the pointer first.
            reader = qobject_cast<EpubV3ReaderScreen *>(Navigator::of(host.get()).top());
            return reader && reader->controller()->book().title == title &&
                   reader->controller()->parsedEpub().has_value();
        });
        // The wait may have timed out with another book's reader on top; the title is checked
        // again so that the caller gets null and not the wrong screen.
        return reader && reader->controller()->book().title == title ? reader : nullptr;
    }

    ProviderContainer container;
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    std::shared_ptr<LocalDataRepository> store;
    // Declared after the container and so destroyed before it, since the handler connected in the
    // test reads from the container.
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<AppScope> host;
};

TEST_F(ReceivedWhileReadingTest, ABookFromASecondLaunchOpensInPlaceOfTheOneBeingRead) {
    const QString moby = PAGORA_SHARED_FIXTURE("epub/moby-dick.epub");
    const QString trees = PAGORA_SHARED_FIXTURE("epub/trees.epub");
    // The user's own downloads.
    const QString first = root() + QStringLiteral("/home/moby-dick.epub");
    const QString second = root() + QStringLiteral("/home/trees.epub");
    ASSERT_TRUE(QFile::copy(moby, first));
    ASSERT_TRUE(QFile::copy(trees, second));
    host = std::make_unique<AppScope>();
    host->resize(900, 700);
    auto *shelf = new LibraryScreen(container, host.get());
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shelf);
    host->show();
    ASSERT_TRUE(test::waitUntil([&] { return !shelf->shelf().state().isLoading; }));
    // The running instance, wired as the host program wires it.
    instance = std::make_unique<SingleInstance>(root() + QStringLiteral("/pagora.socket"),
                                                root() + QStringLiteral("/instance.lock"));
    // The role has to be held before the child starts, or the child would find no owner to forward
    // its file to.
    ASSERT_EQ(instance->start({}), SingleInstance::Role::owner);
    QObject::connect(instance.get(), &SingleInstance::activated, [this](const QStringList &files) {
        container.read(incomingFilesProvider).receive(files);
    });

    launchWith(first);
    EpubV3ReaderScreen *reader = readerOf(QStringLiteral("moby-dick.epub"));
    ASSERT_TRUE(reader);
    // Kept as a plain id because the first reader may no longer exist once the second book has
    // taken its place.
    const int64_t firstId = reader->controller()->book().id;
    // Three page turns from the first page need at least four pages, and the pages are not all
    // there when the reader appears.
    ASSERT_TRUE(test::waitUntil([&] { return reader->controller()->pages().size() >= 4; }));
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(reader->pagedView(), Qt::Key_PageDown);
        // Ends the page animation, so the next key press starts from a settled page.
        reader->pagedView()->finishMotion();
    }
    ASSERT_GT(reader->controller()->currentPageIndex(), 0);

    launchWith(second);
    EpubV3ReaderScreen *next = readerOf(QStringLiteral("trees.epub"));
    ASSERT_TRUE(next);
    // A depth of 2 would mean the new reader was stacked on top of the old one.
    EXPECT_EQ(Navigator::of(host.get()).depth(), 1) << "the new reader takes the place of the old one";
    EXPECT_EQ(store->getAllBooks().size(), 2u);
    // The first book keeps the place it was read to.
    const std::optional<Book> read = store->getBookById(firstId);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->epubCfi && !read->epubCfi->isEmpty());
}

} // namespace
} // namespace pagora
