/*
 * Checks how error reports are masked, described, addressed and sent. The first tests run tables
 * of inputs straight through redactString, the context's JSON and the URL builder. The sending
 * tests point PAGORA_BACKEND_BASE_URL at a loopback server, replace the reporter's clock with a
 * number they move by hand, and compare the requests that arrive once no report is in flight. The
 * reporter's state and the error hooks are shared by the whole process, so the fixture resets the
 * reporter around each test and the hook test puts the old hooks back.
 */
#include "build_config.h"
#include "core/json.h"
#include "core/task.h"
#include "services/error_reporter.h"
#include "support/await.h"
#include "support/loopback_server.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace pagora {
namespace {

using test::LoopbackServer;
using test::ScriptedReply;

// A password or token value runs up to the next white space: neither a comma nor "&" ends it, so
// "access_token=abc&page=2 failed" loses the page too. The separator after a password is kept as
// written, while "bearer" and the space after it are rewritten as "Bearer" and a plain space. A
// phone number needs a non-word character or the end of the text on both sides, which is why 12
// digits in a row stay. A JSON number is replaced by a quoted text, so the member remains valid
// JSON.
TEST(RedactStringTest, MasksSecretsAndPersonalData) {
    const struct {
        const char *input;
        const char *expected;
    } cases[] = {
        {"", ""},
        {"Authorization: bearer abc.DEF-1_2 next", "Authorization: Bearer [REDACTED] next"},
        {"BeArEr\u3000tok", "Bearer [REDACTED]"},
        {"bearer", "bearer"},
        {"password = x y", "password = [REDACTED] y"},
        {"PassWord:secret,more", "PassWord:[REDACTED]"},
        {"password:\u00A0secret\u2028next", "password:\u00A0[REDACTED]\u2028next"},
        {"paſsword=x", "paſsword=x"}, // only ASCII letters match in any case
        {"call 13812345678 now", "call [PHONE] now"},
        {"电话13812345678。", "电话[PHONE]。"}, // non-ASCII letters are not word characters
        {"é13812345678", "é[PHONE]"},
        {"0138123456789 x13812345678 13812345678_", "0138123456789 x13812345678 13812345678_"},
        {"138123456789", "138123456789"},
        {"12812345678", "12812345678"},
        {"13812345678@qq.com", "[PHONE]@qq.com"},
        {"mail a.b+c@ex-ample.co.uk!", "mail [EMAIL]!"},
        {"用户张三@example.com", "用户张三@example.com"},
        // Secrets written as JSON members, and tokens and keys written as key=value or key: value.
        {R"({"password":"x y","user":"a"})", R"({"password":"[REDACTED]","user":"a"})"},
        {R"({"Password" : "a\"b", "n": 1})", R"({"Password" : "[REDACTED]", "n": 1})"},
        {R"({"new_password":"x"})", R"({"new_password":"[REDACTED]"})"},
        {R"({"access_token": "abc", "refresh_token":"def"})",
         R"({"access_token": "[REDACTED]", "refresh_token":"[REDACTED]"})"},
        {R"({"api_key":12345})", R"({"api_key":"[REDACTED]"})"},
        {"GET /x?access_token=abc&page=2 failed", "GET /x?access_token=[REDACTED] failed"},
        {"API_KEY: sk-123 refresh_token = r1 ok", "API_KEY: [REDACTED] refresh_token = [REDACTED] ok"},
    };
    for (const auto &c : cases) {
        // Both sides are compared as UTF-8 std::string, which gtest prints as readable text when
        // they differ.
        EXPECT_EQ(redactString(QString::fromUtf8(c.input)).toStdString(), std::string(c.expected))
            << "input: " << c.input;
    }

