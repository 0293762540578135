/*
 * Gives repository tests a real LocalDataRepository in a temporary documents directory, a raw SQL
 * route into the same database file, and an unsaved Book to start from. The directory must exist
 * before the store is built and must outlast it.
 */
#pragma once

#include "core/paths.h"
#include "repositories/library_schema.h"
#include "repositories/local_data_repository.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <memory>

namespace pagora::test {

// A store over a fresh documents directory, plus a second connection for writing rows the store
// itself would never write.
class StoreTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store = std::make_unique<LocalDataRepository>();
    }
    void TearDown() override {
        // The store goes first, so that its use of the database ends before the directory is taken
        // down.
        store.reset();
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        TempDirTest::TearDown();
    }

    static QString databaseFile() {
        return QDir(documentsDirectory()).filePath(QString::fromLatin1(libraryDatabaseFileName));
    }

    void rawExec(const QString &statement) {
        // The connection is registered by name once and found again on later calls. Its handles
        // here are locals, so none is left in use when TearDown removes it.
        QSqlDatabase db = QSqlDatabase::contains(QStringLiteral("raw"))
                              ? QSqlDatabase::database(QStringLiteral("raw"))
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(databaseFile());
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
    }

    static Book newBook(const QString &title) {
        Book book;
        book.title = title;
        book.author = QStringLiteral("未知");
        book.filePath = title + QStringLiteral(".epub");
        book.format = QStringLiteral("epub");
        book.lastReadAt = DateTime::now();
        return book;
    }

    std::unique_ptr<LocalDataRepository> store;
};

} // namespace pagora::test
