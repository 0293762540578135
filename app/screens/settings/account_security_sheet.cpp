/*
 * Shows one of three faces, loading, signed out or signed in, and runs the sign-in, password and
 * sign-out requests behind them. The constructor builds the widgets of every face once, and
 * _refresh then derives texts and visibility from the auth state, the chosen mode and the stored
 * messages. A button click goes through _runAction, which marks the sheet busy, awaits the
 * request's own coroutine and turns an exception into the error line. The sheet can be deleted
 * during any of these waits, so each coroutine holds a QPointer to it and checks that before
 * touching members again. What is typed in the phone, email and display name fields is kept as a
 * draft, saved after a pause in typing, on a mode switch and on destruction.
 */
#include "screens/settings/account_security_sheet.h"

#include "core/app_exception.h"
#include "core/platform_providers.h"
#include "core/provider.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "l10n/failure_texts.h"
#include "repositories/backend_auth_store.h"
#include "screens/settings/controller/settings_data_flow.h"
#include "assistant/memory/assistant_event_logger.h"
#include "services/auth_notifier.h"
#include "widgets/busy_indicator.h"
#include "widgets/chip.h"
#include "widgets/kit_button.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"
#include "widgets/text_label.h"
#include "providers/assistant_providers.h"

#include <QEvent>
#include <functional>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace pagora {
namespace {

// The error's text without its first "Exception: ".
QString withoutExceptionPrefix(QString text) {
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0) {
        // 11 is the length of "Exception: ", so "Exception: timed out" becomes "timed out". Text
        // without it comes back unchanged.
        text.remove(at, 11);
    }
    return text;
}

// The label starts empty. Its text comes from _refresh, so that a change of language reaches it
// too.
TextLabel *fieldLabel(QWidget *parent) {
    return new TextLabel(TextRole::labelMedium, ColorRole::onSurfaceVariant, parent);
}

} // namespace

