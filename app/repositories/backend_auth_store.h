#pragma once

#include "core/preferences.h"
#include "core/provider.h"
#include "core/secure_store.h"
#include "models/auth_session.h"
#include "repositories/access_token_source.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <optional>

namespace pagora {

// Keeps the signed-in session in the keychain ("backend_access_token", "backend_auth_session")
// and the sign-in form's draft in the preferences ("backend_auth_form_draft"). An operation that
// resumes after the keychain answered when the store has gone meanwhile touches nothing more.
class BackendAuthStore final : public QObject, public AccessTokenSource {
public:
    BackendAuthStore(SecureStore &secrets, Preferences &preferences);

    // The stored token, or none when absent. None and "" both mean nobody is signed in.
    QCoro::Task<std::optional<QString>> getAccessToken();
    QCoro::Task<std::optional<QString>> accessToken() override { return getAccessToken(); }

    // The stored session, or none. An unreadable session is cleared; a token left without a
    // session (a save that stopped half-way) is removed, so nothing signs requests for nobody.
    QCoro::Task<std::optional<AuthSession>> loadSession();
    // Token first, then the session; when the session cannot be written the token is removed
    // again and the failure rethrown.
    QCoro::Task<> saveSession(AuthSession session);
    // Token first, then the session. The draft stays.
    QCoro::Task<> clear();

    // The empty draft when absent, empty or unreadable (an unreadable one is removed).
    AuthFormDraft loadFormDraft();
    void saveFormDraft(const AuthFormDraft &draft);

private:
    SecureStore &_secrets;
    Preferences &_preferences;
};

extern const Provider<BackendAuthStore> backendAuthStoreProvider;

} // namespace pagora
