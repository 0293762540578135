#pragma once

#include "core/json.h"
#include "models/book.h"
#include "models/scan_watch_folder.h"
#include "services/book_import_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace pagora {

class DataRepository;

// One progress event of a scan.
struct ScanProgress {
    // The share done, 0 to 1.
    double progress = 0;
    std::optional<QString> folderName;
    std::optional<QString> fileName;
    // The text shown to the user (Chinese in both locales).
    QString message;

    bool operator==(const ScanProgress &) const = default;
};

// The summary of a scan.
struct ScanResult {
    int newImported = 0;
    int skippedDuplicate = 0;
    // Names of failed files in scan order; an inaccessible folder adds "目录不可访问：" + its name.
    QStringList failedFiles;

    ScanResult operator+(const ScanResult &other) const;
    bool operator==(const ScanResult &) const = default;
};

// One supported file found in a watched folder.
struct ScanCandidate {
    // Base name with extension.
    QString name;
    // "txt", "epub" or "pdf".
    QString extension;
    // The full path as listed; also the book's recorded origin and the path that is read.
    QString path;
};

// What listing a watched folder found: its supported files sorted by path (code units), and the
// subfolders that could not be opened, as paths relative to the folder.
struct ScanListing {
    std::vector<ScanCandidate> candidates;
    QStringList unreadableFolders;
};

// Imports the TXT, EPUB and PDF files of the enabled watched folders that are not on the shelf yet,
// recognising earlier imports by original path, by scan record and by the content fingerprint of a
// shelf book, and writes one scan record per file fingerprint. One scan at a time per process; a
// scan keeps running when the screen that started it closes, and a screen opened later follows it
// through `isScanning`, `lastProgress` and the signals. Listing and fingerprints run on a worker,
// the store is used on the UI thread.
class AutoImportScanService : public QObject {
    Q_OBJECT
public:
    // Records an app event: type, metadata, book id (none below 1).
    using EventRecorder = std::function<void(const QString &, const Json &, std::optional<int64_t>)>;
    // Lists one folder (runs on a worker); none when the folder does not exist.
    using Lister = std::function<std::optional<ScanListing>(const QString &folderPath)>;
    // Builds a book from a file, as BookImportService::buildImportedBook does.
    using Importer = std::function<QCoro::Task<Book>(QString format, QString path, QString title,
                                                     BookImportOptions options)>;

    explicit AutoImportScanService(EventRecorder recordEvent, QObject *parent = nullptr);

    // Scans every enabled folder in the store's order and answers the summed result. While a scan
    // runs, answers the empty result at once and starts nothing. `finished` is sent at the end of
    // every scan that starts, also with no enabled folder and after a failure.
    QCoro::Task<ScanResult> scanAll(DataRepository &repository, std::function<void()> onBookImported = {});
    // Scans one folder; onProgress receives the folder's own events (0 to 1 within the folder).
    QCoro::Task<ScanResult> scanFolder(ScanWatchFolder folder, std::function<void()> onBookImported,
                                       std::function<void(const ScanProgress &)> onProgress,
                                       DataRepository &repository);

    bool isScanning() const { return _isScanning; }
    // The last event sent; none before the first scan and after a scan has ended.
    const std::optional<ScanProgress> &lastProgress() const { return _lastProgress; }
    // The result of the last completed scan; cleared when a scan starts.
    const std::optional<ScanResult> &lastResult() const { return _lastResult; }

    // The listing: recursive, links never followed, regular files only, extension after a last dot
    // that is not the name's first character. A subfolder that `canOpen` refuses is recorded, not
    // entered. None when `folderPath` is not a directory.
    static std::optional<ScanListing>
    _collectSupportedCandidates(const QString &folderPath,
                                const std::function<bool(const std::filesystem::path &)> &canOpen);

    void setListerForTesting(Lister lister) { _lister = std::move(lister); }
    void setImporterForTesting(Importer importer) { _importer = std::move(importer); }

signals:
    void progress(const pagora::ScanProgress &event);
    // The scan has ended.
    void finished();

private:
    void _emitProgress(const ScanProgress &event);
    void _emitDone();

    EventRecorder _recordEvent;
    Lister _lister;
    Importer _importer;
    bool _isScanning = false;
    std::optional<ScanProgress> _lastProgress;
    std::optional<ScanResult> _lastResult;
};

} // namespace pagora
