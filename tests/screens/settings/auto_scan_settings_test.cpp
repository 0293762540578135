/*
 * Runs the watched-folder scan screen against a local repository, a folder with two text files and
 * a scripted file picker. The fixture puts the store and the picker into one ProviderContainer, so
 * the scan screen, the scan service and the library shelf work on the same data. Tests click the
 * screen's widgets, wait until the coroutines behind them have done their work, then compare the
 * shown texts with the stored rows. The scan service is read from the container and not from a
 * screen, so a test can swap its importer or lister before the click, and a scan can go on after
 * its screen has closed.
 */
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "l10n/app_localizations.h"
#include "providers/auto_import_scan_provider.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/home/chat_operation_host.h"
#include "screens/library/fake_store.h"
#include "screens/library/library_screen.h"
#include "screens/settings/auto_scan_settings_screen.h"
#include "support/await.h"
#include "support/fake_pickers.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "utils/file_fingerprint.h"
#include "widgets/busy_button.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/icon_button.h"
#include "widgets/import_sheet.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"
#include "widgets/text_label.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace pagora {
namespace {

// Opens and closes on the test's word: a scan's import waits on it.
class Gate : public QObject {
    Q_OBJECT
public:
    // Wakes only the coroutines already waiting on the signal. A wait begun after the emit would
    // not see it, so a test has to stop new waits before it calls this.
    void open() { emit opened(); }
signals:
    void opened();
};

// Sets the local time zone for as long as it lives.
class LocalZone {
public:
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; the destructor needs that difference to put back exactly what was there.
    explicit LocalZone(const char *zone) : _saved(qgetenv("TZ")) {
        qputenv("TZ", zone);
        // The C library may keep the zone it has already worked out, so a changed TZ is sure to
        // count only after tzset. The destructor needs the call for the same reason.
        tzset();
    }
    ~LocalZone() {
        if (_saved.isNull()) {
            qunsetenv("TZ");
        } else {
            qputenv("TZ", _saved);
        }
        tzset();
    }

private:
    QByteArray _saved;
};

class AutoScanSettingsTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SystemAppearance::setOverrides(false, false);
        // The overrides go in here, before any test reads a provider, so nothing is built on the
        // application's own preferences, repository or picker.
        container.override(preferencesProvider,
                           std::shared_ptr<Preferences>(std::make_shared<MemoryPreferences>()));
        store = std::make_shared<LocalDataRepository>();
        store->init();
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
        container.override(filePickerProvider, std::shared_ptr<FilePicker>(picker));
        folder = QDir(QDir::tempPath()).filePath(QStringLiteral("Books"));
        QDir().mkpath(folder);
        for (const char *name : {"one.txt", "two.txt"}) {
            QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The name goes into the body, so the two files differ in content as well as in name
            // and neither can count as a duplicate of the other.
            file.write("第一章\n" + QByteArray(name) + "\n");
        }
    }
    void TearDown() override {
        // The overrides are static state. Left in place, they would reach the next test that runs
        // in this process.
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        TempDirTest::TearDown();
    }

    // The caller owns the screen, and resetting the pointer is how a test closes it.
    std::unique_ptr<AutoScanSettingsScreen> showScreen() {
        auto screen = std::make_unique<AutoScanSettingsScreen>(container);
        screen->resize(600, 900);
        screen->show();
        return screen;
    }

    // An empty string stands for no snack bar, so a test can compare with QString() to say that
    // nothing was announced.
    static QString snack() { return SnackBar::current() ? SnackBar::current()->message() : QString(); }

    void addWatched() {
        // Goes straight to the store without the picker, and leaves the last scan time unset. The
        // tests do this before they build a screen.
        ScanWatchFolder watched;
        watched.displayName = QStringLiteral("Books");
        watched.platformUri = folder;
        store->saveScanFolder(watched);
    }

    ProviderContainer container;
    std::shared_ptr<LocalDataRepository> store;
    std::shared_ptr<test::FakeFilePicker> picker = std::make_shared<test::FakeFilePicker>();
    QString folder;
};

