/*
 * Turns errors into JSON reports and posts them to the backend. installHandlers points three error
 * sources at report, which drops repeats by a table of last send times, masks the texts, adds the
 * context and starts post without waiting for it. Send times, version, clock and client are
 * static, so they carry over from one call to the next. Exceptions in report and post end in their
 * own catch-all blocks.
 */
#include "services/error_reporter.h"

#include "build_config.h"
#include "core/backend_config.h"
#include "core/text.h"
#include "core/http.h"
#include "core/task.h"
#include "utils/device_info.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <cstdio>

namespace pagora {
namespace {

// White space as JavaScript patterns see it (\s): ASCII tab to carriage return, the space, and the
// Unicode spaces and line separators. PCRE's \s would stop at ASCII.
const QString kSpaceChars = QStringLiteral(
    "\\x{09}-\\x{0D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
    "\\x{FEFF}");
// Must stay below kSpaceChars: constants of one file are initialised in the order of their
// definitions.
const QString kSpace = QStringLiteral("[") + kSpaceChars + QStringLiteral("]");
const QString kNonSpace = QStringLiteral("[^") + kSpaceChars + QStringLiteral("]");

// A word matched in any ASCII case and in no other: "ſ" must not pass for "s".
QString anyCase(const QString &word) {
    // "api_key" gives "[Aa][Pp][Ii]_[Kk][Ee][Yy]". Other characters go in unescaped, so a word
    // must not contain pattern syntax.
    QString pattern;
    for (const QChar c : word) {
        if (c.isLetter()) {
            pattern += QLatin1Char('[') + c.toUpper() + c.toLower() + QLatin1Char(']');
        } else {
            pattern += c;
        }
    }
    return pattern;
}

struct Redaction {
    QRegularExpression pattern;
    QString replacement;
};

std::vector<Redaction> makeRedactions() {
    const QString secretKeys = anyCase(QStringLiteral("password")) + QLatin1Char('|') +
                               anyCase(QStringLiteral("access_token")) + QLatin1Char('|') +
                               anyCase(QStringLiteral("refresh_token")) + QLatin1Char('|') +
                               anyCase(QStringLiteral("api_key"));
    const QString tokenKeys = anyCase(QStringLiteral("access_token")) + QLatin1Char('|') +
                              anyCase(QStringLiteral("refresh_token")) + QLatin1Char('|') +
                              anyCase(QStringLiteral("api_key"));
    // \w, \d and \b are ASCII-only, written out so no engine option can widen them.
    const QString word = QStringLiteral("[A-Za-z0-9_]");
    // The rules run in this order, each on the previous one's result. The plain password rule
    // passes over "password":"x" because a quote stands between key and colon; the JSON rule takes
    // it and writes a quoted mask, so "api_key": 123 becomes "api_key": "[REDACTED]" and the
    // member stays valid JSON.
    return {
        // Bearer tokens, e.g. in an Authorization header.
        {QRegularExpression(anyCase(QStringLiteral("bearer")) + kSpace + QStringLiteral("+[A-Za-z0-9._-]+")),
         QStringLiteral("Bearer [REDACTED]")},
        // password=x, password: x — the key and its spacing stay.
        {QRegularExpression(QStringLiteral("(") + anyCase(QStringLiteral("password")) + kSpace +
                            QStringLiteral("*[:=]") + kSpace + QStringLiteral("*)") + kNonSpace +
                            QStringLiteral("+")),
         QStringLiteral("\\1[REDACTED]")},
        // Secrets as JSON members: "password":"x", "api_key": 123.
        {QRegularExpression(QStringLiteral("(\"[^\"\\\\]*(?:") + secretKeys + QStringLiteral(")\"") + kSpace +
                            QStringLiteral("*:") + kSpace +
                            QStringLiteral("*)(?:\"(?:[^\"\\\\]|\\\\.)*\"|[^") + kSpaceChars +
                            QStringLiteral(",}\\]]+)")),
         QStringLiteral("\\1\"[REDACTED]\"")},
        // access_token=x, refresh_token: x, api_key=x.
        {QRegularExpression(QStringLiteral("((?:") + tokenKeys + QStringLiteral(")") + kSpace +
                            QStringLiteral("*[:=]") + kSpace + QStringLiteral("*)") + kNonSpace +
                            QStringLiteral("+")),
         QStringLiteral("\\1[REDACTED]")},
        // Mainland mobile numbers standing on their own.
        {QRegularExpression(QStringLiteral("(?<!") + word + QStringLiteral(")1[3-9][0-9]{9}(?!") + word +
                            QStringLiteral(")")),
         QStringLiteral("[PHONE]")},
        // E-mail addresses.
        {QRegularExpression(QStringLiteral("[A-Za-z0-9_.+-]+@[A-Za-z0-9_.-]+\\.[A-Za-z0-9_]+")),
         QStringLiteral("[EMAIL]")},
    };
}

void printToolkitError(const ToolkitErrorDetails &details) {
    std::fprintf(stderr, "Error caught by %s: %s\n", qPrintable(details.library),
                 qPrintable(details.exception));
}

} // namespace

QString redactString(const QString &text) {
    if (text.isEmpty()) {
        return text;
    }
    static const std::vector<Redaction> redactions = makeRedactions();
    // Has to come before the patterns: QRegularExpression does not match in invalid UTF-16, so one
    // lone surrogate would leave the whole text unmasked.
    QString result = withoutLoneSurrogates(text);
    for (const Redaction &redaction : redactions) {
        result.replace(redaction.pattern, redaction.replacement);
    }
    return result;
}

ErrorReportContext::ErrorReportContext(std::optional<QString> appVersion, std::optional<QString> buildNumber,
                                       QString platform, std::optional<DateTime> occurredAt)
    : appVersion(std::move(appVersion)), buildNumber(std::move(buildNumber)), platform(std::move(platform)),
      occurredAt(occurredAt.value_or(DateTime::nowUtc()).toUtc()) {}

Json ErrorReportContext::toJson() const {
    Json object = Json::object();
    if (appVersion) {
        object["app_version"] = json::str(*appVersion);
    }
    if (buildNumber) {
        object["build_number"] = json::str(*buildNumber);
    }
    object["platform"] = json::str(platform);
    // Converted again because occurredAt is a public field that may have been reassigned since the
    // constructor.
    object["occurred_at"] = json::str(occurredAt.toUtc().toIso8601String());
    return object;
}

ToolkitErrorHook &toolkitErrorHook() {
    static ToolkitErrorHook hook = printToolkitError;
    return hook;
}

// Calling an empty std::function throws, so test the hook before calling it.
UncaughtErrorHook &uncaughtErrorHook() {
    static UncaughtErrorHook hook;
    return hook;
}

std::map<QString, int64_t> ErrorReporter::_lastSent;
QPointer<HttpClient> ErrorReporter::_client;
std::optional<std::pair<QString, QString>> ErrorReporter::_version;
std::function<int64_t()> ErrorReporter::_clock;
int ErrorReporter::_inFlight = 0;

void ErrorReporter::installHandlers() {
    // A copy, taken before the hook is replaced: through the reference, the new hook would call
    // itself without end.
    ToolkitErrorHook kept = toolkitErrorHook();
    toolkitErrorHook() = [kept](const ToolkitErrorDetails &details) {
        if (kept) {
            kept(details);
        }
        // The library goes in as the endpoint and so into the repeat key: the same error caught by
        // two parts of the toolkit is reported twice.
        report(QString::fromLatin1(kToolkitErrorType), details.exception, details.stack, details.library);
    };
    uncaughtErrorHook() = [](const QString &error, const std::optional<QString> &stack) {
        report(QString::fromLatin1(kUncaughtErrorType), error, stack);
        return true;
    };
    setUnhandledErrorSink(
        [](const QString &errorType, const QString &message) { report(errorType, message); });
}

void ErrorReporter::report(const QString &errorType, const QString &message,
                           const std::optional<QString> &stack, const std::optional<QString> &endpoint) {
    try {
        const QString baseUrl = backendBaseUrl();
        if (baseUrl.isEmpty()) {
            return;
        }
        // The check and the update happen before anything waits, so of two equal errors in a row
        // only the first gets through.
        const QString key = errorType + QLatin1Char('|') + endpoint.value_or(QString()) + QLatin1Char('|') +
                            message.left(200);
        const int64_t now = nowMs();
        const auto found = _lastSent.find(key);
        // An unknown error counts as last sent at 0, so a test clock must start at 60000 or later
        // for a first report to pass.
        const int64_t last = found == _lastSent.end() ? 0 : found->second;
        // After a report at 100000, one at 159999 is dropped and one at 160000 goes out.
        if (now - last < kRepeatWindowMs) {
            return;
        }
        // Only a report let through moves the time. Dropped repeats don't extend the window, so a
        // constantly recurring error is still sent about once a minute.
        _lastSent[key] = now;

        Json body = Json::object();
        body["source"] = "auto-pagora";
        body["error_type"] = json::str(errorType);
        body["message"] = json::str(redactString(message));
        if (endpoint) {
            body["endpoint"] = json::str(redactString(*endpoint));
        }
        if (stack) {
            body["stack"] = json::str(redactString(*stack));
        }
        body["context"] = buildContext().toJson();
        // The task is dropped on purpose: a QCoro task starts at once and runs on after its handle
        // is gone.
        post(errorReportUrl(baseUrl), json::dump(body));
    } catch (...) {
        // Reporting must never become an error of its own.
    }
}

ErrorReportContext ErrorReporter::buildContext() {
    if (!_version) {
        _version = std::pair(QString::fromUtf8(build::kAppVersion), QString::fromUtf8(build::kBuildNumber));
    }
    const std::optional<DateTime> occurredAt =
        _clock ? std::optional(DateTime::fromMillisecondsSinceEpoch(_clock(), true)) : std::nullopt;
    // Read once per process; resetForTesting does not clear it.
    static const QString platform = DeviceInfo::current().platform;
    return ErrorReportContext(_version->first, _version->second, platform, occurredAt);
}

QUrl ErrorReporter::errorReportUrl(const QString &baseUrl) {
    static const QString suffix = QStringLiteral("/error-reports");
    if (!baseUrl.startsWith(QLatin1String("http://")) && !baseUrl.startsWith(QLatin1String("https://"))) {
        return QUrl(baseUrl + suffix);
    }
    QUrl url(baseUrl);
    // Read encoded and set in TolerantMode, so existing percent escapes survive; the default mode
    // would encode their percent signs again. The path "/api/" becomes "/api/error-reports", and a
    // query in the base address stays behind the path.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + suffix, QUrl::TolerantMode);
    return url;
}

void ErrorReporter::setClockForTesting(std::function<int64_t()> nowMs) {
    _clock = std::move(nowMs);
}

// Leaves the client and the in-flight count alone, since a request under way will still lower that
// count when it ends.
void ErrorReporter::resetForTesting() {
    _lastSent.clear();
    _version.reset();
    _clock = nullptr;
}

int64_t ErrorReporter::nowMs() {
    return _clock ? _clock() : DateTime::now().millisecondsSinceEpoch();
}

HttpClient &ErrorReporter::client() {
    // The application object owns the client. When it deletes the client the QPointer turns null,
    // and the next call makes a new one.
    if (!_client) {
        _client = new HttpClient(QCoreApplication::instance());
    }
    return *_client;
}

// Takes its arguments by value: they live in the coroutine's frame, while the caller's temporaries
// are gone once the request waits.
QCoro::Task<> ErrorReporter::post(QUrl url, QByteArray body) {
    // Runs before the first wait, so the report is already counted when report returns.
    ++_inFlight;
    try {
        HttpRequest request;
        request.method = "POST";
        request.url = std::move(url);
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::move(body);
        request.timeoutMs = kRequestTimeoutMs;
        // The answer, whatever it is, is not looked at.
        co_await client().send(std::move(request));
    } catch (...) {
    }
    // Reached after an answer and after an exception alike, which keeps the count balanced.
    --_inFlight;
}

} // namespace pagora
