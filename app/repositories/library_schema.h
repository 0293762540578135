#pragma once

#include <QSqlDatabase>
#include <QString>

namespace pagora {

// The library database's file inside the documents directory.
inline constexpr const char *libraryDatabaseFileName = "library.sqlite";

// The schema version this build writes (PRAGMA user_version).
int librarySchemaVersion();

// Opens (creating when missing) the SQLite database at `filePath` under a new connection name and
// brings its schema up to librarySchemaVersion(), one migration step per version, each in its own
// transaction. Throws AppException with the engine's text when the file cannot be opened or migrated;
// the connection is then removed again.
QSqlDatabase openLibraryDatabase(const QString &connectionName, const QString &filePath);

} // namespace pagora
