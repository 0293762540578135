#pragma once

#include "core/notifier.h"
#include "screens/library/controller/backup_restore.h"
#include "services/file_picker.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace pagora {

class DataRepository;
class Preferences;
class ShareService;
class ShelfImportActivity;

// The settings screen's own state: the version text and the developer switches.
struct SettingsDataState {
    QString appVersionText = QStringLiteral("--");
    bool isDevMode = false;
    // Taps on the version entry since developer mode was last turned off.
    int versionTapCount = 0;
    bool v3DebugLayout = false;
    bool v3DebugSelection = false;

    bool operator==(const SettingsDataState &) const = default;
};

// The modal progress dialogs of the data flows.
enum class SettingsProgress {
    none,
    // "正在导出备份", with its text and a spinner.
    exporting,
    // "正在恢复数据", with its text and a spinner.
    restoring,
    // A spinner alone, while a typed password is tried.
    unlocking,
};

// One row of the log file list.
struct LogFileEntry {
    QString path;
    QString name;
    QString sizeText;

    bool operator==(const LogFileEntry &) const = default;
};

// The buttons of the backup encryption dialog.
enum class BackupPasswordButton { cancel, noEncryption, confirm };

// What the backup encryption dialog decides for a button and its two fields.
struct BackupPasswordChoice {
    enum class Kind {
        // The flow ends.
        cancel,
        // An unencrypted backup.
        unencrypted,
        // A backup encrypted with `password` (untrimmed).
        encrypted,
        // The two fields differ: the dialog stays open and says so.
        mismatch,
    };
    Kind kind = Kind::cancel;
    QString password;

    bool operator==(const BackupPasswordChoice &) const = default;
};

// What the data flows ask of the settings screen: its dialogs, sheets and message area. The screen
// implements it with its overlays; tests answer it.
class SettingsDataHost {
public:
    virtual ~SettingsDataHost() = default;
    virtual bool isShown() const = 0;
    virtual bool isZh() const = 0;
    // A message in the screen's snack bar (for `durationMs` when given).
    virtual void showMessage(const QString &text, std::optional<int> durationMs = std::nullopt) = 0;
    // The backup encryption dialog: nothing when cancelled or dismissed, else the password (none for
    // an unencrypted backup). The dialog itself keeps asking while the two fields differ.
    virtual QCoro::Task<std::optional<std::optional<QString>>> askBackupPassword() = 0;
    // Shows one of the progress dialogs, or none; they cannot be dismissed.
    virtual void setProgress(SettingsProgress progress) = 0;
    // The success sheet for the written backup: true when the user chose to share it.
    virtual QCoro::Task<bool> showExportSuccess(QString fileName) = 0;
    // The restore's password dialog, with the settings' titles.
    virtual QCoro::Task<std::optional<QString>> promptRestorePassword(bool wrongPassword) = 0;
    // "危险操作": true when the user confirmed clearing all books (`books`) or all notes.
    virtual QCoro::Task<bool> confirmClear(bool books) = 0;
    // The log file list: the chosen file's path, or nothing.
    virtual QCoro::Task<std::optional<QString>> chooseLogFile(QList<LogFileEntry> files) = 0;
    // The log viewer page for a file's name and text; completes when it is left.
    virtual QCoro::Task<> showLogViewer(QString name, QString text) = 0;
};

// What the flows work with besides the store and the preferences.
struct SettingsDataServices {
    FilePicker &files;
    ShareService &share;
    // A restore waits while the shelf imports documents.
    ShelfImportActivity &shelfImports;
    // Books, notes and the assistant's home changed by a restore.
    std::function<void()> notifyDataImported;
    std::function<void()> notifyBooksChanged;
    std::function<void()> notifyNotesChanged;
    // The log files, newest first.
    std::function<QStringList()> logFiles;
    // The app's version and build number; throws when they cannot be read.
    std::function<std::pair<QString, QString>()> appVersion;
};

// The settings screen's flows without widgets: backup export with its optional password, restore
// with the password loop, the developer-mode trigger, the two engine debug switches, the log files and
// clearing all books or notes. Long work runs on workers; the progress dialogs are modal.
class SettingsDataFlow : public Notifier<SettingsDataState> {
public:
    static constexpr const char *kDevModeKey = "is_dev_mode";
    static constexpr int kDevModeTaps = 7;
    static constexpr int kCountdownMs = 500;
    // The text that goes with a shared backup, in both languages.
    static constexpr const char16_t *kShareCaption = u"书帆全量数据备份 (.pgb)";

    SettingsDataFlow(DataRepository &store, Preferences &preferences, SettingsDataServices services,
                     SettingsDataHost &host, QObject *parent = nullptr);

    // Reads developer mode, the two debug flags and the version.
    void load();

    // "数据备份": asks for a password, writes the backup with a progress dialog, then offers to share.
    QCoro::Task<> handleExport();
    // "数据恢复": picks a file and restores it, asking for its password while needed.
    QCoro::Task<> handleImport();
    // Restores a file, asking for its password while needed; first waits, with the restore's progress
    // dialog, while the shelf imports documents.
    QCoro::Task<> restore(QString path);

    // A tap on the version entry.
    void handleVersionClick();
    void disableDevMode();
    void setDebugLayout(bool value);
    void setDebugSelection(bool value);

    // "查看历史运行日志文件": the list, then the viewer of the chosen file.
    QCoro::Task<> showLogFiles();
    // Reads a log file on a worker as strict UTF-8 and shows it; a failure is reported as uncaught.
    QCoro::Task<> viewLogFile(QString path);
    // Puts a log's whole text on the clipboard.
    void copyLog(const QString &text);

    // "清除全部书籍" (`books`) or "清除全部笔记": asks, clears and tells the screens.
    QCoro::Task<> clearAll(bool books);

    // The encryption dialog's decision. "不加密" ignores the fields; "确认" with both fields empty is
    // unencrypted; otherwise both must be equal (not trimmed).
    static BackupPasswordChoice choosePassword(BackupPasswordButton button, const QString &password,
                                               const QString &repeat);
    // Kibibytes with one decimal and " KB": 1536 bytes give "1.5 KB".
    static QString formatKilobytes(qint64 bytes);
    // The last segment of a path; the whole path when it has none.
    static QString fileNameOf(const QString &path);
    // The log files' rows, as the list shows them.
    static QList<LogFileEntry> logFileEntries(const QStringList &paths);

private:
    class RestoreHost;
    QString _t(const char16_t *zh, const char16_t *en) const;
    // What the restore offers first in the file picker: backups.
    FileKind _backupFileKind() const;

    DataRepository &_store;
    Preferences &_preferences;
    SettingsDataServices _services;
    SettingsDataHost &_host;
};

} // namespace pagora
