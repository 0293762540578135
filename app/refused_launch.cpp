/*
 * Reports a launch that has to give up, first in the log and then in a message box. The role picks
 * one of two explanations, and the file list is added to both outputs. The call blocks until the
 * user closes the box, so it needs a running QApplication object.
 */
#include "refused_launch.h"

#include "core/provider.h"
#include "l10n/app_localizations.h"
#include "providers/locale_provider.h"
#include "utils/logger.h"

#include <QMessageBox>

namespace pagora {

void tellRefusedLaunch(ProviderContainer &scope, SingleInstance::Role why, const QStringList &files) {
    // Any role other than elsewhere gets the "does not answer" wording.
    const bool elsewhere = why == SingleInstance::Role::elsewhere;
    Logger::init();
    Logger::log((elsewhere ? QStringLiteral("[System][Instance] This library is open in another session; "
                                            "files not opened: ")
                           : QStringLiteral("[System][Instance] Another instance holds this library but does "
                                            "not answer; files not opened: ")) +
                (files.isEmpty() ? QStringLiteral("none") : files.join(QStringLiteral(", "))));
    // With no language fixed by the user, the locale state is empty and the system's preferred
    // languages decide.
    const AppLocalizations &l =
        resolveAppLocalizations(scope.read(localeProvider).state(), systemPreferredLanguages());
    QString message =
        elsewhere
            ? l.text(QStringLiteral("这个书库已在另一个会话中打开。请先在那里关闭它再试。"),
                     QStringLiteral("This library is open in another session. Close it there and try "
                                    "again."))
            : l.text(QStringLiteral("这个书库已在另一个运行中的程序里打开，但它没有响应。请先关闭它再试。"),
                     QStringLiteral("This library is open in another running copy of the app, which "
                                    "does not answer. Close it and try again."));
    // Without files the heading is left out too, so the box does not end in an empty list.
    if (!files.isEmpty()) {
        message += l.text(QStringLiteral("\n\n未打开的文件：\n"), QStringLiteral("\n\nFiles not opened:\n")) +
                   files.join(u'\n');
    }
    QMessageBox box(QMessageBox::Warning, l.text(QStringLiteral("无法打开"), QStringLiteral("Cannot open")),
                    message, QMessageBox::Ok);
    box.exec();
}

} // namespace pagora
