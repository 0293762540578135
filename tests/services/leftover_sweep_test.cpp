#include "core/paths.h"
#include "core/staging.h"
#include "epub_v3/parser/epub_test_book.h"
#include "repositories/store_fixture.h"
#include "services/book_import_service.h"
#include "services/cover_generator.h"
#include "services/leftover_sweep.h"
#include "support/await.h"
#include "utils/storage_helper.h"

#include <QDirIterator>
#include <QProcess>
#include <QSqlQuery>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <string>
#include <sys/stat.h>

using namespace pagora;

namespace {

const char kChildRoot[] = "PAGORA_CRASH_ROOT";
const char kChildWork[] = "PAGORA_CRASH_WORK";
const char kChildSource[] = "PAGORA_CRASH_SOURCE";

void setModified(const QString &path, const QDateTime &time) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) || QFileInfo(path).isDir()) << path.toStdString();
    if (QFileInfo(path).isDir()) {
        const struct timespec times[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        return;
    }
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Every file under the folders, by its path below `base`.
QStringList filesUnder(const QString &base, const QStringList &folders) {
    QStringList files;
    for (const QString &folder : folders) {
        QDirIterator it(base + '/' + folder, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next().mid(base.size() + 1);
        }
    }
    files.sort();
    return files;
}

// The whole sweep at once, a few entries a batch.
QStringList sweepLeftovers(const std::vector<Book> &books, const QStringList &alsoInUse, const QDateTime &startedAt) {
    LeftoverSweep sweep(books, alsoInUse, startedAt);
    while (sweep.sweepSome(3)) {
    }
    return sweep.removed();
}

class LeftoverSweepTest : public test::StoreTest {
protected:
    static QString library() { return documentsDirectory() + QStringLiteral("/solvane_library"); }
    static QString covers() { return documentsDirectory() + QStringLiteral("/covers"); }

    // A book whose file and cover lie in the library, as an import leaves them.
    Book earlierBook(const QString &title) {
        Book book = newBook(title);
        book.filePath = StorageHelper::copyToSandbox(
            writeFile(QStringLiteral("sources/") + title + ".epub", title.toUtf8().repeated(1000)));
        book.coverPath = CoverGenerator::storeCover(title.toUtf8(), QStringLiteral(".png"));
        store->saveBook(book);
        return book;
    }

    // What every book needs, by stored path, with the bytes it has now.
    std::map<QString, QByteArray> neededFiles() {
        std::map<QString, QByteArray> files;
        for (const Book &book : store->getAllBooks()) {
            for (const QString &stored :
                 QStringList{book.filePath, book.coverPath.value_or(QString())} + book.filePaths) {
                if (stored.isEmpty()) {
                    continue;
                }
                QFile file(StorageHelper::getAbsolutePath(stored));
                EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << stored.toStdString();
                files[stored] = file.readAll();
            }
        }
        return files;
    }
};

TEST_F(LeftoverSweepTest, RemovesOnlyOldLeftoversOfOurOwnWork) {
    store->init();
    const Book kept = earlierBook(QStringLiteral("kept"));
    Book pages = newBook(QStringLiteral("pages"));
    pages.filePaths = {StorageHelper::copyToSandbox(writeFile(QStringLiteral("sources/p1.png"), "p1"))};
    pages.filePath = pages.filePaths.front();
    // A book that points at the user's own file elsewhere.
    pages.coverPath = writeFile(QStringLiteral("elsewhere/mine.png"), "mine");
    store->saveBook(pages);

    const QDateTime start = QDateTime::currentDateTime();
    const QDateTime before = start.addSecs(-60);
    const QDateTime after = start.addSecs(60);
    struct Case {
        QString path;
        QDateTime modified;
        bool removed;
    };
    const QString temp = libraryTemporaryDirectory();
    const QString compile = temp + '/' + kCompileStagingPrefix + QStringLiteral("1_ab");
    // What another library's process, sharing the temporary folder and HOME, made.
    const QString others = privateTemporaryDirectory() + QStringLiteral("/library-0123456789ab");
    const QString partial = homeBackupFolder() + '/' + kPartialCopyPrefix + QStringLiteral("20250307090502.pgb.");
    const QString restore = documentsDirectory() + '/' + kRestoreStagingPrefix + QStringLiteral("cd");
    const Case cases[] = {
        {library() + QStringLiteral("/orphan.epub"), before, true},   // a copy whose book was never saved
        {library() + QStringLiteral("/x.epub.Ab12Cd"), before, true}, // an atomic write cut short
        {covers() + QStringLiteral("/cover_1.png"), before, true},    // the cover of that copy
        {library() + QStringLiteral("/running.epub"), after, false},  // work going on now
        {compile + QStringLiteral("/OEBPS/chapter_0001.xhtml"), before, true},
        {restore + QStringLiteral("/0"), before, true},
        {temp + '/' + kBackupDocumentPrefix + QStringLiteral("ef"), before, true},
        {temp + '/' + kBackupArchivePrefix + QStringLiteral("20250307090502.pgb"), before, true},
        {partial + libraryKey() + QStringLiteral(".part"), before, true},
        {others + '/' + kBackupArchivePrefix + QStringLiteral("20250307090502.pgb"), before, false},
        {others + '/' + kCompileStagingPrefix + QStringLiteral("3_ij/OEBPS/chapter_0001.xhtml"), before, false},
        {partial + QStringLiteral("0123456789ab.part"), before, false},
        {temp + '/' + kCompileStagingPrefix + QStringLiteral("2_gh/OEBPS/chapter_0001.xhtml"), after, false},
        {temporaryDirectory() + QStringLiteral("/someone-else/file"), before, false}, // not ours
        {root() + QStringLiteral("/elsewhere/unnamed.epub"), before, false}, // the user's, elsewhere
        {library() + QStringLiteral("/sub/nested.epub"), before,
         false}, // folders in the library are not ours
    };
    for (const Case &c : cases) {
        QDir().mkpath(QFileInfo(c.path).absolutePath());
        QFile file(c.path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        setModified(c.path, c.modified);
    }
    for (const QString &folder : QStringList{compile + QStringLiteral("/OEBPS"), compile, restore}) {
        setModified(folder, before);
    }
    // A link in the library to a file of the user's is left as it is, and so is its target.
    ASSERT_TRUE(QFile::link(root() + QStringLiteral("/elsewhere/unnamed.epub"),
                            library() + QStringLiteral("/link.epub")));
    const std::map<QString, QByteArray> needed = neededFiles();
    // Everything the books use is old too.
    for (const auto &[stored, bytes] : needed) {
        setModified(StorageHelper::getAbsolutePath(stored), before);
    }

    const QStringList removed = sweepLeftovers(store->getAllBooks(), {}, start);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(QFileInfo::exists(c.path), !c.removed);
        EXPECT_EQ(removed.contains(c.path),
                  c.removed && !c.path.startsWith(compile) && !c.path.startsWith(restore));
    }
    EXPECT_FALSE(QFileInfo::exists(compile));
    EXPECT_FALSE(QFileInfo::exists(restore));
    EXPECT_TRUE(QFileInfo(library() + QStringLiteral("/link.epub")).isSymLink());
    EXPECT_EQ(neededFiles(), needed);
    EXPECT_EQ(store->getBookById(kept.id)->filePath, kept.filePath);
}

// Two libraries of one user share the temporary folder: the second one's start leaves the first one's
// export, which its share dialog still offers, where it is; the first library's own next start takes it.
TEST_F(LeftoverSweepTest, AnotherLibrarysStartLeavesThisLibrarysExportAlone) {
    store->init();
    earlierBook(QStringLiteral("kept"));
    const QString archive = test::await(store->exportData(std::nullopt));
    ASSERT_TRUE(QFileInfo::exists(archive));
    const QByteArray first = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(root() + QStringLiteral("/other-data")));
    EXPECT_TRUE(sweepLeftovers({}, {}, QDateTime::currentDateTime().addSecs(60)).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(archive));
    qputenv("XDG_DATA_HOME", first);
    EXPECT_EQ(sweepLeftovers(store->getAllBooks(), {}, QDateTime::currentDateTime().addSecs(60)),
              QStringList{archive});
}

