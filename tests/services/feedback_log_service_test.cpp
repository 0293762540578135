#include "services/feedback_log_service.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

TEST(FeedbackLogServiceTest, MaskingKeepsTheShapeAndHidesTheSecrets) {
    const struct {
        const char *text;
        const char *masked;
    } cases[] = {
        {"call 13812345678 now", "call 138****5678 now"},
        {"id 138123456789", "id 138123456789"},     // 12 digits: not a mobile number
        {"+8613812345678", "+8613812345678"},       // country code without a space
        {"Authorization: Bearer abc.DEF-123", "Authorization: *** ***"}, // the word Bearer goes as the value
        {"Bearer\xc2\xa0secret", "Bearer\xc2\xa0***"}, // a no-break space after the word
        {"GET /x?access_token=abc&page=2 done", "GET /x?access_token=*** done"},
        {"statuscode: 500, ok", "statuscode: ***, ok"},
        {"{password=hunter2}", "{password=***}"},
        {R"({"password": "x y", "name": "n"})", R"({"password": "***", "name": "n"})"},
        {R"("api_token":12)", R"("api_token":"***")"},
        {"open /Users/alice/Books/a.epub", "open /Users/<user>/Books/a.epub"},
        {"open /home/alice/x", "open /home/<user>/x"},
        {"mail bob.lee@example.co.uk please", "mail <email> please"},
        {"读书 notes stay", "读书 notes stay"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FeedbackLogService::sanitizeLogText(QString::fromUtf8(c.text)), QString::fromUtf8(c.masked));
    }
    // A lone surrogate would make the pattern engine skip the whole text.
    const QString broken = QStringLiteral("13812345678 ") + QChar(0xD800);
    EXPECT_EQ(FeedbackLogService::sanitizeLogText(broken), QStringLiteral("138****5678 ") + QChar(QChar::ReplacementCharacter));
}

} // namespace
} // namespace pagora