// The container is kept for reads after construction, such as the event logger in _log, so it must
// outlive the sheet.
AccountSecuritySheet::AccountSecuritySheet(ProviderContainer &container, QWidget *anchor, int draftDelayMs)
    : QWidget(anchor), _container(container), _auth(container.read(authControllerProvider)),
      _store(container.read(backendAuthStoreProvider)), _anchor(anchor) {
    _draftTimer = new QTimer(this);
    _busyRing = new BusyIndicator(16, this);
    _busyRing->hide();
    // Single shot, because _scheduleDraftSave starts it again with each edit: one pause in typing
    // gives one save.
    _draftTimer->setSingleShot(true);
    _draftTimer->setInterval(draftDelayMs);
    connect(_draftTimer, &QTimer::timeout, this, &AccountSecuritySheet::_persistDraft);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 24);
    layout->setSpacing(12);
    _title = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, this);
    layout->addWidget(_title);
    _loading = new BusyIndicator(32, this);
    layout->addWidget(_loading, 0, Qt::AlignHCenter);

    // Fields and buttons are made without any text; _refresh supplies labels and placeholders.
    const auto newField = [](QWidget *parent, Qt::InputMethodHints hints, bool password = false) {
        auto *field = new TextField(TextField::Look::outlined, parent);
        field->lineEdit()->setInputMethodHints(hints);
        field->setPassword(password);
        return field;
    };
    const auto button = [](QWidget *parent, KitButton::Kind kind) {
        return new KitButton(kind, QString(), parent);
    };

    // The signed-out form.
    _signedOut = new QWidget(this);
    auto *out = new QVBoxLayout(_signedOut);
    out->setContentsMargins(0, 0, 0, 0);
    out->setSpacing(8);
    _modeLine = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, _signedOut);
    _modeLine->setWordWrap(true);
    out->addWidget(_modeLine);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    _phoneChip = new Chip(QString(), _signedOut);
    _emailChip = new Chip(QString(), _signedOut);
    _passwordChip = new Chip(QString(), _signedOut);
    // A click only reports its mode. Which chip is checked is set again from _mode in _refresh, so
    // exactly one stays checked, even when the selected one is clicked again.
    for (auto [chip, mode] :
         {std::pair(_phoneChip, AuthMode::phoneCode), std::pair(_emailChip, AuthMode::emailCode),
          std::pair(_passwordChip, AuthMode::password)}) {
        chip->setCheckable(true);
        chips->addWidget(chip);
        connect(chip, &Chip::clicked, this, [this, mode] { switchMode(mode); });
    }
    chips->addStretch(1);
    out->addLayout(chips);
    _phoneLabel = fieldLabel(_signedOut);
    _phone = newField(_signedOut, Qt::ImhDialableCharactersOnly);
    _emailLabel = fieldLabel(_signedOut);
    _email = newField(_signedOut, Qt::ImhEmailCharactersOnly);
    _passwordLabel = fieldLabel(_signedOut);
    _password =
        newField(_signedOut, Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText, true);
    _codeLabel = fieldLabel(_signedOut);
    // _code starts in this row beside the send button, but it is shared: _refresh moves it under
    // the setup code label while a session exists. Code that reads _code therefore gets the field
    // of whichever face is shown.
    _codeRow = new QWidget(_signedOut);
    auto *codeRow = new QHBoxLayout(_codeRow);
    codeRow->setContentsMargins(0, 0, 0, 0);
    codeRow->setSpacing(8);
    _code = newField(_codeRow, Qt::ImhDigitsOnly);
    _sendCode = button(_codeRow, KitButton::Kind::text);
    codeRow->addWidget(_code, 1);
    codeRow->addWidget(_sendCode);
    _displayNameLabel = fieldLabel(_signedOut);
    _displayName = newField(_signedOut, Qt::ImhNone);
    _debugLine = new TextLabel(TextRole::bodySmall, ColorRole::tertiary, _signedOut);
    _errorOut = new TextLabel(TextRole::bodySmall, ColorRole::error, _signedOut);
    _errorOut->setWordWrap(true);
    // The order of this list is the order on screen. All of them are added here, and _refresh
    // hides those the current mode does not use.
    for (QWidget *w : std::initializer_list<QWidget *>{
             _phoneLabel, _phone, _emailLabel, _email, _passwordLabel, _password, _codeLabel, _codeRow,
             _displayNameLabel, _displayName, _debugLine, _errorOut}) {
        out->addWidget(w);
    }
    _passwordLogin = button(_signedOut, KitButton::Kind::filled);
    out->addWidget(_passwordLogin);
    auto *codeButtons = new QHBoxLayout;
    codeButtons->setSpacing(12);
    _codeLogin = button(_signedOut, KitButton::Kind::filled);
    _signup = button(_signedOut, KitButton::Kind::text);
    codeButtons->addWidget(_codeLogin, 1);
    codeButtons->addWidget(_signup, 1);
    out->addLayout(codeButtons);
    layout->addWidget(_signedOut);

    // The signed-in view.
    _signedIn = new QWidget(this);
    auto *in = new QVBoxLayout(_signedIn);
    in->setContentsMargins(0, 0, 0, 0);
    in->setSpacing(8);
    _userName = new TextLabel(TextRole::titleMedium, ColorRole::onSurface, _signedIn);
    _userContact = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, _signedIn);
    _verified = new TextLabel(TextRole::titleSmall, ColorRole::onSurface, _signedIn);
    _passwordState = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, _signedIn);
    for (TextLabel *label : {_userName, _userContact, _verified, _passwordState}) {
        label->setWordWrap(true);
        in->addWidget(label);
    }
    _passwordTools = new QWidget(_signedIn);
    auto *tools = new QVBoxLayout(_passwordTools);
    tools->setContentsMargins(0, 8, 0, 0);
    tools->setSpacing(8);
    auto *toolButtons = new QHBoxLayout;
    toolButtons->setSpacing(12);
    _sendPasswordCode = button(_passwordTools, KitButton::Kind::text);
    _verify = button(_passwordTools, KitButton::Kind::text);
    toolButtons->addWidget(_sendPasswordCode, 1);
    toolButtons->addWidget(_verify, 1);
    tools->addLayout(toolButtons);
    _setupCodeLabel = fieldLabel(_passwordTools);
    // This label also marks a place: _refresh puts the shared code field right after it, between
    // it and the new password's label.
    tools->addWidget(_setupCodeLabel);
    _newPasswordLabel = fieldLabel(_passwordTools);
    _newPassword =
        newField(_passwordTools, Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText, true);
    _passwordDebugLine = new TextLabel(TextRole::bodySmall, ColorRole::tertiary, _passwordTools);
    _errorIn = new TextLabel(TextRole::bodySmall, ColorRole::error, _passwordTools);
    _errorIn->setWordWrap(true);
    _setPassword = button(_passwordTools, KitButton::Kind::filled);
    _currentPasswordLabel = fieldLabel(_passwordTools);
    _currentPassword =
        newField(_passwordTools, Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText, true);
    _infoLine = new TextLabel(TextRole::bodySmall, ColorRole::primary, _passwordTools);
    _infoLine->setWordWrap(true);
    for (QWidget *w :
         std::initializer_list<QWidget *>{_newPasswordLabel, _newPassword, _passwordDebugLine, _errorIn,
                                          _setPassword, _currentPasswordLabel, _currentPassword, _infoLine}) {
        tools->addWidget(w);
    }
    in->addWidget(_passwordTools);
    _emailOnly = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, _signedIn);
    _emailOnly->setWordWrap(true);
    _errorEmailOnly = new TextLabel(TextRole::bodySmall, ColorRole::error, _signedIn);
    _errorEmailOnly->setWordWrap(true);
    in->addWidget(_emailOnly);
    in->addWidget(_errorEmailOnly);
    _logout = button(_signedIn, KitButton::Kind::filled);
    in->addSpacing(8);
    in->addWidget(_logout);
    layout->addWidget(_signedIn);
    // The filled buttons, and the pairs side by side, take the sheet's width.
    for (KitButton *b : {_passwordLogin, _codeLogin, _signup, _sendPasswordCode, _verify, _setPassword, _logout}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Actions.
    connect(_sendCode, &KitButton::clicked, this, [this] { detach(_runAction(Action::sendCode)); });
    // The click handler cannot await, so the coroutine is detached. Errors and the busy state are
    // dealt with inside _runAction, not here.
    connect(_codeLogin, &KitButton::clicked, this, [this] { detach(_runAction(Action::codeLogin)); });
    connect(_signup, &KitButton::clicked, this, [this] { detach(_runAction(Action::signup)); });
    connect(_passwordLogin, &KitButton::clicked, this, [this] { detach(_runAction(Action::passwordLogin)); });
    connect(_sendPasswordCode, &KitButton::clicked, this,
            [this] { detach(_runAction(Action::sendPasswordCode)); });
    connect(_setPassword, &KitButton::clicked, this, [this] { detach(_runAction(Action::setPassword)); });
    connect(_verify, &KitButton::clicked, this, [this] { detach(_runAction(Action::verify)); });
    connect(_logout, &KitButton::clicked, this, [this] { detach(_runAction(Action::logout)); });
    // Enter in a field runs its form's main action: signing in (with the code or the password),
    // setting the password, verifying the current one.
    const auto submits = [this](TextField *field, const std::function<KitButton *()> &action) {
        // The target button is looked up when Enter is pressed, not when the signal is connected,
        // since it can change with the session and the mode. Clicking the button keeps Enter under
        // the same limits as the mouse: nothing happens while it is hidden or disabled.
        connect(field, &TextField::submitted, this, [action] {
            KitButton *button = action();
            if (button->isVisible() && button->isEnabled()) {
                button->click();
            }
        });
    };
    // The session is tested first because _code serves both faces. With a session, Enter in it
    // sets the password whatever _mode says; without one, password mode signs in with the password
    // and the two code modes with the code.
    for (TextField *field : {_phone, _email, _code, _displayName, _password}) {
        submits(field, [this] { return _auth.state().session ? _setPassword
                                       : _mode == AuthMode::password ? _passwordLogin
                                                                     : _codeLogin; });
    }
    submits(_newPassword, [this] { return _setPassword; });
    submits(_currentPassword, [this] { return _verify; });

    // Opening: the draft listeners, then the stored draft and the developer flag.
    for (TextField *field : {_phone, _email, _displayName}) {
        // Only these three fields schedule a save. The codes and passwords have no such listener
        // and never enter the draft.
        connect(field->lineEdit(), &QLineEdit::textChanged, this, &AccountSecuritySheet::_scheduleDraftSave);
    }
    const AuthFormDraft draft = _store.loadFormDraft();
    // Set before the fields are filled, so filling them can already start the draft timer. That
    // timer fires from the event loop, after the constructor has returned, so the save it makes
    // contains the loaded mode as well as the loaded texts.
    _draftReady = true;
    _phone->setText(draft.phone);
    _email->setText(draft.email);
    _displayName->setText(draft.displayName);
    _mode = draft.authMode;
    // Read once here: a change of the flag while the sheet is open does not show or hide the debug
    // lines. A missing preference counts as off.
    _developer = container.read(preferencesProvider)
                     .getBool(QLatin1String(SettingsDataFlow::kDevModeKey))
                     .value_or(false);

    // Connected after all widgets exist, because _refresh touches nearly all of them. From here on
    // a sign-in, a sign-out or a loading change switches the face without a call from the actions.
    connect(&_auth, &NotifierSignals::changed, this, &AccountSecuritySheet::_refresh);
    _refresh();
}

