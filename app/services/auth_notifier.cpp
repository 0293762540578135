/*
 * Keeps the signed-in session that screens watch and forwards account requests to the repository.
 * Code requests and the password check pass straight through; sign-ins and sign-ups go through
 * signedIn, which publishes the session once the request succeeds. The notifier can be destroyed
 * while a request waits, so each coroutine here holds a QPointer to it and tests that before
 * touching the state.
 */
#include "services/auth_notifier.h"

#include "core/task.h"

#include <QPointer>

namespace pagora {

AuthNotifier::AuthNotifier(BackendAuthRepository &repository, BackendAuthStore &store)
    : _repository(repository), _store(store) {}

QCoro::Task<> AuthNotifier::build() {
    QPointer<AuthNotifier> self(this);
    std::optional<AuthSession> session;
    try {
        session = co_await _store.loadSession();
    } catch (const AppException &) {
        // An unreachable keyring starts the app signed out.
    }
    // Reached after a failed read too, with an empty session, so loading ends as signed out.
    if (self) {
        setState({false, session});
    }
}

QCoro::Task<PhoneCodeResponse> AuthNotifier::sendCode(QString phone, QString purpose) {
    return _repository.sendCode(std::move(phone), std::move(purpose));
}

QCoro::Task<PhoneCodeResponse> AuthNotifier::sendEmailCode(QString email) {
    return _repository.sendEmailCode(std::move(email));
}

QCoro::Task<VerificationChallenge> AuthNotifier::verifyPassword(QString password) {
    return _repository.verifyPassword(std::move(password));
}

// If the operation throws, the exception leaves at the co_await and the state is not touched. The
// caller gets the session even when the notifier has gone in the meantime.
QCoro::Task<AuthSession> AuthNotifier::signedIn(QCoro::Task<AuthSession> operation) {
    QPointer<AuthNotifier> self(this);
    AuthSession session = co_await std::move(operation);
    if (self) {
        setState({false, session});
    }
    co_return session;
}

QCoro::Task<AuthSession> AuthNotifier::loginWithPhone(QString phone, QString code) {
    return signedIn(_repository.loginWithPhone(std::move(phone), std::move(code)));
}

QCoro::Task<AuthSession> AuthNotifier::loginWithEmail(QString email, QString code) {
    return signedIn(_repository.loginWithEmail(std::move(email), std::move(code)));
}

QCoro::Task<AuthSession> AuthNotifier::loginWithPassword(QString phone, QString password) {
    return signedIn(_repository.loginWithPassword(std::move(phone), std::move(password)));
}

QCoro::Task<AuthSession> AuthNotifier::signupWithPhone(QString phone, QString code, QString displayName) {
    return signedIn(_repository.signupWithPhone(std::move(phone), std::move(code), std::move(displayName)));
}

QCoro::Task<AuthSession> AuthNotifier::signupWithEmail(QString email, QString code, QString displayName) {
    return signedIn(_repository.signupWithEmail(std::move(email), std::move(code), std::move(displayName)));
}

QCoro::Task<AuthUser> AuthNotifier::setPassword(QString phone, QString code, QString newPassword) {
    QPointer<AuthNotifier> self(this);
    AuthUser user = co_await _repository.setPassword(std::move(phone), std::move(code), std::move(newPassword));
    // The state is read after the wait, not before: if the user has signed out or another phone's
    // account is active by now, the session is left as it is. Otherwise only its user part is
    // replaced.
    if (self && state().session && state().session->user.phone == user.phone) {
        AuthSession session = *state().session;
        session.user = user;
        setState({false, session});
    }
    co_return user;
}

void AuthNotifier::cancelPending() {
    _repository.cancelPending();
}

QCoro::Task<> AuthNotifier::logout() {
    QPointer<AuthNotifier> self(this);
    // A request of the account still waiting would otherwise land after the sign-out.
    cancelPending();
    // Signed out is published only after the stored session is cleared; if clearing throws, the
    // state stays signed in.
    co_await _store.clear();
    if (self) {
        setState({false, std::nullopt});
    }
}

const Provider<AuthNotifier> authControllerProvider{[](ProviderContainer &container) {
    auto notifier = std::make_shared<AuthNotifier>(container.read(authRepositoryProvider),
                                                   container.read(backendAuthStoreProvider));
    // The load is started but not awaited, so whoever reads the provider can get a notifier that
    // is still loading.
    detach(notifier->build());
    return notifier;
}};

} // namespace pagora