    // Malformed UTF-16 (a lone surrogate, as a broken decode can leave) must not switch masking off.
    const QString broken = QStringLiteral("x") + QChar(0xD800) + QStringLiteral(" 13812345678 password=a ") +
                           QChar(0xD83D) + QChar(0xDE00);
    // The lone surrogate comes out as U+FFFD, while the valid pair at the end is kept as one
    // character.
    EXPECT_EQ(redactString(broken), QStringLiteral("x\uFFFD [PHONE] password=[REDACTED] \U0001F600"));
}

TEST(ErrorReportContextTest, JsonHasOnlyTheGivenVersionsAndUtcTime) {
    // The last two arguments are 6 milliseconds and 7 microseconds, which give the fraction
    // .006007.
    const DateTime at = DateTime::utc(2024, 1, 2, 3, 4, 5, 6, 7);
    // A missing version leaves its key out, whereas an empty one, as in the next check, keeps the
    // key with an empty text.
    EXPECT_EQ(
        json::dump(ErrorReportContext(std::nullopt, std::nullopt, QStringLiteral("linux"), at).toJson()),
        QByteArray(R"({"platform":"linux","occurred_at":"2024-01-02T03:04:05.006007Z"})"));
    // toLocal names the same instant in local time, so the JSON must turn it back to UTC to give
    // the same text.
    EXPECT_EQ(
        json::dump(ErrorReportContext(QString(), QString(), QStringLiteral("linux"), at.toLocal()).toJson()),
        QByteArray(R"({"app_version":"","build_number":"","platform":"linux",)"
                   R"("occurred_at":"2024-01-02T03:04:05.006007Z"})"));
}

// For http and https one trailing slash is dropped before "/error-reports" is added, so "/api//"
// still ends in a double slash; the ftp address keeps its slash. The path is extended in front of
// the query and fragment, and an escaped "%2F" must not turn into a real separator.
TEST(ErrorReporterTest, ErrorReportUrlAppendsToTheBasePath) {
    const struct {
        const char *base;
        const char *expected;
    } cases[] = {
        {"http://h:8080/pagora/api/v1", "http://h:8080/pagora/api/v1/error-reports"},
        {"https://h/pagora/api/v1/", "https://h/pagora/api/v1/error-reports"},
        {"https://h/api//", "https://h/api//error-reports"},
        {"https://h", "https://h/error-reports"},
        {"https://h/v1?x=1#top", "https://h/v1/error-reports?x=1#top"},
        {"https://h/a%20b%2Fc", "https://h/a%20b%2Fc/error-reports"},
        {"ftp://h/v1/", "ftp://h/v1//error-reports"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ErrorReporter::errorReportUrl(QString::fromUtf8(c.base)).toEncoded().toStdString(),
                  std::string(c.expected))
            << "base: " << c.base;
    }
}

class ErrorReporterSendTest : public ::testing::Test {
protected:
    static constexpr int64_t kStart = 1700000000123; // 2023-11-14T22:13:20.123Z

    void SetUp() override {
        // All tests start at the same kStart, so an error remembered from an earlier test could
        // count as a repeat and be held back.
        ErrorReporter::resetForTesting();
        _now = kStart;
        // The clock reads _now through this fixture, so it may be used only while the fixture is
        // alive.
        ErrorReporter::setClockForTesting([this] { return _now; });
        // The base ends in a slash on purpose: the posted path must still have a single one before
        // error-reports.
        qputenv("PAGORA_BACKEND_BASE_URL", (_server.baseUrl() + QStringLiteral("/pagora/api/v1/")).toUtf8());
    }

    void TearDown() override {
        qunsetenv("PAGORA_BACKEND_BASE_URL");
        ErrorReporter::resetForTesting();
    }

    // Waits until the server has at least this many requests and every report sent has ended, then
    // checks that the server has exactly this many in all.
    void expectRequests(int count) {
        // The wait accepts more requests than asked for, so that a surplus one fails the
        // comparison below at once instead of running into the wait's limit. When the count is
        // already reached, waiting for the reports in flight gives an unwanted request time to
        // show up. The count covers the whole test, not the time since the last call.
        EXPECT_TRUE(test::waitUntil(
            [&] { return _server.requests().size() >= count && ErrorReporter::reportsInFlight() == 0; }));
        EXPECT_EQ(_server.requests().size(), count);
    }

