/*
 * Drives the library screen through its own widgets to import and restore books, with dialogs and
 * navigation scripted. A click or shortcut opens the import sheet, its first row takes the path
 * queued in the fake picker, and the outcome is read from the recording router, the snack bar, the
 * overlay and the store. The work finishes asynchronously, so a step polls with waitUntil before
 * its result is checked. The sheet and snack bar are reached through static current() accessors,
 * so a test closes what it opened before it waits for the next one.
 */
#include "core/provider.h"
#include "l10n/app_localizations.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/library/controller/shelf_import_flow.h"
#include "screens/library/fake_store.h"
#include "screens/library/import_progress_overlay.h"
#include "screens/library/library_screen.h"
#include "services/incoming_files.h"
#include "support/await.h"
#include "support/backup_files.h"
#include "support/fake_pickers.h"
#include "support/temp_dir.h"
#include "support/unreadable_books.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "utils/storage_helper.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/icon_button.h"
#include "widgets/image_dialog_picker.h"
#include "widgets/import_sheet.h"
#include "widgets/kit_button.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

// A shelf filling a shown scope in Chinese or English, as the application shows it.
LibraryScreen *showInScope(AppScope &scope, bool zh, ProviderContainer &container, ShelfRouter &router) {
    // Static, so the reference handed to the scope stays valid however long the scope uses it. For
    // Chinese nothing is set: the scope's initial localizations are the ones the tests expect.
    static const AppLocalizationsEn en;
    if (!zh) {
        scope.setLocalizations(en);
    }
    scope.resize(600, 900);
    // The scope is the parent of both screen and layout and deletes them. The returned pointer is
    // non-owning and dies with the scope.
    auto *screen = new LibraryScreen(container, router, &scope);
    auto *layout = new QVBoxLayout(&scope);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    scope.show();
    return screen;
}

class ShelfImportScreenTest : public test::TempDirTest {
protected:
    // The base fixture is set up first and torn down last. The overrides must be in place before a
    // test builds a screen on the container, so that the screen resolves the fakes.
    void SetUp() override {
        test::TempDirTest::SetUp();
        // Pins both appearance values so that the machine's own settings cannot influence a test.
        // They are static state, so TearDown clears them again with nullopt to keep them from
        // leaking into later tests.
        SystemAppearance::setOverrides(false, false);
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
        container.override(filePickerProvider, std::shared_ptr<FilePicker>(files));
        container.override(imagePickerProvider, std::shared_ptr<ImagePicker>(images));
    }
    void TearDown() override {
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        test::TempDirTest::TearDown();
    }

    // Returns once the first load has ended. The wait uses EXPECT_TRUE because a fatal ASSERT_
    // macro can only be used in a function returning void; after a timeout the caller still
    // receives the screen.
    std::unique_ptr<LibraryScreen> showScreen() {
        auto screen = std::make_unique<LibraryScreen>(container, router);
        screen->resize(600, 900);
        screen->show();
        EXPECT_TRUE(test::waitUntil([&] { return !screen->shelf().state().isLoading; }));
        return screen;
    }

    // A screen is built on this container and router, and a test's local screen is destroyed
    // before the fixture's members. The fakes are kept under their concrete types so that tests
    // can script and inspect the same objects the container hands out as interfaces.
    ProviderContainer container;
    std::shared_ptr<test::FakeStore> store = std::make_shared<test::FakeStore>();
    std::shared_ptr<test::FakeFilePicker> files = std::make_shared<test::FakeFilePicker>();
    std::shared_ptr<test::FakeImagePicker> images = std::make_shared<test::FakeImagePicker>();
    test::RecordingRouter router;
};

