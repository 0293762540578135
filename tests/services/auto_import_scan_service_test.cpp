/*
 * Runs the watched-folder scan against a local repository and checks its tallies, records, log
 * lines and signals. The fixture collects the service's events and progress in vectors and counts
 * its finished signals. A test registers folders with watch, fills them with files, and calls
 * scan, which waits for the coroutine's result. Tests about file formats use the service's own
 * importer, while those about matching, folder access and progress swap in importers that build a
 * book without converting it. A ScanResult reads as imported count, skipped count and the list of
 * failures.
 */
#include "repositories/local_data_repository.h"
#include "services/auto_import_scan_service.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "support/unreadable_books.h"
#include "utils/file_fingerprint.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace pagora {
namespace {

using test::await;

// Builds an unsaved book at once, without converting or copying.
QCoro::Task<Book> quickImport(QString format, QString path, QString title, BookImportOptions options) {
    Book book;
    book.title = title;
    book.author = options.author;
    book.format = format;
    book.filePath = path;
    book.lastReadAt = DateTime::now();
    // The source fields have to be carried over from the options: the retry test later finds the
    // imported book by its fingerprint.
    book.importSourceType = options.importSourceType;
    book.sourceFingerprint = options.sourceFingerprint;
    book.sourceOriginalPath = options.sourceOriginalPath;
    co_return book;
}

// Holds every import until opened.
struct ImportGate {
    // The timer's timeout is the wake-up call, and the flag records that it has happened. Both are
    // needed, since a single-shot timer does not fire again for imports that begin afterwards.
    QTimer timer;
    bool open = false;
};

// The strings and options are taken by value because the coroutine may suspend at the gate, and
// references to the caller's objects could dangle by then. The gate is a pointer, so it must
// outlive the scan.
QCoro::Task<Book> gatedImport(ImportGate *gate, QString format, QString path, QString title,
                              BookImportOptions options) {
    if (!gate->open) {
        co_await qCoro(&gate->timer, &QTimer::timeout);
    }
    co_return co_await quickImport(format, path, title, options);
}

class AutoImportScanServiceTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Tests count log lines, so lines from an earlier test must not be left in the session
        // log.
        Logger::resetForTesting();
        store = std::make_unique<LocalDataRepository>();
        service = std::make_unique<AutoImportScanService>(
            [this](const QString &type, const Json &metadata, std::optional<int64_t> bookId) {
                events.push_back({type, json::dumpString(metadata), bookId});
            });
        // The lambdas are connected without a context object, so the connections last as long as
        // the service. TearDown resets the service while the vectors and the counter still exist.
        QObject::connect(service.get(), &AutoImportScanService::progress,
                         [this](const ScanProgress &event) { progress.push_back(event); });
        QObject::connect(service.get(), &AutoImportScanService::finished, [this] { ++finished; });
    }
    void TearDown() override {
        // The service goes before the repository it scans into, and both go before the base class
        // tears down the directory.
        service.reset();
        store.reset();
        TempDirTest::TearDown();
    }

    // Creates the folder on disk and registers it in the repository; a scan takes its folders from
    // there, not from an argument.
    ScanWatchFolder watch(const QString &name) {
        QDir().mkpath(root() + '/' + name);
        ScanWatchFolder folder;
        folder.displayName = name;
        folder.platformUri = root() + '/' + name;
        store->saveScanFolder(folder);
        return folder;
    }
    void copyFixture(const QString &from, const QString &to) const {
        // A failed assertion leaves this helper but not the calling test. QFile::copy neither
        // creates missing folders nor overwrites an existing file, so the target folder must exist
        // and the name must be new.
        ASSERT_TRUE(QFile::copy(from, root() + '/' + to)) << to.toStdString();
    }
    ScanResult scan() { return await(service->scanAll(*store), 120000); }
    // Counts lines, not occurrences, over the whole test so far. A test with two scans therefore
    // compares the count before and after the second one.
    int logLinesContaining(const QString &text) const {
        int count = 0;
        for (const QString &line : Logger::sessionLogs()) {
            count += line.contains(text) ? 1 : 0;
        }
        return count;
    }

    // The metadata is kept as serialized text, so a test can check how it ends without picking the
    // JSON apart.
    struct Event {
        QString type;
        QString metadata;
        std::optional<int64_t> bookId;
    };
    std::unique_ptr<LocalDataRepository> store;
    std::unique_ptr<AutoImportScanService> service;
    std::vector<Event> events;
    std::vector<ScanProgress> progress;
    int finished = 0;
};

