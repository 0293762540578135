/*
 * Tests the local repository as the application uses it: books, notes, tags, watched folders and
 * scan records go in through its save methods and come back through its reads. The fixture
 * supplies an initialised store, a book factory and raw SQL access, which puts rows into states
 * that the save methods would not produce. Several tests reset the store before touching the
 * database file or opening another repository on it. The later tests cover missing values,
 * reopening, a failed open and the provider.
 */
#include "core/app_exception.h"
#include "repositories/data_repository_provider.h"
#include "store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <limits>

using namespace pagora;
using pagora::test::StoreTest;

namespace {

// Reduces tags to their names in the given order, so that one comparison checks both content and
// order.
QStringList names(const std::vector<Tag> &tags) {
    QStringList list;
    for (const Tag &tag : tags) {
        list << tag.name;
    }
    return list;
}

} // namespace

TEST_F(StoreTest, FirstSaveWritesTheNewIdBackAndDeletedIdsAreNeverReused) {
    Book first = newBook("a");
    EXPECT_EQ(first.id, autoAssignId);
    store->saveBook(first);
    EXPECT_GE(first.id, 1);
    Book second = newBook("b");
    store->saveBook(second);
    EXPECT_GT(second.id, first.id);

    // The deleted book held the highest id, which is the case where taking the highest remaining
    // id plus one would hand the same number out again.
    store->deleteBook(second.id);
    Book third = newBook("c");
    store->saveBook(third);
    EXPECT_GT(third.id, second.id);

    // A save of a stored record updates it in place.
    third.title = QStringLiteral("c2");
    // The id is taken before the save, so that the check would notice a save that inserts a new
    // row and writes a new id back.
    const int64_t id = third.id;
    store->saveBook(third);
    EXPECT_EQ(third.id, id);
    EXPECT_EQ(store->getBookById(id)->title, QStringLiteral("c2"));
    EXPECT_EQ(store->getAllBooks().size(), 2u);
}

TEST_F(StoreTest, EveryFieldSurvivesARoundTripToTheMicrosecond) {
    Book book = newBook("Round");
    book.filePaths = {QStringLiteral("a.png"), QStringLiteral("b.png")};
    book.coverPath = QStringLiteral("covers/cover_1.png");
    book.progress = 0.25;
    book.epubCfi = QStringLiteral("epubcfi(/6/4!/4/2/1:0)");
    book.currentPage = 3;
    book.totalPages = 9;
    // The final digits 457 lie below a millisecond; storage in milliseconds would lose them.
    book.lastReadAt = DateTime::fromMicrosecondsSinceEpoch(1700000000123457);
    // The last microsecond of a leap day, given in UTC. It reads back as local time and still
    // compares equal, so equality goes by the instant and not by the time zone flag.
    book.createdAt = DateTime::utc(2024, 2, 29, 23, 59, 59, 999, 999);
    book.importSourceType = QStringLiteral("auto_scan");
    book.sourceFingerprint = QStringLiteral("ab");
    book.sourceOriginalPath = QStringLiteral("/x/y.epub");
    // One microsecond before the epoch, so negative times must survive and must not be mistaken
    // for an absent one.
    book.importedAt = DateTime::fromMicrosecondsSinceEpoch(-1);
    store->saveBook(book);

    const Book read = *store->getBookById(book.id);
    EXPECT_EQ(read, book);
    EXPECT_EQ(read.lastReadAt.microsecondsSinceEpoch(), 1700000000123457);
    EXPECT_FALSE(read.createdAt.isUtc()); // dates read back as local time

    Note note;
    note.bookId = book.id;
    note.sourceProgress = std::numeric_limits<double>::quiet_NaN();
    note.createdAt = DateTime::fromMicrosecondsSinceEpoch(1700000000000001);
    store->saveNote(note);
    const Note readNote = store->getAllNotes().at(0);
    EXPECT_EQ(readNote.sourceProgress, std::nullopt); // not-a-number reads as absent
    EXPECT_EQ(readNote.createdAt, note.createdAt);
    EXPECT_EQ(readNote.bodyJson, note.bodyJson);
}

