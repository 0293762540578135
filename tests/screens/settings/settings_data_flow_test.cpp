/*
 * Drives the settings screen's data flow through backup export, restore, developer mode, log
 * viewing and clearing, with a real store in a temporary directory and fakes for the dialogs, the
 * sharing and the file picker. A test loads answers into the fakes, awaits a method of the flow,
 * then compares what the fakes recorded with what the store, the preferences and the disk now
 * hold. Answers have to be in place before the call, because the fakes reply at once from whatever
 * is queued. The fixture owns everything the flow is built over, so a second flow made in the same
 * test sees the same stored state.
 */
#include "core/app_exception.h"
#include "core/paths.h"
#include "core/preferences.h"
#include "core/task.h"
#include "providers/shelf_import_activity_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/settings/controller/settings_data_flow.h"
#include "services/reader_engine_prefs.h"
#include "services/share_service.h"
#include "support/await.h"
#include "support/backup_files.h"
#include "support/fake_pickers.h"
#include "support/temp_dir.h"
#include "utils/logger.h"
#include "utils/zip_archive.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pagora;

namespace {

// Answers the flow's dialogs from queues and records what it showed.
class FakeSettingsHost : public SettingsDataHost {
public:
    // Chinese is the default, so the expected texts are Chinese wherever a test doesn't switch
    // this off.
    bool zh = true;
    QStringList messages;
    // Runs parallel to messages: entry i is the duration passed with message i.
    QList<std::optional<int>> durations;
    // The outer optional is whether the dialog was answered, the inner one is the password. An
    // empty outer value is cancel, an outer value holding nullopt is an export without encryption,
    // and a held string encrypts with it.
    QList<std::optional<std::optional<QString>>> backupAnswers;
    QList<SettingsProgress> progress;
    QStringList successSheets;
    // Reply to the success sheet: true goes on to the share service, false keeps the file in the
    // app.
    bool share = false;
    // A nullopt entry dismisses the prompt; an empty string is still an answer and gets tried as a
    // password.
    QList<std::optional<QString>> passwords;
    QList<bool> passwordPrompts; // wrongPassword of each prompt
    bool confirm = true;
    QList<bool> clearPrompts;
    QList<LogFileEntry> listedLogs;
    std::optional<QString> chosenLog;
    QStringList viewed; // name, then text

