/*
 * Holds either an open library database or the error that explains its absence: the constructor
 * and close() keep that state, and _database() turns it into a reference or a throw.
 */
#include "repositories/local_data_repository.h"

#include "core/paths.h"
#include "repositories/library_schema.h"

#include <QDir>

namespace pagora {

LocalDataRepository::LocalDataRepository() {
    try {
        _db = std::make_unique<LibraryDatabase>(
            QDir(documentsDirectory()).filePath(QString::fromLatin1(libraryDatabaseFileName)));
    } catch (const AppException &e) {
        _openError = e;
    } catch (const std::exception &e) {
        _openError = AppException(errorText(e));
    }
}

LocalDataRepository::~LocalDataRepository() = default;

LibraryDatabase &LocalDataRepository::_database() {
    if (_openError) {
        throw *_openError;
    }
    // Never null here, since _db is empty only while _openError is set.
    return *_db;
}

void LocalDataRepository::init() {
    _database();
}

void LocalDataRepository::close() {
    // After a failed opening or an earlier close, the error already recorded stays.
    if (_db) {
        _db.reset();
        _openError = AppException(QStringLiteral("The library is closed"));
    }
}

} // namespace pagora