TEST_F(AutoScanSettingsTest, AddsFoldersThroughThePickerOnce) {
    auto screen = showScreen();
    EXPECT_FALSE(screen->isShowingLoading());
    EXPECT_FALSE(screen->emptyText()->isHidden());
    EXPECT_FALSE(screen->scanButton()->isEnabled()) << "nothing to scan without a folder";
    EXPECT_EQ(screen->scanButton()->text(), "立即扫描一次");

    // The rows run in order on one screen and build on each other. A dismissed picker says
    // nothing, the folder is then added, and picking it again is refused as a duplicate. A path
    // that does not exist and a plain file both count as not accessible. From the second row on,
    // the titles stay at the one folder.
    const struct {
        QStringList answer;
        QString message;
        QStringList titles;
    } picks[] = {
        {{}, QString(), {}},
        {{folder}, QString(), {"Books"}},
        {{folder}, "该目录已在列表中", {"Books"}},
        {{folder + "/missing"}, "所选目录不可访问", {"Books"}},
        {{folder + "/one.txt"}, "所选目录不可访问", {"Books"}},
    };
    for (const auto &pick : picks) {
        SCOPED_TRACE(pick.answer.join(",").toStdString());
        // Ends the bar of the row before, so that its message is not taken for this row's.
        if (SnackBar::current()) {
            SnackBar::current()->finish(false);
        }
        picker->answers = {pick.answer};
        screen->addEntry()->click();
        // An emptied list of answers shows only that the picker was asked. The events handled next
        // let the screen act on the answer before the texts are compared.
        ASSERT_TRUE(test::waitUntil([&] { return picker->answers.isEmpty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(snack(), pick.message);
        EXPECT_EQ(screen->folderTitles(), pick.titles);
    }
    // Four picks named a path and one row is stored, so the refused ones did not reach the store
    // either.
    EXPECT_EQ(store->getAllScanFolders().size(), 1u);
    EXPECT_EQ(screen->folderSubtitles(), QStringList{"从未扫描"});
    EXPECT_TRUE(screen->emptyText()->isHidden());
    EXPECT_TRUE(screen->scanButton()->isEnabled());

    // Dismissing the remove dialog keeps the folder; "移除" removes it.
    for (const int answer : {-1, 0, 1}) {
        // -1 finishes the dialog without a value, 0 clicks "取消" and 1 clicks "移除". The removing
        // answer has to come last, since the other two need the folder still in the list.
        SCOPED_TRACE(answer);
        screen->removeButtons().first()->click();
        Dialog *dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = screen->findChild<Dialog *>()) != nullptr; }));
        if (answer < 0) {
            dialog->finish();
        } else {
            for (KitButton *button : dialog->findChildren<KitButton *>()) {
                if (button->text() == (answer == 1 ? "移除" : "取消")) {
                    button->click();
                }
            }
        }
        ASSERT_TRUE(test::waitUntil([&] {
            // Sends the pending deferred deletions by hand, so that a closed dialog really leaves
            // the tree and findChild cannot give it to the next round.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return screen->findChild<Dialog *>() == nullptr;
        }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(
            test::waitUntil([&] { return store->getAllScanFolders().size() == (answer == 1 ? 0u : 1u); }));
    }
    EXPECT_FALSE(screen->emptyText()->isHidden());
}

TEST_F(AutoScanSettingsTest, AScanShowsItsProgressAndResultAndOutlivesTheScreen) {
    addWatched();
    AutoImportScanService &service = container.read(autoImportScanServiceProvider);
    Gate gate;
    // The importer below takes this flag and the gate by reference, so the test must not return
    // while an import still waits on them.
    bool held = true;
    service.setImporterForTesting(
        [&](QString format, QString path, QString title, BookImportOptions options) -> QCoro::Task<Book> {
            if (held) {
                co_await qCoro(&gate, &Gate::opened);
            }
            // Past the gate the work is done by the real import, so the scan ends with books in
            // the store and the counts at the end mean something.
            co_return co_await BookImportService::buildImportedBook(format, path, title, options);
        });
    auto screen = showScreen();
    screen->scanButton()->click();
    EXPECT_TRUE(screen->scanButton()->isBusy());
    EXPECT_EQ(screen->scanButton()->text(), "扫描中…");
    // The third line names a file, so three lines mean that the scan has got as far as a file and
    // has real progress to show.
    ASSERT_TRUE(test::waitUntil([&] { return screen->progressLines().size() == 3; }));
    EXPECT_FALSE(screen->progressCard()->isHidden());

    // Closed mid-scan, opened again: the new screen joins the running scan.
    screen.reset();
    auto again = showScreen();
    // Nothing is clicked on this screen and nothing is waited for: it has to take up the running
    // scan from the service while it is being built and shown.
    EXPECT_TRUE(again->controller().state().isScanning);
    EXPECT_FALSE(again->progressCard()->isHidden());
    // The expected lines are made from the service's own last progress, so the test does not
    // depend on how far the scan has come.
    EXPECT_EQ(again->progressLines(),
              (QStringList{
                  QString::number(AutoScanSettingsController::percentOf(service.lastProgress()->progress)) +
                      "% · " + service.lastProgress()->message,
                  "目录：Books", "文件：" + *service.lastProgress()->fileName}));
    // Cleared before the gate opens, so the import of the second file passes straight through.
    // Still set, it would wait for a signal that has already been sent.
    held = false;
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return !again->resultCard()->isHidden(); }));
    EXPECT_EQ(again->resultLines(), (QStringList{"扫描结果", "新增导入：2 本", "跳过重复：0 个"}));
    EXPECT_TRUE(again->progressCard()->isHidden());
    EXPECT_FALSE(again->scanButton()->isBusy());
    EXPECT_EQ(again->scanButton()->text(), "立即扫描一次");
    // Only the prefix is compared, because the rest is the time at which this very scan ran.
    EXPECT_TRUE(again->folderSubtitles().first().startsWith("上次扫描："));
    EXPECT_EQ(store->getAllBooks().size(), 2u);
}