    bool isShown() const override { return true; }
    bool isZh() const override { return zh; }
    void showMessage(const QString &text, std::optional<int> durationMs) override {
        messages << text;
        durations << durationMs;
    }
    QCoro::Task<std::optional<std::optional<QString>>> askBackupPassword() override {
        // An exhausted queue replies like cancel, so a dialog the test didn't foresee ends the
        // export instead of hanging it.
        co_return backupAnswers.isEmpty() ? std::nullopt : backupAnswers.takeFirst();
    }
    void setProgress(SettingsProgress shown) override { progress << shown; }
    QCoro::Task<bool> showExportSuccess(QString fileName) override {
        successSheets << fileName;
        co_return share;
    }
    QCoro::Task<std::optional<QString>> promptRestorePassword(bool wrongPassword) override {
        passwordPrompts << wrongPassword;
        co_return passwords.isEmpty() ? std::nullopt : passwords.takeFirst();
    }
    QCoro::Task<bool> confirmClear(bool books) override {
        clearPrompts << books;
        co_return confirm;
    }
    QCoro::Task<std::optional<QString>> chooseLogFile(QList<LogFileEntry> files) override {
        listedLogs = files;
        co_return chosenLog;
    }
    QCoro::Task<> showLogViewer(QString name, QString text) override {
        viewed << name << text;
        co_return;
    }
};

class RecordingShare final : public ShareService {
public:
    QStringList shared; // path, then caption
    // The archive's entries and mode, read while it is shared.
    QStringList entries;
    unsigned mode = 0;
    QCoro::Task<> shareFile(QString path, QString caption) override {
        shared << path << caption;
        // Holds the latest archive only, whereas shared grows until a test clears it.
        entries.clear();
        const std::shared_ptr<ZipArchive> archive = ZipArchive::open(path);
        for (const auto &entry : archive->entries()) {
            entries << entry.name;
        }
        struct stat info {};
        // Keeps just the permission bits. A failed stat gives 0, which can't be mistaken for the
        // expected 0600.
        mode = ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
        co_return;
    }
};

// The real store, counting the restores it starts.
class CountingStore final : public LocalDataRepository {
public:
    int restores = 0;
    QCoro::Task<> importData(QString path, std::optional<QString> password) override {
        // Counted at the call, before the base class does any work, so a restore that later fails
        // is counted too. The base's task is handed on as it is.
        ++restores;
        return LocalDataRepository::importData(std::move(path), std::move(password));
    }
};

// Sets up a store with one book and a flow over it. The callbacks given to the flow only raise
// counters here, which lets a test tell exactly which signals were sent.
class SettingsDataFlowTest : public test::TempDirTest {
protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        store = std::make_unique<CountingStore>();
        store->init();
        Book book;
        book.title = QStringLiteral("Backed up");
        book.author = QStringLiteral("A");
        book.filePath = QStringLiteral("b.txt");
        store->saveBook(book);
        bookId = book.id;
        flow = makeFlow([] { return std::pair(QStringLiteral("0.1.0"), QStringLiteral("1")); });
    }
    void TearDown() override {
        // The flow is built over the store, so it is destroyed first.
        flow.reset();
        store.reset();
        // A sink installed by a test may capture that test's locals by reference; it must not stay
        // installed once they are gone.
        setUnhandledErrorSink(nullptr);
        test::TempDirTest::TearDown();
    }
    // Each flow made here shares the store, preferences and host, so a second one behaves like the
    // screen opened again. The log list is read when the flow asks for it, so a test may fill
    // logFiles after SetUp.
    std::unique_ptr<SettingsDataFlow> makeFlow(std::function<std::pair<QString, QString>()> version) {
        return std::make_unique<SettingsDataFlow>(
            *store, preferences,
            SettingsDataServices{files, share, shelfImports, [this] { ++imported; }, [this] { ++booksChanged; },
                                 [this] { ++notesChanged; }, [this] { return logFiles; }, std::move(version)},
            host);
    }
    // Runs one export through to the share and returns the path that was shared, or an empty
    // string if nothing was. Leaves host.share set to true for whatever follows.
    QString exportWith(std::optional<QString> password) {
        // The explicit wrapping keeps the outer optional filled even when password is nullopt;
        // otherwise "no encryption" would turn into cancel.
        host.backupAnswers = {std::optional<std::optional<QString>>(password)};
        share.shared.clear();
        host.share = true;
        test::await(flow->handleExport());
        return share.shared.value(0);
    }

    std::unique_ptr<CountingStore> store;
    int64_t bookId = 0;
    MemoryPreferences preferences;
    test::FakeFilePicker files;
    RecordingShare share;
    ShelfImportActivity shelfImports;
    FakeSettingsHost host;
    QStringList logFiles;
    int imported = 0;
    int booksChanged = 0;
    int notesChanged = 0;
    std::unique_ptr<SettingsDataFlow> flow;
};

