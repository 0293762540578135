/*
 * Keeps the state of a screen that lists watched folders and follows a folder scan run by a
 * service. A change copies state(), edits the copy and hands it back through setState, so fields a
 * step does not touch carry over. A scan is followed through two signal connections, made by
 * _follow and dropped by _unfollow; the service's finished signal ends a completed scan in the
 * state, while scanNow handles one that throws. Folder edits write to the repository and then read
 * the list back. The coroutines hold a QPointer to the controller, which can be destroyed while
 * they wait.
 */
#include "screens/settings/controller/auto_scan_settings_controller.h"

#include "core/app_exception.h"
#include "l10n/app_localizations.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository.h"
#include "services/file_picker.h"
#include "utils/logger.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <cmath>

namespace pagora {

AutoScanSettingsController::AutoScanSettingsController(DataRepository &repository, AutoImportScanService &service,
                                                       BooksRefreshNotifier &booksChanged, FilePicker &picker,
                                                       QObject *parent)
    : _repository(repository), _booksChanged(booksChanged), _picker(picker), _service(service) {
    setParent(parent);
}

// Drops the connections before the members go, so no scan signal can reach a partly destroyed
// controller.
AutoScanSettingsController::~AutoScanSettingsController() {
    _unfollow();
}

void AutoScanSettingsController::start() {
    loadFolders();
    _restoreScanState();
}

// A failed read is logged and leaves the folders read earlier in place. isLoading ends either way,
// so the screen does not stay in its loading state.
void AutoScanSettingsController::loadFolders() {
    AutoScanSettingsState next = state();
    try {
        next.folders = _repository.getAllScanFolders();
    } catch (const std::exception &error) {
        Logger::log(QStringLiteral("[AutoScanSettings][Error] 加载目录失败：") + errorText(error));
    }
    next.isLoading = false;
    setState(std::move(next));
}

void AutoScanSettingsController::_restoreScanState() {
    if (!_service.isScanning()) {
        return;
    }
    AutoScanSettingsState next = state();
    next.isScanning = true;
    next.progress = _service.lastProgress();
    next.lastResult.reset();
    setState(std::move(next));
    _follow();
}

void AutoScanSettingsController::_follow() {
    // Earlier connections go first, so following twice does not handle an event twice.
    // Disconnecting a default or already dropped connection does nothing.
    _unfollow();
    _progressConnection =
        connect(&_service, &AutoImportScanService::progress, this, [this](const ScanProgress &event) {
            AutoScanSettingsState next = state();
            next.progress = event;
            setState(std::move(next));
        });
    _finishedConnection =
        connect(&_service, &AutoImportScanService::finished, this, &AutoScanSettingsController::_onFinished);
}

void AutoScanSettingsController::_unfollow() {
    disconnect(_progressConnection);
    disconnect(_finishedConnection);
}

void AutoScanSettingsController::_onFinished() {
    _unfollow();
    AutoScanSettingsState next = state();
    next.isScanning = false;
    next.progress.reset();
    next.lastResult = _service.lastResult();
    setState(std::move(next));
    // The last-scan times changed.
    loadFolders();
}

QCoro::Task<> AutoScanSettingsController::scanNow(const AppLocalizations &l) {
    // The flag is set below before the first suspension, so a second call made while a scan is
    // followed ends here.
    if (state().isScanning) {
        co_return;
    }
    {
        AutoScanSettingsState next = state();
        next.isScanning = true;
        next.lastResult.reset();
        next.progress = ScanProgress{.progress = 0,
                                     .folderName = std::nullopt,
                                     .fileName = std::nullopt,
                                     .message = l.text(QStringLiteral("正在准备扫描…"), QStringLiteral("Preparing to scan…"))};
        setState(std::move(next));
    }
    // Connected before scanAll is called, so events sent while it starts are not missed. `l` is
    // not used past this point and need not live until the scan ends.
    _follow();
    QPointer<AutoScanSettingsController> self(this);
    // Bound to a local so that the callback reaches the notifier without going through the
    // controller.
    BooksRefreshNotifier &booksChanged = _booksChanged;
    try {
        // The shelf reloads after every imported book while this screen is open.
        const std::function<void()> onBookImported = [self, &booksChanged] {
            if (self) {
                booksChanged.notifyChanged();
            }
        };
        const ScanResult result = co_await _service.scanAll(_repository, onBookImported);
        // A completed scan changes no state here: _onFinished does that on the service's signal.
        // The log line uses no member, so it is valid after the controller is gone.
        Logger::log(
            QStringLiteral(
                "[AutoScanSettings] 手动扫描完成: newImported=%1, skippedDuplicate=%2, failedCount=%3")
                .arg(result.newImported)
                .arg(result.skippedDuplicate)
                .arg(result.failedFiles.size()));
    } catch (const std::exception &error) {
        const QString text = errorText(error);
        Logger::log(QStringLiteral("[AutoScanSettings][Error] 扫描出错：") + text);
        if (self) {
            // Unfollowed first, so that a finished signal sent later cannot put a result over the
            // failure.
            _unfollow();
            AutoScanSettingsState next = state();
            next.isScanning = false;
            next.progress.reset();
            next.lastResult.reset();
            setState(std::move(next));
            emit notice(Notice::scanFailed, text);
        }
    }
}

QCoro::Task<> AutoScanSettingsController::addFolder() {
    QPointer<AutoScanSettingsController> self(this);
    const std::optional<QString> picked = co_await _picker.pickDirectory();
    if (!self || !picked) {
        co_return;
    }
    const QString path = *picked;
    Logger::log(QStringLiteral("[AutoScanSettings] 用户选择扫描目录: path=") + path);
    const QFileInfo info(path);
    if (!info.isDir()) {
        Logger::log(QStringLiteral("[AutoScanSettings][Warning] 所选目录不可访问: path=") + path);
        emit notice(Notice::notAccessible, QString());
        co_return;
    }
    for (const ScanWatchFolder &folder : state().folders) {
        if (folder.platformUri == path) {
            emit notice(Notice::alreadyListed, QString());
            co_return;
        }
    }
    ScanWatchFolder folder;
    // A path that ends in a slash, such as "/", has no file name; the whole path then serves as
    // the name.
    folder.displayName = info.fileName().isEmpty() ? path : info.fileName();
    folder.platformUri = path;
    folder.isEnabled = true;
    _repository.saveScanFolder(folder);
    Logger::log(QStringLiteral("[AutoScanSettings] 已保存扫描目录: name=") + folder.displayName +
                QStringLiteral(", path=") + path);
    loadFolders();
}

void AutoScanSettingsController::deleteFolder(int64_t id) {
    _repository.deleteScanFolder(id);
    loadFolders();
}

QString AutoScanSettingsController::_formatDateTime(const DateTime &time) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch(), Qt::LocalTime);
    return QStringLiteral("%1月%2日 %3:%4")
        .arg(local.date().month())
        .arg(local.date().day())
        .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

int AutoScanSettingsController::percentOf(double progress) {
    // 0.456 gives 45.6 and so 46; 1.2 gives 120 and is cut to 100.
    return int(std::lround(std::clamp(progress * 100.0, 0.0, 100.0)));
}

} // namespace pagora