AccountSecuritySheet::~AccountSecuritySheet() {
    // Needed here as well as in open, since the sheet can be destroyed without open having resumed
    // first.
    _cancelWaitingRequest();
    // The pending save is replaced by an immediate one. Otherwise an edit made less than the draft
    // delay before closing would be lost.
    _draftTimer->stop();
    if (_draftReady) {
        _persistDraft();
    }
}

QCoro::Task<> AccountSecuritySheet::open(ProviderContainer &container, QWidget *anchor) {
    auto *sheet = new AccountSecuritySheet(container, anchor);
    // The sheet can be deleted before the wait below ends. The pointer is then null and the
    // destructor has already done the cancelling.
    const QPointer<AccountSecuritySheet> shown(sheet);
    co_await BottomSheet::show(anchor, sheet);
    // Closed (it still fades out): what it asked for is no longer wanted.
    if (shown) {
        shown->_cancelWaitingRequest();
    }
}

void AccountSecuritySheet::_cancelWaitingRequest() {
    // Nobody is left to see the answer, and a sign-in must not land later by itself.
    if (_busy) {
        // An idle sheet skips this call, so closing it does not disturb the shared auth object. It
        // can run twice for one closing, from open and from the destructor, if _busy is still set.
        _auth.cancelPending();
    }
}

