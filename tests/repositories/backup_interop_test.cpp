// Valid backups that the restore once refused: our own large ones, and archives that another writer
// following the format may well produce.
#include "backup_fixture.h"
#include "repositories/backup_crypto.h"
#include "utils/storage_helper.h"

#include <gmock/gmock.h>

using namespace pagora;
using ::testing::HasSubstr;

namespace {

class BackupInteropTest : public test::BackupTest {
protected:
    static Json object(std::initializer_list<std::pair<const char *, Json>> items) {
        Json o = Json::object();
        for (const auto &[key, value] : items) {
            o[key] = value;
        }
        return o;
    }
    // A document with one book stored as `filePath`.
    static Json documentWithBook(const QString &filePath, bool isEncrypted = false) {
        const Json book = object({{"id", 1},
                                  {"title", "B"},
                                  {"author", "X"},
                                  {"format", "epub"},
                                  {"filePath", filePath.toStdString()},
                                  {"filePaths", Json::array()},
                                  {"progress", 0},
                                  {"currentPage", 0},
                                  {"totalPages", 0},
                                  {"createdAt", "2024-05-01T13:45:10.123"},
                                  {"tagIds", Json::array()}});
        return object({{"version", 3},
                       {"isEncrypted", isEncrypted},
                       {"tags", Json::array()},
                       {"books", Json::array({book})},
                       {"notes", Json::array()}});
    }
    QString archive(const QString &name, const Entries &entries) {
        const QString path = root() + '/' + name;
        writeZip(path, entries);
        return path;
    }
    Book onlyBook() {
        const std::vector<Book> books = store->getAllBooks();
        EXPECT_EQ(books.size(), 1u);
        return books.empty() ? Book() : books[0];
    }
};

} // namespace

// Each note's picture stands in data.json three times (body, image data, thumbnail), so 70 notes
// with 1 MiB pictures make a document of about 294 MB.
TEST_F(BackupInteropTest, ALibraryWhoseDocumentIsLargerThan256MiBComesBack) {
    // Zeros: the pictures' size is what matters here, and they compress fast.
    const QByteArray picture(1 << 20, '\0');
    Note note;
    note.bookId = -1;
    note.bookTitle = QStringLiteral("Pictures");
    note.setBlocks({NoteBlock::imageBlock(picture)});
    constexpr int kNotes = 70;
    for (int i = 0; i < kNotes; ++i) {
        Note copy = note;
        store->saveNote(copy);
    }
    // Generous time-outs: this is a great deal of work for a loaded machine.
    const QString backup = test::await(store->exportData(std::nullopt), 300000);
    EXPECT_GT(BackupArchiveReader(backup).find(QStringLiteral("data.json"))->size, int64_t(256) << 20);

    freshLibrary();
    test::await(store->importData(backup, std::nullopt), 300000);
    const std::vector<Note> notes = store->getAllNotes();
    ASSERT_EQ(notes.size(), size_t(kNotes));
    EXPECT_EQ(notes.front().imageData(), picture);
    EXPECT_EQ(notes.back().imageData(), picture);
}

TEST_F(BackupInteropTest, AnyTenByteMarkerProvesThePassword) {
    const QString password = QStringLiteral("right");
    const QByteArray document =
        BackupCrypto::encryptString(json::dumpString(documentWithBook(QStringLiteral("b.epub"), true)),
                                    password)
            .toUtf8();
    auto backup = [&](const QString &name, const QString &marker) {
        return archive(name, {{"data.json", document},
                              {"check.bin", BackupCrypto::encryptString(marker, password).toUtf8()},
                              {"files/b.epub", BackupCrypto::encryptBytes("book", password)}});
    };
    const QString other = backup(QStringLiteral("other.pgb"), QStringLiteral("PGBCHECK01"));
    const QString eleven = backup(QStringLiteral("eleven.pgb"), QStringLiteral("PGBCHECK012"));

    EXPECT_THAT(restoreError(other, QStringLiteral("wrong")).toStdString(), HasSubstr("INVALID_PASSWORD"));
    EXPECT_THAT(restoreError(eleven, password).toStdString(), HasSubstr("INVALID_PASSWORD"));
    EXPECT_TRUE(store->getAllBooks().empty());
    restore(other, password);
    EXPECT_EQ(readAt(StorageHelper::getAbsolutePath(onlyBook().filePath)), "book");
}