TEST_F(StoreTest, ProgressIsNormalisedOnSaveAndOnTheReadsThatAskForIt) {
    Book book = newBook("p");
    // A value above 1 is taken as a percentage: 80 becomes 0.8. The save also writes the result
    // into the caller's book, not only into the row.
    book.progress = 80;
    book.sourceFingerprint = QStringLiteral("fp");
    store->saveBook(book);
    EXPECT_DOUBLE_EQ(book.progress, 0.8);
    EXPECT_DOUBLE_EQ(store->getBookById(book.id)->progress, 0.8);

    struct Case {
        const char *stored;
        double read;
    };
    // Raw values skip the normalising on save, so these show what the reads do: 55 is divided to
    // 0.55, 250 gives 2.5 and is capped at 1, while a negative or missing value becomes 0.
    for (const Case &c : {Case{"55", 0.55}, Case{"250", 1}, Case{"-3", 0}, Case{"NULL", 0}}) {
        rawExec(QStringLiteral("UPDATE books SET progress = %1").arg(QLatin1String(c.stored)));
        EXPECT_DOUBLE_EQ(store->getBookById(book.id)->progress, c.read) << c.stored;
        EXPECT_DOUBLE_EQ(store->getAllBooks().at(0).progress, c.read) << c.stored;
    }
    rawExec(QStringLiteral("UPDATE books SET progress = 55"));
    // The lookup by fingerprint hands out the stored number as it is, so a caller of this method
    // may see 55 where the other reads give 0.55.
    EXPECT_DOUBLE_EQ(store->getBookByFingerprint(QStringLiteral("fp"))->progress, 55);
}

TEST_F(StoreTest, TagLinksKeepTheirOrderAndSurviveSavesOfTheRecord) {
    Tag red = store->getOrCreateTag(QStringLiteral("red"));
    Tag blue = store->getOrCreateTag(QStringLiteral("blue"));
    Tag work = store->getOrCreateTag(QStringLiteral("work"));
    Book book = newBook("tagged");
    store->saveBook(book);
    // The repeated "work" is linked once, at its first place, and the caller's book receives the
    // resulting list. The order differs from the order in which the tags were created, so sorting
    // by id would show.
    store->updateBookTags(book, {work, red, work, blue});
    EXPECT_EQ(names(book.tags), QStringList({"work", "red", "blue"}));

    // Saving the record (also a copy without loaded links) leaves its links alone.
    Book copy = book;
    // An empty list on the record does not mean "remove the links"; only updateBookTags changes
    // them.
    copy.tags.clear();
    copy.title = QStringLiteral("renamed");
    store->saveBook(copy);
    EXPECT_EQ(names(store->getBookById(book.id)->tags), QStringList({"work", "red", "blue"}));
    EXPECT_EQ(names(store->getAllBooks().at(0).tags), QStringList({"work", "red", "blue"}));
    EXPECT_TRUE(store->getBookByFingerprint(QStringLiteral("none")) == std::nullopt);

    // An update replaces the whole set instead of adding to it.
    store->updateBookTags(book, {blue});
    EXPECT_EQ(names(store->getBookById(book.id)->tags), QStringList({"blue"}));

    Note note;
    store->saveNote(note);
    store->updateNoteTags(note, {red, blue});
    store->saveNote(note);
    EXPECT_EQ(names(store->getAllNotes().at(0).tags), QStringList({"red", "blue"}));

    // Links need stored records on both sides; a failed update changes nothing.
    Book unsaved = newBook("unsaved");
    EXPECT_THROW(store->updateBookTags(unsaved, {red}), AppException);
    // This tag is never saved and so has no id to link to.
    Tag loose;
    loose.name = QStringLiteral("loose");
    // The list begins with a valid tag. The book keeping just "blue" shows that neither the
    // removal of old links nor the link to "red" stays behind after the failure.
    EXPECT_THROW(store->updateBookTags(book, {red, loose}), AppException);
    EXPECT_EQ(names(store->getBookById(book.id)->tags), QStringList({"blue"}));
}