// Files that would not open in the reader are counted as failures with their reason logged; the
// library keeps only the good book and the watched folder is left as it was.
TEST_F(AutoImportScanServiceTest, FilesThatWouldNotOpenAreFailuresAndLeaveNothingBehind) {
    const QString fixture = PAGORA_SHARED_FIXTURE("epub/trees.epub");
    watch(QStringLiteral("books"));
    const std::vector<test::UnreadableBook> bad = test::writeUnreadableBooks(root() + "/books");
    copyFixture(fixture, "books/trees.epub");
    // Taken after the last file is in place, so any file the scan adds, renames or removes shows
    // up as a difference.
    const QStringList folderBefore = QDir(root() + "/books").entryList(QDir::Files, QDir::Name);

    const ScanResult result = scan();
    QStringList failed;
    for (const test::UnreadableBook &file : bad) {
        // Files not marked as scanned are expected to be passed over: they count neither as
        // failures nor as skipped, which is why the second number of the result below stays 0.
        if (file.scanned) {
            failed << file.fileName;
            EXPECT_EQ(logLinesContaining("导入失败：" + file.fileName + "，原因：" + file.messageZh()), 1)
                << file.fileName.toStdString();
        }
    }
    // The expected failures follow the order of full paths. With one common folder this comes down
    // to comparing the names by their code units, so capitals sort before small letters.
    std::sort(failed.begin(), failed.end(), [this](const QString &a, const QString &b) {
        return root() + "/books/" + a < root() + "/books/" + b;
    });
    EXPECT_EQ(result, (ScanResult{1, 0, failed}));
    ASSERT_EQ(store->getAllBooks().size(), 1u);
    EXPECT_EQ(store->getAllBooks().front().title, "trees");
    // One file in the library means that the failed imports left no copy or half-converted file
    // there.
    EXPECT_EQ(QDir(StorageHelper::getLibraryPath()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(QDir(root() + "/books").entryList(QDir::Files, QDir::Name), folderBefore);
}

TEST_F(AutoImportScanServiceTest, ImportsEachSupportedFileOnceAndPassesLinksOver) {
    const QString fixtures = PAGORA_SHARED_FIXTURE("");
    watch(QStringLiteral("books"));
    QDir().mkpath(root() + QStringLiteral("/books/deeper"));
    copyFixture(fixtures + "/epub/wasteland.epub", "books/wasteland.epub");
    copyFixture(fixtures + "/epub/trees.epub", "books/deeper/trees.epub");
    copyFixture(fixtures + "/txt/tang300-utf8.txt", "books/tang300-utf8.txt");
    copyFixture(fixtures + "/txt/tang300-gbk.txt", "books/deeper/tang300-gbk.txt");
    // The capital extension must be recognised too. The three files after it have no supported
    // extension and must not appear in the result, not even as skipped.
    writeFile(QStringLiteral("books/Book.TXT"), "第一章\n\n一个很短的故事。\n");
    writeFile(QStringLiteral("books/notes.docx"), "PK not scanned");
    writeFile(QStringLiteral("books/cover.png"), "not scanned");
    writeFile(QStringLiteral("books/.hidden"), "no extension");
    // Five files are sure to be there: two EPUB books, the two encodings of the same text
    // collection, and Book.TXT. The PDF is not installed on every machine, so it raises the number
    // to six where it exists.
    int expected = 5;
    const QString pdf = QStringLiteral("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf");
    if (QFile::exists(pdf)) {
        copyFixture(pdf, "books/mime-types.pdf");
        ++expected;
    }
    const QString outside = writeFile(QStringLiteral("outside/linked.txt"), "linked text");
    // Neither link may be followed. The first would import a sixth or seventh book from outside
    // the watched folder; the second points from books/deeper back to books, so following it would
    // walk in a circle.
    ASSERT_TRUE(QFile::link(outside, root() + QStringLiteral("/books/linked.txt")));
    ASSERT_TRUE(
        QFile::link(root() + QStringLiteral("/books"), root() + QStringLiteral("/books/deeper/loop")));

    const ScanResult first = scan();
    EXPECT_EQ(first, (ScanResult{expected, 0, {}}));
    EXPECT_EQ(service->lastResult(), first);
    // The result outlives the scan, but the last progress event does not: once the scan has ended
    // there is none to report.
    EXPECT_FALSE(service->lastProgress());
    EXPECT_FALSE(service->isScanning());
    EXPECT_EQ(finished, 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().message, "正在准备扫描目录…");
    EXPECT_EQ(progress.back(), (ScanProgress{1, std::nullopt, std::nullopt, QStringLiteral("扫描完成")}));
    // Neighbouring events may carry the same value, but the progress must not fall, not even when
    // the scan moves on to another file.
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].progress, progress[i - 1].progress) << progress[i].message.toStdString();
    }
    QStringList titles;
    for (const Book &book : store->getAllBooks()) {
        titles << book.title;
        EXPECT_EQ(book.importSourceType, "auto_scan");
        EXPECT_EQ(book.importedAt, book.createdAt);
    }
    titles.sort();
    QStringList expectedTitles = {"Book", "tang300-gbk", "tang300-utf8", "trees", "wasteland"};
    // The PDF's title belongs between "Book" and "tang300-gbk", so the list is sorted again after
    // the append.
    if (expected == 6) {
        expectedTitles << "mime-types";
        expectedTitles.sort();
    }
    EXPECT_EQ(titles, expectedTitles);
    ASSERT_EQ(events.size(), static_cast<size_t>(expected));
    EXPECT_EQ(events[0].type, "book.imported");
    EXPECT_TRUE(events[0].metadata.endsWith(R"("source":"auto_scan"})")) << events[0].metadata.toStdString();

    // The second scan should recognise every file by its original path, before any fingerprint is
    // computed. The number of fingerprint lines therefore has to stay where it is while the path
    // matches reach the number of files.
    const int fingerprintsBefore = logLinesContaining(QStringLiteral("文件指纹生成成功"));
    progress.clear();
    const ScanResult second = scan();
    EXPECT_EQ(second, (ScanResult{0, expected, {}}));
    EXPECT_EQ(logLinesContaining(QStringLiteral("文件指纹生成成功")), fingerprintsBefore)
        << "no fingerprint made";
    EXPECT_EQ(logLinesContaining(QStringLiteral("命中原始路径")), expected);
    EXPECT_EQ(finished, 2);
}