    // The text closes the context and the report around it, so callers put only the members before
    // the context in front.
    static QByteArray context(const char *occurredAt) {
        return QByteArray(R"("context":{"app_version":")") + build::kAppVersion + R"(","build_number":")" +
               build::kBuildNumber + R"(","platform":"linux","occurred_at":")" + occurredAt + R"("}})";
    }

    LoopbackServer _server;
    int64_t _now = kStart;
};

TEST_F(ErrorReporterSendTest, PostsTheRedactedReportWithItsKeysInOrder) {
    // The phone number is in the message and the password in the stack, so both fields have to be
    // masked. The password's value ends at the line break, and the second stack line survives.
    ErrorReporter::report(QStringLiteral("toolkit_error"), QStringLiteral("call 13812345678 failed"),
                          QStringLiteral("at password=hunter2\n#1 main"), QStringLiteral("qt_widgets"));
    // Moves the second report's time from .123 to .128, which shows that the clock is read for
    // each report.
    _now += 5;
    ErrorReporter::report(QStringLiteral("zone_error"), QString());
    expectRequests(2);

    const auto &full = _server.requests()[0];
    EXPECT_EQ(full.method, QByteArray("POST"));
    EXPECT_EQ(full.path, QByteArray("/pagora/api/v1/error-reports"));
    EXPECT_EQ(full.header("Content-Type"), QByteArray("application/json"));
    EXPECT_TRUE(full.header("Authorization").isEmpty());
    EXPECT_EQ(
        full.body.toStdString(),
        (QByteArray(R"({"source":"auto-pagora","error_type":"toolkit_error","message":"call [PHONE] failed",)"
                    R"("endpoint":"qt_widgets","stack":"at password=[REDACTED]\n#1 main",)") +
         context("2023-11-14T22:13:20.123Z"))
            .toStdString());

    // Without endpoint and stack their keys are absent; the empty message is sent as it is.
    EXPECT_EQ(_server.requests()[1].body.toStdString(),
              (QByteArray(R"({"source":"auto-pagora","error_type":"zone_error","message":"",)") +
               context("2023-11-14T22:13:20.128Z"))
                  .toStdString());
}

TEST_F(ErrorReporterSendTest, TheSameErrorIsSentAtMostOncePerMinute) {
    const QString type = QStringLiteral("zone_error");
    // Both texts share their first 200 units and differ at unit 201.
    const QString longA = QString(200, QLatin1Char('x')) + QStringLiteral("A password=1");
    const QString longB = QString(200, QLatin1Char('x')) + QStringLiteral("B password=2");

    ErrorReporter::report(type, longA);
    expectRequests(1);

    // One millisecond short of a full minute after the first report.
    _now = kStart + 59999;
    ErrorReporter::report(type, longA);
    ErrorReporter::report(type, longB); // differs only after the 200th unit: the same error
    expectRequests(1);

    // The endpoint, the type and the first 200 units of the message (before masking) tell errors apart.
    ErrorReporter::report(type, longA, std::nullopt, QStringLiteral("qt_widgets"));
    ErrorReporter::report(QStringLiteral("platform_dispatcher"), longA);
    // These two differ at unit 200, the last one compared, so they count as two errors.
    ErrorReporter::report(type, QString(199, QLatin1Char('x')) + QStringLiteral("A"));
    ErrorReporter::report(type, QString(199, QLatin1Char('x')) + QStringLiteral("B"));
    ErrorReporter::report(type, QStringLiteral("password=1"));
    ErrorReporter::report(type, QStringLiteral("password=2"));
    // One report from before and the six since then: another endpoint, another type, two long
    // texts and two passwords.
    expectRequests(7);

    // Exactly one minute is enough. The minute runs from the report that was sent: the attempts
    // held back at 59999 ms do not extend it, or this one would be held back too.
    _now = kStart + 60000;
    ErrorReporter::report(type, longB);
    expectRequests(8);
    EXPECT_TRUE(_server.requests().last().body.contains("xB password=[REDACTED]"));
}

TEST_F(ErrorReporterSendTest, FailuresAndAMissingBackendStaySilent) {
    const test::RefusingPort closed;
    for (const QByteArray &base : {QByteArray(), closed.baseUrl().toUtf8(), QByteArray("not a url")}) {
        qputenv("PAGORA_BACKEND_BASE_URL", base);
        EXPECT_NO_THROW(ErrorReporter::report(QStringLiteral("zone_error"), QStringLiteral("boom")));
        // Moves past the minute, so that the same error is tried with each base and not held back
        // as a repeat.
        _now += 60000;
    }
    // With a count of 0 this waits only for the failed attempts to end.
    expectRequests(0);

    // An error answer ends the report; the error still counts as sent for the next minute.
    qputenv("PAGORA_BACKEND_BASE_URL", _server.baseUrl().toUtf8());
    _server.enqueue(ScriptedReply::text(500, "down"));
    ErrorReporter::report(QStringLiteral("zone_error"), QStringLiteral("boom"));
    expectRequests(1);
    // The clock has not moved since the failed report, so this one is a repeat; the line above has
    // already waited for the failure to end.
    ErrorReporter::report(QStringLiteral("zone_error"), QStringLiteral("boom"));
    expectRequests(1);
}

// The sleep makes the exception arise after detach has returned, where no caller is left to catch
// it.
QCoro::Task<> failLater() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    throw std::runtime_error("late failure");
}