TEST_F(StoreTest, GetOrCreateTagFindsExactNamesOnly) {
    Tag green = store->getOrCreateTag(QStringLiteral("green"), QStringLiteral("mine"));
    EXPECT_GE(green.id, 1);
    EXPECT_EQ(green.category, QStringLiteral("mine"));
    // Names are case-sensitive, so "Green" is a new tag; without a category argument it gets the
    // default category and colour checked below.
    Tag custom = store->getOrCreateTag(QStringLiteral("Green"));
    EXPECT_NE(custom.id, green.id);
    EXPECT_EQ(custom.category, QStringLiteral("自定义"));
    EXPECT_EQ(custom.colorCode, 0xFFE0E0E0);
    // An existing name gives the stored tag unchanged, whatever category is asked for.
    EXPECT_EQ(store->getOrCreateTag(QStringLiteral("green"), QStringLiteral("other")), green);
    EXPECT_EQ(names(store->getAllTags()), QStringList({"green", "Green"}));
}

TEST_F(StoreTest, SeedingCreatesTheColourTagsOnceAndSkipsTakenNames) {
    // The expected names stand in creation order, which is also the order in which getAllTags
    // lists them.
    const QStringList colours{"green", "red", "orange", "yellow", "blue", "purple", "cyan"};
    store->initBuiltInTags();
    std::vector<Tag> tags = store->getAllTags();
    EXPECT_EQ(names(tags), colours);
    EXPECT_EQ(tags[0].category, QStringLiteral("colors"));
    EXPECT_EQ(tags[0].colorCode, 0xFF4CAF50);
    EXPECT_EQ(tags[6].colorCode, 0xFF00BCD4);

    // Startup may seed repeatedly; a second run finds the colour tags and adds nothing.
    store->initBuiltInTags();
    EXPECT_EQ(store->getAllTags().size(), 7u);
    // One remaining colour tag is enough: the user's deletions are not undone.
    rawExec(QStringLiteral("DELETE FROM tags WHERE name <> 'red'"));
    store->initBuiltInTags();
    EXPECT_EQ(names(store->getAllTags()), QStringList({"red"}));
}

TEST_F(StoreTest, SeedingLeavesAUserTagWithAColourNameAlone) {
    // Created with the default category and not "colors". The name alone does not count as an
    // earlier seeding, so the other six colours are still added.
    Tag mine = store->getOrCreateTag(QStringLiteral("green"));
    store->initBuiltInTags();
    const std::vector<Tag> tags = store->getAllTags();
    EXPECT_EQ(names(tags), QStringList({"green", "red", "orange", "yellow", "blue", "purple", "cyan"}));
    // The user's tag keeps its id, category and colour; seeding skips the taken name, which would
    // otherwise break the uniqueness of tag names.
    EXPECT_EQ(tags[0], mine);
    EXPECT_EQ(tags[1].category, QStringLiteral("colors"));
    store->initBuiltInTags();
    EXPECT_EQ(store->getAllTags().size(), 7u);
}

TEST_F(StoreTest, SeedingRemovesLegacyTagsAndTheirLinks) {
    // Seeding removes tags by category, and this one and the next belong to the removed groups.
    // The third has a category that is only the beginning of "学科/领域" and must stay, so the whole
    // category text has to match.
    Tag subject = store->getOrCreateTag(QStringLiteral("数学"), QStringLiteral("学科/领域"));
    Tag level = store->getOrCreateTag(QStringLiteral("熟练"), QStringLiteral("掌握程度"));
    Tag kept = store->getOrCreateTag(QStringLiteral("kept"), QStringLiteral("学科"));
    Book book = newBook("b");
    store->saveBook(book);
    store->updateBookTags(book, {subject, kept, level});
    Note note;
    store->saveNote(note);
    store->updateNoteTags(note, {level});

    store->initBuiltInTags();
    // Seven colour tags plus "kept".
    EXPECT_EQ(store->getAllTags().size(), 8u);
    // The links went with the tags: the book lists just the remaining one, and the note, whose
    // sole tag was removed, lists none.
    EXPECT_EQ(names(store->getBookById(book.id)->tags), QStringList({"kept"}));
    EXPECT_TRUE(store->getAllNotes().at(0).tags.empty());
}

