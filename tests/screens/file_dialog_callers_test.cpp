// Every place that asks the user for a file, answered in the real file dialog (offscreen) the way a
// user answers it: the chosen file reaches the caller, and the caller does its work with it.

#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/secure_store.h"
#include "core/task.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/library/fake_store.h"
#include "screens/library/library_screen.h"
#include "screens/settings/auto_scan_settings_screen.h"
#include "screens/settings/settings_screen.h"
#include "assistant/assistant_test_support.h"
#include "services/auth_notifier.h"
#include "support/await.h"
#include "support/file_dialogs.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "widgets/import_sheet.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/overlay.h"
#include "widgets/pagora_pressable.h"
#include "widgets/share_dialog.h"
#include "widgets/text_label.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QSettings>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pagora;
using test::FileDialogAnswer;

namespace {

// The container is a member, so it outlives the screens, which are built inside the test bodies.
// Tests add their own store to it before they create a screen.
class FileDialogCallersTest : public test::TempDirTest {
protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        // Both overrides are static state shared by the whole process, so TearDown has to reset
        // them to nullopt or they would carry over into later tests.
        SystemAppearance::setOverrides(false, false);
        container.override(preferencesProvider,
                           std::shared_ptr<Preferences>(std::make_shared<MemoryPreferences>()));
    }
    void TearDown() override {
        // A test that stopped at a failed assertion can leave a file dialog open; it has to go
        // before the base class tears down the directory.
        test::cancelOpenFileDialogs();
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        test::TempDirTest::TearDown();
    }

    // Clicks the action of that label in the centred dialog shown now.
    static bool chooseInDialog(QWidget *host, const QString &label) {
        // The search is repeated until a button matches, because the dialog may appear some event
        // loop turns later. The click happens inside the condition, which returns true straight
        // after it, so the button is clicked once.
        return test::waitUntil([&] {
            for (Dialog *dialog : host->findChildren<Dialog *>()) {
                for (KitButton *button : dialog->findChildren<KitButton *>()) {
                    // A dialog on its way out can still be a child of the host. Skipping it keeps
                    // the click from landing on the previous dialog when two are shown in a row.
                    if (!dialog->isFinishing() && button->text() == label) {
                        button->click();
                        return true;
                    }
                }
            }
            return false;
        });
    }
    // Gives an empty string while no snack bar is shown, so a caller can poll it for an expected
    // message.
    static QString snack() { return SnackBar::current() ? SnackBar::current()->message() : QString(); }

    ProviderContainer container;
};

TEST_F(FileDialogCallersTest, TheImportSheetImportsTheBooksChosenInTheDialog) {
    // One book is typed by path and the other selected in the list, so both ways of answering the
    // dialog are covered along with two formats.
    const QString gbk = PAGORA_SHARED_FIXTURE("txt/tang300-gbk.txt");
    const QString epub = test::sharedFixturePath(QStringLiteral("epub/childrens-literature.epub"));
    auto store = std::make_shared<test::FakeStore>();
    container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
    test::RecordingRouter router;
    LibraryScreen screen(container, router);
    screen.resize(600, 900);
    screen.show();
    // The shelf loads asynchronously; the import starts only once that first load is over.
    ASSERT_TRUE(test::waitUntil([&] { return !screen.shelf().state().isLoading; }));

    const struct {
        FileDialogAnswer how;
        QString path;
        QString title;
    } picks[] = {
        {FileDialogAnswer::typeAndEnter, gbk, QStringLiteral("tang300-gbk.txt")},
        {FileDialogAnswer::selectAndAccept, epub, QStringLiteral("childrens-literature.epub")},
    };
    for (const auto &pick : picks) {
        SCOPED_TRACE(pick.title.toStdString());
        // The router keeps what it opened in earlier rounds, so success is one more than before: 1
        // after the first pick, 2 after the second.
        const qsizetype before = router.opened.size();
        screen.showImportSheet();
        ASSERT_TRUE(test::waitUntil([] { return ImportSheet::current() != nullptr; }));
        ImportSheet::current()->rows().first()->click(); // 从手机里选
        QFileDialog *dialog = test::waitForFileDialog();
        ASSERT_NE(dialog, nullptr);
        // Each extension is listed in lower and upper case, since file name patterns can be
        // matched case-sensitively.
        EXPECT_EQ(dialog->nameFilters().first(),
                  QStringLiteral("书和图片 (*.txt *.epub *.pdf *.docx *.png *.jpg *.jpeg "
                                 "*.TXT *.EPUB *.PDF *.DOCX *.PNG *.JPG *.JPEG)"));
        ASSERT_TRUE(test::answerFileDialog(pick.how, pick.path));
        ASSERT_TRUE(test::waitUntil([&] { return router.opened.size() == before + 1; }));
        EXPECT_EQ(router.opened.last(), pick.title);
    }
    // Both imports must have reached the store, not just the router.
    EXPECT_EQ(store->getAllBooks().size(), 2u);
}