TEST(BackupPasswordChoiceTest, TheDialogDecidesByButtonAndBothFields) {
    using B = BackupPasswordButton;
    using K = BackupPasswordChoice::Kind;
    // The button is weighed before the fields: noEncryption and cancel ignore what was typed. With
    // confirm the two fields are compared exactly, so "pw" against "pW" is a mismatch, and " pw "
    // twice is kept with its spaces.
    const struct {
        const char *name;
        B button;
        QString first;
        QString repeat;
        BackupPasswordChoice expected;
    } cases[] = {
        {"a password typed, then 不加密", B::noEncryption, "pw", "pw", {K::unencrypted, {}}},
        {"确认 with both fields empty", B::confirm, "", "", {K::unencrypted, {}}},
        {"passwords that differ", B::confirm, "pw", "pW", {K::mismatch, {}}},
        {"only the first field", B::confirm, "pw", "", {K::mismatch, {}}},
        {"spaces twice are a password", B::confirm, "  ", "  ", {K::encrypted, "  "}},
        {"untrimmed", B::confirm, " pw ", " pw ", {K::encrypted, " pw "}},
        {"cancel", B::cancel, "pw", "pw", {K::cancel, {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsDataFlow::choosePassword(c.button, c.first, c.repeat), c.expected);
    }
}

TEST_F(SettingsDataFlowTest, ExportWritesAPrivateArchiveEncryptedOnlyWithAPasswordAndSharesIt) {
    // No password: no check entry; a password of two spaces: encrypted.
    const QString plain = exportWith(std::nullopt);
    // The later checks use this path, so the test stops here if the share got nothing.
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_FALSE(share.entries.contains(QStringLiteral("check.bin")));
    const QString locked = exportWith(QStringLiteral("  "));
    EXPECT_TRUE(share.entries.contains(QStringLiteral("check.bin")));

    // The archive is the user's alone, in the library's private temporary folder; what the share
    // named (a link on the clipboard) is still there once the share ended, until the next start's
    // sweep. The backup kept is its copy under HOME.
    EXPECT_EQ(QFileInfo(locked).absolutePath(), libraryTemporaryDirectory());
    EXPECT_EQ(share.mode, 0600u);
    EXPECT_TRUE(QFileInfo::exists(plain));
    EXPECT_TRUE(QFileInfo::exists(locked));
    EXPECT_TRUE(QFileInfo::exists(homeBackupFolder() + '/' + QFileInfo(locked).fileName()));
    // Removed by hand so that the listing at the end of the test shows only what the later exports
    // leave behind.
    QFile::remove(plain);
    QFile::remove(locked);

    // The progress dialog came and went around each export; the sheet named the file; the share got
    // the file and the caption.
    EXPECT_EQ(host.progress, (QList<SettingsProgress>{SettingsProgress::exporting, SettingsProgress::none,
                                                      SettingsProgress::exporting, SettingsProgress::none}));
    EXPECT_EQ(host.successSheets.last(), QFileInfo(locked).fileName());
    // exportWith empties the list first, so only the second export's pair is in it.
    EXPECT_EQ(share.shared, (QStringList{locked, QStringLiteral("书帆全量数据备份 (.pgb)")}));

    // Cancel: nothing written, nothing shown; "留在应用": nothing shared.
    host.progress.clear();
    // An empty outer value: the dialog was cancelled.
    host.backupAnswers = {std::nullopt};
    test::await(flow->handleExport());
    EXPECT_TRUE(host.progress.isEmpty());
    host.share = false;
    // A filled outer value around an empty inner one: export without a password, this time with
    // sharing declined by host.share.
    host.backupAnswers = {std::optional<std::optional<QString>>(std::optional<QString>())};
    share.shared.clear();
    test::await(flow->handleExport());
    EXPECT_TRUE(share.shared.isEmpty());
    EXPECT_TRUE(host.messages.isEmpty());
    // An export that isn't shared leaves no archive in the temporary folder, hidden files
    // included.
    EXPECT_TRUE(QDir(libraryTemporaryDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(SettingsDataFlowTest, RestoreAsksForThePasswordWhileItIsWrongAndShowsFailuresUnprefixed) {
    // Both exports may fall in the same second, under the same name: the first is moved aside.
    const QString plain = QDir(root()).filePath(QStringLiteral("plain.pgb"));
    ASSERT_TRUE(QFile::rename(test::await(store->exportData(std::nullopt)), plain));
    const QString locked = test::await(store->exportData(QStringLiteral("s3cret")));
    const QString noData = QDir(root()).filePath(QStringLiteral("empty.pgb"));
    ASSERT_TRUE(test::writeArchiveWithoutData(noData));
    const QString restored = QStringLiteral("数据恢复成功，页面已刷新");
    // Each row gives the picked file and the queued passwords, then what must be seen. In the
    // second row the first attempt runs without a password under "restoring", then each of the
    // three passwords gets its own "unlocking" and "none", which makes eight progress entries. The
    // prompts read false, true, true because only the first one follows no wrong password.
    const struct {
        const char *name;
        QString path;
        QList<std::optional<QString>> passwords;
        QList<bool> prompts;
        QStringList messages;
        int imported;
        QList<SettingsProgress> progress;
    } cases[] = {
        {"unencrypted: no prompt, the three signals",
         plain,
         {},
         {},
         {restored},
         1,
         {SettingsProgress::restoring, SettingsProgress::none}},
        {"wrong, then empty, then the right one",
         locked,
         {QStringLiteral("wrong"), QString(), QStringLiteral("s3cret")},
         {false, true, true},
         {restored},
         1,
         {SettingsProgress::restoring, SettingsProgress::none, SettingsProgress::unlocking,
          SettingsProgress::none, SettingsProgress::unlocking, SettingsProgress::none,
          SettingsProgress::unlocking, SettingsProgress::none}},
        {"cancel at the first prompt: no message",
         locked,
         {std::nullopt},
         {false},
         {},
         0,
         {SettingsProgress::restoring, SettingsProgress::none}},
        {"no data.json",
         noData,
         {},
         {},
         {QStringLiteral("Exception: Invalid backup: data.json not found")},
         0,
         {SettingsProgress::restoring, SettingsProgress::none}},
        {"not a zip archive",
         QStringLiteral(PAGORA_PYTHON3),
         {},
         {},
         {QStringLiteral("恢复失败：无法打开备份文件，它不是有效的书帆备份")},
         0,
         {SettingsProgress::restoring, SettingsProgress::none}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place, since the flow keeps working with this same object; that drops the
        // records and leftover answers of the previous row. The row's passwords therefore have to
        // be set afterwards.
        host = FakeSettingsHost();
        host.passwords = c.passwords;
        imported = 0;
        files.answers = {{c.path}};
        test::await(flow->handleImport());
        EXPECT_EQ(host.passwordPrompts, c.prompts);
        EXPECT_EQ(host.messages, c.messages);
        EXPECT_EQ(imported, c.imported);
        EXPECT_EQ(host.progress, c.progress);
    }
    // In English too the error reads as raised; it is in the log as well.
    host = FakeSettingsHost();
    host.zh = false;
    files.answers = {{noData}};
    test::await(flow->handleImport());
    EXPECT_EQ(host.messages, QStringList{QStringLiteral("Exception: Invalid backup: data.json not found")});
    // The log line carries the bare message, without the "Exception: " that the shown text starts
    // with.
    EXPECT_TRUE(std::any_of(Logger::sessionLogs().begin(), Logger::sessionLogs().end(), [](const QString &line) {
        return line.endsWith(QStringLiteral("[Backup][Restore] Failed: Invalid backup: data.json not found"));
    }));
    // A cancelled pick restores nothing.
    host = FakeSettingsHost();
    // No pick is queued here, which the picker reports as cancelled.
    test::await(flow->handleImport());
    EXPECT_TRUE(host.progress.isEmpty());
}

TEST_F(SettingsDataFlowTest, ARestoreWaitsUnderItsProgressDialogWhileTheShelfImports) {
    const QString archive = QDir(root()).filePath(QStringLiteral("plain.pgb"));
    ASSERT_TRUE(QFile::rename(test::await(store->exportData(std::nullopt)), archive));
    shelfImports.setState(true);
    bool done = false;
    // A coroutine lambda reaches its captures through the closure object, so the closure needs a
    // name and must live until the coroutine ends; called as a temporary it would leave them
    // dangling.
    auto run = [&]() -> QCoro::Task<> {
        co_await flow->restore(archive);
        done = true;
    };
    // Detached rather than awaited: the restore can't finish before the shelf import is switched
    // off further down.
    detach(run());
    // Gives queued work a chance to run, so a restore that didn't wait would already be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(store->restores, 0);
    EXPECT_EQ(host.progress, QList<SettingsProgress>{SettingsProgress::restoring});

    shelfImports.setState(false);
    // Must succeed before the test goes on, as the coroutine writes to the local done.
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(store->restores, 1);
    EXPECT_EQ(imported, 1);
    EXPECT_EQ(host.messages, QStringList{QStringLiteral("数据恢复成功，页面已刷新")});
    EXPECT_EQ(host.progress.last(), SettingsProgress::none);
}

TEST_F(SettingsDataFlowTest, SevenTapsTurnDeveloperModeOnAndDisablingStartsTheCountAgain) {
    // Clears the records first, so the result holds the messages of this batch of taps alone while
    // the flow's own count carries on.
    const auto tapsAndMessages = [&](int taps) {
        host.messages.clear();
        host.durations.clear();
        for (int i = 0; i < taps; ++i) {
            flow->handleVersionClick();
        }
        return host.messages;
    };
    // The batches add up to seven: taps 1 to 3 are silent, taps 4 to 6 announce 3, 2 and 1
    // remaining, and tap 7 switches the mode on.
    EXPECT_TRUE(tapsAndMessages(3).isEmpty());
    EXPECT_EQ(tapsAndMessages(3), (QStringList{QStringLiteral("再点击3次开启开发者模式"),
                                               QStringLiteral("再点击2次开启开发者模式"),
                                               QStringLiteral("再点击1次开启开发者模式")}));
    EXPECT_EQ(host.durations, (QList<std::optional<int>>{500, 500, 500}));
    EXPECT_FALSE(flow->state().isDevMode);
    EXPECT_EQ(tapsAndMessages(1), QStringList{QStringLiteral("⚡️ 开发者模式已激活")});
    EXPECT_TRUE(flow->state().isDevMode);
    EXPECT_EQ(preferences.getBool(QStringLiteral("is_dev_mode")), true);
    EXPECT_TRUE(tapsAndMessages(5).isEmpty()); // further taps do nothing

    flow->disableDevMode();
    EXPECT_EQ(preferences.getBool(QStringLiteral("is_dev_mode")), false);
    EXPECT_EQ(flow->state().versionTapCount, 0);
    host.zh = false;
    // Six taps giving only three messages shows that the count began again at zero; a leftover
    // count would have announced or activated earlier.
    const QStringList english = tapsAndMessages(6);
    EXPECT_EQ(english, (QStringList{QStringLiteral("Tap 3 more times to enable dev mode"),
                                           QStringLiteral("Tap 2 more times to enable dev mode"),
                                           QStringLiteral("Tap 1 more time to enable dev mode")}));
    EXPECT_FALSE(flow->state().isDevMode);
    flow->handleVersionClick();
    EXPECT_TRUE(flow->state().isDevMode);

    // A new screen reads the stored mode and the two overlay flags.
    ReaderEnginePrefs::setDebugSelection(preferences, true);
    // A version lookup that throws must not stop load from reading the rest; the version text
    // falls back to "--".
    auto next =
        makeFlow([]() -> std::pair<QString, QString> { throw AppException(QStringLiteral("no version")); });
    next->load();
    EXPECT_TRUE(next->state().isDevMode);
    EXPECT_FALSE(next->state().v3DebugLayout);
    EXPECT_TRUE(next->state().v3DebugSelection);
    EXPECT_EQ(next->state().versionTapCount, 0);
    EXPECT_EQ(next->state().appVersionText, QStringLiteral("--"));
    flow->load();
    // The pair from the version callback is joined with a plus sign: "0.1.0" and "1" become
    // "0.1.0+1".
    EXPECT_EQ(flow->state().appVersionText, QStringLiteral("0.1.0+1"));
    // The setter has to update both the stored preference and the state in memory, hence the two
    // checks.
    next->setDebugLayout(true);
    EXPECT_TRUE(ReaderEnginePrefs::getDebugLayout(preferences));
    EXPECT_TRUE(next->state().v3DebugLayout);
}

TEST_F(SettingsDataFlowTest, LogFilesAreListedInKilobytesAndReadOffTheUiThreadAsStrictUtf8) {
    // 1536 bytes / 1024 = 1.5, so one decimal place is visible in the listed size.
    const QString good = writeFile(QStringLiteral("logs/log_b.txt"), QByteArray(1536, 'x'));
    // 0xff and 0xfe never occur in valid UTF-8. The space after \xfe also ends the escape, since
    // the b of "broken" would be read as another hex digit. The 13 bytes come to 0.0 KB.
    const QString bad = writeFile(QStringLiteral("logs/log_a.txt"), QByteArray("ok \xff\xfe broken\n"));
    logFiles = {good, bad};
    host.chosenLog = good;
    test::await(flow->showLogFiles());
    // The list keeps the order it was given, log_b before log_a, rather than sorting by name.
    EXPECT_EQ(host.listedLogs,
              (QList<LogFileEntry>{{good, QStringLiteral("log_b.txt"), QStringLiteral("1.5 KB")},
                                   {bad, QStringLiteral("log_a.txt"), QStringLiteral("0.0 KB")}}));
    EXPECT_EQ(host.viewed, (QStringList{QStringLiteral("log_b.txt"), QString(1536, u'x')}));

    // Copy takes the whole text.
    flow->copyLog(host.viewed.last());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString(1536, u'x'));
    EXPECT_EQ(host.messages.last(), QStringLiteral("日志已复制"));

    // Invalid UTF-8: no viewer, the failure goes to the uncaught-error reporting.
    QStringList reported;
    setUnhandledErrorSink([&](const QString &type, const QString &message) { reported << type << message; });
    host.viewed.clear();
    // The await returns normally: the read failure goes to the sink and isn't thrown to the
    // caller.
    test::await(flow->viewLogFile(bad));
    EXPECT_TRUE(host.viewed.isEmpty());
    // One report adds two strings, so 2 means a single failure; it also guards the indexing below.
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported[0], QStringLiteral("platform_dispatcher"));
    EXPECT_TRUE(reported[1].contains(QStringLiteral("UTF-8")));
}

TEST_F(SettingsDataFlowTest, ClearingBooksKeepsTheNotesAndFilesAndBumpsOnlyItsSignal) {
    // Has the same file name as the seeded book's filePath, so clearing that also deleted book
    // files would be noticed.
    const QString file = documentsDirectory() + QStringLiteral("/solvane_library/b.txt");
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile bytes(file);
    ASSERT_TRUE(bytes.open(QIODevice::WriteOnly));
    bytes.write("text");
    bytes.close();
    Note note;
    // Tied to the seeded book, so the test shows that a note outlives the book it belongs to.
    note.bookId = bookId;
    note.plainText = QStringLiteral("kept");
    store->saveNote(note);

    // Declining must leave the book in place; the booksChanged count of 1 further down also proves
    // that no signal was sent for it.
    host.confirm = false;
    test::await(flow->clearAll(true));
    EXPECT_EQ(store->getAllBooks().size(), 1u);

    host.confirm = true;
    test::await(flow->clearAll(true));
    EXPECT_TRUE(store->getAllBooks().empty());
    EXPECT_EQ(store->getAllNotes().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(booksChanged, 1);
    EXPECT_EQ(notesChanged, 0);
    EXPECT_EQ(host.messages.last(), QStringLiteral("已成功清除全部书籍"));

    // False selects the notes instead of the books.
    test::await(flow->clearAll(false));
    EXPECT_TRUE(store->getAllNotes().empty());
    EXPECT_EQ(notesChanged, 1);
    // The question is asked on every call, the declined one included, and tells the dialog which
    // of the two is being cleared.
    EXPECT_EQ(host.clearPrompts, (QList<bool>{true, true, false}));
}

} // namespace
