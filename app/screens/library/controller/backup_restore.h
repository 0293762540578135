#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace pagora {

class DataRepository;

// What a restore asks of the screen that started it: whether it is still shown, the busy indicator
// while the store restores, and the backup's password.
class BackupRestoreHost {
public:
    virtual ~BackupRestoreHost() = default;
    virtual bool isShown() const = 0;
    // The busy indicator over the screen while a restore runs.
    virtual void setRestoreBusy(bool busy) = 0;
    // The backup's password as typed (untrimmed, possibly empty), or nothing when cancelled.
    virtual QCoro::Task<std::optional<QString>> promptRestorePassword(bool wrongPassword) = 0;
};

// How a restore ended: restored, given up by the user (or the screen went), or failed with the
// error's text.
struct BackupRestoreOutcome {
    enum class Kind { restored, cancelled, failed };
    Kind kind = Kind::cancelled;
    // The error's text as raised.
    QString failure;
    // Whether the file could not be opened as an archive at all. That failure alone is said in the
    // interface's language: the reader's detail is for the log and the English interface.
    bool unopenable = false;

    // The failure as the user reads it: the error's text, or in Chinese that the file is no backup.
    QString shownFailure(bool zh) const {
        return zh && unopenable ? QStringLiteral("无法打开备份文件，它不是有效的书帆备份") : failure;
    }
};

// The one restore loop of the application: restores the archive, asking for its password while it is
// locked or the password was wrong, with the host's busy indicator around every attempt. A locked
// backup asks for its password once; after that only a wrong password asks again, without limit.
// The host is used only while `owner` lives; when it goes, the loop ends as cancelled.
QCoro::Task<BackupRestoreOutcome> restoreBackup(DataRepository &store, QString path, BackupRestoreHost &host,
                                                const QObject *owner);

} // namespace pagora
