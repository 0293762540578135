#pragma once

#include "models/feedback_issue.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace pagora {

class Preferences;

// Diagnostic logs as they may leave the device.
class FeedbackLogService {
public:
    // Masks mobile numbers (first three and last four digits kept), bearer tokens, values named
    // token/authorization/password/code (also as quoted JSON keys), e-mail addresses and the user's
    // name in home folder paths.
    static QString sanitizeLogText(const QString &text);

    // The installation's anonymous id, made and stored on first use.
    static constexpr const char *kAnonymousIdKey = "feedback_anonymous_id_v1";
    // Each attached log keeps this many of its last lines.
    static constexpr int kTailLines = 500;

    // The app's version and build, platform "linux", the machine's model, "<distribution> <version>"
    // and the anonymous id.
    static FeedbackEnvironmentSnapshot loadEnvironment(Preferences &preferences);
    // This launch's lines ("session-log.txt"), then the newest log file, each its last 500 lines
    // joined by "\n", masked. The file is read and masked on a worker. Throws when the newest log
    // file cannot be read as UTF-8 text.
    static QCoro::Task<FeedbackLogPreview> buildDefaultLogPreview();
};

} // namespace pagora