TEST_F(ShelfImportScreenTest, TheEmptyStateButtonAndCtrlOOpenTheSheetWhichImportsWithTheOverlay) {
    auto screen = showScreen();
    ASSERT_EQ(screen->currentBody(), screen->emptyPage());
    ASSERT_TRUE(screen->emptyImportButton()->isVisible());
    EXPECT_EQ(screen->emptyImportButton()->text(), QStringLiteral("导入本地文件"));
    screen->emptyImportButton()->click();
    ASSERT_TRUE(test::waitUntil([] { return ImportSheet::current() != nullptr; }));
    EXPECT_EQ(ImportSheet::current()->heading(), QStringLiteral("放进书架"));
    ASSERT_EQ(ImportSheet::current()->rows().size(), 4);
    BottomSheet::of(ImportSheet::current())->finish();
    // Each poll also delivers pending deferred deletions, which a plain processEvents() call can
    // leave queued. The sheet must be gone here, or the wait after Ctrl+O would be met by this
    // first one.
    ASSERT_TRUE(test::waitUntil([] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ImportSheet::current() == nullptr;
    }));

    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("picked.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("第一章\n正文。\n");
    file.close();
    files->answers = {{path}};
    // Latches the overlay's visibility on each change notification. A small import may be over
    // between two polls, so looking only from the test body could miss the overlay.
    bool overlayShown = false;
    QObject::connect(&screen->imports(), &NotifierSignals::changed, screen.get(),
                     [&] { overlayShown = overlayShown || screen->importOverlay()->isVisible(); });
    // Focus on the screen itself is the starting point that the last check expects to find
    // restored.
    screen->activateWindow();
    screen->setFocus();
    QTest::keyClick(screen.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([] { return ImportSheet::current() != nullptr; }));
    ImportSheet::current()->rows().first()->click(); // 从手机里选
    ASSERT_TRUE(test::waitUntil([&] { return router.opened.size() == 1; }));
    EXPECT_EQ(router.opened.first(), QStringLiteral("picked.txt"));
    EXPECT_TRUE(overlayShown);
    // The reader is opened while the overlay may still be up, so its disappearance needs a wait of
    // its own.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->importOverlay()->isVisible(); }));
    EXPECT_EQ(screen->shelf().state().books.size(), 1);
    // The keyboard is back where it was before the import, so the shelf's shortcuts work again.
    EXPECT_EQ(screen->focusWidget(), screen.get());
}

// Each broken book picked through the import sheet is refused with its own message in the interface
// language, naming the file and the reason; nothing reaches the shelf, the library or the covers.
TEST_F(ShelfImportScreenTest, BrokenBooksPickedThroughTheSheetAreRefusedWithTheirReason) {
    const QString fixture = PAGORA_SHARED_FIXTURE("epub/wasteland.epub");
    (void)fixture;
    const std::vector<test::UnreadableBook> bad = test::writeUnreadableBooks(QDir::tempPath() + "/picked");
    for (const bool zh : {true, false}) {
        // Each language gets a new scope and screen, while container, store and router are shared.
        // The emptiness checks after the inner loop therefore cover the files refused so far in
        // both languages.
        AppScope scope;
        LibraryScreen *screen = showInScope(scope, zh, container, router);
        ASSERT_TRUE(test::waitUntil([&] { return !screen->shelf().state().isLoading; }));
        for (const test::UnreadableBook &file : bad) {
            SCOPED_TRACE((file.fileName + (zh ? " zh" : " en")).toStdString());
            files->answers = {{file.path}};
            screen->showImportSheet();
            ASSERT_TRUE(test::waitUntil([] { return ImportSheet::current() != nullptr; }));
            ImportSheet::current()->rows().first()->click(); // 从手机里选
            const QString expected = zh ? file.messageZh() : file.messageEn();
            // Waits for the exact text, not just for some snack bar, and prints the message found
            // instead when the wait times out.
            ASSERT_TRUE(test::waitUntil([&] {
                return SnackBar::current() && SnackBar::current()->message() == expected;
            })) << (SnackBar::current() ? SnackBar::current()->message().toStdString() : "no message");
            ASSERT_TRUE(test::waitUntil([&] { return !screen->importOverlay()->isVisible(); }));
            // Dismissed so that the next file starts without the previous refusal on screen.
            SnackBar::current()->finish(false);
        }
        EXPECT_TRUE(router.opened.isEmpty());
        EXPECT_TRUE(store->books.empty());
        EXPECT_TRUE(screen->shelf().state().books.empty());
        EXPECT_TRUE(QDir(StorageHelper::getLibraryPath()).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(
            QDir(StorageHelper::getAbsolutePath(QStringLiteral("covers"))).entryList(QDir::Files).isEmpty());
    }
}

// A GBK text of more than 10 MiB through the sheet: the conversion runs off the UI thread, so the
// overlay keeps painting (its spinner turns) all through it. The longest pause of a 16 ms UI timer is
// reported, not asserted: it depends on the machine's load.
TEST_F(ShelfImportScreenTest, ALargeGbkImportKeepsTheOverlayPainting) {
    const QString fixture = PAGORA_SHARED_FIXTURE("txt/tang300-gbk.txt");
    QFile sample(fixture);
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QByteArray chunk = sample.readAll();
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("tang300-large-gbk.txt"));
    QFile large(path);
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // Appends whole copies of the sample, so no two-byte character is cut at a seam, and stops
    // past 10,485,760 bytes by at most one copy. The sample must not be empty, since only growth
    // ends the loop.
    while (large.size() <= 10 * 1024 * 1024) {
        large.write(chunk);
    }
    large.close();
    files->answers = {{path}};
    auto screen = showScreen();

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    // Stays at -1 if the overlay is never seen, which makes the final difference negative and
    // fails the test.
    int paintsWhileImporting = -1;
    QTimer ticker;
    ticker.setInterval(16);
    // The timer fires on the UI thread, so a blocked event loop shows up as a late tick. Ticks at
    // 16, 33 and 90 ms give gaps of 16, 17 and 57, and longest becomes 57.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
        if (screen->importOverlay()->isVisible()) {
            paintsWhileImporting = std::max(paintsWhileImporting, screen->importOverlay()->spinner()->paintCount());
        }
    });
    screen->showImportSheet();
    ASSERT_TRUE(test::waitUntil([] { return ImportSheet::current() != nullptr; }));
    // Taken before the row is clicked, so only paints made during the import count towards the
    // three required.
    const int paintsBefore = screen->importOverlay()->spinner()->paintCount();
    clock.start();
    ticker.start();
    ImportSheet::current()->rows().first()->click();
    ASSERT_TRUE(test::waitUntil([&] { return router.opened.size() == 1; }));
    ticker.stop();
    RecordProperty("longest_ui_gap_ms", int(longest));
    EXPECT_EQ(router.opened.first(), QStringLiteral("tang300-large-gbk.txt"));
    EXPECT_GE(paintsWhileImporting - paintsBefore, 3) << "the spinner kept turning while the book was converted";
}

