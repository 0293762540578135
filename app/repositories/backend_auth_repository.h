#pragma once

#include "core/provider.h"
#include "models/auth_session.h"
#include "repositories/backend_auth_store.h"
#include "repositories/backend_client.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace pagora {

// The account API of the backend. Sign-ins and sign-ups save the session they get. Refusals
// throw BackendException; an answer that is not the expected record throws JsonTypeError.
class BackendAuthRepository {
public:
    BackendAuthRepository(BackendAuthStore &store, std::shared_ptr<BackendClient> client);

    // purpose: "auth" to sign in or up, "set_password" to set a password.
    QCoro::Task<PhoneCodeResponse> sendCode(QString phone, QString purpose);
    QCoro::Task<PhoneCodeResponse> sendEmailCode(QString email);
    QCoro::Task<AuthSession> loginWithPhone(QString phone, QString code);
    QCoro::Task<AuthSession> loginWithEmail(QString email, QString code);
    QCoro::Task<AuthSession> loginWithPassword(QString phone, QString password);
    QCoro::Task<AuthSession> signupWithPhone(QString phone, QString code, QString displayName);
    QCoro::Task<AuthSession> signupWithEmail(QString email, QString code, QString displayName);
    // Also replaces the stored session's user when its phone is the returned user's.
    QCoro::Task<AuthUser> setPassword(QString phone, QString code, QString newPassword);
    // Fails with "请先登录账号" without sending anything when nobody is signed in.
    QCoro::Task<VerificationChallenge> verifyPassword(QString password);
    // Aborts every request still waiting for the backend; each fails with HttpAbortedException.
    void cancelPending() { _client->abortAll(); }

private:
    QCoro::Task<AuthSession> signIn(QString path, Json body);

    BackendAuthStore &_store;
    std::shared_ptr<BackendClient> _client;
};

extern const Provider<BackendAuthRepository> authRepositoryProvider;

} // namespace pagora