TEST_F(AutoImportScanServiceTest, RecognisesMovedCopiedAndRetriedFiles) {
    service->setImporterForTesting(&quickImport);
    const ScanWatchFolder first = watch(QStringLiteral("a"));
    watch(QStringLiteral("b"));
    writeFile(QStringLiteral("a/moved.txt"), "moved");
    writeFile(QStringLiteral("a/flaky.txt"), "flaky");
    // The file's name differs from the book's title and path, so the fingerprint set below is the
    // one thing that links the two.
    const QString shelved = writeFile(QStringLiteral("b/copy of shelved.txt"), "on the shelf already");
    Book onShelf;
    onShelf.title = QStringLiteral("shelved");
    onShelf.author = QStringLiteral("未知");
    onShelf.filePath = QStringLiteral("shelved.epub");
    onShelf.lastReadAt = DateTime::now();
    onShelf.sourceFingerprint = FileFingerprint::generate(shelved);
    store->saveBook(onShelf);
    service->setImporterForTesting(
        [](QString format, QString path, QString title, BookImportOptions options) {
            if (title == QLatin1String("flaky")) {
                // This lambda is not a coroutine, so the exception leaves the call itself and not
                // the returned task. The service has to catch it there and still go on with the
                // remaining files.
                throw AppException(QStringLiteral("converter broke"));
            }
            return quickImport(format, path, title, options);
        });

    // moved.txt is imported, the copy of the shelved book is skipped, and flaky.txt fails.
    EXPECT_EQ(scan(), (ScanResult{1, 1, {"flaky.txt"}}));
    const QString flakyFingerprint = FileFingerprint::generate(root() + QStringLiteral("/a/flaky.txt"));
    const std::optional<ScanImportRecord> failed = store->getScanRecordByFingerprint(flakyFingerprint);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->importStatus, "failed");
    EXPECT_EQ(failed->failReason, "converter broke");
    // A skipped file gets a record as well, marked as a success and tied to the book that was
    // already in the library.
    const std::optional<ScanImportRecord> shelvedRecord =
        store->getScanRecordByFingerprint(*onShelf.sourceFingerprint);
    ASSERT_TRUE(shelvedRecord);
    EXPECT_EQ(shelvedRecord->importStatus, "success");
    EXPECT_EQ(shelvedRecord->bookId, onShelf.id);

    service->setImporterForTesting(&quickImport);
    // The move changes folder and path but not the content, so the old path no longer matches and
    // the fingerprint has to.
    ASSERT_TRUE(
        QFile::rename(root() + QStringLiteral("/a/moved.txt"), root() + QStringLiteral("/b/moved.txt")));
    // flaky.txt now succeeds and is the one import; moved.txt and the shelved copy are the two
    // skipped files. A failed record thus does not keep a file from being tried again.
    EXPECT_EQ(scan(), (ScanResult{1, 2, {}}));
    const std::optional<ScanImportRecord> retried = store->getScanRecordByFingerprint(flakyFingerprint);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->id, failed->id) << "the one record is updated";
    EXPECT_EQ(retried->importStatus, "success");
    // The earlier reason must be cleared, or the successful record would still carry "converter
    // broke".
    EXPECT_FALSE(retried->failReason);
    const std::optional<Book> flaky = store->getBookByFingerprint(flakyFingerprint);
    ASSERT_TRUE(flaky);
    EXPECT_EQ(retried->bookId, flaky->id);
    EXPECT_EQ(logLinesContaining(QStringLiteral("跳过重复文件（命中扫描记录）: name=moved.txt")), 1);
    // The three books are the shelved one, moved.txt and flaky.txt; neither the move nor the retry
    // added a duplicate.
    EXPECT_EQ(store->getAllBooks().size(), 3u);
    EXPECT_TRUE(store->getAllScanFolders().at(0).lastScannedAt);
    EXPECT_EQ(first.displayName, "a");
}