// A book imported by hand through the shelf's import sheet carries its source's fingerprint: a later
// scan of the folder it came from skips it as a duplicate and imports only the other file.
TEST_F(AutoScanSettingsTest, ABookImportedByHandIsSkippedByTheScanOfItsFolder) {
    addWatched();
    test::RecordingRouter router;
    {
        // The block closes the shelf before the scan screen opens. The imported book outlives it
        // in the store, which both screens reach through the container.
        LibraryScreen shelf(container, router);
        shelf.resize(600, 900);
        shelf.show();
        ASSERT_TRUE(test::waitUntil([&] { return !shelf.shelf().state().isLoading; }));
        picker->answers = {{QDir(folder).filePath(QStringLiteral("one.txt"))}};
        shelf.showImportSheet();
        ASSERT_TRUE(test::waitUntil([] { return ImportSheet::current() != nullptr; }));
        ImportSheet::current()->rows().first()->click(); // 从手机里选
        // The test takes an opened entry in the router as the end of the import, and counts the
        // books only after it.
        ASSERT_TRUE(test::waitUntil([&] { return router.opened.size() == 1; }));
    }
    ASSERT_EQ(store->getAllBooks().size(), 1u);
    // Worked out afresh from the file on disk, so the stored value has to depend on the source
    // file and not on the moment or the way of the import.
    EXPECT_EQ(store->getAllBooks().front().sourceFingerprint,
              FileFingerprint::generate(QDir(folder).filePath(QStringLiteral("one.txt"))));

    auto screen = showScreen();
    screen->scanButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->resultCard()->isHidden(); }, 60000));
    // The folder holds two files: one.txt is the duplicate and two.txt the new book, which takes
    // the store from one book to two.
    EXPECT_EQ(screen->resultLines(), (QStringList{"扫描结果", "新增导入：1 本", "跳过重复：1 个"}));
    EXPECT_EQ(store->getAllBooks().size(), 2u);
}

TEST_F(AutoScanSettingsTest, AFailedScanShowsItsErrorAndNoResult) {
    addWatched();
    // A listing that fails outright.
    container.read(autoImportScanServiceProvider)
        .setListerForTesting(
            [](const QString &) -> std::optional<ScanListing> { throw std::runtime_error("disk gone"); });
    auto screen = showScreen();
    screen->scanButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->controller().state().isScanning; }));
    // The wait watches only the state. One more pass of the event loop gives the snack bar time to
    // come up before its text is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(snack(), "扫描出错：disk gone");
    EXPECT_TRUE(screen->resultCard()->isHidden());
    EXPECT_TRUE(screen->progressCard()->isHidden());
    EXPECT_EQ(screen->scanButton()->text(), "立即扫描一次");
    EXPECT_TRUE(screen->scanButton()->isEnabled());
}

// Names from the disk are shown as written, never as markup: the folder, its tooltip, a failed file.
// The last scan's time is local time.
TEST_F(AutoScanSettingsTest, FolderAndFileNamesShowAsWrittenAndTheLastScanInLocalTime) {
    const LocalZone zone("Asia/Shanghai");
    // The name holds both a tag and an entity, so reading it as rich text would change two things
    // about it.
    const QString marked = QDir(folder).filePath(QStringLiteral("<b>x&amp;"));
    QDir().mkpath(marked);
    QFile broken(QDir(marked).filePath(QStringLiteral("<i>y&amp;.pdf")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("%PDF-1.4");
    broken.close();
    container.read(autoImportScanServiceProvider)
        .setImporterForTesting([](QString, QString, QString, BookImportOptions) -> QCoro::Task<Book> {
            // The co_return below is not reached, but it makes the lambda a coroutine. The
            // exception is therefore kept in the task and comes out where the scan awaits the
            // import, as with a real failure.
            throw std::runtime_error("unreadable");
            co_return Book{};
        });
    ScanWatchFolder watched;
    watched.displayName = QStringLiteral("<b>x&amp;");
    watched.platformUri = marked;
    // Shanghai is eight hours ahead of UTC, so 00:03 UTC must read 08:03 on the same day.
    watched.lastScannedAt = DateTime::utc(2026, 12, 5, 0, 3);
    store->saveScanFolder(watched);

    auto screen = showScreen();
    EXPECT_EQ(screen->folderTitles(), QStringList{"<b>x&amp;"});
    EXPECT_EQ(screen->folderSubtitles(), QStringList{"上次扫描：12月5日 08:03"});
    screen->scanButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->resultCard()->isHidden(); }));
    // A failure adds two lines, the count and then the name of the file. The folder holds nothing
    // else, so the other two counts stay at zero.
    EXPECT_EQ(screen->resultLines(),
              (QStringList{"扫描结果", "新增导入：0 本", "跳过重复：0 个", "导入失败：1 个", "<i>y&amp;.pdf"}));
}

