/*
 * Checks what a restore does to a library, working on real files and a real database. Usually a
 * test fills a library, exports it, moves the archive out of the documents directory, starts again
 * with an empty library and restores into that. Damaged or crafted archives are made by reading an
 * export's entries, changing some of them and writing the result back with libzip. Restored
 * records are then found by title, because ids belong to the library they were saved in. Tests of
 * failing restores compare a snapshot of the documents directory taken before with one taken
 * afterwards, so the snapshot must come after the last change the test makes itself.
 */
#include "backup_fixture.h"
#include "support/work_cost.h"
#include "support/zip_sizes.h"
#include "utils/storage_helper.h"

#include <algorithm>
#include <gmock/gmock.h>

using namespace pagora;
using ::testing::HasSubstr;

namespace {

// Adds a sample library and lookups that do not depend on record ids, so the same checks work on
// the first and the second restored copy.
class BackupRestoreTest : public test::BackupTest {
protected:
    // What the source library holds, to compare a restored one against.
    struct Source {
        // The seeds differ, so a restore that mixed up two files would show in the bytes. The
        // length is cut to size: 3000 bytes take 94 hashes of 32 bytes (3008), of which the last 8
        // bytes are dropped.
        QByteArray epub = content("epub", 3000);
        QByteArray cover = content("cover", 700);
        QByteArray page1 = content("page1", 100);
        QByteArray page2 = content("page2", 200);
        QByteArray pdf = content("pdf", 1234);
        QByteArray picture = content("picture", 64);
        // Kept as they were last saved, with the ids the source library gave them; restored
        // records may carry other ids.
        Book a, gallery, outside;
        Note imageNote;
        MippoUserMemory memory;
    };

    // A library with tags, books whose files lie in the library, the covers folder and elsewhere,
    // notes (one with a picture), an annotation, a watched folder, a scan record and a user memory.
    Source fillLibrary() {
        // Books are saved before the notes, the annotation, the scan record and the memory, since
        // these refer to books by the ids that saving fills in.
        Source s;
        const Tag scifi = store->getOrCreateTag(QStringLiteral("科幻"), QStringLiteral("genre"));
        const Tag red = store->getOrCreateTag(QStringLiteral("red"));
        s.a = addBook(QStringLiteral("A"), libraryFile(QStringLiteral("a.epub"), s.epub), {scifi, red});
        // The cover lies in "covers/", outside the library folder, and has a non-ASCII name, so
        // the round trip also covers entry names in UTF-8.
        s.a.coverPath = coverFile(QStringLiteral("封面.png"), s.cover);
        s.a.progress = 0.25;
        s.a.epubCfi = QStringLiteral("epubcfi(/6/4!/4/2/1:0)");
        // Saves the same book a second time, now with an id: this must update its row, as the
        // tests count three books in this library.
        store->saveBook(s.a);
        s.gallery = addBook(QStringLiteral("G"), libraryFile(QStringLiteral("p1.png"), s.page1));
        s.gallery.format = QStringLiteral("gallery");
        // p1.png is named twice, by filePath and as the first page, although it is one file. Lists
        // of named files must therefore drop duplicates.
        s.gallery.filePaths = {QStringLiteral("p1.png"), libraryFile(QStringLiteral("p2.png"), s.page2)};
        store->saveBook(s.gallery);
        // This book is stored with a path outside the library folder; after a restore its path
        // must be the bare name "c.pdf".
        s.outside = addBook(QStringLiteral("C"), writeFile(QStringLiteral("elsewhere/c.pdf"), s.pdf));

        s.imageNote.bookId = s.a.id;
        s.imageNote.bookTitle = s.a.title;
        s.imageNote.setBlocks({NoteBlock::imageBlock(s.picture),
                               NoteBlock::textBlock(QStringLiteral("passage")),
                               NoteBlock::commentBlock(QStringLiteral("thought"))});
        store->saveNote(s.imageNote);
        store->updateNoteTags(s.imageNote, {red});
        Note free;
        // -1 marks a note that belongs to no book; a restore gives the same value to notes whose
        // book is not in the backup.
        free.bookId = -1;
        free.bookTitle = QStringLiteral("Free Note");
        free.setBlocks({NoteBlock::textBlock(QStringLiteral("free text"))});
        store->saveNote(free);

        ReadingAnnotation annotation;
        annotation.bookId = s.a.id;
        annotation.textQuote = QStringLiteral("quote");
        store->saveReadingAnnotation(annotation);
        ScanWatchFolder folder;
        folder.displayName = QStringLiteral("Books");
        folder.platformUri = QStringLiteral("/home/u/Books");
        store->saveScanFolder(folder);
        ScanImportRecord record;
        record.sourceFingerprint = QStringLiteral("fp-c");
        record.sourceFileName = QStringLiteral("c.pdf");
        record.sourceExt = QStringLiteral("pdf");
        // Points at the third book, not the first, so a restore that attached the record to just
        // some book would be noticed.
        record.bookId = s.outside.id;
        store->saveScanImportRecord(record);
        s.memory.learningFocusSummary = QStringLiteral("读书");
        s.memory.activeBookIds = {s.a.id};
        s.memory.updatedAt = DateTime::local(2025, 3, 7, 9, 5, 2, 123, 456);
        store->saveMippoUserMemory(s.memory);
        return s;
    }

