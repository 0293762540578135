#pragma once

#include "models/feedback_issue.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace pagora {

class DataRepository;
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
    // What the user wrote or chose to read, as it may stand in log lines: book titles (also without
    // their extension), the texts of notes with their phrases, and every message the user typed to
    // the assistant.
    static QStringList userContentOf(DataRepository &store);
    // Each text (longest first) replaced by "<content>" where it stands whole (not inside a longer
    // word, not as a log key), then masked. Texts too short to identify anyone (a single common word:
    // under six characters, under three in Chinese) are left alone.
    static QString withoutUserContent(const QString &text, const QStringList &userContent);

    // One log: the newest log file (it holds this launch's lines), or this launch's lines as
    // "session-log.txt" when no file was written; its last 500 lines joined by "\n", with the user's
    // content left out and masked. The file is read and cleaned on a worker. Throws when the newest
    // log file cannot be read as UTF-8 text.
    static QCoro::Task<FeedbackLogPreview> buildDefaultLogPreview(QStringList userContent = {});
};

} // namespace pagora