TEST_F(AutoScanSettingsTest, TheAssistantOpensItAndWaitsUntilTheUserLeaves) {
    QWidget window;
    window.resize(600, 900);
    window.show();
    ChatOperationHost host(&window, container);
    bool done = false;
    // A lambda coroutine reaches its captures through the lambda object, so this object has to
    // stay alive until the task has ended. That is why it is a named local and not called in
    // place.
    auto open = [&]() -> QCoro::Task<> {
        co_await host.openAutoScanSettings();
        done = true;
    };
    auto opened = open();
    // A QCoro task runs at once up to its first suspension, so the page is already on top when
    // open() has returned.
    auto *screen = qobject_cast<AutoScanSettingsScreen *>(Navigator::of(&window).top());
    ASSERT_TRUE(screen);
    EXPECT_FALSE(done);
    screen->backButton()->click();
    test::await(std::move(opened));
    EXPECT_TRUE(done);
}

// In English the screen speaks English, the scan's first progress text too; the last scan's time is
// written month月day日 in both languages.
TEST_F(AutoScanSettingsTest, InEnglishTheLastScanAndTheFirstProgressAreEnglish) {
    const LocalZone zone("Asia/Shanghai");
    ScanWatchFolder watched;
    watched.displayName = QStringLiteral("Books");
    watched.platformUri = folder;
    watched.lastScannedAt = DateTime::utc(2026, 12, 17, 1, 5);
    store->saveScanFolder(watched);
    AppScope scope;
    scope.setLocalizations(lookupAppLocalizations(QLocale(QStringLiteral("en"))));
    // Declared after the scope, so it is destroyed first, while the scope it was given still
    // stands.
    AutoScanSettingsScreen screen(container, &scope);
    screen.resize(600, 900);
    scope.resize(600, 900);
    scope.show();
    EXPECT_EQ(screen.folderSubtitles(), QStringList{"Last scanned: 12月17日 09:05"});
    // Keeps the first progress text only. It is caught from the change signal because a polling
    // wait could come too late and see a later one.
    QStringList firstLines;
    QObject::connect(&screen.controller(), &NotifierSignals::changed, &screen, [&] {
        if (firstLines.isEmpty() && screen.controller().state().progress) {
            firstLines = screen.progressLines();
        }
    });
    screen.scanButton()->click();
    // Compared right after the click, without a wait: the first progress has to be reported within
    // the click itself.
    EXPECT_EQ(firstLines, QStringList{"0% · Preparing to scan…"});
    // Lets the scan end before the screen and the scope go out of scope.
    ASSERT_TRUE(test::waitUntil([&] { return !screen.resultCard()->isHidden(); }));
}

TEST(AutoScanSettingsFormatTest, TimesAndPercentages) {
    const LocalZone zone("Asia/Shanghai");
    EXPECT_EQ(AutoScanSettingsController::_formatDateTime(DateTime::utc(2026, 12, 5, 0, 3)), "12月5日 08:03");
    // 16:00 UTC on 6 March is midnight on the 7th in Shanghai, so the day has to come from local
    // time as well as the hour. Month and day are not padded, while hour and minute take two
    // digits.
    EXPECT_EQ(AutoScanSettingsController::_formatDateTime(DateTime::utc(2026, 3, 6, 16, 0)), "3月7日 00:00");
    // 0.456 is 45.6 percent and rounds up to 46 where cutting would give 45. Values outside 0 to 1
    // are held at the ends, so 1.7 gives 100 and -0.2 gives 0.
    const struct {
        double progress;
        int percent;
    } cases[] = {{0.456, 46}, {0.0, 0}, {1.7, 100}, {-0.2, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(AutoScanSettingsController::percentOf(c.progress), c.percent) << c.progress;
    }
}

} // namespace
} // namespace pagora

#include "auto_scan_settings_test.moc"