    // Finds a book's copies after one or more restores. Callers use at(), which throws when a copy
    // is absent, so the test fails there instead of reading past the end.
    std::vector<Book> booksTitled(const QString &title) {
        std::vector<Book> found;
        for (Book &book : store->getAllBooks()) {
            if (book.title == title) {
                found.push_back(book);
            }
        }
        // The lowest id comes first, so at(0) is the copy from the first restore and at(1) the one
        // added by the second.
        std::sort(found.begin(), found.end(), [](const Book &x, const Book &y) { return x.id < y.id; });
        return found;
    }
    // Resolves the stored path as the app does, then reads the file. A missing file gives empty
    // bytes, which differ from the non-empty contents the tests expect.
    static QByteArray fileOf(const QString &storedPath) {
        return readAt(StorageHelper::getAbsolutePath(storedPath));
    }
    // Keeps the order in which the store lists the tags, so comparisons with this list check the
    // order too.
    static QStringList tagNames(const std::vector<Tag> &tags) {
        QStringList names;
        for (const Tag &tag : tags) {
            names << tag.name;
        }
        return names;
    }
    // The files the library's books name, sorted.
    QStringList namedFiles() {
        // Gathers main files, gallery pages and covers. For restored books these are bare names in
        // the library folder, which makes the list comparable with libraryFiles().
        QStringList named;
        for (const Book &book : store->getAllBooks()) {
            named << book.filePath << book.filePaths;
            if (book.coverPath) {
                named << *book.coverPath;
            }
        }
        named.removeDuplicates();
        named.sort();
        return named;
    }
    // Hidden files are included so that a leftover temporary file with a leading dot would be
    // seen. Subfolders are not entered; a test that cares about folders has to look for them
    // itself.
    static QStringList libraryFiles() {
        return QDir(libraryDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    static int libraryFileCount() {
        return int(QDir(libraryDir()).entryList(QDir::Files | QDir::Hidden).size());
    }
};

} // namespace

// Runs the same checks on a plain and an encrypted export of one library, then restores each a
// second time on top of itself. The password has a non-ASCII letter, so both directions must turn
// it into the same bytes.
TEST_F(BackupRestoreTest, RoundTripsWithAndWithoutAPassword) {
    const Source s = fillLibrary();
    // Both exports are made before the loop, because freshLibrary() deletes the source library.
    const QString plain = exportAside(QStringLiteral("plain.pgb"));
    const QString locked = exportAside(QStringLiteral("locked.pgb"), QStringLiteral("pässwort"));

    // Both pairs spell out std::optional so that they have one type; otherwise the braced list
    // could not be deduced.
    for (const auto &[archive, password] : {std::pair{plain, std::optional<QString>()},
                                            std::pair{locked, std::optional(QStringLiteral("pässwort"))}}) {
        SCOPED_TRACE(archive.toStdString());
        // The counts below are absolute, so each round must start without the books of the round
        // before.
        freshLibrary();
        // A tag of the same name already here keeps its own colour and category.
        Tag mine = store->getOrCreateTag(QStringLiteral("red"), QStringLiteral("mine"));
        // Taken just before the restore, to tell a time set by the restore from one that came out
        // of the backup.
        const DateTime before = DateTime::now();
        restore(archive, password);

        // Two tags and not three: the backup's "red" joins the local one by name, and 科幻 is the
        // one added.
        EXPECT_EQ(store->getAllTags().size(), 2u);
        EXPECT_EQ(store->getAllTags()[0], mine);
        ASSERT_EQ(store->getAllBooks().size(), 3u);
        const Book a = booksTitled(QStringLiteral("A")).at(0);
        EXPECT_EQ(a.filePath, QStringLiteral("a.epub"));
        EXPECT_EQ(fileOf(a.filePath), s.epub);
        EXPECT_EQ(a.coverPath, QStringLiteral("封面.png")); // covers come back into the library folder
        EXPECT_EQ(fileOf(*a.coverPath), s.cover);
        EXPECT_EQ(tagNames(a.tags), QStringList({"科幻", "red"}));
        // The restored book links to the local tag's id, not to the id "red" had in the source
        // library.
        EXPECT_EQ(a.tags[1].id, mine.id);
        EXPECT_EQ(a.progress, 0.25);
        EXPECT_EQ(a.epubCfi, s.a.epubCfi);
        EXPECT_EQ(a.createdAt, s.a.createdAt);
        // createdAt is the backup's, but lastReadAt is not: the source book was saved before this
        // moment, so a value carried over would be too early.
        EXPECT_GE(a.lastReadAt, before);
        const Book gallery = booksTitled(QStringLiteral("G")).at(0);
        EXPECT_EQ(gallery.filePaths, QStringList({"p1.png", "p2.png"}));
        EXPECT_EQ(fileOf(gallery.filePaths[1]), s.page2);
        const Book outside = booksTitled(QStringLiteral("C")).at(0);
        EXPECT_EQ(outside.filePath, QStringLiteral("c.pdf"));
        EXPECT_EQ(fileOf(outside.filePath), s.pdf);

        const std::vector<Note> notes = store->getAllNotes();
        ASSERT_EQ(notes.size(), 2u);
        // Picks the note by its picture rather than by its place in the list, which the test does
        // not rely on.
        const auto image =
            std::find_if(notes.begin(), notes.end(), [](const Note &n) { return n.hasImageBlock(); });
        ASSERT_NE(image, notes.end());
        EXPECT_EQ(image->blocks(), s.imageNote.blocks());
        EXPECT_EQ(image->imageData(), s.picture);
        // The note must follow its book to the id the book has here.
        EXPECT_EQ(image->bookId, a.id);
        EXPECT_EQ(image->createdAt, s.imageNote.createdAt);
        EXPECT_EQ(tagNames(image->tags), QStringList({"red"}));

        const auto annotations = store->getAnnotationsByBook(a.id);
        ASSERT_EQ(annotations.size(), 1u);
        EXPECT_EQ(annotations[0].textQuote, QStringLiteral("quote"));
        EXPECT_EQ(store->getMippoUserMemory(), s.memory);
        EXPECT_EQ(store->getAllScanFolders().size(), 1u);
        // The record is found by its fingerprint, and its book id must be that of the restored
        // "C".
        EXPECT_EQ(store->getScanRecordByFingerprint(QStringLiteral("fp-c"))->bookId, outside.id);

        // Restoring again doubles books, notes and folders but not tags, files or scan records.
        const int files = libraryFileCount();
        // The counts go from 3 to 6 books, 2 to 4 notes and 1 to 2 folders. The files stay as they
        // are because the bytes under each name already match.
        restore(archive, password);
        EXPECT_EQ(store->getAllBooks().size(), 6u);
        EXPECT_EQ(store->getAllNotes().size(), 4u);
        EXPECT_EQ(store->getAllTags().size(), 2u);
        EXPECT_EQ(store->getAllScanFolders().size(), 2u);
        EXPECT_EQ(libraryFileCount(), files);
        const Book secondOutside = booksTitled(QStringLiteral("C")).at(1);
        // There is one record per fingerprint, so the second restore moves it to the newer copy of
        // the book instead of adding another.
        EXPECT_EQ(store->getScanRecordByFingerprint(QStringLiteral("fp-c"))->bookId, secondOutside.id);
        EXPECT_EQ(fileOf(booksTitled(QStringLiteral("A")).at(1).filePath), s.epub);
        // One annotation on each copy: had the second restore kept the old book id, the first copy
        // would hold two and the second none.
        EXPECT_EQ(store->getAnnotationsByBook(booksTitled(QStringLiteral("A")).at(1).id).size(), 1u);
        EXPECT_EQ(store->getAnnotationsByBook(a.id).size(), 1u);
    }
}

// A name already taken by other bytes makes the restore pick a numbered name, and the book's
// record must follow it: a.epub stays, and the backup's file becomes a_2.epub.
TEST_F(BackupRestoreTest, NeverOverwritesALibraryFileWithOtherBytes) {
    const Source s = fillLibrary();
    const QString archive = exportAside(QStringLiteral("b.pgb"));
    freshLibrary();
    libraryFile(QStringLiteral("a.epub"), "another book");
    libraryFile(QStringLiteral("p1.png"), s.page1); // the same bytes: used as it is

    restore(archive);
    EXPECT_EQ(readAt(libraryDir() + QStringLiteral("/a.epub")), "another book");
    const Book a = booksTitled(QStringLiteral("A")).at(0);
    EXPECT_EQ(a.filePath, QStringLiteral("a_2.epub"));
    EXPECT_EQ(fileOf(a.filePath), s.epub);
    EXPECT_EQ(booksTitled(QStringLiteral("G")).at(0).filePath, QStringLiteral("p1.png"));
    // Matching bytes must not lead to a numbered copy, or repeated restores would fill the folder
    // with duplicates.
    EXPECT_FALSE(QFileInfo::exists(libraryDir() + QStringLiteral("/p1_2.png")));
}

// A crafted backup of many small "files/" entries that no record names writes none of them: the
// library holds the restored books' files and nothing else.
TEST_F(BackupRestoreTest, WritesOnlyTheFilesARestoredBookNames) {
    fillLibrary();
    Entries entries = readEntries(exportAside(QStringLiteral("plain.pgb")));
    for (int i = 0; i < 2000; ++i) {
        // One byte each, so the archive stays small while a restore that unpacked every entry
        // would leave 2000 extra files.
        entries.emplace_back(QStringLiteral("files/unnamed_%1.bin").arg(i), QByteArray(1, 'x'));
    }
    const QString crafted = root() + QStringLiteral("/crafted.pgb");
    writeZip(crafted, entries);
    freshLibrary();
    restore(crafted);
    // Joined into one text, so that a failure prints the names that differ.
    EXPECT_EQ(libraryFiles().join('\n').toStdString(), namedFiles().join('\n').toStdString());
}

// Both files have the base name same.epub, and restored files lie directly in the library folder,
// so the backup has to tell them apart. The test leaves the resulting names open and checks the
// bytes each book leads to.
TEST_F(BackupRestoreTest, BooksWithOneFileNameKeepTheirOwnFilesThroughARoundTrip) {
    addBook(QStringLiteral("1"), libraryFile(QStringLiteral("sub/same.epub"), "first"));
    addBook(QStringLiteral("2"), writeFile(QStringLiteral("other/same.epub"), "second"));
    const QString archive = exportAside(QStringLiteral("same.pgb"), QStringLiteral("pw"));
    freshLibrary();
    restore(archive, QStringLiteral("pw"));
    EXPECT_EQ(fileOf(booksTitled(QStringLiteral("1")).at(0).filePath), "first");
    EXPECT_EQ(fileOf(booksTitled(QStringLiteral("2")).at(0).filePath), "second");
}

// Ids in a backup mean something only within that backup. A record that points at a book the
// backup lacks must not be attached to a local book that happens to have the same number.
TEST_F(BackupRestoreTest, MergesAnnotationsAndDetachesRecordsOfBooksNotInTheBackup) {
    // The current library: a book with an annotation of its own.
    const Book kept = addBook(QStringLiteral("kept"), QStringLiteral("kept.epub"));
    ReadingAnnotation mine;
    mine.bookId = kept.id;
    mine.textQuote = QStringLiteral("mine");
    store->saveReadingAnnotation(mine);

    // A backup of one book (id 50) whose records also point at id `kept.id`, which it lacks.
    auto object = [](std::initializer_list<std::pair<const char *, Json>> items) {
        // Starting from an object keeps an empty item list an object; a default Json would be
        // null.
        Json o = Json::object();
        for (const auto &[key, value] : items) {
            o[key] = value;
        }
        return o;
    };
    // The path comes from another device and does not exist here. The restore finds the bytes
    // through the base name, in the entry "files/b.epub".
    const Json book = object({{"id", 50},
                              {"title", "B"},
                              {"author", "X"},
                              {"format", "epub"},
                              {"filePath", "/old/device/b.epub"},
                              {"filePaths", Json::array()},
                              {"progress", 0.5},
                              {"currentPage", 0},
                              {"totalPages", 0},
                              {"createdAt", "2024-05-01T13:45:10.123"},
                              {"tagIds", Json::array({7})}});
    // note(50) belongs to the backup's book, while note(kept.id) refers to a book that exists only
    // in the current library.
    auto note = [&](int64_t bookId) {
        return object({{"bookId", bookId},
                       {"bookTitle", "B"},
                       {"content", "a"},
                       {"comment", "b"},
                       {"createdAt", "2024-05-01T13:45:10.123"},
                       {"tagIds", Json::array()}});
    };
    // These ids are the backup's own and can equal that of the local annotation, so the restore
    // must number the annotations anew.
    auto annotation = [&](int64_t id, int64_t bookId) {
        return object({{"id", id}, {"bookId", bookId}, {"textQuote", "theirs"}});
    };
    const Json document =
        object({{"version", 3},
                {"isEncrypted", false},
                {"tags", Json::array()},
                {"books", Json::array({book})},
                {"notes", Json::array({note(50), note(kept.id)})},
                {"readingAnnotations", Json::array({annotation(1, 50), annotation(2, kept.id)})},
                {"scanImportRecords", Json::array({object({{"sourceFingerprint", "fp"},
                                                           {"sourceFileName", "b.epub"},
                                                           {"sourceExt", "epub"},
                                                           {"bookId", kept.id}})})}});
    const QString archive = root() + QStringLiteral("/crafted.pgb");
    writeZip(archive, {{"data.json", json::dump(document)}, {"files/b.epub", "book b"}});

    restore(archive);
    const Book restored = booksTitled(QStringLiteral("B")).at(0);
    EXPECT_EQ(restored.filePath, QStringLiteral("b.epub"));
    EXPECT_EQ(fileOf(restored.filePath), "book b");
    EXPECT_TRUE(restored.tags.empty()); // tag 7 is not in the backup

    // Still one: annotation 2 of the backup names kept.id, but is not added to the local book.
    const auto ownAnnotations = store->getAnnotationsByBook(kept.id);
    ASSERT_EQ(ownAnnotations.size(), 1u);
    EXPECT_EQ(ownAnnotations[0].id, mine.id);
    EXPECT_EQ(ownAnnotations[0].textQuote, QStringLiteral("mine"));
    const auto restoredAnnotations = store->getAnnotationsByBook(restored.id);
    ASSERT_EQ(restoredAnnotations.size(), 1u);
    // A new and higher id shows that the restored annotation was inserted beside the local one and
    // did not replace it.
    EXPECT_GT(restoredAnnotations[0].id, mine.id);
    // The annotation without a book is kept and filed under -1 rather than dropped.
    ASSERT_EQ(store->getAnnotationsByBook(-1).size(), 1u);

    std::vector<int64_t> noteBooks;
    for (const Note &n : store->getAllNotes()) {
        noteBooks.push_back(n.bookId);
        // A note without "bodyJson" gets a text block, then a comment block.
        const auto blocks = n.blocks();
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].kind, NoteBlockKind::text);
        EXPECT_EQ(blocks[0].text, QStringLiteral("a"));
        EXPECT_EQ(blocks[1].kind, NoteBlockKind::comment);
        // Block ids are numbers written as text. They must rise within a note; two equal ids, or
        // two that are no numbers (both read as 0), would give a difference of 0 and fail.
        EXPECT_GE(blocks[1].id.toLongLong() - blocks[0].id.toLongLong(), 1);
    }
    std::sort(noteBooks.begin(), noteBooks.end());
    // note(50) now has the restored book's id and note(kept.id) has -1, which sorts first.
    EXPECT_EQ(noteBooks, (std::vector<int64_t>{-1, restored.id}));
    // A scan record without a book holds no id at all, unlike notes and annotations, which use -1.
    EXPECT_FALSE(store->getScanRecordByFingerprint(QStringLiteral("fp"))->bookId.has_value());
}

