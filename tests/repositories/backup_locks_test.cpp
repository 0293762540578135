#include "backup_fixture.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

// Runs a Python snippet with the database's path as its argument; answers what it prints.
QString runPython(const QString &script, const QString &database) {
    QProcess python;
    python.start(QStringLiteral(PAGORA_PYTHON3), {QStringLiteral("-c"), script, database});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// Whether another process could lock the whole file for itself: it cannot while a connection of ours
// holds the file, which it does as long as it is open.
bool anotherProcessCanLockAlone(const QString &path) {
    return runPython(QStringLiteral(R"(
import fcntl, sys
with open(sys.argv[1], 'r+b') as f:
    try:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        print('locked')
    except OSError:
        print('refused')
)"),
                     path) == QStringLiteral("locked");
}

// Another program opens the database, reads it and closes it (as the sqlite3 shell or a backup tool
// does): on closing it removes the write-ahead log unless someone else still holds the database.
void anotherProgramOpensAndCloses(const QString &database) {
    EXPECT_EQ(runPython(QStringLiteral(R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(db.execute('SELECT COUNT(*) FROM books').fetchone()[0] >= 0)
db.close()
)"),
                        database),
              QStringLiteral("True"));
}

class BackupLocksTest : public test::BackupTest {};

TEST_F(BackupLocksTest, ExportAndRestoreKeepTheLibrarysLocksSoAnotherProgramCannotTakeItsLog) {
    store->init();
    Book book = addBook(QStringLiteral("kept"), libraryFile(QStringLiteral("kept.epub"), "bytes"));
    ASSERT_EQ(runPython(QStringLiteral(R"(
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute('PRAGMA journal_mode').fetchone()[0])
)"),
                        databaseFile()),
              QStringLiteral("wal"));
    const QString shm = databaseFile() + QStringLiteral("-shm");
    ASSERT_FALSE(anotherProcessCanLockAlone(databaseFile()));
    ASSERT_FALSE(anotherProcessCanLockAlone(shm));

    const QString backup = exportBackup();
    EXPECT_FALSE(anotherProcessCanLockAlone(databaseFile())) << "after the export";
    EXPECT_FALSE(anotherProcessCanLockAlone(shm)) << "after the export";

    test::await(store->importData(backup));
    EXPECT_FALSE(anotherProcessCanLockAlone(databaseFile())) << "after the restore";
    EXPECT_FALSE(anotherProcessCanLockAlone(shm)) << "after the restore";

    anotherProgramOpensAndCloses(databaseFile());
    // Reading goes on after the restore; its progress must outlive the app.
    book.progress = 0.625;
    store->saveBook(book);

    // The next start.
    store = std::make_unique<LocalDataRepository>();
    store->init();
    ASSERT_TRUE(store->getBookById(book.id));
    EXPECT_DOUBLE_EQ(store->getBookById(book.id)->progress, 0.625);
    EXPECT_EQ(store->getAllBooks().size(), 2u);
    store.reset();
    EXPECT_EQ(runPython(QStringLiteral(R"(
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute('PRAGMA integrity_check').fetchone()[0])
)"),
                        databaseFile()),
              QStringLiteral("ok"));
}

} // namespace