TEST_F(StoreTest, DeletingABookTakesItsScanRecordButKeepsNotes) {
    Book book = newBook("b");
    store->saveBook(book);
    Note note;
    note.bookId = book.id;
    store->saveNote(note);
    ScanImportRecord record;
    record.sourceFingerprint = QStringLiteral("f1");
    record.sourceFileName = QStringLiteral("b.epub");
    record.sourceExt = QStringLiteral("epub");
    // This link decides the record's fate: deleting the book removes the scan record that points
    // to it.
    record.bookId = book.id;
    store->saveScanImportRecord(record);
    ScanImportRecord other = record;
    // The copy needs its own id and fingerprint to become a second row; without a book it must
    // outlast the deletion of any book.
    other.id = autoAssignId;
    other.sourceFingerprint = QStringLiteral("f2");
    other.bookId.reset();
    store->saveScanImportRecord(other);

    store->deleteBook(book.id);
    store->deleteBook(book.id); // a missing id is no error
    EXPECT_EQ(store->getBookById(book.id), std::nullopt);
    EXPECT_EQ(store->getScanRecordByFingerprint(QStringLiteral("f1")), std::nullopt);
    EXPECT_EQ(store->getScanRecordByFingerprint(QStringLiteral("f2")), other);
    // The note still carries the id of the deleted book; notes are the user's own text and do not
    // depend on the book's row.
    EXPECT_EQ(store->getAllNotes().size(), 1u);

    // The record still holds its old id, so this puts the deleted book back and gives
    // clearAllBooks something to remove.
    store->saveBook(book);
    store->clearAllBooks();
    EXPECT_TRUE(store->getAllBooks().empty());
    EXPECT_EQ(store->getScanRecordByFingerprint(QStringLiteral("f2")), other);
}

TEST_F(StoreTest, ScanImportRecordFingerprintsAreUnique) {
    ScanImportRecord record;
    record.sourceFingerprint = QStringLiteral("abc");
    record.sourceFileName = QStringLiteral("a.txt");
    record.sourceExt = QStringLiteral("txt");
    store->saveScanImportRecord(record);

    ScanImportRecord twin = record;
    // With the id reset the save is an insert, so it collides with the stored fingerprint instead
    // of updating the first record.
    twin.id = autoAssignId;
    twin.importStatus = QStringLiteral("failed");
    EXPECT_THROW(store->saveScanImportRecord(twin), AppException);
    // A failed save must not write an id back, or the caller would take the record for a stored
    // one.
    EXPECT_EQ(twin.id, autoAssignId);
    EXPECT_EQ(store->getScanRecordByFingerprint(QStringLiteral("abc")), record);
    EXPECT_EQ(store->getScanRecordByFingerprint(QStringLiteral("ABC")), std::nullopt);
}

TEST_F(StoreTest, WatchedFolders) {
    ScanWatchFolder a;
    a.displayName = QStringLiteral("A");
    a.platformUri = QStringLiteral("/home/u/A");
    // Copied before the first save, so both folders are still without an id and become separate
    // rows.
    ScanWatchFolder b = a;
    b.displayName = QStringLiteral("B");
    b.isEnabled = false;
    store->saveScanFolder(a);
    store->saveScanFolder(b);
    EXPECT_EQ(store->getAllScanFolders().size(), 2u);
    ASSERT_EQ(store->getEnabledScanFolders().size(), 1u);
    EXPECT_EQ(store->getEnabledScanFolders()[0].displayName, QStringLiteral("A"));

    const DateTime when = DateTime::fromMicrosecondsSinceEpoch(1700000000000007);
    // Works by id alone; the caller's own copy of the folder is not updated, which is why the
    // result is read from the store.
    store->updateScanFolderLastScanned(b.id, when);
    store->updateScanFolderLastScanned(999, when); // missing: no error
    // Folders are listed in the order they were saved, so index 1 is the second folder.
    EXPECT_EQ(store->getAllScanFolders()[1].lastScannedAt, when);

    store->deleteScanFolder(a.id);
    EXPECT_EQ(store->getAllScanFolders().size(), 1u);
}