QString AccountSecuritySheet::_t(const char *zh, const char *en) const {
    // The language is looked up from the anchor while it exists and from the sheet itself once it
    // is gone.
    return AppLocalizations::of(_anchor ? _anchor.data() : this)
        .text(QString::fromUtf8(zh), QString::fromUtf8(en));
}

AccountSecuritySheet::Face AccountSecuritySheet::face() const {
    const AuthState &state = _auth.state();
    // A session wins over loading: if both are set, the signed-in face stays up instead of giving
    // way to the loading ring.
    if (state.session) {
        return Face::signedIn;
    }
    return state.isLoading ? Face::loading : Face::signedOut;
}

bool AccountSecuritySheet::draftSavePending() const {
    return _draftTimer->isActive();
}

Chip *AccountSecuritySheet::modeChip(AuthMode mode) const {
    switch (mode) {
    case AuthMode::phoneCode:
        return _phoneChip;
    case AuthMode::emailCode:
        return _emailChip;
    case AuthMode::password:
        return _passwordChip;
    }
    // Reached only for a value outside the three modes. _refresh uses the result without a null
    // check, so this must stay a real chip.
    return _phoneChip;
}

void AccountSecuritySheet::_scheduleDraftSave() {
    // Before the stored draft is loaded the fields are empty, and a save at that point would
    // overwrite it with blanks.
    if (!_draftReady) {
        return;
    }
    // Starting a running timer restarts it. With a delay of 500 ms, edits at 0, 200 and 400 ms
    // give one save, at 900 ms.
    _draftTimer->start();
}

// Writes the whole draft from the current fields and mode, trimmed. It does not stop the timer, so
// a save already scheduled still follows and writes the state of that later moment.
void AccountSecuritySheet::_persistDraft() {
    AuthFormDraft draft;
    draft.phone = _phone->text().trimmed();
    draft.email = _email->text().trimmed();
    draft.displayName = _displayName->text().trimmed();
    draft.authMode = _mode;
    _store.saveFormDraft(draft);
}

// Takes the contact data from the account in the server's answer, not from the fields, so a value
// the user did not type is stored too. The mode is still the sheet's own.
void AccountSecuritySheet::_saveDraftForUser(const AuthUser &user) {
    AuthFormDraft draft;
    draft.phone = user.phone;
    draft.email = user.email;
    draft.displayName = user.displayName;
    draft.authMode = _mode;
    _store.saveFormDraft(draft);
}

void AccountSecuritySheet::switchMode(AuthMode mode) {
    _mode = mode;
    // The debug code and the error belong to the mode being left and would mislead under the new
    // one. Typed text is kept, so switching back finds it again.
    _signInDebugCode.reset();
    _error.clear();
    _refresh();
    // A mode switch changes no text field, so no listener would schedule this save; it is made at
    // once.
    _persistDraft();
}

KitButton *AccountSecuritySheet::_buttonOf(Action action) const {
    switch (action) {
    case Action::sendCode:
        return _sendCode;
    case Action::codeLogin:
        return _codeLogin;
    case Action::signup:
        return _signup;
    case Action::passwordLogin:
        return _passwordLogin;
    case Action::sendPasswordCode:
        return _sendPasswordCode;
    case Action::setPassword:
        return _setPassword;
    case Action::verify:
        return _verify;
    case Action::logout:
        return _logout;
    }
    // Every action needs a case above: _setBusy takes a null button to mean that nothing is
    // running and would leave the sheet idle during the request.
    return nullptr;
}

