#pragma once

#include "core/date_time.h"
#include "core/json.h"

#include <QString>
#include <optional>

namespace pagora {

// Readers are strict about types: a key holding another JSON kind fails the read with
// JsonTypeError; an absent key or null takes the default. Date-time keys never fail a read.

// The backend's profile of the signed-in user.
struct AuthUser {
    int64_t id = 0;
    QString phone;
    QString email;
    QString displayName;
    bool hasPassword = false;
    bool isActive = true;
    std::optional<DateTime> phoneVerifiedAt;
    std::optional<DateTime> emailVerifiedAt;
    std::optional<DateTime> passwordUpdatedAt;
    std::optional<DateTime> lastLoginAt;
    DateTime createdAt;

    bool operator==(const AuthUser &) const = default;

    Json toJson() const;
    // "id" is required (any number, a fraction cut toward zero); "created_at" defaults to now.
    static AuthUser fromJson(const Json &json);
};

// One signed-in session. Its JSON is also its stored form.
struct AuthSession {
    QString accessToken;
    QString tokenType = QStringLiteral("bearer");
    AuthUser user;

    bool operator==(const AuthSession &) const = default;

    Json toJson() const;
    // "user" is required.
    static AuthSession fromJson(const Json &json);
};

// The ways of the signed-out form, stored by name.
enum class AuthMode { phoneCode, emailCode, password };
QString authModeName(AuthMode mode);

// What the signed-out form held last.
struct AuthFormDraft {
    QString phone;
    QString email;
    QString displayName;
    AuthMode authMode = AuthMode::phoneCode;

    bool operator==(const AuthFormDraft &) const = default;

    Json toJson() const;
    // Without "auth_mode", the older "password_login_mode": true reads as the password mode. An
    // unknown mode name fails the read.
    static AuthFormDraft fromJson(const Json &json);
};

// The answer to a request for a verification code.
struct PhoneCodeResponse {
    std::optional<int64_t> expiresInSeconds;
    // The code itself, when the backend sends it back (shown only in developer mode).
    std::optional<QString> debugCode;

    static PhoneCodeResponse fromJson(const Json &json);
};

// The answer to a password verification.
struct VerificationChallenge {
    std::optional<QString> verificationToken;
    std::optional<QString> purpose;
    int64_t expiresInSeconds = 0;

    static VerificationChallenge fromJson(const Json &json);
};

} // namespace pagora