TEST_F(StoreTest, NotesListNewestFirstWithDerivedText) {
    Note old;
    old.createdAt = DateTime::fromMicrosecondsSinceEpoch(1000);
    // Setting the blocks also supplies the plain text that is checked after the listing.
    old.setBlocks({NoteBlock::textBlock(QStringLiteral("old text"))});
    old.title = QStringLiteral("Kept");
    store->saveNote(old);
    Note recent;
    recent.createdAt = DateTime::fromMicrosecondsSinceEpoch(2000);
    store->saveNote(recent);
    // A blank stored title is made anew on listing.
    rawExec(QStringLiteral(
                "UPDATE notes SET title = ' ', bodyJson = '{\"blocks\":[{\"id\":\"1\",\"text\":\"fresh\"}]}' "
                "WHERE id = %1")
                .arg(recent.id));

    const std::vector<Note> notes = store->getAllNotes();
    ASSERT_EQ(notes.size(), 2u);
    // The later creation time comes first although it was saved last; the raw update left
    // createdAt alone.
    EXPECT_EQ(notes[0].id, recent.id);
    EXPECT_EQ(notes[0].title, QStringLiteral("fresh"));
    EXPECT_EQ(notes[1].title, QStringLiteral("Kept"));
    EXPECT_EQ(notes[1].plainText, QStringLiteral("old text"));

    store->deleteNote(old.id);
    EXPECT_EQ(store->getAllNotes().size(), 1u);
    store->clearAllNotes();
    EXPECT_TRUE(store->getAllNotes().empty());
}

TEST_F(StoreTest, NotesListOutlinesPagesAndNewestAgreeWithTheWholeListing) {
    const Tag red = store->getOrCreateTag(QStringLiteral("red"));
    const Tag blue = store->getOrCreateTag(QStringLiteral("blue"));
    struct Stored {
        int64_t createdUs;
        int64_t bookId;
        const char *bookTitle;
        const char *title;
        std::vector<NoteBlock> blocks;
        std::vector<Tag> tags;
    };
    // Two notes share a creation time (ties stay in id order); the texts differ in case, also beyond
    // ASCII, and one is found only by its comment.
    const Stored stored[] = {
        {3000, 7, "Walden", "", {NoteBlock::textBlock("Walden POND")}, {blue, red}},
        {5000, -1, "自由笔记", "Grüße", {NoteBlock::textBlock("自由")}, {}},
        {3000,
         9,
         "Emma",
         "",
         {NoteBlock::textBlock("emma"), NoteBlock::commentBlock("ÄRGER am Teich")},
         {red}},
        {1000, 7, "Walden", "Pond life", {NoteBlock::textBlock("ice")}, {}},
    };
    // Tags are linked after the save, because a link needs the note's id.
    for (const Stored &s : stored) {
        Note note;
        note.createdAt = DateTime::fromMicrosecondsSinceEpoch(s.createdUs);
        note.bookId = s.bookId;
        note.bookTitle = QString::fromUtf8(s.bookTitle);
        note.title = QString::fromUtf8(s.title);
        note.setBlocks(s.blocks);
        store->saveNote(note);
        store->updateNoteTags(note, s.tags);
    }
    // The full listing serves as the reference for the rest of the test. Its order is 5000, then
    // the two notes at 3000 by id, then 1000, so all[1] is "Walden POND" and all[3] is "Pond
    // life".
    const std::vector<Note> all = store->getAllNotes();
    // Covers no filter, plain ASCII, a word with ß typed as SS, other letters beyond ASCII, text
    // without case, and a query that matches nothing.
    for (const char *query : {"", "pond", "GRÜSSE", "grüße", "ärger", "自由", "nothing"}) {
        SCOPED_TRACE(query);
        const QString text = QString::fromUtf8(query);
        std::vector<NoteOutline> expected;
        for (const Note &note : all) {
            // Applies the same matching rule to the fully loaded notes, so the outline query is
            // held to this rule whichever way it finds its rows.
            if (noteTextMatches(note.title, note.plainText, note.summary, text)) {
                expected.push_back(NoteOutline{note.id, note.bookId, note.bookTitle, note.tags});
            }
        }
        EXPECT_EQ(store->getNoteOutlines(text), expected);
    }
    EXPECT_EQ(store->getNoteOutlines(QStringLiteral("ÄRGER")).size(), 1u);

    // The newest notes alone are the listing's first ones (a limit through the tie too), and the count
    // is all of them.
    EXPECT_EQ(store->countNotes(), int64_t(all.size()));
    // A limit of 2 cuts between the two notes made at 3000, so the tie rule must hold there too; 0
    // gives nothing and 9 exceeds the four notes.
    for (const int64_t limit : {0, 1, 2, 3, 9}) {
        SCOPED_TRACE(limit);
        std::vector<Note> recent = store->getRecentNotes(limit);
        ASSERT_EQ(recent.size(), std::min(size_t(limit), all.size()));
        for (size_t i = 0; i < recent.size(); ++i) {
            // Leaves updatedAt out of the comparison; every other field must agree.
            recent[i].updatedAt = all[i].updatedAt;
            EXPECT_EQ(recent[i], all[i]);
        }
    }

    // Whole notes by id, in the order asked, as the listing gives them; a note that is gone is left out.
    const int64_t gone = all[1].id;
    store->deleteNote(gone);
    // Asked oldest first, the reverse of the listing, with the deleted id in between; the result
    // must follow the request and close the gap.
    const std::vector<Note> page = store->getNotesByIds({all[3].id, gone, all[0].id});
    ASSERT_EQ(page.size(), 2u);
    for (const auto &[got, want] : {std::pair(page[0], all[3]), std::pair(page[1], all[0])}) {
        Note same = got;
        same.updatedAt = want.updatedAt;
        EXPECT_EQ(same, want);
    }
}