TEST_F(FileDialogCallersTest, PhotosChosenInTheDialogBecomeAGalleryBook) {
    auto store = std::make_shared<test::FakeStore>();
    container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
    // The picture dialog opens in the Pictures folder: the photos are typed by their names.
    const QString pictures = QDir::home().filePath(QStringLiteral("Pictures"));
    // The folder and the photos have to be in place before the dialog opens, as the names typed
    // later are relative to the folder it shows.
    QDir().mkpath(pictures);
    for (const char *name : {"a.png", "b.png"}) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(QDir(pictures).filePath(QString::fromLatin1(name))));
    }
    test::RecordingRouter router;
    AppScope scope;
    scope.resize(600, 900);
    // The scope is the parent and deletes the screen with itself, so there is no delete here. It
    // is also the host in which the in-app dialogs are looked up.
    auto *screen = new LibraryScreen(container, router, &scope);
    screen->resize(scope.size());
    scope.show();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->shelf().state().isLoading; }));

    screen->showImportSheet();
    ASSERT_TRUE(test::waitUntil([] { return ImportSheet::current() != nullptr; }));
    ImportSheet::current()->rows().at(1)->click(); // 拍照/选照片
    // The first in-app dialog asks where the pictures come from; the file dialog opens only after
    // this choice. A second one, after the files are picked, asks what to make of them.
    ASSERT_TRUE(chooseInDialog(&scope, QStringLiteral("相册多选")));
    QFileDialog *dialog = test::waitForFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(pictures).absolutePath());
    // Several files are typed as quoted names separated by spaces, the form Qt's file dialog
    // accepts for a multiple selection.
    ASSERT_TRUE(
        test::answerFileDialog(FileDialogAnswer::typeAndEnter, QStringLiteral("\"a.png\" \"b.png\"")));
    ASSERT_TRUE(chooseInDialog(&scope, QStringLiteral("图片画册")));
    ASSERT_TRUE(test::waitUntil([&] { return router.opened.size() == 1; }));
    const std::vector<Book> books = store->getAllBooks();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books.front().format, QStringLiteral("gallery"));
    // Two photos make one book with two paths, in the order in which they were typed.
    ASSERT_EQ(books.front().filePaths.size(), 2);
    // The stored name has something in front of the original one, so only its ending is compared.
    EXPECT_TRUE(books.front().filePaths.at(0).endsWith(QStringLiteral("_a.png")));
    EXPECT_TRUE(books.front().filePaths.at(1).endsWith(QStringLiteral("_b.png")));
}