void AccountSecuritySheet::_setBusy(KitButton *running) {
    // The earlier button is reset before another takes over. When a sign-out overtakes a waiting
    // request, that request's button would otherwise keep its transparent label.
    if (_running) {
        _running->setLabelColor(QColor());
    }
    _busy = running != nullptr;
    _running = running;
    for (KitButton *b : {_sendCode, _codeLogin, _signup, _passwordLogin, _sendPasswordCode, _verify,
                         _setPassword, _logout}) {
        // Sign-out stays open while another request waits: it cancels that request.
        b->setEnabled(!_busy || (b == _logout && running != _logout));
    }
    // The waiting request's button turns a ring in place of its label (a short button has no room
    // for both); the label stays its size and accessible name.
    if (running) {
        running->setLabelColor(Qt::transparent);
        // One ring is shared by all buttons and becomes a child of the running one, which makes
        // its position relative to that button: in one 120 px wide, a 16 px ring starts at x = 52.
        // Changing the parent hides a widget in Qt, so the show() below is required each time.
        _busyRing->setParent(running);
        _busyRing->move((running->width() - _busyRing->width()) / 2, (running->height() - _busyRing->height()) / 2);
        _busyRing->show();
        _busyRing->raise();
    } else {
        _busyRing->hide();
    }
}

QCoro::Task<> AccountSecuritySheet::_runAction(Action action) {
    // The one case in which a second action may start: sign-out while something else is waiting.
    // Any other action during a wait is dropped without a message.
    const bool signOutDuringWait = _busy && action == Action::logout && _running != _logout;
    if (_busy && !signOutDuringWait) {
        co_return;
    }
    QPointer<AccountSecuritySheet> self(this);
    // A later action (a sign-out during the wait) takes over the sheet's busy state and messages.
    const int run = ++_runs;
    _error.clear();
    // The line of an earlier verification is stale once another request starts.
    _info.clear();
    // Also overrides the state of an overtaken request: the ring moves to the new button, and
    // _running names the new action from here on.
    _setBusy(_buttonOf(action));
    _refresh();
    // Kept local until the run check below, so that the failure of an overtaken request does not
    // appear as the error of the one that replaced it.
    QString failure;
    try {
        switch (action) {
        case Action::sendCode:
            co_await _sendAuthCode();
            break;
        case Action::codeLogin:
            co_await _loginWithCode();
            break;
        case Action::signup:
            co_await _signupWithCode();
            break;
        case Action::passwordLogin:
            co_await _loginWithPassword();
            break;
        case Action::sendPasswordCode:
            co_await _sendSetPasswordCode();
            break;
        case Action::setPassword:
            co_await _setPasswordAction();
            break;
        case Action::verify:
            co_await _verifyCurrentPassword();
            break;
        case Action::logout:
            co_await _logoutAction();
            break;
        }
    } catch (const std::exception &e) {
        // _anchor is a member, so it may be read only while the sheet still exists.
        if (self) {
            failure = failureText(AppLocalizations::of(_anchor ? _anchor.data() : this), e);
        }
    }
    // For example, a verification is run 1 and a sign-out during its wait is run 2. When run 1
    // resumes, 1 differs from 2 and it leaves without clearing the ring or the busy state, which
    // now belong to run 2.
    if (!self || run != _runs) {
        co_return;
    }
    if (!failure.isEmpty()) {
        _error = failure;
    }
    // Comes after success and failure alike, so the buttons open again even when the request
    // threw. An error stays on display until the next action or mode switch.
    _setBusy(nullptr);
    _refresh();
}

void AccountSecuritySheet::_showSnackBar(const QString &text) {
    // Posted for the anchor and not for the sheet, because the sign-in steps close the sheet right
    // after their message.
    SnackBar::post(_anchor, withoutExceptionPrefix(text));
}

void AccountSecuritySheet::_closeSheet() {
    // Does nothing when the sheet's content is not inside a BottomSheet.
    if (BottomSheet *sheet = BottomSheet::of(this)) {
        sheet->finish();
    }
}

void AccountSecuritySheet::_log(const QString &type, const Json &metadata) {
    _container.read(assistantEventLoggerProvider).log(type, metadata);
}

Json AccountSecuritySheet::_authMetadata(const AuthUser &user) {
    Json metadata = Json::object();
    // Empty contacts are left out, so a key in this metadata means that there is a value. An
    // account with only an email gives an object with just "email".
    if (!user.phone.isEmpty()) {
        metadata["phone"] = user.phone.toStdString();
    }
    if (!user.email.isEmpty()) {
        metadata["email"] = user.email.toStdString();
    }
    return metadata;
}

QCoro::Task<> AccountSecuritySheet::_sendAuthCode() {
    QPointer<AccountSecuritySheet> self(this);
    // Read before the wait: the chips stay usable during a request, and the message below has to
    // match the channel the code was really sent through.
    const bool email = _mode == AuthMode::emailCode;
    // Saved before the request, so the address is kept even if sending fails.
    _persistDraft();
    PhoneCodeResponse answer;
    if (email) {
        answer = co_await _auth.sendEmailCode(_email->text().trimmed());
    } else {
        answer = co_await _auth.sendCode(_phone->text().trimmed(), QStringLiteral("auth"));
    }
    if (!self) {
        co_return;
    }
    // Stored whether or not developer mode is on; _refresh decides if it is shown. An answer
    // without a code clears the earlier one.
    _signInDebugCode = answer.debugCode;
    _showSnackBar(email ? _t("验证码已发送至邮箱", "Verification code sent to your email")
                        : _t("验证码已发送", "Verification code sent"));
}

