/*
 * Checks the wording a user sees for failures, in Chinese and in English, through tables of
 * failures with the expected text for each language. The first table throws real exceptions and
 * translates what it catches, the second pairs a model request's message with its failure reason,
 * and the third builds the notice shown above a local answer from the reason alone. Both languages
 * are checked in every row, so a changed text has to be changed here as well.
 */
#include "core/http.h"
#include "core/http_failure.h"
#include "core/json.h"
#include "l10n/app_localizations.h"
#include "l10n/failure_texts.h"
#include "repositories/backend_client.h"

#include <functional>
#include <gtest/gtest.h>

namespace pagora {
namespace {

// Throws the failure and gives the text a screen shows for it, in each language.
std::pair<QString, QString> textsOf(const std::function<void()> &fail) {
    // Catching by the common base lets one helper serve the network, backend and parser
    // exceptions. The caught object keeps its real type behind the reference, so the texts can
    // still differ by exception class.
    try {
        fail();
    } catch (const std::exception &e) {
        return {failureText(AppLocalizationsZh(), e), failureText(AppLocalizationsEn(), e)};
    }
    // FAIL would not compile here, since it returns nothing from a function that has to return a
    // pair. The empty pair then fails the comparisons in the caller too.
    ADD_FAILURE() << "nothing thrown";
    return {};
}

TEST(FailureTextsTest, TheNetworksAndTheParsersFailuresReadInTheInterfaceLanguage) {
    // Gives back a function that throws later, inside the try of textsOf. The message is the same
    // for each kind, so the differing texts expected below must come from the kind and not from
    // the message.
    const auto http = [](HttpFailureKind kind) {
        return [kind] {
            throw HttpTransportException(QStringLiteral("Network request failed: details for the log"), kind);
        };
    };
    // A row holds a function instead of an exception, so that each failure is really thrown. The
    // unreadable reply goes further and lets the parser raise its own exception on an HTML page.
    const struct {
        const char *name;
        std::function<void()> fail;
        const char *zh;
        const char *en;
    } cases[] = {
        {"refused", http(HttpFailureKind::refused), "无法连接服务器：连接被拒绝",
         "Could not connect to the server: the connection was refused"},
        {"unreachable", http(HttpFailureKind::unreachable), "无法访问服务器，请检查网络",
         "The server could not be reached. Check the network"},
        {"time-out",
         [] { throw HttpTimeoutException(QStringLiteral("Network request received nothing for 60000 ms")); },
         "服务器响应超时，请稍后再试", "The server did not answer in time. Try again later"},
        {"tls", http(HttpFailureKind::tls), "无法建立安全连接 (TLS)",
         "Could not set up a secure connection (TLS)"},
        {"broken off", http(HttpFailureKind::broken), "网络连接中断，请稍后再试",
         "The connection broke off. Try again later"},
        {"cancelled", [] { throw HttpAbortedException(); }, "请求已取消", "The request was cancelled"},
        {"bad address", [] { throw HttpException(QStringLiteral("Unsupported request address: file:")); },
         "服务地址无效", "The service address is not valid"},
        {"reply not JSON", [] { json::parse(QByteArray("<html>bad gateway</html>")); },
         "服务器的回复无法读取", "The server's reply could not be read"},
        // Texts of the backend and of the model service stay as they came, without "Exception: ".
        {"backend's words", [] { throw BackendException(QStringLiteral("验证码错误")); }, "验证码错误",
         "验证码错误"},
        {"prefixed", [] { throw AppException(QStringLiteral("Exception: No model choices returned")); },
         "No model choices returned", "No model choices returned"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The order follows the pair built in textsOf: Chinese first, then English.
        const auto [zh, en] = textsOf(c.fail);
        EXPECT_EQ(zh, QString::fromUtf8(c.zh));
        EXPECT_EQ(en, QString::fromUtf8(c.en));
        // The parser's own message is meant for developers; this keeps its marker out of both
        // texts even if the expected strings above are edited.
        EXPECT_FALSE(zh.contains(QStringLiteral("json.exception")) ||
                     en.contains(QStringLiteral("json.exception")));
    }
}

// A failed request to the model service: in the Chinese interface an unreadable reply and a key kept
// from plain http are said in Chinese; the service's words and the status text stand as raised.
TEST(FailureTextsTest, AModelRequestsOwnFailuresReadInTheInterfaceLanguage) {
    using Reason = ModelServiceFailure::Reason;
    // The two rows with status 401 differ only in their message, and both messages come through
    // unchanged, so the status alone does not replace the service's words. For the unreadable
    // reply and plain http the Chinese text is replaced, while the English one equals the message.
    const struct {
        const char *message;
        ModelServiceFailure failure;
        const char *zh;
        const char *en;
    } cases[] = {
        {"Model request failed (401)", {Reason::httpStatus, 401}, "Model request failed (401)",
         "Model request failed (401)"},
        {"Incorrect API key provided", {Reason::httpStatus, 401}, "Incorrect API key provided",
         "Incorrect API key provided"},
        {"No model choices returned", {Reason::unreadableReply}, "模型服务的回复无法读取", "No model choices returned"},
        {"API key not sent: plain http is only allowed to this computer", {Reason::plainHttp},
         "未发送 API Key：明文 http 只能连接本机", "API key not sent: plain http is only allowed to this computer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The error carries the words and the failure the reason; the function under test needs
        // both to decide which one to show.
        const AppException error(QString::fromUtf8(c.message));
        EXPECT_EQ(modelRequestFailureText(AppLocalizationsZh(), error, c.failure), QString::fromUtf8(c.zh));
        EXPECT_EQ(modelRequestFailureText(AppLocalizationsEn(), error, c.failure), QString::fromUtf8(c.en));
    }
}

TEST(FailureTextsTest, TheNoticeOverALocalAnswerSaysWhyInEitherLanguage) {
    using Reason = ModelServiceFailure::Reason;
    // The status is given only with the httpStatus reason. 401 and 403 are worded as a refused API
    // key, while 502 reads as a general server error; each of these notices names its number.
    // Every notice also ends by saying that the answer is local.
    const struct {
        ModelServiceFailure failure;
        const char *zh;
        const char *en;
    } cases[] = {
        {{Reason::timedOut},
         "未能连接模型服务（响应超时），以下为本地回答。",
         "Could not reach the model service (timed out). This is a local answer."},
        {{Reason::refused},
         "未能连接模型服务（连接被拒绝），以下为本地回答。",
         "Could not reach the model service (connection refused). This is a local answer."},
        {{Reason::httpStatus, 401},
         "模型服务拒绝了 API Key（HTTP 401），以下为本地回答。",
         "The model service refused the API key (HTTP 401). This is a local answer."},
        {{Reason::httpStatus, 403},
         "模型服务拒绝了 API Key（HTTP 403），以下为本地回答。",
         "The model service refused the API key (HTTP 403). This is a local answer."},
        {{Reason::httpStatus, 502},
         "模型服务返回了错误（HTTP 502），以下为本地回答。",
         "The model service answered with an error (HTTP 502). This is a local answer."},
        {{Reason::unreadableReply},
         "模型服务的回复无法读取，以下为本地回答。",
         "The model service's reply could not be read. This is a local answer."},
        {{Reason::plainHttp},
         "未发送 API Key：明文 http 只能连接本机，以下为本地回答。",
         "The API key was not sent: plain http is only allowed to this computer. This is a local answer."},
    };
    for (const auto &c : cases) {
        // These rows have no name, so the expected Chinese text identifies the one that failed.
        SCOPED_TRACE(c.zh);
        EXPECT_EQ(modelFailureNotice(AppLocalizationsZh(), c.failure), QString::fromUtf8(c.zh));
        EXPECT_EQ(modelFailureNotice(AppLocalizationsEn(), c.failure), QString::fromUtf8(c.en));
    }
}

} // namespace
} // namespace pagora
