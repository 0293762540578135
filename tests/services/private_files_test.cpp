#include "core/paths.h"
#include "epub_v3/parser/epub_test_book.h"
#include "repositories/store_fixture.h"
#include "services/book_import_service.h"
#include "support/await.h"
#include "utils/storage_helper.h"

#include <QDirIterator>
#include <QImage>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pagora;

namespace {

// The mode bits of every folder and file below `folder` (itself included) that are not the user's
// alone: folders other than 0700, files other than 0600. Empty when everything is private.
QStringList notPrivate(const QString &folder) {
    QStringList found;
    auto check = [&found](const QString &path) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            return;
        }
        const unsigned mode = info.st_mode & 0777;
        if ((S_ISDIR(info.st_mode) && mode != 0700) || (S_ISREG(info.st_mode) && mode != 0600)) {
            found << QStringLiteral("%1 %2").arg(mode, 0, 8).arg(path);
        }
    };
    check(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        check(it.next());
    }
    return found;
}

class PrivateFilesTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A common desktop setting: new files readable by everyone.
        _umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(_umask);
        StoreTest::TearDown();
    }

private:
    mode_t _umask = 0;
};

// Everything the library writes is the user's alone: books, covers, side files, the database, a
// restore's files and the backup copied under HOME.
TEST_F(PrivateFilesTest, EveryFileTheLibraryWritesIsItsOwnersAlone) {
    store->init();
    // An EPUB with its own cover, and a text converted on import, both from the user's folders.
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    picture.save(root() + QStringLiteral("/c.png"));
    QFile png(root() + QStringLiteral("/c.png"));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    const QString epub = root() + QStringLiteral("/book.epub");
    test::writeZip(epub, test::bookFiles(test::opfXml(QStringLiteral(
                                                          "<item id=\"c\" href=\"c.png\" media-type=\"image/png\" "
                                                          "properties=\"cover-image\"/><item id=\"ch1\" "
                                                          "href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"),
                                                      QStringLiteral("<itemref idref=\"ch1\"/>")),
                                         {{QStringLiteral("OEBPS/c.png"), png.readAll()},
                                          {QStringLiteral("OEBPS/ch1.xhtml"), test::xhtml(QStringLiteral("<p>One</p>"))}}));
    Book book = test::await(BookImportService::buildImportedBook(QStringLiteral("epub"), epub, QStringLiteral("book")));
    // A cover picked from the user's pictures.
    book.coverPath = StorageHelper::copyToSandbox(root() + QStringLiteral("/c.png"));
    store->saveBook(book);
    Book text = test::await(BookImportService::buildImportedBook(
        QStringLiteral("txt"), writeFile(QStringLiteral("t.txt"), "第一章\n正文。\n"), QStringLiteral("t")));
    store->saveBook(text);
    ReadingAnnotation annotation;
    annotation.bookId = book.id;
    store->saveReadingAnnotation(annotation);
    store->saveMippoUserMemory(MippoUserMemory());

    const QString backup = test::await(store->exportData(std::nullopt));
    ASSERT_TRUE(QFile::rename(backup, root() + QStringLiteral("/aside.pgb")));
    // Restored into an empty library.
    store.reset();
    QDir(documentsDirectory() + QStringLiteral("/solvane_library")).removeRecursively();
    QDir(documentsDirectory() + QStringLiteral("/covers")).removeRecursively();
    for (const char *suffix : {"", "-wal", "-shm"}) {
        QFile::remove(databaseFile() + QLatin1String(suffix));
    }
    store = std::make_unique<LocalDataRepository>();
    store->init();
    test::await(store->importData(root() + QStringLiteral("/aside.pgb")));
    ASSERT_EQ(store->getAllBooks().size(), 2u);

    EXPECT_EQ(notPrivate(documentsDirectory()), QStringList());
    EXPECT_EQ(notPrivate(homeBackupFolder()), QStringList());
    EXPECT_EQ(QDir(homeBackupFolder()).entryList(QDir::Files).size(), 1);
}

} // namespace