// A failed request throws out of this coroutine, so the draft, the log entry, the message and the
// closing happen only after success. On failure the sheet stays open with the input intact and
// _runAction shows the error.
QCoro::Task<> AccountSecuritySheet::_loginWithCode() {
    QPointer<AccountSecuritySheet> self(this);
    // Fixed before the wait, so a chip clicked meanwhile cannot make the log name the wrong kind
    // of sign-in.
    const bool email = _mode == AuthMode::emailCode;
    const QString code = _code->text().trimmed();
    AuthSession session;
    if (email) {
        session = co_await _auth.loginWithEmail(_email->text().trimmed(), code);
    } else {
        session = co_await _auth.loginWithPhone(_phone->text().trimmed(), code);
    }
    if (!self) {
        co_return;
    }
    _saveDraftForUser(session.user);
    _log(email ? QStringLiteral("auth.login_email_succeeded") : QStringLiteral("auth.login_phone_succeeded"),
         _authMetadata(session.user));
    _showSnackBar(_t("登录成功", "Signed in successfully"));
    _closeSheet();
}

QCoro::Task<> AccountSecuritySheet::_signupWithCode() {
    QPointer<AccountSecuritySheet> self(this);
    const bool email = _mode == AuthMode::emailCode;
    const QString code = _code->text().trimmed();
    // The name is optional for signing up, so an empty one is passed on and not stopped here.
    const QString name = _displayName->text().trimmed();
    AuthSession session;
    if (email) {
        session = co_await _auth.signupWithEmail(_email->text().trimmed(), code, name);
    } else {
        session = co_await _auth.signupWithPhone(_phone->text().trimmed(), code, name);
    }
    if (!self) {
        co_return;
    }
    _saveDraftForUser(session.user);
    _log(email ? QStringLiteral("auth.signup_email_succeeded")
               : QStringLiteral("auth.signup_phone_succeeded"),
         _authMetadata(session.user));
    _showSnackBar(_t("注册并登录成功", "Signed up and signed in successfully"));
    _closeSheet();
}

// Password sign-in goes by phone number only, which is why _refresh shows the phone field in
// password mode too.
QCoro::Task<> AccountSecuritySheet::_loginWithPassword() {
    QPointer<AccountSecuritySheet> self(this);
    // The password goes as typed: spaces can be part of it.
    const AuthSession session = co_await _auth.loginWithPassword(_phone->text().trimmed(), _password->text());
    if (!self) {
        co_return;
    }
    _saveDraftForUser(session.user);
    _log(QStringLiteral("auth.login_password_succeeded"), _authMetadata(session.user));
    _showSnackBar(_t("登录成功", "Signed in successfully"));
    _closeSheet();
}

QCoro::Task<> AccountSecuritySheet::_sendSetPasswordCode() {
    QPointer<AccountSecuritySheet> self(this);
    const std::optional<AuthSession> &session = _auth.state().session;
    // Without a session or a phone number no code is sent and no message appears; _runAction then
    // just ends the busy state.
    if (!session || session->user.phone.isEmpty()) {
        co_return;
    }
    // The number comes from the account, not from the sign-in form. The purpose differs from the
    // "auth" of sign-in codes. session refers into the auth state, which can change during the
    // wait, so it is not read afterwards.
    const PhoneCodeResponse answer =
        co_await _auth.sendCode(session->user.phone, QStringLiteral("set_password"));
    if (!self) {
        co_return;
    }
    // Kept apart from the sign-in debug code because each is shown on its own face.
    _passwordDebugCode = answer.debugCode;
    _showSnackBar(_t("设置密码验证码已发送", "Password setup code sent"));
}

QCoro::Task<> AccountSecuritySheet::_setPasswordAction() {
    QPointer<AccountSecuritySheet> self(this);
    const std::optional<AuthSession> &session = _auth.state().session;
    // A copy, since a sign-out is allowed during the wait and could remove the session this refers
    // to. The log entry below still needs the number.
    const QString phone = session ? session->user.phone : QString();
    // _code sits on the signed-in face at this point and contains the setup code. The code is
    // trimmed; the new password is sent exactly as typed.
    co_await _auth.setPassword(phone, _code->text().trimmed(), _newPassword->text());
    if (!self) {
        co_return;
    }
    Json metadata = Json::object();
    metadata["phone"] = phone.toStdString();
    _log(QStringLiteral("auth.password_set_succeeded"), metadata);
    _showSnackBar(_t("密码已更新", "Password updated"));
    // Both were used up by the success. A failure throws before this line, so the user can correct
    // the input and try again.
    _code->setText(QString());
    _newPassword->setText(QString());
}

