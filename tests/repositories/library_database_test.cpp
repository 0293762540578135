/*
 * Exercises the SQLite library database directly, below the repository layer. Each test gets a
 * fresh database file in a temporary directory, stores records through the put methods, which
 * write the assigned id back into the record, and reads them back through queries. The cases cover
 * uniqueness and rollback, replacing by fingerprint, sorting with a limit, how absent values
 * behave in queries, and reading one column of a row by its position.
 */
#include "core/app_exception.h"
#include "repositories/library_database.h"
#include "repositories/record_rows.h"
#include "support/temp_dir.h"

#include <QSqlError>
#include <cmath>
#include <memory>

using namespace pagora;

namespace {

class LibraryDatabaseTest : public pagora::test::TempDirTest {
protected:
    // The base class has to run first, because root() names the directory it prepares.
    void SetUp() override {
        TempDirTest::SetUp();
        db = std::make_unique<LibraryDatabase>(root() + "/library.sqlite");
    }
    // Closes the database before the base class cleans up, so that no open handle is left on a
    // file in that directory.
    void TearDown() override {
        db.reset();
        TempDirTest::TearDown();
    }

    // Fills only the three source fields; the id stays unassigned, so a put inserts a new row.
    static ScanImportRecord scanRecord(const QString &fingerprint, const QString &fileName) {
        ScanImportRecord record;
        record.sourceFingerprint = fingerprint;
        record.sourceFileName = fileName;
        record.sourceExt = QStringLiteral("txt");
        return record;
    }

    std::unique_ptr<LibraryDatabase> db;
};

} // namespace

TEST_F(LibraryDatabaseTest, AUniqueTagNameRefusesADuplicateAndTheTransactionRollsBack) {
    Tag first;
    first.name = QStringLiteral("green");
    db->putTag(first);

    Tag other;
    other.name = QStringLiteral("other");
    Tag twin;
    twin.name = QStringLiteral("green");
    twin.category = QStringLiteral("colors");
    // The first put inside the transaction is valid and the second one clashes on "green". Finding
    // only the earlier tag afterwards shows that "other" was rolled back too, not just the
    // clashing row.
    EXPECT_THROW(db->writeTransaction([&] {
        db->putTag(other);
        db->putTag(twin);
    }),
                 AppException);
    const std::vector<Tag> tags = db->allTags();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0], first);

    // Renaming a stored tag onto a taken name fails the same way.
    Tag renamed;
    renamed.name = QStringLiteral("blue");
    db->putTag(renamed);
    // The first put gave this tag its id, so the second is an update of that row and not an
    // insert.
    renamed.name = QStringLiteral("green");
    EXPECT_THROW(db->putTag(renamed), AppException);
    EXPECT_EQ(db->getTag(renamed.id)->name, QStringLiteral("blue"));
}

TEST_F(LibraryDatabaseTest, PutBySourceFingerprintReplacesAndKeepsTheStoredId) {
    ScanImportRecord stored = scanRecord("fp", "old.txt");
    db->putScanImportRecord(stored);
    // A second record with a higher id makes the replacement visible: had the row been deleted and
    // added anew, its id would have come after this one.
    ScanImportRecord later = scanRecord("other", "x.txt");
    db->putScanImportRecord(later);

    ScanImportRecord restored = scanRecord("fp", "new.txt");
    restored.importStatus = QStringLiteral("failed");
    db->putScanImportRecordBySourceFingerprint(restored);
    // The caller's record receives the stored id, although it was passed in without one.
    EXPECT_EQ(restored.id, stored.id);
    const std::vector<ScanImportRecord> all = db->allScanImportRecords();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], restored);

    // With no row for the fingerprint the same call inserts, and the new id follows the highest
    // one so far.
    ScanImportRecord fresh = scanRecord("new", "n.txt");
    db->putScanImportRecordBySourceFingerprint(fresh);
    EXPECT_GT(fresh.id, later.id);
    EXPECT_EQ(db->allScanImportRecords().size(), 3u);
}

TEST_F(LibraryDatabaseTest, ChatMessageRecordsSortByCreationTimeWithALimit) {
    // Inserted out of order, so that id order (30, 10, 20) differs from time order and cannot pass
    // for it.
    for (int64_t us : {30, 10, 20}) {
        ChatMessageRecord record;
        record.createdAt = DateTime::fromMicrosecondsSinceEpoch(us);
        record.role = QStringLiteral("user");
        record.content = QString::number(us);
        if (us == 20) {
            record.promptTokens = 5;
            record.modelName = QStringLiteral("m");
            record.backendSessionId = 42;
        }
        db->putChatMessageRecord(record);
        EXPECT_GE(record.id, 1);
    }
    auto contents = [](const std::vector<ChatMessageRecord> &records) {
        QStringList list;
        for (const ChatMessageRecord &r : records) {
            list << r.content;
        }
        return list;
    };
    EXPECT_EQ(db->countChatMessageRecords(), 3);
    EXPECT_EQ(contents(db->chatMessageRecordsByCreatedAt(false)), QStringList({"10", "20", "30"}));
    // True means newest first, and the limit cuts after sorting: of 30, 20, 10 the first two
    // remain. The record at 20 is therefore newest[1], the one that carries the optional values.
    const auto newest = db->chatMessageRecordsByCreatedAt(true, 2);
    EXPECT_EQ(contents(newest), QStringList({"30", "20"}));
    EXPECT_EQ(newest[1].promptTokens, 5);
    EXPECT_EQ(newest[1].backendSessionId, 42);
    EXPECT_EQ(newest[0].promptTokens, std::nullopt);
    EXPECT_EQ(newest[0].reasoningContent, QStringLiteral(""));

    db->deleteChatMessageRecords({newest[0].id});
    EXPECT_EQ(contents(db->chatMessageRecordsByCreatedAt(false)), QStringList({"10", "20"}));
    db->clearChatMessageRecords();
    EXPECT_EQ(db->countChatMessageRecords(), 0);
}

