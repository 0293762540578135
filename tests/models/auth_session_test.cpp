/*
 * Checks how a signed-in session, the sign-in form draft and the answers about codes are read from
 * JSON and written back. Raw JSON text goes through parse() into a Json value, and the model's
 * fromJson reads that. Absent and null members fall back to defaults where the model has one,
 * while a value of the wrong kind surfaces as JsonTypeError.
 */
#include "models/auth_session.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

Json parse(const char *text) {
    return json::parse(QByteArray(text));
}

TEST(AuthSessionTest, ReadsWithDefaultsAndFailsOnWrongKinds) {
    const struct {
        const char *name;
        const char *json;
        const char *result; // "token|type|id|phone|hasPassword|isActive|lastLogin", or "fails"
    } cases[] = {
        {"defaults", R"({"user":{"id":7}})", "|bearer|7||0|1|none"},
        {"fraction cut toward zero", R"({"access_token":"t","user":{"id":12.9}})", "t|bearer|12||0|1|none"},
        {"nulls take defaults", R"({"access_token":null,"token_type":null,"user":{"id":1,"phone":null,"is_active":null}})",
         "|bearer|1||0|1|none"},
        {"full", R"({"access_token":"t","token_type":"mac","user":{"id":3,"phone":"138","has_password":true,"is_active":false,"last_login_at":"2026-01-02T03:04:05.000Z"}})",
         "t|mac|3|138|1|0|2026-01-02T03:04:05.000Z"},
        {"date-times never fail", R"({"user":{"id":1,"last_login_at":5,"created_at":"soon","phone_verified_at":""}})",
         "|bearer|1||0|1|none"},
        {"no user", R"({"access_token":"t"})", "fails"},
        {"user null", R"({"user":null})", "fails"},
        {"no id", R"({"user":{"phone":"138"}})", "fails"},
        {"id as text", R"({"user":{"id":"7"}})", "fails"},
        {"phone as number", R"({"user":{"id":7,"phone":138}})", "fails"},
        {"flag as text", R"({"user":{"id":7,"has_password":"true"}})", "fails"},
        {"token as number", R"({"access_token":1,"user":{"id":7}})", "fails"},
        {"not an object", R"([])", "fails"},
    };
    // Each session is flattened into one string, so a single comparison covers seven fields. The
    // flags print as 0 or 1: the first row gives "|bearer|7||0|1|none", which is no token, type
    // bearer, id 7, no phone, no password, active, no last login.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString result;
        try {
            const AuthSession s = AuthSession::fromJson(parse(c.json));
            result = QStringList{s.accessToken, s.tokenType, QString::number(s.user.id), s.user.phone,
                                 QString::number(s.user.hasPassword), QString::number(s.user.isActive),
                                 s.user.lastLoginAt ? s.user.lastLoginAt->toIso8601String() : QStringLiteral("none")}
                         .join(u'|');
        } catch (const JsonTypeError &) {
            // Only JsonTypeError becomes "fails". Another exception type would leave the loop and
            // fail the test, so these rows pin the type as well.
            result = QStringLiteral("fails");
        }
        EXPECT_EQ(result, QString::fromUtf8(c.result));
    }
}

TEST(AuthSessionTest, CreatedAtDefaultsToNowAndTheStoredFormReadsBackEqual) {
    // The answer has no created_at, so the default is the current time. A clock reading on either
    // side brackets it, as no fixed value could be expected.
    const DateTime before = DateTime::now();
    const AuthSession read = AuthSession::fromJson(parse(R"({"access_token":"t","user":{"id":9,"email":"a@b.c"}})"));
    EXPECT_LE(before.microsecondsSinceEpoch(), read.user.createdAt.microsecondsSinceEpoch());
    EXPECT_LE(read.user.createdAt.microsecondsSinceEpoch(), DateTime::now().microsecondsSinceEpoch());

    const Json written = read.toJson();
    // Only the start is compared, because created_at further on differs from run to run.
    EXPECT_TRUE(json::dumpString(written).startsWith(QStringLiteral(R"({"access_token":"t","token_type":"bearer",)")));
    QStringList keys;
    // Walking the items checks their order too: id comes first and created_at last, which
    // alphabetical order would not give.
    for (const auto &item : written["user"].items()) {
        keys << QString::fromStdString(item.key());
    }
    EXPECT_EQ(keys.join(u','), QStringLiteral("id,phone,email,display_name,has_password,is_active,phone_verified_at,"
                                              "email_verified_at,password_updated_at,last_login_at,created_at"));
    // The round trip goes through serialized bytes rather than the Json value, so the text form of
    // the dates takes part in it.
    EXPECT_EQ(AuthSession::fromJson(json::parse(json::dump(written))), read);
}

TEST(AuthSessionTest, DraftModeAndAnswers) {
    const struct {
        const char *json;
        AuthMode mode;
    } drafts[] = {
        {R"({})", AuthMode::phoneCode},
        {R"({"password_login_mode":true})", AuthMode::password},
        {R"({"auth_mode":"emailCode","password_login_mode":true})", AuthMode::emailCode},
        {R"({"auth_mode":null,"password_login_mode":false})", AuthMode::phoneCode},
    };
    // A present auth_mode decides: the third row also sets password_login_mode and still gives
    // emailCode. The flag counts when auth_mode is absent, as in the second row.
    for (const auto &d : drafts) {
        SCOPED_TRACE(d.json);
        EXPECT_EQ(AuthFormDraft::fromJson(parse(d.json)).authMode, d.mode);
    }
    // An unknown mode name is refused instead of falling back to phoneCode.
    EXPECT_THROW(AuthFormDraft::fromJson(parse(R"({"auth_mode":"fingerprint"})")), JsonTypeError);
    EXPECT_EQ(json::dumpString(AuthFormDraft{QStringLiteral("1"), {}, QStringLiteral("名"), AuthMode::password}.toJson()),
              QStringLiteral(R"({"phone":"1","email":"","display_name":"名","auth_mode":"password"})"));

    const PhoneCodeResponse empty = PhoneCodeResponse::fromJson(Json::object());
    // Here a missing number stays unset, so callers can tell it from 0; VerificationChallenge
    // below reads the same gap as 0.
    EXPECT_FALSE(empty.expiresInSeconds);
    EXPECT_FALSE(empty.debugCode);
    const PhoneCodeResponse code = PhoneCodeResponse::fromJson(parse(R"({"expires_in_seconds":59.9,"debug_code":"1234"})"));
    // The fraction is cut off, not rounded: 59.9 gives 59.
    EXPECT_EQ(code.expiresInSeconds, 59);
    EXPECT_EQ(code.debugCode, QStringLiteral("1234"));
    EXPECT_EQ(VerificationChallenge::fromJson(Json::object()).expiresInSeconds, 0);
    EXPECT_EQ(VerificationChallenge::fromJson(parse(R"({"verification_token":"v","expires_in_seconds":300})")).expiresInSeconds,
              300);
}

} // namespace
} // namespace pagora