QCoro::Task<> AccountSecuritySheet::_verifyCurrentPassword() {
    QPointer<AccountSecuritySheet> self(this);
    const VerificationChallenge answer = co_await _auth.verifyPassword(_currentPassword->text());
    if (!self) {
        co_return;
    }
    // Whole minutes, rounded down: 300 seconds give 5 and 90 give 1.
    const qint64 minutes = answer.expiresInSeconds / 60;
    // Set after _runAction cleared the old line; the _refresh at the end of the run puts it on
    // screen. The number has to go into the sentence, so the language is chosen here and not
    // through _t.
    _info = AppLocalizations::of(_anchor ? _anchor.data() : this).isZh()
                ? QStringLiteral("二次验证通过，有效期 %1 分钟").arg(minutes)
                : QStringLiteral("Secondary verification passed for %1 minute(s)").arg(minutes);
    _showSnackBar(_t("当前密码验证通过", "Current password verified"));
}

// Unlike the sign-in steps, this does not close the sheet: once the session is gone, the
// signed-out form takes its place.
QCoro::Task<> AccountSecuritySheet::_logoutAction() {
    QPointer<AccountSecuritySheet> self(this);
    co_await _auth.logout();
    if (!self) {
        co_return;
    }
    Json metadata = Json::object();
    metadata["phone"] = _phone->text().trimmed().toStdString();
    metadata["email"] = _email->text().trimmed().toStdString();
    _log(QStringLiteral("auth.logout"), metadata);
    // The sheet stays open and another account may sign in, which must not see the code or the
    // verification line of the previous one.
    _passwordDebugCode.reset();
    _info.clear();
    _showSnackBar(_t("已退出登录", "Signed out"));
}