TEST_F(FileDialogCallersTest, TheAutoScanSettingsWatchTheFolderChosenInTheDialog) {
    auto store = std::make_shared<LocalDataRepository>();
    // This test uses the real repository, which is initialised before the screen gets to it
    // through the container.
    store->init();
    container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
    const QString folders[] = {QDir::home().filePath(QStringLiteral("Books")),
                               QDir::home().filePath(QStringLiteral("Downloads"))};
    // The folders are created first, so that the dialog has real directories to choose.
    for (const QString &folder : folders) {
        QDir().mkpath(folder);
    }
    AutoScanSettingsScreen screen(container);
    screen.resize(600, 900);
    screen.show();
    const struct {
        FileDialogAnswer how;
        QString path;
        QStringList titles;
    } picks[] = {
        {FileDialogAnswer::cancel, QString(), {}},
        {FileDialogAnswer::typeAndEnter, folders[0], {QStringLiteral("Books")}},
        {FileDialogAnswer::selectAndAccept,
         folders[1],
         {QStringLiteral("Books"), QStringLiteral("Downloads")}},
    };
    // One screen serves all rounds, so the expected titles add up: none after the cancel, then
    // Books, then Books and Downloads.
    for (const auto &pick : picks) {
        SCOPED_TRACE(pick.path.toStdString());
        screen.addEntry()->click();
        ASSERT_TRUE(test::answerFileDialog(pick.how, pick.path));
        ASSERT_TRUE(test::waitUntil([&] { return screen.folderTitles() == pick.titles; }));
    }
    // The titles come from the screen; this confirms that the same two folders were stored.
    EXPECT_EQ(store->getAllScanFolders().size(), 2u);
}

TEST_F(FileDialogCallersTest, SettingsRestoresTheBackupChosenInTheDialog) {
    container.override(secureStoreProvider,
                       std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>()));
    // The provider's type is named explicitly because make_shared yields a pointer to the derived
    // class.
    container.override<BookTextSource>(bookTextSourceProvider, std::make_shared<test::NoBookText>());
    auto store = std::make_shared<LocalDataRepository>();
    store->init();
    container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
    Book book;
    book.title = QStringLiteral("Backed up");
    book.author = QStringLiteral("A");
    book.filePath = QStringLiteral("b.txt");
    store->saveBook(book);
    const QString backup = QDir(root()).filePath(QStringLiteral("library.pgb"));
    // The export is moved to a name ending in .pgb outside its original place, which suits the
    // dialog's filter and gives the test a known path to type.
    ASSERT_TRUE(QFile::rename(test::await(store->exportData(std::nullopt)), backup));
    // With the shelf emptied, the book found at the end can only have come from the backup.
    store->clearAllBooks();

    AppScope scope;
    scope.resize(600, 900);
    auto *screen = new SettingsScreen(container, &scope);
    screen->resize(scope.size());
    scope.show();
    // Waits for the sign-in state to finish loading, so that the restore does not start while the
    // screen is still settling.
    ASSERT_TRUE(test::waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
    screen->restoreEntry()->click();
    QFileDialog *dialog = test::waitForFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters().first(), QStringLiteral("备份 (*.pgb *.PGB)"));
    ASSERT_TRUE(test::answerFileDialog(FileDialogAnswer::typeAndEnter, backup));
    // The message marks the end of the restore; the store is inspected only after it.
    ASSERT_TRUE(test::waitUntil([] { return snack() == QStringLiteral("数据恢复成功，页面已刷新"); }));
    ASSERT_EQ(store->getAllBooks().size(), 1u);
    EXPECT_EQ(store->getAllBooks().front().title, QStringLiteral("Backed up"));
}

