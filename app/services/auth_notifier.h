#pragma once

#include "core/notifier.h"
#include "core/provider.h"
#include "repositories/backend_auth_repository.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace pagora {

// The account's session as screens watch it: loading until the stored session was read, then the
// session or none (signed out).
struct AuthState {
    bool isLoading = true;
    std::optional<AuthSession> session;

    bool operator==(const AuthState &) const = default;
    bool isSignedIn() const { return session.has_value(); }
};

// Holds the session. An operation's failure reaches its caller and leaves the state as it was;
// the state never goes back to loading.
class AuthNotifier : public Notifier<AuthState> {
public:
    AuthNotifier(BackendAuthRepository &repository, BackendAuthStore &store);

    // Reads the stored session; the provider starts it.
    QCoro::Task<> build();

    QCoro::Task<PhoneCodeResponse> sendCode(QString phone, QString purpose);
    QCoro::Task<PhoneCodeResponse> sendEmailCode(QString email);
    QCoro::Task<VerificationChallenge> verifyPassword(QString password);
    QCoro::Task<AuthSession> loginWithPhone(QString phone, QString code);
    QCoro::Task<AuthSession> loginWithEmail(QString email, QString code);
    QCoro::Task<AuthSession> loginWithPassword(QString phone, QString password);
    QCoro::Task<AuthSession> signupWithPhone(QString phone, QString code, QString displayName);
    QCoro::Task<AuthSession> signupWithEmail(QString email, QString code, QString displayName);
    QCoro::Task<AuthUser> setPassword(QString phone, QString code, QString newPassword);
    QCoro::Task<> logout();
    // Abandons the account's requests still waiting for the backend (whoever asked has gone): each
    // fails, and a sign-in among them signs nobody in.
    void cancelPending();

private:
    QCoro::Task<AuthSession> signedIn(QCoro::Task<AuthSession> operation);

    BackendAuthRepository &_repository;
    BackendAuthStore &_store;
};

extern const Provider<AuthNotifier> authControllerProvider;

} // namespace pagora