TEST_F(LeftoverSweepTest, AnEmptyDatabaseNeverEmptiesTheLibrary) {
    store->init();
    const QString book = library() + QStringLiteral("/only-copy.epub");
    const QString cover = covers() + QStringLiteral("/cover_9.png");
    for (const QString &path : {book, cover}) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
        file.close();
        setModified(path, QDateTime::currentDateTime().addSecs(-60));
    }
    EXPECT_TRUE(sweepLeftovers(store->getAllBooks(), {}, QDateTime::currentDateTime()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(book));
    EXPECT_TRUE(QFileInfo::exists(cover));
}

// The second process of the crash test: it works in the first one's folders and is killed midway.
TEST(CrashedWork, RunsUntilKilled) {
    const QString root = qEnvironmentVariable(kChildRoot);
    if (root.isEmpty()) {
        GTEST_SKIP() << "runs only as the second process of LeftoverSweepTest";
    }
    test::pointAt(root);
    LocalDataRepository store;
    store.init();
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);
    const QString work = qEnvironmentVariable(kChildWork);
    const QString source = qEnvironmentVariable(kChildSource);
    if (work == QLatin1String("restore")) {
        test::await(store.importData(source));
    } else {
        Book book = test::await(BookImportService::buildImportedBook(work, source, QStringLiteral("crash")));
        store.saveBook(book);
    }
}