// Sets everything from the current state and keeps nothing of its own, so it can be called at any
// time and repeatedly. Any new text or state that affects the display belongs here, or it will
// miss language and session changes.
void AccountSecuritySheet::_refresh() {
    const Face shown = face();
    const bool email = _mode == AuthMode::emailCode;
    const bool password = _mode == AuthMode::password;
    _title->setText(_t("账号与安全", "Account & Security"));
    setAccessibleName(_title->text());
    _loading->setVisible(shown == Face::loading);
    _signedOut->setVisible(shown == Face::signedOut);
    _signedIn->setVisible(shown == Face::signedIn);

    // The code field belongs to the face shown: beside "发送验证码", or under the setup code's label.
    auto *tools = static_cast<QVBoxLayout *>(_passwordTools->layout());
    // The parent check makes the move happen only when the face changes; repeating it on each
    // refresh would hide and re-insert the field while someone types in it.
    if (shown == Face::signedIn && _code->parentWidget() != _passwordTools) {
        _code->setParent(_passwordTools);
        tools->insertWidget(tools->indexOf(_setupCodeLabel) + 1, _code);
        // setParent has hidden the field, so it must be shown explicitly.
        _code->show();
    } else if (shown != Face::signedIn && _code->parentWidget() != _codeRow) {
        // The loading face also brings the field back here. It returns to index 0 with stretch 1,
        // its original place before the send button.
        _code->setParent(_codeRow);
        static_cast<QHBoxLayout *>(_codeRow->layout())->insertWidget(0, _code, 1);
        _code->show();
    }

    // Signed out.
    _modeLine->setText(
        email ? _t("使用邮箱验证码登录或注册", "Use an email verification code to sign in or sign up")
        : password ? _t("使用手机号和密码登录", "Sign in with phone number and password")
                   : _t("使用手机号验证码登录或注册", "Use a phone verification code to sign in or sign up"));
    _phoneChip->setText(_t("手机号", "Phone"));
    _emailChip->setText(_t("邮箱", "Email"));
    _passwordChip->setText(_t("密码", "Password"));
    for (AuthMode mode : {AuthMode::phoneCode, AuthMode::emailCode, AuthMode::password}) {
        modeChip(mode)->setChecked(mode == _mode);
        modeChip(mode)->updateGeometry();
    }
    _phoneLabel->setText(_t("手机号", "Phone Number"));
    // Phone code mode shows phone, code and display name; email code mode shows email, code and
    // display name; password mode shows phone and password. Hence the phone depends on "not email"
    // and the code fields on "not password".
    _phoneLabel->setVisible(!email);
    _phone->setVisible(!email);
    _emailLabel->setText(_t("邮箱", "Email"));
    _email->setPlaceholderText(_t("请输入邮箱地址", "Enter email address"));
    _emailLabel->setVisible(email);
    _email->setVisible(email);
    _passwordLabel->setText(_t("密码登录", "Password Login"));
    _passwordLabel->setVisible(password);
    _password->setVisible(password);
    _codeLabel->setText(_t("验证码", "Verification Code"));
    // The email hint is dropped when signed in, because _mode may still be the email one while the
    // field takes the password setup code.
    _code->setPlaceholderText(
        email && shown != Face::signedIn ? _t("请输入邮箱验证码", "Enter verification code") : QString());
    _sendCode->setText(_t("发送验证码", "Send Code"));
    _codeLabel->setVisible(!password);
    _codeRow->setVisible(!password);
    _displayNameLabel->setText(_t("昵称（注册时可选）", "Display name (optional for sign up)"));
    _displayNameLabel->setVisible(!password);
    _displayName->setVisible(!password);
    _debugLine->setVisible(_developer && _signInDebugCode.has_value());
    _debugLine->setText(_t("开发调试验证码：", "Debug code: ") + _signInDebugCode.value_or(QString()));
    // _error feeds three labels: this one, one among the password tools and one for accounts
    // without a phone. The face and the account's phone decide which can be seen, so at most one
    // is on screen.
    _errorOut->setText(_error);
    _errorOut->setVisible(!_error.isEmpty());
    _passwordLogin->setText(_t("密码登录", "Password Login"));
    _passwordLogin->setVisible(password);
    _codeLogin->setText(email ? _t("邮箱登录", "Email Login") : _t("验证码登录", "Code Login"));
    _signup->setText(email ? _t("邮箱注册", "Sign Up with Email") : _t("注册账号", "Sign Up"));
    _codeLogin->setVisible(!password);
    _signup->setVisible(!password);

    // Signed in.
    if (const std::optional<AuthSession> &session = _auth.state().session) {
        // Without a session this part is skipped and the hidden signed-in view keeps its old texts
        // until the next sign-in.
        const AuthUser &user = session->user;
        _userName->setText(user.displayName.isEmpty() ? _t("未命名用户", "Unnamed User") : user.displayName);
        _userContact->setText(user.phone.isEmpty() ? user.email : user.phone);
        _verified->setText(user.phoneVerifiedAt ? _t("手机号已验证", "Phone Verified")
                                                : _t("邮箱已验证", "Email Verified"));
        _passwordState->setText(user.hasPassword ? _t("已设置密码", "Password set")
                                                 : _t("未设置密码", "No password set"));
        const bool phone = !user.phone.isEmpty();
        // Setting and verifying a password need a phone number. An account without one gets the
        // explanatory line instead of all these tools.
        _passwordTools->setVisible(phone);
        _sendPasswordCode->setText(user.hasPassword ? _t("发送重置密码验证码", "Send Password Reset Code")
                                                    : _t("发送设置密码验证码", "Send Password Setup Code"));
        _verify->setText(_t("验证当前密码", "Verify Current Password"));
        _setupCodeLabel->setText(_t("设置密码验证码", "Password Setup Code"));
        _newPasswordLabel->setText(_t("新密码（至少 8 位）", "New Password (at least 8 characters)"));
        _passwordDebugLine->setVisible(_developer && _passwordDebugCode.has_value());
        _passwordDebugLine->setText(_t("开发调试验证码：", "Debug code: ") +
                                    _passwordDebugCode.value_or(QString()));
        _errorIn->setText(_error);
        _errorIn->setVisible(phone && !_error.isEmpty());
        _setPassword->setText(user.hasPassword ? _t("更新密码", "Update Password")
                                               : _t("设置密码", "Set Password"));
        _currentPasswordLabel->setText(
            _t("输入当前密码以做二次验证", "Enter current password for secondary verification"));
        _infoLine->setText(_info);
        _infoLine->setVisible(!_info.isEmpty());
        _emailOnly->setVisible(!phone);
        _emailOnly->setText(
            _t("邮箱账号暂不支持设置或重置密码，请使用邮箱验证码登录。",
               "Email-only accounts do not support password setup or reset yet. Please keep using "
               "email verification codes."));
        _errorEmailOnly->setText(_error);
        _errorEmailOnly->setVisible(!phone && !_error.isEmpty());
    }
    _logout->setText(_t("退出登录", "Sign Out"));
    for (KitButton *b : {_sendCode, _codeLogin, _signup, _passwordLogin, _sendPasswordCode, _verify,
                         _setPassword, _logout}) {
        // The new texts can change the buttons' preferred sizes, so the layouts are told to ask
        // for them again.
        b->updateGeometry();
    }
    updateGeometry();
}

void AccountSecuritySheet::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        // Labels, placeholders and button texts are set nowhere else, so running this again is
        // enough to translate the open sheet.
        _refresh();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
