#pragma once

#include "core/date_time.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace pagora {

class HttpClient;

// Masks bearer tokens, passwords, access and refresh tokens, API keys, mobile numbers and e-mail
// addresses in a text that leaves the process.
QString redactString(const QString &text);

// The part of an error report that describes the installation.
struct ErrorReportContext {
    std::optional<QString> appVersion;
    std::optional<QString> buildNumber;
    QString platform;
    DateTime occurredAt; // in UTC

    // Without occurredAt the context is dated now.
    ErrorReportContext(std::optional<QString> appVersion, std::optional<QString> buildNumber,
                       QString platform, std::optional<DateTime> occurredAt = std::nullopt);

    Json toJson() const;
};

// What the application object passes on when an event handler lets an error escape.
struct ToolkitErrorDetails {
    QString exception; // the error's text
    std::optional<QString> stack;
    QString library; // the part of the toolkit that caught the error
};
using ToolkitErrorHook = std::function<void(const ToolkitErrorDetails &details)>;
// Answers true when it has handled the error.
using UncaughtErrorHook = std::function<bool(const QString &error, const std::optional<QString> &stack)>;

// Called for every error caught while the toolkit delivers an event; prints it until the error
// reporter takes over.
ToolkitErrorHook &toolkitErrorHook();
// Called for errors that nothing else caught; empty until the error reporter takes over.
UncaughtErrorHook &uncaughtErrorHook();

// Sends uncaught errors to the backend, at most once a minute per error, with personal data masked.
// Reporting never fails and never writes to the log.
class ErrorReporter {
public:
    static constexpr const char *kToolkitErrorType = "toolkit_error";
    static constexpr const char *kUncaughtErrorType = "platform_dispatcher";
    static constexpr int64_t kRepeatWindowMs = 60000;
    static constexpr int kRequestTimeoutMs = 5000;

    // Routes the toolkit's errors, the uncaught errors and what escapes detached tasks to report.
    static void installHandlers();

    // Sends a report unless the same error was let through less than a minute ago. Returns at once;
    // the request runs on its own.
    static void report(const QString &errorType, const QString &message,
                       const std::optional<QString> &stack = std::nullopt,
                       const std::optional<QString> &endpoint = std::nullopt);

    static ErrorReportContext buildContext();

    // The address reports are posted to, under the backend's base address.
    static QUrl errorReportUrl(const QString &baseUrl);

    // Milliseconds since the epoch for the repeat check and the reports' time; nullptr: the real clock.
    static void setClockForTesting(std::function<int64_t()> nowMs);
    // Forgets the sent errors, the cached version and the test clock.
    static void resetForTesting();
    // Reports posted and not yet answered (or failed).
    static int reportsInFlight() { return _inFlight; }

private:
    static int64_t nowMs();
    static HttpClient &client();
    static QCoro::Task<> post(QUrl url, QByteArray body);

    // The last time each error (type|endpoint|first 200 units of the message) was let through.
    static std::map<QString, int64_t> _lastSent;
    static QPointer<HttpClient> _client;
    // App version and build number, read once.
    static std::optional<std::pair<QString, QString>> _version;
    static std::function<int64_t()> _clock;
    static int _inFlight;
};

} // namespace pagora
