#pragma once

#include "models/auth_session.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QTimer;

namespace pagora {

class AuthNotifier;
class BackendAuthStore;
class BusyIndicator;
class Chip;
class KitButton;
class ProviderContainer;
class TextField;
class TextLabel;

// "账号与安全": signing in (phone code, e-mail code, phone and password), signing up, setting the
// password and verifying it, and signing out. It follows the session: a progress ring while the
// stored session loads, the signed-out form without a session, the signed-in view with one. The
// phone, e-mail and display name are kept as a draft, saved a moment after typing pauses and when the
// sheet closes. Failures show under the form; successes in a snack bar on the screen below.
class AccountSecuritySheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDraftDelayMs = 250;

    AccountSecuritySheet(ProviderContainer &container, QWidget *anchor, int draftDelayMs = kDraftDelayMs);
    ~AccountSecuritySheet() override;

    // Opens the sheet over `anchor` and completes when it has closed.
    static QCoro::Task<> open(ProviderContainer &container, QWidget *anchor);

    enum class Face { loading, signedOut, signedIn };
    Face face() const;
    AuthMode mode() const { return _mode; }
    bool isBusy() const { return _busy; }
    // The button of the action that waits (none when idle); it shows a turning ring.
    KitButton *busyButton() const { return _running; }
    BusyIndicator *busyRing() const { return _busyRing; }
    QString errorMessage() const { return _error; }
    QString infoMessage() const { return _info; }
    bool draftSavePending() const;

    TextField *phoneField() const { return _phone; }
    TextField *emailField() const { return _email; }
    TextField *codeField() const { return _code; }
    TextField *displayNameField() const { return _displayName; }
    TextField *passwordField() const { return _password; }
    TextField *newPasswordField() const { return _newPassword; }
    TextField *currentPasswordField() const { return _currentPassword; }
    Chip *modeChip(AuthMode mode) const;
    KitButton *sendCodeButton() const { return _sendCode; }
    KitButton *codeLoginButton() const { return _codeLogin; }
    KitButton *signupButton() const { return _signup; }
    KitButton *passwordLoginButton() const { return _passwordLogin; }
    KitButton *sendPasswordCodeButton() const { return _sendPasswordCode; }
    KitButton *verifyButton() const { return _verify; }
    KitButton *setPasswordButton() const { return _setPassword; }
    KitButton *logoutButton() const { return _logout; }
    TextLabel *debugCodeLabel() const { return _debugLine; }
    TextLabel *passwordDebugCodeLabel() const { return _passwordDebugLine; }

    void switchMode(AuthMode mode);

protected:
    void changeEvent(QEvent *event) override;

private:
    QString _t(const char *zh, const char *en) const;
    void _scheduleDraftSave();
    void _persistDraft();
    void _saveDraftForUser(const AuthUser &user);
    void _refresh();
    // Busy with the action of that button (none: idle).
    void _setBusy(KitButton *running);
    enum class Action {
        sendCode,
        codeLogin,
        signup,
        passwordLogin,
        sendPasswordCode,
        setPassword,
        verify,
        logout
    };
    KitButton *_buttonOf(Action action) const;
    // Runs one action with the busy flag (its button turning) and shows its failure under the form.
    // One action runs at a time, except that sign-out may start while another waits.
    QCoro::Task<> _runAction(Action action);
    void _showSnackBar(const QString &text);
    // The sheet has closed: a request still waiting is cancelled.
    void _cancelWaitingRequest();
    void _closeSheet();
    void _log(const QString &type, const Json &metadata);
    static Json _authMetadata(const AuthUser &user);

    QCoro::Task<> _sendAuthCode();
    QCoro::Task<> _loginWithCode();
    QCoro::Task<> _signupWithCode();
    QCoro::Task<> _loginWithPassword();
    QCoro::Task<> _sendSetPasswordCode();
    QCoro::Task<> _setPasswordAction();
    QCoro::Task<> _verifyCurrentPassword();
    QCoro::Task<> _logoutAction();

    // Plain members first: children are added in the constructor's body.
    ProviderContainer &_container;
    AuthNotifier &_auth;
    BackendAuthStore &_store;
    QPointer<QWidget> _anchor;
    AuthMode _mode = AuthMode::phoneCode;
    bool _busy = false;
    int _runs = 0;
    bool _draftReady = false;
    bool _developer = false;
    std::optional<QString> _signInDebugCode;
    std::optional<QString> _passwordDebugCode;
    QString _info;
    QString _error;

    QTimer *_draftTimer = nullptr;
    KitButton *_running = nullptr;
    BusyIndicator *_busyRing = nullptr;
    TextLabel *_title = nullptr;
    BusyIndicator *_loading = nullptr;
    QWidget *_signedOut = nullptr;
    QWidget *_signedIn = nullptr;
    // Signed-out form.
    TextLabel *_modeLine = nullptr;
    Chip *_phoneChip = nullptr;
    Chip *_emailChip = nullptr;
    Chip *_passwordChip = nullptr;
    TextLabel *_phoneLabel = nullptr;
    TextField *_phone = nullptr;
    TextLabel *_emailLabel = nullptr;
    TextField *_email = nullptr;
    TextLabel *_passwordLabel = nullptr;
    TextField *_password = nullptr;
    TextLabel *_codeLabel = nullptr;
    QWidget *_codeRow = nullptr;
    TextField *_code = nullptr;
    KitButton *_sendCode = nullptr;
    TextLabel *_displayNameLabel = nullptr;
    TextField *_displayName = nullptr;
    TextLabel *_debugLine = nullptr;
    TextLabel *_errorOut = nullptr;
    KitButton *_passwordLogin = nullptr;
    KitButton *_codeLogin = nullptr;
    KitButton *_signup = nullptr;
    // Signed-in view.
    TextLabel *_userName = nullptr;
    TextLabel *_userContact = nullptr;
    TextLabel *_verified = nullptr;
    TextLabel *_passwordState = nullptr;
    QWidget *_passwordTools = nullptr;
    KitButton *_sendPasswordCode = nullptr;
    KitButton *_verify = nullptr;
    TextLabel *_setupCodeLabel = nullptr;
    TextLabel *_newPasswordLabel = nullptr;
    TextField *_newPassword = nullptr;
    TextLabel *_passwordDebugLine = nullptr;
    TextLabel *_errorIn = nullptr;
    KitButton *_setPassword = nullptr;
    TextLabel *_currentPasswordLabel = nullptr;
    TextField *_currentPassword = nullptr;
    TextLabel *_infoLine = nullptr;
    TextLabel *_emailOnly = nullptr;
    TextLabel *_errorEmailOnly = nullptr;
    KitButton *_logout = nullptr;
};

} // namespace pagora
