/*
 * Reads and writes the sign-in state: token and session as two entries of the secure store,
 * reached through coroutines, and the form draft in the preferences, reached directly. The token
 * has an entry of its own so that signing a request needs no session parsing, and the order of
 * writes and removals keeps the two entries in step. Since the store can be destroyed during a
 * wait, the longer operations watch themselves through a QPointer before they touch a member
 * again.
 */
#include "repositories/backend_auth_store.h"

#include "core/platform_providers.h"

#include <QPointer>

namespace pagora {
namespace {

// These names locate data already saved on users' machines; a changed name leaves the old entry
// behind unread.
const QString kTokenKey = QStringLiteral("backend_access_token");
const QString kSessionKey = QStringLiteral("backend_auth_session");
const QString kDraftKey = QStringLiteral("backend_auth_form_draft");

} // namespace

BackendAuthStore::BackendAuthStore(SecureStore &secrets, Preferences &preferences)
    : _secrets(secrets), _preferences(preferences) {}

QCoro::Task<std::optional<QString>> BackendAuthStore::getAccessToken() {
    const QString key = kTokenKey;
    std::optional<QString> token = co_await _secrets.read(key);
    co_return token;
}

QCoro::Task<std::optional<AuthSession>> BackendAuthStore::loadSession() {
    QPointer<BackendAuthStore> self(this);
    const QString sessionKey = kSessionKey;
    const std::optional<QString> text = co_await _secrets.read(sessionKey);
    // The coroutine's locals survive the wait but the store may not, so _secrets must not be used
    // before this check.
    if (!self) {
        co_return std::nullopt;
    }
    if (!text || text->isEmpty()) {
        const QString tokenKey = kTokenKey;
        co_await _secrets.remove(tokenKey);
        co_return std::nullopt;
    }
    std::optional<AuthSession> session;
    try {
        session = AuthSession::fromJson(json::parse(*text));
    } catch (const AppException &) {
        // Its text is never logged: it holds the token.
    }
    // A co_await is not allowed inside a catch block, so a failed parse only leaves the session
    // empty and the clearing happens here.
    if (!session) {
        co_await clear();
    }
    co_return session;
}

QCoro::Task<> BackendAuthStore::saveSession(AuthSession session) {
    QPointer<BackendAuthStore> self(this);
    const QString tokenKey = kTokenKey;
    const QString sessionKey = kSessionKey;
    // Serialized before the first write, so a failure here leaves both entries untouched.
    const QString sessionText = json::dumpString(session.toJson());
    co_await _secrets.write(tokenKey, session.accessToken);
    if (!self) {
        throw AppException(QStringLiteral("The session could not be stored: the store has closed"));
    }
    // Carries the failure out of the catch block, where the removal below could not be awaited.
    bool written = false;
    try {
        co_await _secrets.write(sessionKey, sessionText);
        written = true;
    } catch (const AppException &) {
    }
    if (!self) {
        throw AppException(QStringLiteral("The session could not be stored: the store has closed"));
    }
    // The token was written but its session was not: without the removal, accessToken would go on
    // signing requests for a sign-in reported as failed.
    if (!written) {
        co_await _secrets.remove(tokenKey);
        throw AppException(QStringLiteral("The session could not be stored in the keyring"));
    }
}

QCoro::Task<> BackendAuthStore::clear() {
    QPointer<BackendAuthStore> self(this);
    const QString tokenKey = kTokenKey;
    const QString sessionKey = kSessionKey;
    // The token goes first, so a clear that stops between the two steps leaves nothing to sign
    // requests with.
    co_await _secrets.remove(tokenKey);
    if (!self) {
        co_return;
    }
    co_await _secrets.remove(sessionKey);
}

AuthFormDraft BackendAuthStore::loadFormDraft() {
    const std::optional<QString> text = _preferences.getString(kDraftKey);
    if (!text || text->isEmpty()) {
        return {};
    }
    try {
        return AuthFormDraft::fromJson(json::parse(*text));
    } catch (const AppException &) {
        // Dropped so that the same unreadable text is not parsed again at the next load.
        _preferences.remove(kDraftKey);
        return {};
    }
}

void BackendAuthStore::saveFormDraft(const AuthFormDraft &draft) {
    _preferences.setString(kDraftKey, json::dumpString(draft.toJson()));
}

const Provider<BackendAuthStore> backendAuthStoreProvider{[](ProviderContainer &container) {
    return std::make_shared<BackendAuthStore>(container.read(secureStoreProvider), container.read(preferencesProvider));
}};

// Backend calls sign with the stored token. The store lives in the same container and outlives
// every reader of this provider (holders go in reverse order of creation).
const Provider<AccessTokenSource> accessTokenSourceProvider{[](ProviderContainer &container) {
    // The deleter does nothing because the container owns the store; a normal one would delete it
    // a second time.
    return std::shared_ptr<AccessTokenSource>(&container.read(backendAuthStoreProvider), [](AccessTokenSource *) {});
}};

} // namespace pagora
