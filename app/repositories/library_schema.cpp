#include "repositories/library_schema.h"

#include "core/app_exception.h"
#include "core/paths.h"
#include "repositories/sql_support.h"

#include <QFileInfo>
#include <QSqlError>
#include <functional>
#include <vector>

namespace pagora {
namespace {

// Version 1: the six collections, their indexes and the two tag link tables. Every column but the
// id may be NULL: a row written before a column existed reads by the missing-value rules.
const char *const kVersion1[] = {
    R"(CREATE TABLE books (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        title TEXT, author TEXT, format TEXT, filePath TEXT, filePaths TEXT, coverPath TEXT,
        progress REAL, epubCfi TEXT, currentPage INTEGER, totalPages INTEGER,
        lastReadAt INTEGER, createdAt INTEGER, importSourceType TEXT,
        sourceFingerprint TEXT, sourceOriginalPath TEXT, importedAt INTEGER))",
    "CREATE INDEX books_title ON books (title)",
    "CREATE INDEX books_sourceFingerprint ON books (sourceFingerprint)",
    "CREATE INDEX books_createdAt ON books (createdAt)",

    R"(CREATE TABLE notes (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        bookId INTEGER, bookTitle TEXT, title TEXT, documentType TEXT, templateId TEXT,
        metadataJson TEXT, sectionTreeJson TEXT, bodyJson TEXT, plainText TEXT, summary TEXT,
        sourceProgress REAL, sourceCfi TEXT, sourceType TEXT, createdAt INTEGER, updatedAt INTEGER))",
    "CREATE INDEX notes_bookId ON notes (bookId)",
    "CREATE INDEX notes_createdAt ON notes (createdAt)",

    R"(CREATE TABLE tags (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT, category TEXT, colorCode INTEGER, createdAt INTEGER))",
    "CREATE UNIQUE INDEX tags_name ON tags (name)",
    "CREATE INDEX tags_category ON tags (category)",

    R"(CREATE TABLE scanWatchFolders (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        displayName TEXT, platformUri TEXT, isEnabled INTEGER, lastScannedAt INTEGER, createdAt INTEGER))",

    R"(CREATE TABLE scanImportRecords (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        sourceFingerprint TEXT, sourceFileName TEXT, sourceExt TEXT, bookId INTEGER,
        importStatus TEXT, failReason TEXT, lastSeenAt INTEGER, createdAt INTEGER))",
    "CREATE UNIQUE INDEX scanImportRecords_sourceFingerprint ON scanImportRecords (sourceFingerprint)",
    "CREATE INDEX scanImportRecords_bookId ON scanImportRecords (bookId)",

    R"(CREATE TABLE chatMessageRecords (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        createdAt INTEGER, role TEXT, content TEXT, messageType TEXT, reasoningContent TEXT,
        llmRequestId TEXT, modelName TEXT, promptTokens INTEGER, completionTokens INTEGER,
        totalTokens INTEGER, finishReason TEXT, llmSource TEXT, backendSessionId INTEGER))",
    "CREATE INDEX chatMessageRecords_createdAt ON chatMessageRecords (createdAt)",

    // Link rows go with their book, note or tag; `position` keeps the order the links were given in.
    R"(CREATE TABLE bookTagLinks (
        bookId INTEGER NOT NULL REFERENCES books (id) ON DELETE CASCADE,
        tagId INTEGER NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
        position INTEGER NOT NULL,
        PRIMARY KEY (bookId, tagId)) WITHOUT ROWID)",
    "CREATE INDEX bookTagLinks_tagId ON bookTagLinks (tagId)",
    R"(CREATE TABLE noteTagLinks (
        noteId INTEGER NOT NULL REFERENCES notes (id) ON DELETE CASCADE,
        tagId INTEGER NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
        position INTEGER NOT NULL,
        PRIMARY KEY (noteId, tagId)) WITHOUT ROWID)",
    "CREATE INDEX noteTagLinks_tagId ON noteTagLinks (tagId)",
};

// Migration step i brings the schema from version i to version i + 1. A new column is added by a new
// step (ALTER TABLE ... ADD COLUMN, nullable) appended here; existing steps never change.
const std::vector<std::function<void(const QSqlDatabase &)>> &migrations() {
    static const std::vector<std::function<void(const QSqlDatabase &)>> steps = {
        [](const QSqlDatabase &db) {
            for (const char *statement : kVersion1) {
                sql::exec(db, QString::fromUtf8(statement));
            }
        },
    };
    return steps;
}

void migrate(QSqlDatabase &db) {
    const int from = int(sql::scalar(db, QStringLiteral("PRAGMA user_version")));
    for (int version = from; version < librarySchemaVersion(); ++version) {
        if (!db.transaction()) {
            throw AppException(db.lastError().text());
        }
        try {
            migrations()[size_t(version)](db);
            // PRAGMA takes no bound parameters; the version is our own integer.
            sql::exec(db, QStringLiteral("PRAGMA user_version = %1").arg(version + 1));
            if (!db.commit()) {
                throw AppException(db.lastError().text());
            }
        } catch (...) {
            db.rollback();
            throw;
        }
    }
}

} // namespace

int librarySchemaVersion() {
    return int(migrations().size());
}

QSqlDatabase openLibraryDatabase(const QString &connectionName, const QString &filePath) {
    try {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        if (!db.isValid()) {
            throw AppException(db.lastError().text());
        }
        // The library is the user's own: SQLite gives its journal files the database file's mode. The
        // mode is set through the path, in a private folder, before and after SQLite creates the file:
        // another connection of this process may hold the file, and closing any descriptor of it would
        // drop that connection's locks.
        ensurePrivateDirectory(QFileInfo(filePath).absolutePath());
        makePrivate(filePath);
        db.setDatabaseName(filePath);
        if (!db.open()) {
            throw AppException(db.lastError().text());
        }
        makePrivate(filePath);
        // A new file keeps its texts in UTF-16, as Qt reads them, which saves a conversion per value.
        // Link rows follow their records; committed writes need no sync of their own (the write-ahead
        // log keeps the file consistent, a power cut may lose only the newest transactions).
        sql::exec(db, QStringLiteral("PRAGMA encoding = 'UTF-16le'"));
        sql::exec(db, QStringLiteral("PRAGMA foreign_keys = ON"));
        sql::exec(db, QStringLiteral("PRAGMA journal_mode = WAL"));
        sql::exec(db, QStringLiteral("PRAGMA synchronous = NORMAL"));
        migrate(db);
        return db;
    } catch (...) {
        {
            QSqlDatabase db = QSqlDatabase::database(connectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
        throw;
    }
}

} // namespace pagora
