/*
 * Repeats a backup import, feeding it the password typed last, until it succeeds, fails for a
 * reason no password can mend, or is given up; the error's text decides which of these applies.
 */
#include "screens/library/controller/backup_restore.h"

#include "core/app_exception.h"
#include "repositories/backup_archive.h"
#include "repositories/data_repository.h"
#include "utils/logger.h"

#include <QPointer>

namespace pagora {

QCoro::Task<BackupRestoreOutcome> restoreBackup(DataRepository &store, QString path, BackupRestoreHost &host,
                                                const QObject *owner) {
    // The owner may go during either co_await, and the host with it, so this is checked before the
    // host is used again.
    const QPointer<const QObject> alive(owner);
    std::optional<QString> password;
    while (alive && host.isShown()) {
        host.setRestoreBusy(true);
        BackupRestoreOutcome failed{BackupRestoreOutcome::Kind::failed, QString(), false};
        try {
            co_await store.importData(path, password);
        } catch (const UnopenableBackup &e) {
            failed.failure = e.message();
            failed.unopenable = true;
        } catch (const std::exception &e) {
            failed.failure = errorText(e);
        }
        const QString &failure = failed.failure;
        if (!alive) {
            break;
        }
        host.setRestoreBusy(false);
        if (failure.isEmpty()) {
            co_return BackupRestoreOutcome{BackupRestoreOutcome::Kind::restored, QString(), false};
        }
        const bool wrongPassword = failure.contains(QLatin1String("INVALID_PASSWORD"));
        // A locked backup leads to the prompt only while no password was given. An empty one
        // counts as given, so a second BACKUP_LOCKED ends as failed.
        const bool ask = wrongPassword || (!password && failure.contains(QLatin1String("BACKUP_LOCKED")));
        if (!ask) {
            Logger::log(QStringLiteral("[Backup][Restore] Failed: ") + failure);
            co_return failed;
        }
        if (!host.isShown()) {
            break;
        }
        password = co_await host.promptRestorePassword(wrongPassword);
        if (!alive || !password) {
            break;
        }
    }
    co_return BackupRestoreOutcome{};
}

} // namespace pagora
