#pragma once

#include <QString>

class QWidget;

namespace pagora {

class ProviderContainer;

// For review screenshots: shows the Settings tab and, after it settled, one of its states by name:
// "main" (the list), "language", "theme", "account" (also "account_email", "account_password"), a
// made-up signed-in session with "main_signedin" and "account_signedin", "feedback", "preview" (feedback with
// the logs attached and their preview open), "backup" (the encryption dialog), "exporting" and "restoring"
// (the progress dialogs), "success" (the export's sheet), "password" (the wrong-password prompt),
// "logs" (the log file list) and "viewer" (the newest log file).
void showSettingsReviewState(QWidget *root, ProviderContainer &container, const QString &what);

} // namespace pagora
