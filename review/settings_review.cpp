/*
 * Drives the running settings screen into a named state so that a picture can be taken of it. The
 * tab switch happens at once, as does the made-up sign-in unless a session is still loading;
 * everything else waits on single-shot timers, so the function returns before the state is on
 * screen. Later timers work on the sheet or page that the earlier click opened. A name that
 * matches no branch, such as "main", leaves the plain list.
 */
#include "settings_review.h"

#include "core/provider.h"
#include "core/task.h"
#include "providers/app_tab_index_provider.h"
#include "review_support.h"
#include "screens/settings/account_security_sheet.h"
#include "screens/settings/controller/settings_data_flow.h"
#include "screens/settings/feedback_screen.h"
#include "screens/settings/settings_screen.h"
#include "services/auth_notifier.h"
#include "utils/logger.h"
#include "widgets/navigator.h"
#include "widgets/pagora_pressable.h"
#include "widgets/switch.h"

#include <QPointer>
#include <QTimer>

namespace pagora {

void showSettingsReviewState(QWidget *root, ProviderContainer &container, const QString &what) {
    if (what.isEmpty()) {
        return;
    }
    container.read(appTabIndexProvider).setIndex(3);
    // The suffix is handled apart from the branches below: "account_signedin" signs in here and
    // then opens the account entry by its prefix, while "main_signedin" only signs in.
    if (what.endsWith(QLatin1String("_signedin"))) {
        // A made-up session, shown without a backend; nothing is stored.
        AuthUser user;
        user.id = 1;
        user.phone = QStringLiteral("13800000000");
        user.displayName = QStringLiteral("小渡读者");
        user.hasPassword = true;
        user.phoneVerifiedAt = DateTime::now();
        AuthNotifier &auth = container.read(authControllerProvider);
        const AuthState signedIn{false,
                                 AuthSession{QStringLiteral("review"), QStringLiteral("bearer"), user}};
        if (auth.state().isLoading) {
            // Once the stored session was read (signed out), or it would replace this one.
            QObject::connect(
                &auth, &NotifierSignals::changed, root, [&auth, signedIn] { auth.setState(signedIn); },
                Qt::SingleShotConnection);
        } else {
            auth.setState(signedIn);
        }
    }
    QPointer<SettingsScreen> screen = root->findChild<SettingsScreen *>();
    // The name is copied because the caller's string may be gone when the timer fires. The
    // QPointer covers both a screen that was not found and one deleted during the wait.
    QTimer::singleShot(300, root, [screen, what] {
        if (!screen) {
            return;
        }
        SettingsDataHost &host = screen->dataHost();
        if (what == QLatin1String("language")) {
            detach(screen->showLanguagePicker());
        } else if (what == QLatin1String("theme")) {
            screen->themeEntry()->click();
        } else if (what.startsWith(QLatin1String("account"))) {
            screen->accountEntry()->click();
            // With the screen as context, the callback is dropped if the screen goes first.
            // "account" and "account_signedin" match neither mode and keep the sheet as it opened.
            QTimer::singleShot(100, screen, [screen, what] {
                auto *sheet = screen->window()->findChild<AccountSecuritySheet *>();
                if (sheet && what == QLatin1String("account_email")) {
                    sheet->switchMode(AuthMode::emailCode);
                } else if (sheet && what == QLatin1String("account_password")) {
                    sheet->switchMode(AuthMode::password);
                }
            });
        } else if (what == QLatin1String("feedback") || what == QLatin1String("preview")) {
            screen->feedbackEntry()->click();
            if (what == QLatin1String("preview")) {
                // The waits add up: the page is looked up 600 ms after the call and the preview
                // opens at 900 ms. If another page is on top by then, the state stops there.
                QTimer::singleShot(300, screen, [screen] {
                    auto *page = qobject_cast<FeedbackScreen *>(Navigator::of(screen).top());
                    if (!page) {
                        return;
                    }
                    page->setIncludeLogs(true);
                    QTimer::singleShot(300, page, [page] { detach(page->showLogPreviewDialog()); });
                });
            }
        } else if (what == QLatin1String("backup")) {
            screen->backupEntry()->click();
        } else if (what == QLatin1String("exporting")) {
            // Only the progress value is set; no export runs, so nothing here clears it again.
            host.setProgress(SettingsProgress::exporting);
        } else if (what == QLatin1String("restoring")) {
            host.setProgress(SettingsProgress::restoring);
        } else if (what == QLatin1String("success")) {
            detach(awaitIgnoring(host.showExportSuccess(QStringLiteral("书帆-备份-20261216080000.pgb"))));
        } else if (what == QLatin1String("password")) {
            detach(awaitIgnoring(host.promptRestorePassword(true)));
        } else if (what == QLatin1String("logs")) {
            screen->logsEntry()->click();
        } else if (what == QLatin1String("viewer")) {
            detach(screen->flow().viewLogFile(Logger::currentLogFile()));
        }
    });
}

} // namespace pagora
