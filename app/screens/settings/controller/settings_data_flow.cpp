/*
 * Runs the longer actions of a settings screen (backup export and restore, log viewing, clearing
 * books or notes) and keeps its small state of version text and developer switches. Each action is
 * a coroutine that asks the host for a decision, works on the store or a worker, and reports back
 * through the host. The flow and the screen can both go away during a wait, so after one the code
 * tests a QPointer to the flow before it touches members, and isShown() before it opens anything
 * new. Settings are written to the preferences first and then copied into the state.
 */
#include "screens/settings/controller/settings_data_flow.h"

#include "core/app_exception.h"
#include "core/preferences.h"
#include "core/task.h"
#include "core/worker.h"
#include "providers/shelf_import_activity_provider.h"
#include "repositories/data_repository.h"
#include "services/error_reporter.h"
#include "services/file_picker.h"
#include "services/reader_engine_prefs.h"
#include "services/share_service.h"

#include <QCoro/QCoroSignal>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QStringDecoder>

namespace pagora {

// The restore loop's view of the settings screen: the first attempt shows "正在恢复数据", every
// attempt after a typed password a spinner alone.
class SettingsDataFlow::RestoreHost final : public BackupRestoreHost {
public:
    // One adapter serves one call of restore(), so _asked starts false for each file.
    explicit RestoreHost(SettingsDataHost &host) : _host(host) {}
    bool isShown() const override { return _host.isShown(); }
    void setRestoreBusy(bool busy) override {
        // Not busy gives none; busy before any password prompt gives restoring; busy after one
        // gives unlocking.
        _host.setProgress(!busy ? SettingsProgress::none
                                : (_asked ? SettingsProgress::unlocking : SettingsProgress::restoring));
    }
    QCoro::Task<std::optional<QString>> promptRestorePassword(bool wrongPassword) override {
        // Set when the prompt is opened, not when it is answered, so the next busy phase already
        // counts as a password attempt.
        _asked = true;
        return _host.promptRestorePassword(wrongPassword);
    }

private:
    SettingsDataHost &_host;
    bool _asked = false;
};

SettingsDataFlow::SettingsDataFlow(DataRepository &store, Preferences &preferences,
                                   SettingsDataServices services, SettingsDataHost &host, QObject *parent)
    : _store(store), _preferences(preferences), _services(std::move(services)), _host(host) {
    setParent(parent);
}

// Asks the host for the language at each call, so a switch made during a flow shows in its next
// message.
QString SettingsDataFlow::_t(const char16_t *zh, const char16_t *en) const {
    return QString::fromUtf16(_host.isZh() ? zh : en);
}

// Fills one copy of the state and publishes it once, so listeners do not see the flags without the
// version. versionTapCount is carried over unchanged.
void SettingsDataFlow::load() {
    SettingsDataState next = state();
    next.isDevMode = _preferences.getBool(QLatin1String(kDevModeKey)).value_or(false);
    next.v3DebugLayout = ReaderEnginePrefs::getDebugLayout(_preferences);
    next.v3DebugSelection = ReaderEnginePrefs::getDebugSelection(_preferences);
    try {
        const auto [version, build] = _services.appVersion();
        // Version "1.2.0" with build "45" gives "1.2.0+45". An empty version leaves the text as it
        // was.
        if (!version.isEmpty()) {
            next.appVersionText = version + QLatin1Char('+') + build;
        }
    } catch (const std::exception &) {
        // The version stays "--".
    }
    setState(next);
}

BackupPasswordChoice SettingsDataFlow::choosePassword(BackupPasswordButton button, const QString &password,
                                                      const QString &repeat) {
    using Kind = BackupPasswordChoice::Kind;
    switch (button) {
    case BackupPasswordButton::cancel:
        return {Kind::cancel, QString()};
    case BackupPasswordButton::noEncryption:
        return {Kind::unencrypted, QString()};
    case BackupPasswordButton::confirm:
        break;
    }
    // Tested before emptiness, so that one filled field is a mismatch and not a plain backup:
    // "abc" with "" is a mismatch, "" with "" is unencrypted, and "a " with "a" is a mismatch as
    // well.
    if (password != repeat) {
        return {Kind::mismatch, QString()};
    }
    if (password.isEmpty()) {
        return {Kind::unencrypted, QString()};
    }
    return {Kind::encrypted, password};
}

QCoro::Task<> SettingsDataFlow::handleExport() {
    QPointer<SettingsDataFlow> self(this);
    const std::optional<std::optional<QString>> password = co_await _host.askBackupPassword();
    // The outer optional is empty when the dialog was cancelled; an empty inner one is a real
    // answer, an unencrypted backup, and goes on to the export.
    if (!self || !password || !_host.isShown()) {
        co_return;
    }
    _host.setProgress(SettingsProgress::exporting);
    QString written;
    QString failure;
    try {
        written = co_await _store.exportData(*password);
    } catch (const std::exception &e) {
        // Kept as text so that success and failure both pass through the steps below that take the
        // progress dialog down.
        failure = errorText(e);
    }
    if (!self) {
        co_return;
    }
    // Comes before the isShown() test: the dialog is modal and must go even when the screen is no
    // longer in front.
    _host.setProgress(SettingsProgress::none);
    if (!_host.isShown()) {
        co_return;
    }
    if (!failure.isEmpty()) {
        _host.showMessage(_t(u"正在导出备份", u"Exporting backup") + QStringLiteral(": Exception: ") +
                          failure);
        co_return;
    }
    const bool share = co_await _host.showExportSuccess(fileNameOf(written));
    if (self && share) {
        // What the share handed on (the clipboard names the file) must outlive the share: the archive
        // stays in the library's private temporary folder until the sweep at the next start. The backup
        // kept is its copy under HOME (or wherever the user saved it from the share dialog).
        co_await _services.share.shareFile(written, QString::fromUtf16(kShareCaption));
        co_return;
    }
    // Not shared: nothing names the archive.
    QFile::remove(written);
}

FileKind SettingsDataFlow::_backupFileKind() const {
    return FileKind{_t(u"备份", u"Backups"), {QStringLiteral("pgb")}};
}

QCoro::Task<> SettingsDataFlow::handleImport() {
    QPointer<SettingsDataFlow> self(this);
    const QList<PickedFile> picked = co_await _services.files.pickFiles(_backupFileKind());
    if (!self || picked.isEmpty() || !_host.isShown()) {
        co_return;
    }
    // One backup is restored at a time: further picked files are ignored.
    co_await restore(picked.constFirst().path);
}

QCoro::Task<> SettingsDataFlow::restore(QString path) {
    QPointer<SettingsDataFlow> self(this);
    ShelfImportActivity &imports = _services.shelfImports;
    if (imports.state()) {
        _host.setProgress(SettingsProgress::restoring);
        // A change of the activity need not be its end, so the state is read again after each
        // signal. `self` is tested first because the activity is looked at only while the flow
        // exists.
        while (self && imports.state()) {
            co_await qCoro(&imports, &NotifierSignals::changed);
        }
        if (!self) {
            co_return;
        }
    }
    // Lives in this coroutine's frame, which stays until restoreBackup has completed, so the
    // reference passed on remains valid.
    RestoreHost restoreHost(_host);
    const BackupRestoreOutcome outcome = co_await restoreBackup(_store, path, restoreHost, this);
    if (!self || !_host.isShown()) {
        co_return;
    }
    if (outcome.kind == BackupRestoreOutcome::Kind::restored) {
        _services.notifyDataImported();
        // An outcome that is neither restored nor failed ends without a message.
        _host.showMessage(_t(u"数据恢复成功，页面已刷新", u"Data restored, page refreshed"));
    } else if (outcome.kind == BackupRestoreOutcome::Kind::failed) {
        // The error's text as the message, read as raised: "Exception: " and the store's message. Only
        // a file that cannot be opened as an archive is said in the Chinese interface's own words.
        const bool zh = _host.isZh();
        _host.showMessage(
            (zh && outcome.unopenable ? QStringLiteral("恢复失败：") : QStringLiteral("Exception: ")) +
            outcome.shownFailure(zh));
    }
}

void SettingsDataFlow::handleVersionClick() {
    if (state().isDevMode) {
        return;
    }
    SettingsDataState next = state();
    ++next.versionTapCount;
    // With seven taps needed, taps 1 to 3 are silent, taps 4, 5 and 6 announce 3, 2 and 1 left,
    // and tap 7 turns the mode on and stores it.
    if (next.versionTapCount >= kDevModeTaps) {
        _preferences.setBool(QLatin1String(kDevModeKey), true);
        next.isDevMode = true;
        setState(next);
        _host.showMessage(_t(u"⚡️ 开发者模式已激活", u"⚡️ Developer mode activated"));
        return;
    }
    setState(next);
    const int left = kDevModeTaps - next.versionTapCount;
    if (left <= 3) {
        _host.showMessage(_host.isZh() ? QStringLiteral("再点击%1次开启开发者模式").arg(left)
                                       : QStringLiteral("Tap %1 more %2 to enable dev mode")
                                             .arg(left)
                                             .arg(left == 1 ? QStringLiteral("time") : QStringLiteral("times")),
                          kCountdownMs);
    }
}

void SettingsDataFlow::disableDevMode() {
    _preferences.setBool(QLatin1String(kDevModeKey), false);
    SettingsDataState next = state();
    next.isDevMode = false;
    // Without the reset the count would still be 7, and the very next tap would turn the mode on
    // again.
    next.versionTapCount = 0;
    setState(next);
    _host.showMessage(_t(u"开发者模式已关闭", u"Developer mode disabled"));
}

// The preference keeps the value for the next load(); the state shows it at once.
// setDebugSelection works the same way.
void SettingsDataFlow::setDebugLayout(bool value) {
    ReaderEnginePrefs::setDebugLayout(_preferences, value);
    SettingsDataState next = state();
    next.v3DebugLayout = value;
    setState(next);
}

void SettingsDataFlow::setDebugSelection(bool value) {
    ReaderEnginePrefs::setDebugSelection(_preferences, value);
    SettingsDataState next = state();
    next.v3DebugSelection = value;
    setState(next);
}

// Small files round down to nothing: 40 bytes give "0.0 KB".
QString SettingsDataFlow::formatKilobytes(qint64 bytes) {
    return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

QString SettingsDataFlow::fileNameOf(const QString &path) {
    // For "/a/b.log" the last slash is at 2 and the name starts at 3. Without a slash lastIndexOf
    // gives -1, so the copy starts at 0 and is the whole text. "/a/" leaves an empty name and
    // falls back to the path.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? path : name;
}

QList<LogFileEntry> SettingsDataFlow::logFileEntries(const QStringList &paths) {
    QList<LogFileEntry> entries;
    for (const QString &path : paths) {
        // QFileInfo reports size 0 for a file that is gone, so such a row reads "0.0 KB" and does
        // not fail the list.
        entries.append(LogFileEntry{path, fileNameOf(path), formatKilobytes(QFileInfo(path).size())});
    }
    return entries;
}

QCoro::Task<> SettingsDataFlow::showLogFiles() {
    QPointer<SettingsDataFlow> self(this);
    const std::optional<QString> chosen = co_await _host.chooseLogFile(logFileEntries(_services.logFiles()));
    if (self && chosen && _host.isShown()) {
        co_await viewLogFile(*chosen);
    }
}

QCoro::Task<> SettingsDataFlow::viewLogFile(QString path) {
    QPointer<SettingsDataFlow> self(this);
    // Runs on a worker thread, so it captures a copy of the path and touches neither the flow nor
    // the host.
    auto read = [path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw AppException(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        }
        const QByteArray bytes = file.readAll();
        // Stateless makes a sequence cut off at the end of the file an error; a stateful decoder
        // would wait for the rest.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The conversion happens as the result becomes a QString, so hasError() means something
        // only after this line.
        QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            throw AppException(QStringLiteral("Invalid UTF-8 in %1").arg(path));
        }
        return text;
    };
    QString text;
    try {
        text = co_await runOnWorker(std::move(read));
    } catch (const std::exception &e) {
        // Needs no member, so a failed read is reported even when the flow is gone.
        reportUnhandledError(QString::fromLatin1(ErrorReporter::kUncaughtErrorType), errorText(e));
        co_return;
    }
    if (self && _host.isShown()) {
        co_await _host.showLogViewer(fileNameOf(path), text);
    }
}

void SettingsDataFlow::copyLog(const QString &text) {
    QGuiApplication::clipboard()->setText(text);
    _host.showMessage(_t(u"日志已复制", u"Logs copied"));
}

QCoro::Task<> SettingsDataFlow::clearAll(bool books) {
    QPointer<SettingsDataFlow> self(this);
    // After the confirmation the clearing no longer depends on the screen being shown; only the
    // closing message does.
    const bool confirmed = co_await _host.confirmClear(books);
    if (!self || !confirmed) {
        co_return;
    }
    try {
        if (books) {
            _store.clearAllBooks();
            // Sent after the store call returned. If that throws, neither the signal nor the
            // success message goes out.
            _services.notifyBooksChanged();
        } else {
            _store.clearAllNotes();
            _services.notifyNotesChanged();
        }
    } catch (const std::exception &e) {
        reportUnhandledError(QString::fromLatin1(ErrorReporter::kUncaughtErrorType), errorText(e));
        co_return;
    }
    if (_host.isShown()) {
        _host.showMessage(books ? _t(u"已成功清除全部书籍", u"All books cleared")
                                : _t(u"已成功清除全部笔记", u"All notes cleared"));
    }
}

} // namespace pagora