TEST_F(StoreTest, UnsetRequiredFieldsRefuseTheSave) {
    Book book = newBook("b");
    // A default QString is null, which stands for "never set", whereas the empty literal further
    // down is not null.
    book.author = QString();
    EXPECT_THROW(store->saveBook(book), AppException);
    // The refused save leaves neither an id on the record nor a row in the table.
    EXPECT_EQ(book.id, autoAssignId);
    EXPECT_TRUE(store->getAllBooks().empty());
    // Empty is a value; only never-set (null) is refused.
    book.author = QStringLiteral("");
    store->saveBook(book);
    EXPECT_EQ(store->getBookById(book.id)->author, QStringLiteral(""));
}

TEST_F(StoreTest, RowsLackingValuesReadByTheMissingValueRules) {
    // A row with nothing but its id makes every other column NULL, as if those fields had never
    // been written.
    rawExec(QStringLiteral("INSERT INTO books (id) VALUES (5)"));
    // The number is the lowest 64-bit integer, the marker for a missing one. An optional field
    // such as bookId turns it into "absent".
    rawExec(QStringLiteral("INSERT INTO scanImportRecords (id, sourceFingerprint, bookId) "
                           "VALUES (1, 'f', -9223372036854775808)"));
    const Book book = *store->getBookById(5);
    EXPECT_EQ(book.title, QStringLiteral(""));
    EXPECT_EQ(book.coverPath, std::nullopt);
    EXPECT_EQ(book.progress, 0); // not-a-number, normalised
    // A required integer has no absent state, so the marker itself comes through and callers must
    // expect it.
    EXPECT_EQ(book.currentPage, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(book.lastReadAt.microsecondsSinceEpoch(), 0);
    EXPECT_EQ(book.importedAt, std::nullopt);
    EXPECT_TRUE(book.filePaths.isEmpty());
    EXPECT_EQ(store->getScanRecordByFingerprint(QStringLiteral("f"))->bookId, std::nullopt);

    rawExec(QStringLiteral("INSERT INTO scanWatchFolders (id) VALUES (3)"));
    // A missing flag reads as false, so such a folder is not among the enabled ones.
    EXPECT_FALSE(store->getAllScanFolders().at(0).isEnabled);
}

TEST_F(StoreTest, ReopeningKeepsRecordsAndTheSchemaVersion) {
    Book book = newBook("kept");
    store->saveBook(book);
    // The first store is closed before a new one opens the same file, so the data must come from
    // disk and not from memory.
    store.reset();
    store = std::make_unique<LocalDataRepository>();
    store->init();
    EXPECT_EQ(store->getBookById(book.id)->title, QStringLiteral("kept"));

    // A separate connection under its own name reads the version from the file itself, without
    // going through the repository.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
    db.setDatabaseName(databaseFile());
    ASSERT_TRUE(db.open());
    QSqlQuery query(QStringLiteral("PRAGMA user_version"), db);
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toInt(), librarySchemaVersion());
}