// Builds a list of archives, each spoilt in one way, and then restores them one after another into
// the same library. Each must fail with its own message and leave no trace, including in the
// database file.
TEST_F(BackupRestoreTest, HostileBackupsFailAndLeaveTheLibraryByteForByteUnchanged) {
    fillLibrary();
    const QString plain = exportAside(QStringLiteral("plain.pgb"));
    const QString locked = exportAside(QStringLiteral("locked.pgb"), QStringLiteral("right"));
    // The starting point for most cases. Its first entry is data.json, which the cases below rely
    // on when they use index 0 or begin().
    const Entries entries = readEntries(plain);
    // The library restored into holds records, side files and files of its own, none like the backup's.
    freshLibrary();
    const Book kept = addBook(QStringLiteral("kept"), libraryFile(QStringLiteral("kept.epub"), "kept"));
    ReadingAnnotation annotation;
    annotation.bookId = kept.id;
    store->saveReadingAnnotation(annotation);
    store->saveMippoUserMemory(MippoUserMemory());
    // The archives written from here on go to root(), outside the documents directory, so they do
    // not disturb this snapshot.
    const auto before = snapshotDocuments();

    auto archive = [&](const QString &name, const Entries &content) {
        const QString path = root() + '/' + name;
        writeZip(path, content);
        return path;
    };
    // Works on a copy, so an entry added for one case does not reach the next.
    auto plus = [&](const QString &name, const QByteArray &bytes) {
        Entries more = entries;
        more.emplace_back(name, bytes);
        return more;
    };
    // The error is a part of the expected message, and a password of nullopt means that none was
    // given.
    struct Case {
        QString what;
        QString path;
        std::optional<QString> password;
        QString error;
    };
    std::vector<Case> cases;
    // A file entry whose last component would name the library folder itself or its parent.
    for (const QString &name :
         {QStringLiteral("files/."), QStringLiteral("files/.."), QStringLiteral("files/sub/..")}) {
        // The number of cases so far makes the file names distinct: slip0.pgb, slip1.pgb,
        // slip2.pgb.
        cases.push_back({"zip slip " + name,
                         archive(QStringLiteral("slip%1.pgb").arg(cases.size()), plus(name, "escape")),
                         std::nullopt, "unsafe entry name"});
    }
    {
        // A small entry that says it expands to 3.75 GiB.
        const QString path = archive("bomb.pgb", plus("files/bomb.bin", QByteArray(4096, '\0')));
        QByteArray bytes = readAt(path);
        // Changes the recorded size and leaves the 4096 zero bytes alone. No book names this
        // entry, so the recorded size by itself must be enough for the refusal.
        test::patchRecordedSize(bytes, "files/bomb.bin", 0xF0000000u);
        writeAt(path, bytes);
        cases.push_back({"zip bomb", path, std::nullopt, "files/bomb.bin is too large"});
    }
    {
        // A book's file that expands to far more than it says.
        Entries liar = entries;
        // Uses a file that a book names, because the restore must really unpack it for the false
        // size to matter.
        const auto book = std::find_if(liar.begin(), liar.end(),
                                       [](const auto &entry) { return entry.first == "files/a.epub"; });
        ASSERT_NE(book, liar.end());
        book->second = QByteArray(4 << 20, '\0');
        const QString path = archive("liar.pgb", liar);
        QByteArray bytes = readAt(path);
        // The entry expands to 4 MiB but claims 1000 bytes, so the claim passes any limit on size
        // and the mismatch has to be noticed while reading.
        test::patchRecordedSize(bytes, "files/a.epub", 1000);
        writeAt(path, bytes);
        cases.push_back({"understated size", path, std::nullopt, "files/a.epub"});
    }
    {
        const QString path = root() + QStringLiteral("/truncated.pgb");
        // A ZIP file keeps its directory at the end, so the first half alone cannot be opened as
        // an archive.
        writeAt(path, readAt(plain).left(readAt(plain).size() / 2));
        cases.push_back({"truncated", path, std::nullopt, "Cannot open the backup"});
    }
    cases.push_back({"no password", locked, std::nullopt, "BACKUP_LOCKED"});
    cases.push_back({"wrong password", locked, QStringLiteral("wrong"), "INVALID_PASSWORD"});
    // A password given for a plain backup is refused, not ignored.
    cases.push_back({"password for a plain backup", plain, QStringLiteral("right"), "INVALID_PASSWORD"});
    {
        Entries withoutDocument = entries;
        withoutDocument.erase(withoutDocument.begin());
        cases.push_back({"no data.json", archive("nodoc.pgb", withoutDocument), std::nullopt,
                         "Invalid backup: data.json not found"});
    }
    {
        // A plain backup whose document is damaged is not a question of passwords.
        auto damaged = [&](const QByteArray &text) {
            Entries broken = entries;
            broken[0].second = text;
            return archive(QStringLiteral("damaged%1.pgb").arg(cases.size()), broken);
        };
        const QByteArray document = entries[0].second;
        // The four texts are a document cut off before its books, an array instead of an object,
        // an empty entry and a trailing comma. The message must name data.json and not ask for a
        // password.
        for (const QByteArray &text : {document.left(document.indexOf("\"books\"")), QByteArray("[1, 2]"),
                                       QByteArray(), QByteArray("{\"version\": 3,}")}) {
            cases.push_back({"damaged document " + QString::fromUtf8(text.left(20)), damaged(text),
                             std::nullopt, "Invalid backup: data.json"});
        }
        // An encrypted document whose marker entry was lost still asks for the password.
        Entries unmarked = readEntries(locked);
        // The document itself is still encrypted, so the restore must recognise that without the
        // marker's help.
        unmarked.erase(std::find_if(unmarked.begin(), unmarked.end(),
                                    [](const auto &entry) { return entry.first == "check.bin"; }));
        cases.push_back(
            {"locked without a marker", archive("unmarked.pgb", unmarked), std::nullopt, "BACKUP_LOCKED"});
    }
    {
        Json document = json::parse(entries[0].second);
        // The second book is spoilt, not the first, so a sound record precedes the bad one and
        // must not stay behind in the library.
        document["books"][1]["title"] = 5;
        cases.push_back({"wrong-kind field", archive("kind.pgb", withDocument(entries, document)),
                         std::nullopt, "'title'"});
        // Parsed afresh, so that the wrong title of the previous case does not hide the bad date.
        document = json::parse(entries[0].second);
        document["notes"][0]["createdAt"] = "yesterday";
        cases.push_back(
            {"bad date", archive("date.pgb", withDocument(entries, document)), std::nullopt, "createdAt"});
    }

    // The cases share one library, so a trace left by one would also fail those after it; the
    // scoped trace tells which came first.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        EXPECT_THAT(restoreError(c.path, c.password).toStdString(), HasSubstr(c.error.toStdString()));
        EXPECT_TRUE(snapshotDocuments() == before);
    }
}