TEST_F(BackupInteropTest, ABackslashInAFileNameIsAnOrdinaryCharacter) {
    // Written on a system where "\" is no separator: the record keeps the name as it was stored.
    const QString backup =
        archive(QStringLiteral("backslash.pgb"),
                {{"data.json", json::dump(documentWithBook(QStringLiteral("/home/u/weird\\name.txt")))},
                 {"files/weird\\name.txt", "text"}});
    restore(backup);
    const Book book = onlyBook();
    EXPECT_EQ(book.filePath, QStringLiteral("weird_name.txt"));
    EXPECT_EQ(readAt(libraryDir() + QStringLiteral("/weird_name.txt")), "text");
}

TEST_F(BackupInteropTest, TwoEntriesOfOneNameAreRefusedWithAClearMessage) {
    // libzip writes no such archive: the second name is patched in afterwards (same length).
    const QString backup =
        archive(QStringLiteral("twice.pgb"), {{"data.json", json::dump(documentWithBook("a.epub"))},
                                              {"files/a.epub", "first"},
                                              {"files/b.epub", "second"}});
    QByteArray bytes = readAt(backup);
    bytes.replace("files/b.epub", "files/a.epub");
    writeAt(backup, bytes);
    const auto before = snapshotDocuments();

    EXPECT_EQ(restoreError(backup),
              QStringLiteral("Invalid backup: more than one entry is named \"files/a.epub\""));
    EXPECT_TRUE(snapshotDocuments() == before);
}

TEST_F(BackupInteropTest, ARestoredFileReusesANumberedCopyWithTheSameBytes) {
    addBook(QStringLiteral("mine"), libraryFile(QStringLiteral("a.epub"), "my own book"));
    const QString backup =
        archive(QStringLiteral("a.pgb"), {{"data.json", json::dump(documentWithBook("a.epub"))},
                                          {"files/a.epub", "the backup's book"}});
    restore(backup);
    restore(backup);
    QStringList paths;
    for (const Book &book : store->getAllBooks()) {
        paths << book.filePath;
    }
    paths.sort();
    EXPECT_EQ(paths, QStringList({"a.epub", "a_2.epub", "a_2.epub"}));
    EXPECT_EQ(readAt(libraryDir() + QStringLiteral("/a_2.epub")), "the backup's book");
    EXPECT_FALSE(QFileInfo::exists(libraryDir() + QStringLiteral("/a_3.epub")));
}

// Entries outside "files/" are read by no restore: however many there are (more than a plain ZIP
// directory can count), and even when they repeat a name, the backup restores as it would without
// them, and the archive lists only what a restore reads, so they are never held in memory.
TEST_F(BackupInteropTest, EntriesNoRestoreReadsAreNeverListedAndChangeNothing) {
    constexpr int kUnread = 70'000;
    int code = 0;
    const QString path = root() + QStringLiteral("/unread.pgb");
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(zip, nullptr);
    const QByteArray document = json::dump(documentWithBook(QStringLiteral("a.epub")));
    // The data is read in zip_close: it must outlive the archive.
    auto add = [&](const QByteArray &name, const char *data) {
        const zip_int64_t index =
            zip_file_add(zip, name.constData(), zip_source_buffer(zip, data, qstrlen(data), 0), 0);
        ASSERT_GE(index, 0) << zip_strerror(zip);
    };
    add("data.json", document.constData());
    for (int i = 0; i < kUnread; ++i) {
        add("notes/" + QByteArray::number(i), "");
    }
    add("twice/a", "one");
    add("twice/b", "two");
    add("files/a.epub", "the book");
    ASSERT_EQ(zip_close(zip), 0);
    // Two unread entries of one name (libzip writes none: the name is patched in, same length).
    QByteArray bytes = readAt(path);
    bytes.replace("twice/b", "twice/a");
    writeAt(path, bytes);

    const BackupArchiveReader archive(path);
    QStringList listed;
    for (const auto &entry : archive.entries()) {
        listed << entry.name;
    }
    EXPECT_EQ(listed.size(), 2) << listed.mid(0, 5).join(' ').toStdString() << " ...";
    EXPECT_EQ(listed.mid(0, 5).join(' ').toStdString(), "data.json files/a.epub");
    int all = 0;
    archive.forEachEntry([&](const BackupArchiveReader::Entry &) { ++all; });
    EXPECT_EQ(all, kUnread + 4);

    restore(path);
    EXPECT_EQ(readAt(StorageHelper::getAbsolutePath(onlyBook().filePath)), QByteArray("the book"));
    EXPECT_EQ(QDir(libraryDir()).entryList(QDir::Files).size(), 1);
}