// A received file that is no backup, restored through the shelf's own dialog: "恢复失败: " and the
// error as raised, in either language.
class ShelfRestoreScreenTest : public test::TempDirTest {};

TEST_F(ShelfRestoreScreenTest, AReceivedFileWithoutDataFailsWithTheErrorsTextInEitherLanguage) {
    const QString archive = root() + QStringLiteral("/empty.pgb");
    ASSERT_TRUE(test::writeArchiveWithoutData(archive));
    ProviderContainer container;
    // A real repository, initialised before the container hands it out and shared by both language
    // passes.
    auto store = std::make_shared<LocalDataRepository>();
    store->init();
    container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
    test::RecordingRouter router;
    for (const bool zh : {true, false}) {
        SCOPED_TRACE(zh ? "zh" : "en");
        AppScope scope;
        LibraryScreen *screen = showInScope(scope, zh, container, router);
        ASSERT_TRUE(test::waitUntil([&] { return !screen->shelf().state().isLoading; }));
        container.read(incomingFilesProvider).receive({archive});
        KitButton *restore = nullptr;
        // The dialog appears some time after the file is received, so each poll searches the
        // scope's whole widget tree for the button by its translated label.
        ASSERT_TRUE(test::waitUntil([&] {
            for (KitButton *button : scope.findChildren<KitButton *>()) {
                restore = button->text() == (zh ? QStringLiteral("立即恢复") : QStringLiteral("Restore Now"))
                              ? button
                              : restore;
            }
            return restore != nullptr;
        }));
        QTest::mouseClick(restore, Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([] { return SnackBar::current() != nullptr; }));
        EXPECT_EQ(SnackBar::current()->message(),
                  QStringLiteral("恢复失败: Invalid backup: data.json not found"));
        // The wait above accepts any snack bar and both languages expect the same text, so one
        // left over from the Chinese pass would satisfy the English pass before its restore had
        // run.
        SnackBar::current()->finish(false);
    }
}

} // namespace