TEST_F(AutoImportScanServiceTest, AnUnreadableSubfolderIsRecordedAndTheRestScanned) {
    service->setImporterForTesting(&quickImport);
    // The usual collection runs with a replaced access check that refuses the name "blocked". Real
    // permission bits would not do, since they do not stop a process running as root.
    service->setListerForTesting([](const QString &folderPath) {
        return AutoImportScanService::_collectSupportedCandidates(
            folderPath, [](const std::filesystem::path &path) { return path.filename() != "blocked"; });
    });
    watch(QStringLiteral("w"));
    writeFile(QStringLiteral("w/blocked/hidden.txt"), "a");
    writeFile(QStringLiteral("w/open/b.txt"), "b");
    writeFile(QStringLiteral("w/c.txt"), "c");
    // This folder is saved without watch, so it is registered but does not exist on disk.
    ScanWatchFolder missing;
    missing.displayName = QStringLiteral("gone");
    missing.platformUri = root() + QStringLiteral("/gone");
    store->saveScanFolder(missing);

    // b.txt and c.txt are imported. The file inside the blocked folder is not counted, and each
    // inaccessible folder adds one entry to the failures without ending the scan.
    EXPECT_EQ(scan(), (ScanResult{2, 0, {"目录不可访问：blocked", "目录不可访问：gone"}}));
    EXPECT_EQ(finished, 1);
}

TEST_F(AutoImportScanServiceTest, ProgressSpansFoldersAndOnlyOneScanRuns) {
    ImportGate gate;
    gate.timer.setSingleShot(true);
    // Connected before any import waits on the timer. Slots run in the order of connection, so the
    // flag is already set when the waiting import resumes and later imports pass straight through.
    QObject::connect(&gate.timer, &QTimer::timeout, [&gate] { gate.open = true; });
    service->setImporterForTesting(
        [&gate](QString format, QString path, QString title, BookImportOptions options) {
            return gatedImport(&gate, format, path, title, options);
        });
    EXPECT_EQ(scan(), ScanResult{});
    EXPECT_EQ(finished, 1) << "the end signal goes out with no enabled folder";
    EXPECT_TRUE(progress.empty());

    for (const QString &folder : {QStringLiteral("one"), QStringLiteral("two")}) {
        watch(folder);
        for (int i = 0; i < 10; ++i) {
            // The content joins folder name and number, as in "one0" and "two0". Equal contents
            // would have equal fingerprints, and the second folder's files would be skipped as
            // duplicates.
            writeFile(folder + QStringLiteral("/f%1.txt").arg(i), folder.toUtf8() + QByteArray::number(i));
        }
    }
    // The task starts running as soon as it is called and stops at the closed gate, so the scan is
    // already under way on the next line.
    QCoro::Task<ScanResult> running = service->scanAll(*store);
    EXPECT_TRUE(service->isScanning());
    EXPECT_EQ(await(service->scanAll(*store)), ScanResult{}) << "a second scan answers at once";
    // The gate opens after the second call has been answered; a timeout of 0 fires on the next
    // pass of the event loop, which the await below provides.
    gate.timer.start(0);
    EXPECT_EQ(await(std::move(running), 120000), (ScanResult{20, 0, {}}));
    // One signal came from the scan without folders and one from the long scan. The call that was
    // turned away sent none.
    EXPECT_EQ(finished, 2);
    // Both folders hold an f2.txt, so the folder name is needed to tell them apart. At this event
    // the first folder is complete and two of the second folder's ten files are done.
    const auto third = std::find_if(progress.begin(), progress.end(), [](const ScanProgress &event) {
        return event.folderName == "two" && event.message == "正在检查 f2.txt";
    });
    ASSERT_NE(third, progress.end());
    EXPECT_DOUBLE_EQ(third->progress, 0.6); // (1 + 2/10) / 2
    EXPECT_EQ(third->fileName, "f2.txt");
}

} // namespace
} // namespace pagora