// The process is killed at each stage of an import, a conversion and a restore. The database is
// locked meanwhile, so no record can be written: every file the work leaves is one nobody needs.
// After the next start's sweep, the library, the covers and the staging folders hold exactly what
// the earlier books need, byte for byte.
TEST_F(LeftoverSweepTest, KillingTheWorkAtAnyStageLeavesNothingAfterTheNextStart) {
    // A backup of another library, with a large file so that staging it takes a while.
    QString backup;
    {
        store->init();
        Book other = newBook(QStringLiteral("other"));
        other.filePath = StorageHelper::copyToSandbox(
            writeFile(QStringLiteral("sources/big.epub"), QByteArray("0123456789abcdef").repeated(4 << 20)));
        store->saveBook(other);
        backup = root() + QStringLiteral("/other.pgb");
        ASSERT_TRUE(QFile::rename(test::await(store->exportData()), backup));
        store.reset();
        QDir(documentsDirectory()).removeRecursively();
    }
    QString txt = writeFile(QStringLiteral("sources/long.txt"), QByteArray());
    {
        QFile file(txt);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 1; i <= 4000; ++i) {
            file.write(QStringLiteral("第%1章 标题\n").arg(i).toUtf8() +
                       QByteArray("正文内容。").repeated(200) + '\n');
        }
    }
    const QString epub = root() + QStringLiteral("/sources/new.epub");
    // A real one-chapter book (the import opens it before copying), made large by a member it carries.
    test::writeZip(epub, test::bookFiles(test::opfXml(QStringLiteral("<item id=\"c1\" href=\"c1.xhtml\" "
                                                                     "media-type=\"application/xhtml+xml\"/>"),
                                                      QStringLiteral("<itemref idref=\"c1\"/>")),
                                         {{QStringLiteral("OEBPS/c1.xhtml"), test::xhtml(QStringLiteral("<p>text</p>"))},
                                          {QStringLiteral("OEBPS/big.bin"), QByteArray(8 << 20, 'x')}}));

    auto newFileIn = [](const QString &folder, const QStringList &before) {
        return [folder, before] {
            const QStringList now = QDir(folder).entryList(QDir::Files | QDir::Hidden);
            return std::any_of(now.begin(), now.end(),
                               [&](const QString &name) { return !before.contains(name); });
        };
    };
    auto stagedFile = [](const QString &parent, const char *prefix, const QString &inner) {
        return [=] {
            for (const QString &name : QDir(parent).entryList(
                     {QString::fromLatin1(prefix) + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden)) {
                if (!QDir(parent + '/' + name + inner).entryList(QDir::Files).isEmpty()) {
                    return true;
                }
            }
            return false;
        };
    };
    struct Case {
        const char *stage;
        QString work;
        QString source;
        // When the process is killed.
        std::function<std::function<bool()>(const QStringList &libraryBefore)> reached;
    };
    const Case cases[] = {
        {"EPUB copied into the library", QStringLiteral("epub"), epub,
         [&](const QStringList &before) { return newFileIn(library(), before); }},
        {"TXT conversion staging its chapters", QStringLiteral("txt"), txt,
         [&](const QStringList &) {
             return stagedFile(libraryTemporaryDirectory(), kCompileStagingPrefix, "/OEBPS");
         }},
        {"TXT converted into the library", QStringLiteral("txt"), txt,
         [&](const QStringList &before) { return newFileIn(library(), before); }},
        {"restore staging its files", QStringLiteral("restore"), backup,
         [&](const QStringList &) {
             return stagedFile(documentsDirectory(), kRestoreStagingPrefix, QString());
         }},
        {"restore's files moved into the library", QStringLiteral("restore"), backup,
         [&](const QStringList &before) { return newFileIn(library(), before); }},
    };
    // A stage lasts only while the work passes through it (the TXT's staged chapters for about a
    // second): on a busy machine this process may look too late, and the work then runs on until it
    // cannot record its book and ends by itself. It is started again then.
    constexpr int kAttempts = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stage);
        for (int attempt = 1;; ++attempt) {
            store.reset();
            QSqlDatabase::database(QStringLiteral("raw"), false).close();
            QDir(documentsDirectory()).removeRecursively();
            QDir(temporaryDirectory()).removeRecursively();
            store = std::make_unique<LocalDataRepository>();
            store->init();
            earlierBook(QStringLiteral("first"));
            earlierBook(QStringLiteral("second"));
            const std::map<QString, QByteArray> needed = neededFiles();
            const QStringList libraryBefore = QDir(library()).entryList(QDir::Files | QDir::Hidden);

            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kChildRoot), root());
            env.insert(QString::fromLatin1(kChildWork), c.work);
            env.insert(QString::fromLatin1(kChildSource), c.source);
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=CrashedWork.*")});
            // (The output may come in pieces.)
            QByteArray output;
            ASSERT_TRUE(test::waitUntil([&] {
                output += child.readAllStandardOutput();
                return output.contains("ready") || child.state() == QProcess::NotRunning;
            }));
            // Nothing can be recorded from now on.
            rawExec(QStringLiteral("BEGIN IMMEDIATE"));
            child.write("go\n");
            const std::function<bool()> reached = c.reached(libraryBefore);
            ASSERT_TRUE(test::waitUntil([&] { return reached() || child.state() == QProcess::NotRunning; }));
            if (child.state() != QProcess::Running) {
                // The stage went by unseen: the work ran on until it could not record its book.
                ASSERT_LT(attempt, kAttempts) << child.readAllStandardError().toStdString();
                continue;
            }
            child.kill();
            ASSERT_TRUE(child.waitForFinished());
            // Closing the connection ends its transaction.
            QSqlDatabase::database(QStringLiteral("raw"), false).close();

            // The next start.
            store = std::make_unique<LocalDataRepository>();
            store->init();
            sweepLeftovers(store->getAllBooks(), {}, QDateTime::currentDateTime());
            EXPECT_EQ(neededFiles(), needed);
            QStringList expected;
            for (const auto &[stored, bytes] : needed) {
                expected << (stored.startsWith(QLatin1String("covers/"))
                                 ? stored
                                 : QStringLiteral("solvane_library/") + stored);
            }
            expected.sort();
            EXPECT_EQ(
                filesUnder(documentsDirectory(), {QStringLiteral("solvane_library"), QStringLiteral("covers")}),
                expected);
            EXPECT_TRUE(QDir(documentsDirectory())
                            .entryList({QString::fromLatin1(kRestoreStagingPrefix) + QLatin1Char('*')},
                                       QDir::Dirs | QDir::Hidden)
                            .isEmpty());
            EXPECT_TRUE(
                QDir(libraryTemporaryDirectory())
                    .entryList({QString::fromLatin1(kCompileStagingPrefix) + QLatin1Char('*')}, QDir::Dirs)
                    .isEmpty());
            EXPECT_EQ(store->getAllBooks().size(), 2u);
            break;
        }
    }
}

} // namespace
