/*
 * Checks the parts of the core that touch the system or the event loop: stored preferences, the
 * modes of files on disk, the keyring, the channel registry and errors thrown in coroutines. Plain
 * test bodies drive coroutines to their end through test::await, while a detached one is observed
 * by polling with waitUntil. The registry and the error sink outlive a single test, so the tests
 * that set them also take their handlers out again at the end.
 */
#include "core/app_exception.h"
#include "core/method_channel.h"
#include "core/paths.h"
#include "core/preferences.h"
#include "core/secure_store.h"
#include "core/task.h"
#include "repositories/local_data_repository.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <QCoroTimer>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <sys/stat.h>

using namespace pagora;

namespace {

class PlatformTest : public test::TempDirTest {};

// The sleep makes the coroutine suspend first, so the exception is thrown after a resume from the
// event loop and not during the call itself.
QCoro::Task<int> failLater() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    throw AppException("boom");
}

// Puts a second coroutine between the throw and the caller: the error has to pass through an inner
// await before it reaches detach.
QCoro::Task<> awaitFailure() { co_await failLater(); }

} // namespace

TEST_F(PlatformTest, PreferencesKeepKindsAcrossInstances) {
    {
        // This instance is destroyed before the next one is created, so the reads below cannot
        // lean on its own state.
        SettingsPreferences prefs;
        prefs.setString("app_locale", "en");
        prefs.setInt("epub_v3_font_size", 18);
        // A whole number on purpose: it must still come back as a double.
        prefs.setDouble("epub_v3_line_height", 1.0);
        prefs.setBool("is_dev_mode", true);
        // The comma inside the second item would turn two items into three if the list were joined
        // and split on bare commas.
        prefs.setStringList("events", {"a", "b,c"});
        prefs.setString("number_text", "12");
    }
    SettingsPreferences prefs;
    EXPECT_EQ(prefs.getString("app_locale"), "en");
    EXPECT_EQ(prefs.getInt("epub_v3_font_size"), 18);
    EXPECT_EQ(prefs.getDouble("epub_v3_line_height"), 1.0);
    EXPECT_EQ(prefs.getBool("is_dev_mode"), true);
    EXPECT_EQ(prefs.getStringList("events"), (QStringList{"a", "b,c"}));
    // The stored kind decides, not the look of the value: the string "12" is no int, and the int
    // 18 below is no string.
    EXPECT_FALSE(prefs.getInt("number_text").has_value());
    EXPECT_FALSE(prefs.getString("epub_v3_font_size").has_value());
    prefs.remove("app_locale");
    EXPECT_FALSE(prefs.containsKey("app_locale"));
}

// The files that hold the user's own data (preferences with contact details and prompts, the
// library database with its write-ahead log, the session log) are readable by their owner only, in
// folders only their owner can enter; also when the umask would let others read them.
TEST_F(PlatformTest, FilesWithTheUsersDataAreTheOwnersAlone) {
    // With 022 a plain create gives 0644 files and 0755 folders, so the modes expected below need
    // explicit restriction. The mask belongs to the whole process and is put back before the first
    // assertion.
    const mode_t savedMask = ::umask(022);
    {
        SettingsPreferences prefs;
        prefs.setString("mippo_user_phone", "13800138000");
    }
    // Stays open until the test ends: SQLite deletes the write-ahead log when the last connection
    // closes, and the "-wal" path is checked below.
    LocalDataRepository store;
    store.init();
    Book book;
    book.title = "Private";
    book.author = "Me";
    book.filePath = "private.epub";
    store.saveBook(book);
    Logger::init();
    Logger::log("a line");
    ::umask(savedMask);
    const QString logFile = Logger::currentLogFile();
    Logger::resetForTesting();

    const QString config =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/pagora";
    const QString database = documentsDirectory() + "/library.sqlite";
    const struct {
        QString path;
        mode_t mode;
    } cases[] = {
        {config, 0700},   {config + "/preferences.ini", 0600}, {documentsDirectory(), 0700},
        {database, 0600}, {database + "-wal", 0600},           {documentsDirectory() + "/logs", 0700},
        {logFile, 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(c.path).constData(), &info), 0);
        // st_mode also carries the file type: a regular file reads 0100600, and the mask leaves
        // 0600.
        EXPECT_EQ(info.st_mode & 0777, c.mode);
    }
}

TEST_F(PlatformTest, KeyringStoreWritesReadsAndRemoves) {
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) {
        GTEST_SKIP() << "no D-Bus session (make test runs the suite inside one)";
    }
    KeychainSecureStore store(QStringLiteral("pagora-tests"));
    const QString key = QStringLiteral("backend_access_token_test");
    test::await(store.write(key, QStringLiteral("secret-1")));
    EXPECT_EQ(test::await(store.read(key)), QStringLiteral("secret-1"));
    test::await(store.remove(key));
    EXPECT_FALSE(test::await(store.read(key)).has_value());
    // Removing a key that is already gone must finish without an error, which await would rethrow
    // here.
    test::await(store.remove(key));
}

TEST(MethodChannelTest, RoutesByChannelAndAnswersUnimplemented) {
    auto &registry = MethodChannelRegistry::instance();
    registry.setHandler("test/echo", [](QString method, QVariant args) -> QCoro::Task<ChannelResult> {
        if (method == "fail") {
            co_return ChannelError{"bad", "no"};
        }
        co_return QVariant(method + ":" + args.toMap().value("x").toString());
    });
    auto ok = test::await(registry.invoke("test/echo", "say", QVariantMap{{"x", "1"}}));
    EXPECT_EQ(std::get<QVariant>(ok).toString(), "say:1");
    auto failed = test::await(registry.invoke("test/echo", "fail"));
    EXPECT_EQ(std::get<ChannelError>(failed), (ChannelError{"bad", "no"}));
    // A channel without a handler answers with an error value; invoke does not throw.
    auto missing = test::await(registry.invoke("test/none", "x"));
    EXPECT_EQ(std::get<ChannelError>(missing).code, "unimplemented");
    registry.removeHandler("test/echo");
}

TEST(TaskTest, AwaitRethrowsAndDetachReportsWithItsErrorType) {
    EXPECT_THROW(test::await(failLater()), AppException);

    QString seenType, seenMessage;
    setUnhandledErrorSink([&](const QString &type, const QString &message) {
        seenType = type;
        seenMessage = message;
    });
    detach(awaitFailure());
    ASSERT_TRUE(test::waitUntil([&] { return !seenType.isEmpty(); }));
    EXPECT_EQ(seenType, "zone_error");
    EXPECT_EQ(seenMessage, "boom");
    setUnhandledErrorSink(nullptr);
}
