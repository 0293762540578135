/*
 * Keeps the watched scan folders and the records of scanned imports in the library database. Each
 * write runs in its own transaction, and the two saves work on a copy so that the caller receives
 * the id only once the transaction has returned.
 */
#include "repositories/local_data_repository.h"

namespace pagora {

void LocalDataRepository::saveScanFolder(ScanWatchFolder &folder) {
    LibraryDatabase &db = _database();
    ScanWatchFolder stored = folder;
    db.writeTransaction([&] { db.putScanWatchFolder(stored); });
    folder.id = stored.id;
}

void LocalDataRepository::deleteScanFolder(int64_t id) {
    LibraryDatabase &db = _database();
    db.writeTransaction([&] { db.deleteScanWatchFolder(id); });
}

std::vector<ScanWatchFolder> LocalDataRepository::getAllScanFolders() {
    return _database().allScanWatchFolders();
}

std::vector<ScanWatchFolder> LocalDataRepository::getEnabledScanFolders() {
    return _database().enabledScanWatchFolders();
}

// Reads the folder, changes its time and puts the whole folder back, so its other fields are
// written as they were read. An unknown id does nothing and creates no folder.
void LocalDataRepository::updateScanFolderLastScanned(int64_t id, const DateTime &time) {
    LibraryDatabase &db = _database();
    std::optional<ScanWatchFolder> folder = db.getScanWatchFolder(id);
    if (!folder) {
        return;
    }
    folder->lastScannedAt = time;
    db.writeTransaction([&] { db.putScanWatchFolder(*folder); });
}

void LocalDataRepository::saveScanImportRecord(ScanImportRecord &record) {
    LibraryDatabase &db = _database();
    ScanImportRecord stored = record;
    db.writeTransaction([&] { db.putScanImportRecord(stored); });
    record.id = stored.id;
}

std::optional<ScanImportRecord> LocalDataRepository::getScanRecordByFingerprint(const QString &fingerprint) {
    return _database().firstScanImportRecordBySourceFingerprint(fingerprint);
}

} // namespace pagora
