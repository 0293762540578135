/*
 * Converts the user, the session that holds the user and the login form's draft to and from JSON,
 * and reads two kinds of answers about codes and verification. A session reads its user through
 * AuthUser, so it fails when the user is missing or has no id. Most other absent fields get a
 * default or stay none, and an unreadable time counts as absent.
 */
#include "models/auth_session.h"

namespace pagora {
namespace {

std::optional<DateTime> readDateTime(const Json &object, const char *key) {
    const auto it = object.find(key);
    // A value of another kind is ignored here instead of throwing, so a bad time cannot fail the
    // reading of a user.
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    const QString text = json::toQString(*it);
    return text.isEmpty() ? std::nullopt : DateTime::tryParse(text);
}

Json writeDateTime(const std::optional<DateTime> &value) {
    // None is written as null, which readDateTime takes the same way as a missing key.
    return value ? json::str(value->toIso8601String()) : Json(nullptr);
}

// Indexed by the integer value of AuthMode, so the order must match the enum. authModeName casts a
// mode to an index, and AuthFormDraft::fromJson casts an index back.
constexpr const char *kModeNames[] = {"phoneCode", "emailCode", "password"};

} // namespace

Json AuthUser::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["phone"] = json::str(phone);
    json["email"] = json::str(email);
    json["display_name"] = json::str(displayName);
    json["has_password"] = hasPassword;
    json["is_active"] = isActive;
    json["phone_verified_at"] = writeDateTime(phoneVerifiedAt);
    json["email_verified_at"] = writeDateTime(emailVerifiedAt);
    json["password_updated_at"] = writeDateTime(passwordUpdatedAt);
    json["last_login_at"] = writeDateTime(lastLoginAt);
    json["created_at"] = writeDateTime(createdAt);
    return json;
}

AuthUser AuthUser::fromJson(const Json &json) {
    json::expectObject(json, "user");
    const std::optional<int64_t> id = json::readTruncatedInt(json, "id");
    // The id is the one field without a fallback. The test is for presence, so an id of 0 is
    // accepted.
    if (!id) {
        throw JsonTypeError(QStringLiteral("user has no \"id\""));
    }
    AuthUser user;
    user.id = *id;
    user.phone = json::readString(json, "phone");
    user.email = json::readString(json, "email");
    user.displayName = json::readString(json, "display_name");
    user.hasPassword = json::readBool(json, "has_password", false);
    // A user counts as active unless the object says otherwise, while a password has to be stated.
    user.isActive = json::readBool(json, "is_active", true);
    user.phoneVerifiedAt = readDateTime(json, "phone_verified_at");
    user.emailVerifiedAt = readDateTime(json, "email_verified_at");
    user.passwordUpdatedAt = readDateTime(json, "password_updated_at");
    user.lastLoginAt = readDateTime(json, "last_login_at");
    user.createdAt = readDateTime(json, "created_at").value_or(DateTime::now());
    return user;
}

Json AuthSession::toJson() const {
    Json json = Json::object();
    json["access_token"] = json::str(accessToken);
    json["token_type"] = json::str(tokenType);
    json["user"] = user.toJson();
    return json;
}

AuthSession AuthSession::fromJson(const Json &json) {
    json::expectObject(json, "session");
    const auto user = json.find("user");
    // A null user is reported like a missing one, before AuthUser::fromJson could reject it as a
    // non-object.
    if (user == json.end() || user->is_null()) {
        throw JsonTypeError(QStringLiteral("session has no \"user\""));
    }
    AuthSession session;
    session.accessToken = json::readString(json, "access_token");
    session.tokenType = json::readString(json, "token_type", QStringLiteral("bearer"));
    session.user = AuthUser::fromJson(*user);
    return session;
}

QString authModeName(AuthMode mode) {
    return QString::fromLatin1(kModeNames[int(mode)]);
}

Json AuthFormDraft::toJson() const {
    Json json = Json::object();
    json["phone"] = json::str(phone);
    json["email"] = json::str(email);
    json["display_name"] = json::str(displayName);
    json["auth_mode"] = json::str(authModeName(authMode));
    return json;
}

AuthFormDraft AuthFormDraft::fromJson(const Json &json) {
    json::expectObject(json, "draft");
    AuthFormDraft draft;
    draft.phone = json::readString(json, "phone");
    draft.email = json::readString(json, "email");
    draft.displayName = json::readString(json, "display_name");
    const std::optional<QString> mode = json::readOptionalString(json, "auth_mode");
    // Without "auth_mode" the boolean key decides between password and phone code; the email mode
    // cannot come from it. toJson writes only "auth_mode".
    if (!mode) {
        draft.authMode = json::readBool(json, "password_login_mode", false) ? AuthMode::password : AuthMode::phoneCode;
        return draft;
    }
    // The bound must equal the number of names in kModeNames. The comparison is case-sensitive:
    // "emailCode" matches at 1 and gives AuthMode(1), while "emailcode" runs through to the throw.
    for (int i = 0; i < 3; ++i) {
        if (*mode == QLatin1String(kModeNames[i])) {
            draft.authMode = AuthMode(i);
            return draft;
        }
    }
    throw JsonTypeError(QStringLiteral("unknown \"auth_mode\""));
}

PhoneCodeResponse PhoneCodeResponse::fromJson(const Json &json) {
    json::expectObject(json, "answer");
    return {json::readTruncatedInt(json, "expires_in_seconds"), json::readOptionalString(json, "debug_code")};
}

VerificationChallenge VerificationChallenge::fromJson(const Json &json) {
    json::expectObject(json, "answer");
    // A missing lifetime becomes 0 here, whereas PhoneCodeResponse keeps it as none.
    return {json::readOptionalString(json, "verification_token"), json::readOptionalString(json, "purpose"),
            json::readTruncatedInt(json, "expires_in_seconds").value_or(0)};
}

} // namespace pagora
