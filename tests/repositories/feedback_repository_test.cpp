/*
 * Checks how a feedback report travels to the backend and how the reply comes back. The tests'
 * shared draft is posted twice to a loopback server that plays scripted replies, first without an
 * access token and then with one. The recorded requests are compared byte for byte, so field order
 * and explicit nulls are part of the contract.
 */
#include "repositories/feedback_repository.h"
#include "services/feedback_log_service.h"
#include "support/await.h"
#include "support/fixed_access_token.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::LoopbackServer;
using test::ScriptedReply;

// Leaves the contact, reader context and book format unset; the expected body shows that these go
// out as null and are not dropped.
FeedbackIssueDraft draft() {
    FeedbackIssueDraft d;
    d.category = QStringLiteral("bug");
    d.description = QStringLiteral("翻页卡住");
    d.pageContext = QStringLiteral("assistant");
    d.bookId = 7;
    d.bookTitle = QStringLiteral("三体");
    d.appVersion = QStringLiteral("1.0.0");
    d.buildNumber = QStringLiteral("1");
    d.platform = QStringLiteral("linux");
    d.deviceModel = QStringLiteral("unknown");
    d.osVersion = QStringLiteral("Debian GNU/Linux 12");
    d.includeLogs = true;
    d.anonymousId = QStringLiteral("abc-1");
    d.attachments = {FeedbackAttachmentDraft::log(QStringLiteral("session-log.txt"),
                                                  FeedbackLogService::sanitizeLogText(QStringLiteral("读 13812345678")))};
    return d;
}

TEST(FeedbackRepositoryTest, PostsTheWholeReportSignedWhenSignedIn) {
    LoopbackServer server;
    auto tokens = std::make_shared<test::FixedAccessToken>();
    FeedbackRepository repository(tokens, server.baseUrl() + QStringLiteral("/pagora/api/v1/"));

    // Each reply value is read leniently: 12.7 becomes 12, and the unparsable time "x" gives no
    // time instead of an error.
    server.enqueue(ScriptedReply::text(201, R"({"issue_id":12.7,"status":"open","created_at":"x"})", "application/json"));
    const FeedbackSubmitResult result = await(repository.submitFeedback(draft()));
    EXPECT_EQ(result.issueId, 12);
    EXPECT_EQ(result.issueNumber, QString()); // absent: empty
    EXPECT_FALSE(result.createdAt);
    const auto &sent = server.requests()[0];
    EXPECT_EQ(sent.path, "/pagora/api/v1/feedback/issues");
    EXPECT_TRUE(sent.header("Authorization").isEmpty());
    // "读 138****5678" is 3 + 1 + 11 bytes.
    EXPECT_EQ(QString::fromUtf8(sent.body),
              QStringLiteral(R"({"category":"bug","description":"翻页卡住","contact":null,"page_context":"assistant",)"
                             R"("reader_context":null,"book_id":7,"book_title":"三体","book_format":null,"app_version":"1.0.0",)"
                             R"("build_number":"1","platform":"linux","device_model":"unknown","os_version":"Debian GNU/Linux 12",)"
                             R"("include_logs":true,"anonymous_id":"abc-1","attachments":[{"type":"log",)"
                             R"("file_name":"session-log.txt","content":"读 138****5678","size_bytes":15}]})"));

    // The repository shares this token object and reads it per request, so the change takes effect
    // without building a new repository.
    tokens->token = QStringLiteral("tok");
    server.enqueue(ScriptedReply::text(422, R"({"detail":"描述太短"})", "application/json"));
    try {
        await(repository.submitFeedback(draft()));
        ADD_FAILURE() << "a refused report succeeded";
    } catch (const BackendException &e) {
        // The server's "detail" text becomes the exception's message unchanged.
        EXPECT_EQ(e.message(), QStringLiteral("描述太短"));
    }
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer tok");
}

} // namespace
} // namespace pagora