TEST_F(LibraryDatabaseTest, QueriesCompareExactlyAndSkipAbsentValues) {
    Book plain;
    plain.title = plain.author = plain.filePath = QStringLiteral("p");
    db->putBook(plain);
    Book upper = plain;
    // A copy carries the id of the stored book; without this reset the put would overwrite that
    // row instead of adding one.
    upper.id = autoAssignId;
    upper.sourceFingerprint = QStringLiteral("ABC");
    db->putBook(upper);
    Book lower = upper;
    lower.id = autoAssignId;
    lower.sourceFingerprint = QStringLiteral("abc");
    db->putBook(lower);
    Book lowerAgain = lower;
    lowerAgain.id = autoAssignId;
    // Two rows now share "abc", so the lookup has a choice to make and must give the earlier id.
    db->putBook(lowerAgain);

    EXPECT_EQ(db->firstBookBySourceFingerprint(QStringLiteral("abc"))->id, lower.id);
    EXPECT_EQ(db->firstBookBySourceFingerprint(QStringLiteral("ABC"))->id, upper.id);
    // The plain book has no fingerprint, yet asking for a null one finds nothing: absent never
    // equals absent.
    EXPECT_EQ(db->firstBookBySourceFingerprint(QString()), std::nullopt);

    ScanImportRecord noBook = scanRecord("n", "n.txt");
    db->putScanImportRecord(noBook);
    EXPECT_EQ(db->firstScanImportRecordByBookId(0), std::nullopt);
    // The lowest 64-bit integer stands for a missing number, so it must not match the record
    // without a book either.
    EXPECT_EQ(db->firstScanImportRecordByBookId(std::numeric_limits<int64_t>::min()), std::nullopt);
}

// One field of a stored book read alone by its position (0 is the id, then the fields in their order),
// under the rules of a whole record: a column the row lacks reads as the field's missing value.
TEST_F(LibraryDatabaseTest, OneFieldReadsAloneByItsPositionAndAnUnknownPositionFails) {
    Book book;
    book.title = QStringLiteral("T");
    book.author = QStringLiteral("A");
    book.filePath = QStringLiteral("f.txt");
    book.coverPath = QStringLiteral("c.jpg");
    book.progress = 0.5;
    db->putBook(book);
    // Written before these fields existed.
    QSqlQuery raw(db->connection());
    ASSERT_TRUE(raw.exec(QStringLiteral("UPDATE books SET coverPath = NULL, progress = NULL")))
        << raw.lastError().text().toStdString();
    raw.finish();
    QSqlQuery query(db->connection());
    // Runs every statement on the one query object and returns a reference to it, so a result is
    // valid only until the next call.
    const auto run = [&](const QString &statement, const QVariantList &values) -> QSqlQuery & {
        EXPECT_TRUE(query.prepare(statement)) << query.lastError().text().toStdString();
        for (const QVariant &value : values) {
            query.addBindValue(value);
        }
        EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString();
        return query;
    };
    // Position 0 is the id, so a field's position is its index in the list plus one.
    const int coverPath = int(rows::books.fields.indexOf(QStringLiteral("coverPath"))) + 1;
    const int progress = int(rows::books.fields.indexOf(QStringLiteral("progress"))) + 1;

    EXPECT_EQ(rows::books.readField(run, book.id, 0)->id, book.id);
    const std::optional<Book> title = rows::books.readField(run, book.id, 1);
    EXPECT_EQ(title->title, QStringLiteral("T"));
    EXPECT_TRUE(title->author.isNull()); // read alone
    EXPECT_EQ(rows::books.readField(run, book.id, coverPath)->coverPath, std::nullopt);
    // A missing double reads as not-a-number, which is unequal even to itself and therefore needs
    // isnan.
    EXPECT_TRUE(std::isnan(rows::books.readField(run, book.id, progress)->progress));
    EXPECT_EQ(rows::books.readField(run, book.id + 1, 1), std::nullopt);

    // With the id at 0, the number of fields is itself the last valid position; one more, or a
    // negative one, must be refused.
    const int last = int(rows::books.fields.size());
    EXPECT_EQ(rows::books.readField(run, book.id, last)->importedAt, db->getBook(book.id)->importedAt);
    for (const int position : {last + 1, -1}) {
        try {
            rows::books.readField(run, book.id, position);
            ADD_FAILURE() << "read position " << position;
        } catch (const AppException &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Unknown property with id %1").arg(position));
        }
    }
}