TEST_F(StoreTest, AFailedOpenMakesEveryOperationRethrowItsError) {
    // The open store has to let go of the file before it is removed; the write-ahead log and
    // shared-memory files go too, so that nothing of the old database remains.
    store.reset();
    for (const char *suffix : {"", "-wal", "-shm"}) {
        QFile::remove(databaseFile() + QLatin1String(suffix));
    }
    ASSERT_TRUE(QDir().mkpath(databaseFile())); // a folder where the database file belongs
    LocalDataRepository broken;
    QString first;
    // The message of this first failure is kept, as every later call has to report the same one.
    try {
        broken.init();
        FAIL() << "init succeeded";
    } catch (const AppException &e) {
        first = e.message();
    }
    EXPECT_FALSE(first.isEmpty());

    Book book = newBook("b");
    Note note;
    ScanWatchFolder folder;
    ScanImportRecord record;
    // Each entry calls one operation on the broken store, including a second init and calls that
    // would otherwise accept a missing id. A new repository operation belongs in this list too.
    const std::vector<std::function<void()>> operations = {
        [&] { broken.init(); },
        [&] { broken.initBuiltInTags(); },
        [&] { broken.getBookById(1); },
        [&] { broken.getAllBooks(); },
        [&] { broken.getBookByFingerprint("f"); },
        [&] { broken.saveBook(book); },
        [&] { broken.deleteBook(1); },
        [&] { broken.clearAllBooks(); },
        [&] { broken.updateBookTags(book, {}); },
        [&] { broken.getAllNotes(); },
        [&] { broken.getRecentNotes(1); },
        [&] { broken.countNotes(); },
        [&] { broken.saveNote(note); },
        [&] { broken.deleteNote(1); },
        [&] { broken.clearAllNotes(); },
        [&] { broken.updateNoteTags(note, {}); },
        [&] { broken.getAllTags(); },
        [&] { broken.getOrCreateTag("t"); },
        [&] { broken.saveScanFolder(folder); },
        [&] { broken.deleteScanFolder(1); },
        [&] { broken.getAllScanFolders(); },
        [&] { broken.getEnabledScanFolders(); },
        [&] { broken.updateScanFolderLastScanned(1, DateTime::now()); },
        [&] { broken.saveScanImportRecord(record); },
        [&] { broken.getScanRecordByFingerprint("f"); },
    };
    // Comparing the message, not just the exception type, tells the remembered open error from a
    // new error raised by the operation itself. The index in the output identifies the entry that
    // failed.
    for (size_t i = 0; i < operations.size(); ++i) {
        try {
            operations[i]();
            ADD_FAILURE() << "operation " << i << " succeeded";
        } catch (const AppException &e) {
            EXPECT_EQ(e.message(), first) << "operation " << i;
        }
    }
    // The failure stays even once the obstacle is gone: nothing reopens.
    QDir(databaseFile()).removeRecursively();
    EXPECT_THROW(broken.getAllBooks(), AppException);
}

TEST_F(StoreTest, TheProviderGivesOneStoreOverTheDocumentsDirectory) {
    // Releases the fixture's own store first, so that the one from the container is alone on the
    // database file.
    store.reset();
    ProviderContainer container;
    DataRepository &repository = container.read(dataRepositoryProvider);
    // Reading the provider twice must give the same object, since two stores would mean two
    // connections to one library.
    EXPECT_EQ(&repository, &container.read(dataRepositoryProvider));
    EXPECT_NE(dynamic_cast<LocalDataRepository *>(&repository), nullptr);
    // The provider hands the store out without opening it for this test; init is still the
    // caller's task.
    repository.init();
    EXPECT_TRUE(QFileInfo::exists(databaseFile()));
}