TEST_F(ErrorReporterSendTest, InstalledHooksReportWithTheirErrorTypes) {
    const ToolkitErrorHook savedToolkit = toolkitErrorHook();
    const UncaughtErrorHook savedUncaught = uncaughtErrorHook();
    QList<QString> kept;
    // Set before installHandlers, so that it is the hook the reporter finds in place and has to
    // keep calling.
    toolkitErrorHook() = [&kept](const ToolkitErrorDetails &details) { kept.append(details.exception); };

    ErrorReporter::installHandlers();
    toolkitErrorHook()(
        ToolkitErrorDetails{QStringLiteral("paint failed"), std::nullopt, QStringLiteral("qt_widgets")});
    _now += 1;
    EXPECT_TRUE(uncaughtErrorHook()(QStringLiteral("escaped"), std::nullopt));
    _now += 1;
    detach(failLater());
    expectRequests(3);

    // The toolkit hook set above refers to the local list kept, so it must not outlive this test.
    // The checks so far are EXPECTs, which do not return early, so these lines are reached even
    // when one fails.
    toolkitErrorHook() = savedToolkit;
    uncaughtErrorHook() = savedUncaught;
    setUnhandledErrorSink(nullptr);

    EXPECT_EQ(kept, QList<QString>{QStringLiteral("paint failed")}); // the previous hook still runs first
    QStringList bodies;
    for (const auto &request : _server.requests()) {
        const Json body = json::parse(request.body);
        // The "-" stands for a report without an endpoint key.
        bodies.append(QString::fromStdString(body["error_type"].get<std::string>() + "|" +
                                             body.value("endpoint", std::string("-")) + "|" +
                                             body["message"].get<std::string>()));
    }
    // The three reports come by separate routes; sorting keeps their order of arrival out of the
    // comparison.
    bodies.sort();
    EXPECT_EQ(bodies, (QStringList{QStringLiteral("platform_dispatcher|-|escaped"),
                                   QStringLiteral("toolkit_error|qt_widgets|paint failed"),
                                   QStringLiteral("zone_error|-|late failure")}));
}

} // namespace
} // namespace pagora