TEST_F(FileDialogCallersTest, SaveAsWritesTheSharedFileWhereTheDialogSays) {
    QImage poster(60, 80, QImage::Format_RGB32);
    poster.fill(Qt::darkMagenta);
    const QString shared = QDir(root()).filePath(QStringLiteral("poster.png"));
    ASSERT_TRUE(poster.save(shared));
    QFile source(shared);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The content is kept in memory because the last round deletes the shared file.
    const QByteArray bytes = source.readAll();
    const QString targets = QDir(root()).filePath(QStringLiteral("saved"));
    QDir().mkpath(targets);

    AppScope scope;
    scope.resize(600, 900);
    scope.show();
    // The order matters: the round with sourceGone removes the shared file for good, so it has to
    // be last. The cancelled round leaves both the path and the expected file empty.
    const struct {
        FileDialogAnswer how;
        QString path;
        QString written; // empty: nothing is written
        bool sourceGone = false;
    } saves[] = {
        // A name typed without its extension gets the shared file's.
        {FileDialogAnswer::typeAndEnter, targets + QStringLiteral("/typed"),
         targets + QStringLiteral("/typed.png")},
        {FileDialogAnswer::selectAndAccept, targets + QStringLiteral("/chosen.png"),
         targets + QStringLiteral("/chosen.png")},
        {FileDialogAnswer::cancel, QString(), QString()},
        // The shared file is gone (its temporary folder was swept) before the save: nothing is written,
        // and the dialog says the save failed.
        {FileDialogAnswer::typeAndEnter, targets + QStringLiteral("/gone.png"), QString(), true},
    };
    for (const auto &save : saves) {
        SCOPED_TRACE(save.path.toStdString());
        // Detached, not awaited, because the test must go on to work with the dialog while it is
        // open.
        detach(ShareDialog::show(&scope, shared, QStringLiteral("caption")));
        ASSERT_TRUE(test::waitUntil([] { return ShareDialog::current() != nullptr; }));
        ShareDialog *share = ShareDialog::current();
        if (save.sourceGone) {
            // Removed after the share dialog has opened but before the save begins, so it is the
            // save itself that meets the missing file.
            ASSERT_TRUE(QFile::remove(shared));
        }
        bool saved = false;
        // The lambda is a coroutine that captures by reference, so the closure and the flag must
        // outlive it. Naming it, and waiting for the flag before the round ends, ensures that.
        auto saving = [&]() -> QCoro::Task<> {
            co_await share->saveAs();
            saved = true;
        };
        detach(saving());
        QFileDialog *dialog = test::waitForFileDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->nameFilters().first(), QStringLiteral("PNG (*.png *.PNG)"));
        ASSERT_TRUE(test::answerFileDialog(save.how, save.path));
        // The flag is set once saveAs returns, whether the user saved, cancelled or the write
        // failed, so no round needs a wait of its own.
        ASSERT_TRUE(test::waitUntil([&] { return saved; }));
        QStringList shown;
        // The labels are collected after the save has ended, when the dialog already shows its
        // outcome.
        for (const TextLabel *label : share->findChildren<TextLabel *>()) {
            shown << label->text();
        }
        if (!save.written.isEmpty()) {
            QFile written(save.written);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_EQ(written.readAll(), bytes);
            // The message names the path really written: for the first round that is typed.png,
            // although only "typed" was entered.
            EXPECT_TRUE(shown.contains(QStringLiteral("已保存到 ") + save.written)) << shown.join('|').toStdString();
        } else if (save.sourceGone) {
            EXPECT_FALSE(QFileInfo::exists(save.path));
            EXPECT_TRUE(shown.contains(QStringLiteral("保存失败: ") + save.path)) << shown.join('|').toStdString();
        }
        share->close();
        ASSERT_TRUE(test::waitUntil([] {
            // Objects given to deleteLater may stay alive while the test runs without returning to
            // the main event loop. Sending the deferred deletions by hand lets the dialog go, so
            // the next round does not pick up the old one.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return ShareDialog::current() == nullptr;
        }));
    }
    // The listing is sorted by name. Exactly two files show that neither the cancelled nor the
    // failed save left anything behind, not even an empty file.
    EXPECT_EQ(QDir(targets).entryList(QDir::Files),
              (QStringList{QStringLiteral("chosen.png"), QStringLiteral("typed.png")}));
    // The folders visited, which the dialogs keep in Qt's settings file as they go, are the user's
    // alone once the dialogs are gone.
    const QByteArray history =
        QFile::encodeName(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName());
    // Yields the permission bits alone, or 0 when the file cannot be examined, so a file that does
    // not exist yet simply keeps the wait below going.
    auto mode = [&] {
        struct stat info {};
        return ::stat(history.constData(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    EXPECT_TRUE(test::waitUntil(
        [&] {
            // The dialogs have to be destroyed before the permissions are expected to settle, so
            // pending deletions are flushed on each try. 0600 means read and write for the owner
            // and nothing for anyone else.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return mode() == 0600u;
        },
        5000))
        << history.constData() << " " << std::oct << mode();
}

} // namespace
