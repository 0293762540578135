#pragma once

#include "core/notifier.h"
#include "models/scan_watch_folder.h"
#include "services/auto_import_scan_service.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <optional>
#include <vector>

namespace pagora {

class AppLocalizations;
class BooksRefreshNotifier;
class DataRepository;
class FilePicker;

struct AutoScanSettingsState {
    // The watched folders as last read, in the store's order.
    std::vector<ScanWatchFolder> folders;
    // The folders have not been read yet.
    bool isLoading = true;
    // This screen follows a running scan.
    bool isScanning = false;
    // The last progress event shown.
    std::optional<ScanProgress> progress;
    // The result of the scan this screen followed to its end.
    std::optional<ScanResult> lastResult;

    bool operator==(const AutoScanSettingsState &) const = default;
};

// The auto-scan settings without their widgets: the watched folders (add through the folder picker,
// remove), and a scan started here or joined when the screen opens during one. The scan belongs to
// the service and goes on when the screen closes; the screen then stops following it, and books it
// imports no longer bump the books signal from here.
class AutoScanSettingsController : public Notifier<AutoScanSettingsState> {
    Q_OBJECT
public:
    enum class Notice { alreadyListed, notAccessible, scanFailed };
    Q_ENUM(Notice)

    // `booksChanged` is bumped after every book a scan imports.
    AutoScanSettingsController(DataRepository &repository, AutoImportScanService &service,
                               BooksRefreshNotifier &booksChanged, FilePicker &picker, QObject *parent = nullptr);
    ~AutoScanSettingsController() override;

    // Reads the folders, then joins a running scan.
    void start();
    void loadFolders();
    // Starts a scan of every enabled folder (nothing while one is followed), its first progress text
    // in the language given. Ends with the scan.
    QCoro::Task<> scanNow(const AppLocalizations &l);
    // Lets the user pick a directory and adds it.
    QCoro::Task<> addFolder();
    // Removes a folder (the screen asked first); its books and scan records stay.
    void deleteFolder(int64_t id);

    // The local time of a scan, the same in both languages: "12月5日 08:03" (month and day as plain
    // numbers, hour and minute with two digits).
    static QString _formatDateTime(const DateTime &time);
    // The whole percentage shown for a progress value (clamped to 0 … 100).
    static int percentOf(double progress);

signals:
    // A message for the user; `detail` is the error's text for scanFailed.
    void notice(AutoScanSettingsController::Notice notice, const QString &detail);

private:
    void _restoreScanState();
    void _follow();
    void _unfollow();
    void _onFinished();

    DataRepository &_repository;
    BooksRefreshNotifier &_booksChanged;
    FilePicker &_picker;
    AutoImportScanService &_service;
    QMetaObject::Connection _progressConnection;
    QMetaObject::Connection _finishedConnection;
};

} // namespace pagora
