/*
 * Turns each account action into one JSON POST and the answer into a model record. Sign-ins and
 * sign-ups share a single path that posts, decodes and stores the session before the caller sees
 * it, while the code requests leave the store alone. Setting a password may refresh the stored
 * user, and verifying one needs the stored token. The store is held by reference and must outlive
 * the repository and its running calls.
 */
#include "repositories/backend_auth_repository.h"

#include "core/backend_config.h"

namespace pagora {
namespace {

// Copies the pairs into a JSON object of strings before it returns, so a coroutine given the
// result depends on none of the caller's arguments.
Json body(std::initializer_list<std::pair<const char *, QString>> fields) {
    Json json = Json::object();
    for (const auto &[key, value] : fields) {
        json[key] = json::str(value);
    }
    return json;
}

} // namespace

BackendAuthRepository::BackendAuthRepository(BackendAuthStore &store, std::shared_ptr<BackendClient> client)
    : _store(store), _client(std::move(client)) {}

QCoro::Task<PhoneCodeResponse> BackendAuthRepository::sendCode(QString phone, QString purpose) {
    // Arguments of a co_await are named first (GCC 12 destroys such temporaries twice).
    Json request = body({{"phone", phone}, {"purpose", purpose}});
    const Json answer = co_await _client->postForObject(QStringLiteral("/auth/send-code"), std::move(request));
    co_return PhoneCodeResponse::fromJson(answer);
}

QCoro::Task<PhoneCodeResponse> BackendAuthRepository::sendEmailCode(QString email) {
    // The purpose is fixed here, so an emailed code serves only to sign in or up.
    Json request = body({{"email", email}, {"purpose", QStringLiteral("auth")}});
    const Json answer = co_await _client->postForObject(QStringLiteral("/auth/email/send-code"), std::move(request));
    co_return PhoneCodeResponse::fromJson(answer);
}

// The session is stored before it is returned: if saveSession throws, the caller gets that failure
// and no session, even though the backend accepted the sign-in.
QCoro::Task<AuthSession> BackendAuthRepository::signIn(QString path, Json request) {
    const Json answer = co_await _client->postForObject(std::move(path), std::move(request));
    AuthSession session = AuthSession::fromJson(answer);
    co_await _store.saveSession(session);
    co_return session;
}

// Not a coroutine itself, like the four after it: it builds the body at once and hands back
// signIn's task, whose by-value parameters keep path and body alive.
QCoro::Task<AuthSession> BackendAuthRepository::loginWithPhone(QString phone, QString code) {
    return signIn(QStringLiteral("/auth/login/phone"), body({{"phone", phone}, {"code", code}}));
}

QCoro::Task<AuthSession> BackendAuthRepository::loginWithEmail(QString email, QString code) {
    return signIn(QStringLiteral("/auth/login/email"), body({{"email", email}, {"code", code}}));
}

QCoro::Task<AuthSession> BackendAuthRepository::loginWithPassword(QString phone, QString password) {
    return signIn(QStringLiteral("/auth/login/password"), body({{"phone", phone}, {"password", password}}));
}

QCoro::Task<AuthSession> BackendAuthRepository::signupWithPhone(QString phone, QString code, QString displayName) {
    return signIn(QStringLiteral("/auth/signup/phone"),
                  body({{"phone", phone}, {"code", code}, {"display_name", displayName}}));
}

QCoro::Task<AuthSession> BackendAuthRepository::signupWithEmail(QString email, QString code, QString displayName) {
    return signIn(QStringLiteral("/auth/signup/email"),
                  body({{"email", email}, {"code", code}, {"display_name", displayName}}));
}

QCoro::Task<AuthUser> BackendAuthRepository::setPassword(QString phone, QString code, QString newPassword) {
    Json request = body({{"phone", phone}, {"code", code}, {"new_password", newPassword}});
    const Json answer = co_await _client->postForObject(QStringLiteral("/auth/password/set"), std::move(request));
    const AuthUser user = AuthUser::fromJson(answer);
    std::optional<AuthSession> stored = co_await _store.loadSession();
    // This call needs no sign-in, so the stored session may be absent or belong to another
    // account. With phone A stored and B returned, the store stays as it is.
    if (stored && stored->user.phone == user.phone) {
        // Only the user is replaced; the access token in the stored session is kept and written
        // back with it.
        stored->user = user;
        co_await _store.saveSession(*stored);
    }
    co_return user;
}

QCoro::Task<VerificationChallenge> BackendAuthRepository::verifyPassword(QString password) {
    const std::optional<QString> token = co_await _store.getAccessToken();
    // An empty token counts as signed out, so no request goes out with a blank bearer.
    if (!token || token->isEmpty()) {
        throw AppException(QStringLiteral("请先登录账号"));
    }
    Json request = body({{"password", password}, {"purpose", QStringLiteral("settings_sensitive_action")}});
    const std::optional<QString> bearer = token;
    const Json answer =
        co_await _client->postForObject(QStringLiteral("/auth/password/verify"), std::move(request), bearer);
    co_return VerificationChallenge::fromJson(answer);
}

// The store is the container's own instance, while the client is made for this repository alone,
// so cancelPending aborts no other owner's requests.
const Provider<BackendAuthRepository> authRepositoryProvider{[](ProviderContainer &container) {
    return std::make_shared<BackendAuthRepository>(container.read(backendAuthStoreProvider),
                                                   std::make_shared<BackendClient>(backendBaseUrl()));
}};

} // namespace pagora