// A file entry in folders under "files/" goes into the library folder under its last name component;
// a folder entry and entries outside "files/" are never read, whatever their names, and write nothing.
TEST_F(BackupRestoreTest, AFileInFoldersGoesToTheLibraryUnderItsBaseNameAndNothingElseIsWritten) {
    const Source s = fillLibrary();
    Entries entries = readEntries(exportAside(QStringLiteral("plain.pgb")));
    auto book = std::find_if(entries.begin(), entries.end(),
                             [](const auto &entry) { return entry.first == "files/a.epub"; });
    ASSERT_NE(book, entries.end());
    // Only the archive's entry moves into folders; the record in data.json is unchanged, so the
    // two have to meet by base name.
    book->first = QStringLiteral("files/sub/dir/a.epub");
    // Of two entries with one base name, the later one is the file.
    entries.insert(book, {QStringLiteral("files/older/a.epub"), "an older copy"});
    // An absolute name pointing into this test's own folder, so nothing else can put a file there.
    const QString absolute = root() + QStringLiteral("/outside/escape.epub");
    for (const QString &name :
         {QStringLiteral("files/"), QStringLiteral("files/sub/"), QStringLiteral("../outside"),
          QStringLiteral("files/../escape.epub"), absolute, QStringLiteral("\\escape.epub"),
          QStringLiteral("C:/escape.epub")}) {
        // A name ending in "/" is a folder entry and gets no bytes. The others carry some, so that
        // a wrongly written one would leave a real file.
        entries.emplace_back(name, name.endsWith('/') ? QByteArray() : QByteArray("escape"));
    }
    const QString crafted = root() + QStringLiteral("/folders.pgb");
    writeZip(crafted, entries);
    freshLibrary();

    restore(crafted);
    const Book a = booksTitled(QStringLiteral("A")).at(0);
    EXPECT_EQ(a.filePath, QStringLiteral("a.epub"));
    // The older copy was inserted just before this entry, so finding its text here would mean that
    // the first of the two had won.
    EXPECT_EQ(readAt(libraryDir() + QStringLiteral("/a.epub")), s.epub);
    // The library holds the named files and no folder; nothing lies beside it or above it.
    EXPECT_EQ(libraryFiles(), namedFiles());
    EXPECT_TRUE(QDir(libraryDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    for (const QString &path :
         {absolute, documentsDirectory() + QStringLiteral("/outside"),
          documentsDirectory() + QStringLiteral("/escape.epub"), root() + QStringLiteral("/escape.epub")}) {
        // These are the places the names would reach if joined to a folder as they stand:
        // "../outside" seen from the library folder, for one, is "outside" in the documents
        // directory.
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
}

// However much white space or nesting a document holds, reading it costs little: a small archive
// cannot make the restore take memory by the gigabyte. White space between the values is still
// white space.
TEST_F(BackupRestoreTest, DocumentsOfEndlessSpaceOrNestingFailWithinBoundedMemory) {
    fillLibrary();
    const Entries entries = readEntries(exportAside(QStringLiteral("plain.pgb")));
    freshLibrary();
    auto archive = [&](const QString &name, const QByteArray &document) {
        // Replaces the document in a copy of the entries, so the rest of the archive remains a
        // valid backup and a failure is due to the document.
        Entries changed = entries;
        changed[0].second = document;
        const QString path = root() + '/' + name;
        writeZip(path, changed);
        return path;
    };
    // An opening brace and 256 MiB of spaces, never closed. The archive stays small because
    // repeated bytes deflate to very little.
    const QString spaces = archive(QStringLiteral("spaces.pgb"), "{" + QByteArray(256 << 20, ' '));
    // Balanced brackets nested 4194304 deep, so what makes this document unreadable is its depth
    // and not a syntax error.
    const QString nested = archive(QStringLiteral("nested.pgb"),
                                   "{\"x\": " + QByteArray(4 << 20, '[') + QByteArray(4 << 20, ']') + "}");
    const QString pretty =
        archive(QStringLiteral("pretty.pgb"), QByteArray::fromStdString(json::parse(entries[0].second).dump(4)));
    for (const QString &path : {spaces, nested}) {
        SCOPED_TRACE(path.toStdString());
        // Created anew right before each restore, so building the large texts above is not what is
        // being measured.
        const test::PeakMemory peak;
        EXPECT_EQ(restoreError(path), QStringLiteral("Invalid backup: data.json is not a readable data document"));
        // About 30 MB in a release build; a sanitized build keeps freed pieces in its quarantine
        // (up to 256 MB), so the bound is the one a user's machine must never pass.
        EXPECT_LT(peak.riseMb(), 300);
    }
    // The failed restores left no book behind, so the three counted below come from the indented
    // document alone.
    EXPECT_TRUE(store->getAllBooks().empty());
    restore(pretty);
    EXPECT_EQ(store->getAllBooks().size(), 3u);
}

// Makes the restore fail late, when books, notes and tags are already inserted, to show that
// records and copied files are both taken back.
TEST_F(BackupRestoreTest, AFailedDatabaseWriteUndoesTheWholeRestore) {
    fillLibrary();
    const QString archive = exportAside(QStringLiteral("b.pgb"));
    freshLibrary();
    const Book kept = addBook(QStringLiteral("kept"), libraryFile(QStringLiteral("kept.epub"), "kept"));
    // The watched folders come after tags, books and notes: make their insert fail.
    rawExec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON scanWatchFolders "
                           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    // Taken after the trigger is created, since that too changes the database's files.
    const auto before = snapshotDocuments();

    EXPECT_THAT(restoreError(archive).toStdString(), HasSubstr("refused by test"));
    // Also covers the library folder: files copied for the books must be gone again, and kept.epub
    // must be as it was.
    EXPECT_TRUE(snapshotDocuments() == before);
    ASSERT_EQ(store->getAllBooks().size(), 1u);
    EXPECT_EQ(store->getAllBooks()[0].id, kept.id);
    EXPECT_TRUE(store->getAllNotes().empty());
    EXPECT_TRUE(store->getAllTags().empty());
}

// The restore reads the document's lists as they come and stores each record as soon as it is read:
// a document whose lists come in another order, or name a list twice, still links every note, scan
// record and annotation to the restored copy of its book and every record to its tags.
TEST_F(BackupRestoreTest, RecordsComeBackLinkedWhateverTheOrderOfTheDocumentsLists) {
    fillLibrary();
    const Entries entries = readEntries(exportAside(QStringLiteral("plain.pgb")));
    const Json document = json::parse(entries[0].second);

    // The restored library in words: every link by the title of what it points at.
    auto describe = [&] {
        QStringList lines;
        const std::vector<Book> books = store->getAllBooks();
        // Takes an optional so that it serves both a note's plain id and a scan record's, which
        // may be absent. Neither an absent id nor -1 matches a book, so both give "no book".
        auto titleOf = [&](std::optional<int64_t> id) {
            const auto book = std::find_if(books.begin(), books.end(), [&](const Book &b) { return id == b.id; });
            return book == books.end() ? QStringLiteral("no book") : book->title;
        };
        for (const Book &book : books) {
            // The hash stands for the file's bytes and keeps the lines short; it is compared only
            // with hashes from the same run.
            lines << "book " + book.title + " " + tagNames(book.tags).join(',') + " " +
                         QString::number(qHash(fileOf(book.filePath)));
            for (const ReadingAnnotation &annotation : store->getAnnotationsByBook(book.id)) {
                lines << "annotation of " + book.title + " " + annotation.textQuote.value_or(QString());
            }
        }
        for (const Note &note : store->getAllNotes()) {
            lines << "note " + note.plainText + " of " + titleOf(note.bookId) + " " + tagNames(note.tags).join(',');
        }
        lines << "scan record of " + titleOf(store->getScanRecordByFingerprint(QStringLiteral("fp-c"))->bookId);
        lines << "folders " + QString::number(store->getAllScanFolders().size());
        // Sorted, because another order of lists may save the records in another order, which is
        // no difference in content.
        lines.sort();
        return lines.join('\n').toStdString();
    };
    freshLibrary();
    // The untouched export gives the reference, so both changed documents are measured against an
    // ordinary restore.
    restore(root() + QStringLiteral("/plain.pgb"));
    const std::string expected = describe();
    // Checks the reference itself: if the links were lost there too, the comparisons below would
    // agree and prove nothing. The line ends with the note's comment block, its book and its tag.
    ASSERT_THAT(expected, HasSubstr("thought of A red"));
    ASSERT_THAT(expected, HasSubstr("scan record of C"));

    std::vector<std::string> keys;
    for (const auto &[key, value] : document.items()) {
        // Inserting at the front turns the order round: a, b, c becomes c, b, a. The case depends
        // on Json objects writing their members in the order of insertion.
        keys.insert(keys.begin(), key);
    }
    Json reversed = Json::object();
    for (const std::string &key : keys) {
        reversed[key] = document[key];
    }
    // The second text supplies its own opening brace and two short lists, then the whole document
    // without its first character, so "notes" and "books" each occur twice in one object.
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"lists in reverse order", json::dump(reversed)},
        // Lists given twice count with their later value: the earlier ones would not even restore.
        {"lists given twice", R"({"notes":[{}],"books":[{"title":5}],)" + json::dump(document).mid(1)},
    };
    for (const auto &[what, text] : cases) {
        SCOPED_TRACE(what);
        freshLibrary();
        Entries changed = entries;
        changed[0].second = text;
        const QString path = root() + QStringLiteral("/changed.pgb");
        // Both cases use the same path; writeZip truncates an existing archive, so nothing of the
        // first case remains in the second.
        writeZip(path, changed);
        restore(path);
        EXPECT_EQ(describe(), expected);
    }
}
