/*
 * Drives the account sheet with real clicks and keys against a loopback HTTP server, and checks
 * what it shows, what it sends and what is left in the auth store. The fixture overrides the
 * preferences, secure store and auth repository providers of one container, so the sheet, the
 * notifier and the test look at the same session and draft. A test queues scripted replies before
 * it starts the action that uses them, then waits for the sheet to stop being busy before reading
 * messages or request bodies. Silence as a reply, together with the client's limits, separates
 * calls that time out from calls that must be cancelled.
 */
#include "core/json.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/secure_store.h"
#include "l10n/app_localizations.h"
#include "repositories/backend_auth_repository.h"
#include "repositories/backend_auth_store.h"
#include "repositories/backend_client.h"
#include "screens/settings/account_security_sheet.h"
#include "services/auth_notifier.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/review_shot.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "widgets/busy_indicator.h"
#include "widgets/chip.h"
#include "widgets/kit_button.h"
#include "widgets/overlay.h"
#include "widgets/text_field.h"
#include "widgets/text_label.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace pagora;
using test::ScriptedReply;

namespace {

// A user with a phone, a password and no email. It is kept as raw JSON because it is used in two
// ways: parsed into a user for a stored session, and spliced into the server's sign-in replies.
constexpr auto kUser = R"({"id":5,"phone":"13800000000","email":"","display_name":"","has_password":true,
    "phone_verified_at":"2026-01-01T00:00:00Z","created_at":"2026-01-01T00:00:00Z"})";

// Member order matters here. The container's repository factory reads the server and the limits
// through this fixture, so both are declared before the container and outlive it; the scope comes
// last and is destroyed first. Sheets are locals of the tests and are gone before any of these
// members.
class AccountSheetTest : public test::TempDirTest {
protected:
    // The overrides have to be in place before the first read of the auth controller at the end,
    // since that read is what brings the providers to life. The repository is built by a factory
    // and not here, so it picks up the server address and limits at that moment.
    void SetUp() override {
        test::TempDirTest::SetUp();
        container.override(preferencesProvider, std::shared_ptr<Preferences>(preferences));
        container.override(secureStoreProvider,
                           std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>()));
        // A stalled backend ends a call after `limits` (300 ms) of silence.
        container.override(authRepositoryProvider,
                           Provider<BackendAuthRepository>::Factory([this](ProviderContainer &c) {
                               return std::make_shared<BackendAuthRepository>(
                                   c.read(backendAuthStoreProvider),
                                   std::make_shared<BackendClient>(
                                       server.baseUrl() + QStringLiteral("/pagora/api/v1"), limits));
                           }));
        scope.resize(600, 900);
        scope.show();
        // Tests set the auth state by hand or expect a signed-out start, so the controller's
        // initial load has to be finished first.
        EXPECT_TRUE(test::waitUntil([this] { return !auth().state().isLoading; }));
    }
    AuthNotifier &auth() { return container.read(authControllerProvider); }
    BackendAuthStore &store() { return container.read(backendAuthStoreProvider); }
    // The default pause of 60000 ms is a minute, longer than a test should take, so a draft is not
    // saved by the timer unless a test passes a shorter one. The caller owns the sheet, and
    // dropping the pointer is how a test closes it.
    std::unique_ptr<AccountSecuritySheet> open(int draftDelayMs = 60000) {
        auto sheet = std::make_unique<AccountSecuritySheet>(container, &scope, draftDelayMs);
        sheet->resize(560, 800);
        sheet->show();
        return sheet;
    }
    // Clicks and waits until the action has ended.
    static void run(AccountSecuritySheet &sheet, KitButton *button) {
        // This relies on the sheet turning busy during the click itself. An action that became
        // busy only later would let the wait below end at once, before any reply.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(test::waitUntil([&] { return !sheet.isBusy(); }));
    }
    // Needs at least one recorded request. Read it after the action has ended, or the last request
    // may still be an earlier one.
    Json lastBody() const { return Json::parse(server.requests().last().body.toStdString()); }

    // Review pictures of the scope (the sheet inside it) in both themes, in the language in force.
    void shots(const QString &name) {
        const bool zh = AppLocalizations::of(&scope).isZh();
        for (const bool dark : {false, true}) {
            scope.setTheme(dark ? AppTheme::dark() : AppTheme::light());
            // The name carries theme and language, for example account_waiting_dark_zh, so calling
            // this again after a language change adds pictures and does not replace the first
            // ones.
            test::reviewShot(&scope, QStringLiteral("%1_%2_%3")
                                         .arg(name, QString::fromLatin1(dark ? "dark" : "light"),
                                              QString::fromLatin1(zh ? "zh" : "en")));
        }
        // Leaves the light theme in force, whichever one was set before the call.
        scope.setTheme(AppTheme::light());
    }
    // The language stays until the next call; a test that needs the former one back has to set it
    // again.
    void setLanguage(const char *code) {
        scope.setLocalizations(lookupAppLocalizations(QLocale(QString::fromLatin1(code))));
    }
    // A signed-in session, stored (the token goes with requests) and in the state.
    void signIn() {
        const AuthSession session{QStringLiteral("tok"), QStringLiteral("bearer"),
                                  AuthUser::fromJson(Json::parse(kUser))};
        // The save is asynchronous, so it is awaited: a request sent right after this must already
        // find the token in the store.
        test::await(store().saveSession(session));
        auth().setState(AuthState{false, session});
    }

    // A derived fixture can change these in its constructor, which runs before SetUp and so before
    // the client is built from them.
    BackendLimits limits{20000, 300};
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    test::LoopbackServer server;
    ProviderContainer container;
    AppScope scope;
};

TEST_F(AccountSheetTest, TheStoredDraftChoosesTheModeAndTypingSavesItOnceOrAtClose) {
    AuthFormDraft draft;
    draft.phone = QStringLiteral("13800000000");
    draft.authMode = AuthMode::password;
    store().saveFormDraft(draft);
    {
        auto sheet = open();
        EXPECT_EQ(sheet->face(), AccountSecuritySheet::Face::signedOut);
        EXPECT_EQ(sheet->mode(), AuthMode::password);
        EXPECT_EQ(sheet->phoneField()->text(), draft.phone);
        EXPECT_TRUE(sheet->passwordField()->isVisibleTo(sheet.get()));
        EXPECT_FALSE(sheet->codeField()->isVisibleTo(sheet.get()));
        EXPECT_EQ(sheet->passwordField()->lineEdit()->echoMode(), QLineEdit::Password);

        // Typing waits for the pause; the sheet closing saves at once, trimmed.
        QTest::keyClicks(sheet->phoneField()->lineEdit(), QStringLiteral("9 "));
        // The key presses have only started the pause, so the store must still hold the old phone
        // on the next line.
        EXPECT_TRUE(sheet->draftSavePending());
        EXPECT_EQ(store().loadFormDraft().phone, draft.phone);
    }
    // The block's end destroyed the sheet with its save still pending. The field held 13800000000
    // followed by "9 ", and the trailing space is cut on saving, which leaves 138000000009.
    EXPECT_EQ(store().loadFormDraft().phone, QStringLiteral("138000000009"));

    // With a short pause the timer saves by itself.
    auto sheet = open(1);
    QTest::keyClicks(sheet->displayNameField()->lineEdit(), QStringLiteral("Ann"));
    EXPECT_TRUE(test::waitUntil([&] { return store().loadFormDraft().displayName == QLatin1String("Ann"); }));
    EXPECT_FALSE(sheet->draftSavePending());
}

TEST_F(AccountSheetTest, FailuresShowTheBackendsWordsAndTheSheetStaysUsable) {
    auto sheet = open();
    // Switching the mode clears the error and keeps the texts.
    sheet->switchMode(AuthMode::phoneCode);
    // The spaces around the phone and code test trimming on the way out: the request body has them
    // removed, while the field itself keeps the text as typed, as the check after the mode switch
    // shows.
    sheet->phoneField()->setText(QStringLiteral(" 13800000000 "));
    sheet->codeField()->setText(QStringLiteral(" 0000 "));
    server.enqueue(ScriptedReply::text(422, R"({"detail":"验证码错误"})", "application/json"));
    run(*sheet, sheet->codeLoginButton());
    EXPECT_EQ(sheet->errorMessage(), QStringLiteral("验证码错误"));
    EXPECT_EQ(lastBody()["phone"], "13800000000");
    EXPECT_EQ(lastBody()["code"], "0000");
    EXPECT_FALSE(auth().state().isSignedIn());

    QTest::mouseClick(sheet->modeChip(AuthMode::password), Qt::LeftButton);
    EXPECT_EQ(sheet->mode(), AuthMode::password);
    EXPECT_TRUE(sheet->errorMessage().isEmpty());
    EXPECT_EQ(sheet->phoneField()->text(), QStringLiteral(" 13800000000 "));

    // A stalled server: the call ends, not busy any more, with the client's time-out in the
    // interface language as the error.
    server.setDefaultReply(ScriptedReply::silence());
    sheet->passwordField()->setText(QStringLiteral(" pw with spaces "));
    run(*sheet, sheet->passwordLoginButton());
    EXPECT_EQ(sheet->errorMessage(), QStringLiteral("服务器响应超时，请稍后再试"));
    shots(QStringLiteral("account_timed_out"));
    EXPECT_TRUE(sheet->passwordLoginButton()->isEnabled());
    EXPECT_EQ(sheet->busyButton(), nullptr);
    EXPECT_EQ(lastBody()["password"], " pw with spaces "); // the password goes untrimmed
    setLanguage("en");
    // The same failure once more, now in English: the message follows the language in force when
    // the call fails, not the one the sheet was opened with.
    run(*sheet, sheet->passwordLoginButton());
    EXPECT_EQ(sheet->errorMessage(), QStringLiteral("The server did not answer in time. Try again later"));
    shots(QStringLiteral("account_timed_out"));
}

TEST_F(AccountSheetTest, ABusySheetIgnoresSecondTapsAndASignInClosesIntoTheSignedInView) {
    auto sheet = open();
    sheet->phoneField()->setText(QStringLiteral("13800000000"));
    sheet->codeField()->setText(QStringLiteral("1234"));
    server.enqueue(ScriptedReply::text(200, QByteArray(R"({"access_token":"tok","user":)") + kUser + "}",
                                       "application/json"));
    QTest::mouseClick(sheet->codeLoginButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isBusy());
    // The second tap and the sign-up tap fall into the running request. The count of one request
    // further down proves that neither was sent nor queued for later.
    QTest::mouseClick(sheet->codeLoginButton(), Qt::LeftButton);
    QTest::mouseClick(sheet->signupButton(), Qt::LeftButton);
    QTest::mouseClick(sheet->modeChip(AuthMode::emailCode), Qt::LeftButton); // chips still switch
    EXPECT_EQ(sheet->mode(), AuthMode::emailCode);
    EXPECT_TRUE(test::waitUntil([&] { return !sheet->isBusy(); }));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(sheet->face(), AccountSecuritySheet::Face::signedIn);
    // The sheet is still open and its pause of a minute has not run out, so neither closing nor
    // the timer stored this phone; it was saved in the course of signing in.
    EXPECT_EQ(store().loadFormDraft().phone, QStringLiteral("13800000000"));

    // "Verify Current Password": minutes rounded down.
    for (const auto &[seconds, shown] :
         {std::pair(900, "二次验证通过，有效期 15 分钟"), std::pair(59, "二次验证通过，有效期 0 分钟")}) {
        // 900 seconds are exactly 15 minutes; 59 seconds are less than one, so the text says 0 and
        // not 1.
        server.enqueue(ScriptedReply::text(
            200, "{\"expires_in_seconds\":" + QByteArray::number(seconds) + "}", "application/json"));
        run(*sheet, sheet->verifyButton());
        EXPECT_EQ(sheet->infoMessage(), QString::fromUtf8(shown));
    }
    // The token came from the sign-in reply above, which shows that the new session is used for
    // later requests without reopening the sheet.
    EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer tok");

    // A debug code is held but shown only in developer mode, read when the sheet opens.
    server.enqueue(ScriptedReply::text(200, R"({"debug_code":"4321"})", "application/json"));
    run(*sheet, sheet->sendPasswordCodeButton());
    EXPECT_FALSE(sheet->passwordDebugCodeLabel()->isVisibleTo(sheet.get()));
    // Set while the first sheet is open, so only the second sheet, opened after it, sees developer
    // mode. Both share the container, which is why the second one starts signed in.
    preferences->setBool(QStringLiteral("is_dev_mode"), true);
    auto developer = open();
    server.enqueue(ScriptedReply::text(200, R"({"debug_code":"4321"})", "application/json"));
    run(*developer, developer->sendPasswordCodeButton());
    EXPECT_TRUE(developer->passwordDebugCodeLabel()->isVisibleTo(developer.get()));
    EXPECT_EQ(developer->passwordDebugCodeLabel()->text(), QStringLiteral("开发调试验证码：4321"));

    run(*sheet, sheet->logoutButton());
    EXPECT_EQ(sheet->face(), AccountSecuritySheet::Face::signedOut);
    EXPECT_TRUE(sheet->infoMessage().isEmpty());
}

// A backend that never answers: the waiting request shows on its button, a success line of an
// earlier request is gone, and sign-out stays open and cancels the wait.
class SilentBackendSheetTest : public AccountSheetTest {
protected:
    // 600000 ms of allowed silence is ten minutes, so a wait that ends within a test was cancelled
    // and did not time out.
    SilentBackendSheetTest() { limits = BackendLimits{20000, 600000}; }
};

TEST_F(SilentBackendSheetTest, TheWaitShowsAndSignOutCancelsIt) {
    signIn();
    auto sheet = open();
    ASSERT_EQ(sheet->face(), AccountSecuritySheet::Face::signedIn);
    // The first verification succeeds to put a success line on the sheet; the second, unanswered
    // one must clear it as soon as it starts.
    server.enqueue(ScriptedReply::text(200, R"({"expires_in_seconds":900})", "application/json"));
    run(*sheet, sheet->verifyButton());
    ASSERT_EQ(sheet->infoMessage(), QStringLiteral("二次验证通过，有效期 15 分钟"));

    server.setDefaultReply(ScriptedReply::silence());
    QTest::mouseClick(sheet->verifyButton(), Qt::LeftButton);
    // Two counts the successful verification and the waiting one. Signing in by hand sends
    // nothing, as it writes only the store and the state.
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_TRUE(sheet->isBusy());
    EXPECT_EQ(sheet->busyButton(), sheet->verifyButton());
    EXPECT_TRUE(sheet->busyRing()->isVisibleTo(sheet->verifyButton()));
    EXPECT_EQ(sheet->busyRing()->parentWidget(), sheet->verifyButton());
    // In the label's place (a short button has no room beside it).
    EXPECT_LE((sheet->busyRing()->geometry().center() - sheet->verifyButton()->rect().center()).manhattanLength(), 1);
    EXPECT_TRUE(sheet->infoMessage().isEmpty());
    for (KitButton *other :
         {sheet->sendPasswordCodeButton(), sheet->setPasswordButton(), sheet->verifyButton()}) {
        // The waiting button is disabled along with the others; sign-out, checked next, is the
        // exception.
        EXPECT_FALSE(other->isEnabled());
    }
    EXPECT_TRUE(sheet->logoutButton()->isEnabled());
    shots(QStringLiteral("account_waiting"));
    setLanguage("en");
    shots(QStringLiteral("account_waiting"));
    setLanguage("zh");

    QTest::mouseClick(sheet->logoutButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !sheet->isBusy(); }));
    EXPECT_EQ(sheet->face(), AccountSecuritySheet::Face::signedOut);
    EXPECT_FALSE(auth().state().isSignedIn());
    // A wait cancelled by the user is not reported as a failure, so no message may be left on the
    // signed-out view.
    EXPECT_TRUE(sheet->errorMessage().isEmpty());
    EXPECT_EQ(sheet->busyButton(), nullptr);
    EXPECT_TRUE(sheet->busyRing()->isHidden());
    EXPECT_TRUE(sheet->codeLoginButton()->isEnabled());
}

TEST_F(AccountSheetTest, AnEmailOnlyUserGetsNoPasswordActions) {
    // Only the state is set, not the store: this test looks at the face alone and sends no request
    // that would need a stored token. The user JSON has neither a phone nor has_password.
    auth().setState(
        AuthState{false, AuthSession{QStringLiteral("tok"), QStringLiteral("bearer"),
                                     AuthUser::fromJson(Json::parse(R"({"id":1,"email":"a@b.c"})"))}});
    auto sheet = open();
    EXPECT_EQ(sheet->face(), AccountSecuritySheet::Face::signedIn);
    EXPECT_FALSE(sheet->verifyButton()->isVisibleTo(sheet.get()));
    EXPECT_FALSE(sheet->setPasswordButton()->isVisibleTo(sheet.get()));
    EXPECT_TRUE(sheet->logoutButton()->isVisibleTo(sheet.get()));
}

} // namespace

// Enter in a field runs its form's main action: the sign-ins of the three modes, then, signed in,
// setting the password and verifying the current one.
TEST_F(AccountSheetTest, EnterSubmitsEveryForm) {
    const QByteArray signedIn = QByteArray(R"({"access_token":"tok","user":)") + kUser + "}";
    const struct {
        AuthMode mode;
        const char *path;
    } signIns[] = {{AuthMode::phoneCode, "/auth/login/phone"},
                   {AuthMode::emailCode, "/auth/login/email"},
                   {AuthMode::password, "/auth/login/password"}};
    for (const auto &c : signIns) {
        SCOPED_TRACE(c.path);
        // The session of the previous round lives in the shared container, and a sheet opened with
        // it would show the signed-in face without the sign-in fields.
        if (auth().state().isSignedIn()) {
            test::await(auth().logout());
        }
        auto sheet = open();
        QTest::mouseClick(sheet->modeChip(c.mode), Qt::LeftButton);
        sheet->phoneField()->setText(QStringLiteral("13800000000"));
        sheet->emailField()->setText(QStringLiteral("a@b.c"));
        sheet->codeField()->setText(QStringLiteral("1234"));
        sheet->passwordField()->setText(QStringLiteral("secret"));
        server.enqueue(ScriptedReply::text(200, signedIn, "application/json"));
        // Enter is pressed in the form's last field. The fields of the other modes are filled as
        // well, so the path checked below depends on the chosen mode and not on which texts are
        // present.
        TextField *last = c.mode == AuthMode::password ? sheet->passwordField() : sheet->codeField();
        QTest::keyClick(last->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(test::waitUntil([&] { return sheet->face() == AccountSecuritySheet::Face::signedIn; }));
        EXPECT_TRUE(server.requests().last().path.endsWith(c.path)) << server.requests().last().path.toStdString();
    }

    auto sheet = open();
    ASSERT_EQ(sheet->face(), AccountSecuritySheet::Face::signedIn);
    sheet->codeField()->setText(QStringLiteral("5678"));
    sheet->newPasswordField()->setText(QStringLiteral("new secret"));
    server.enqueue(ScriptedReply::text(200, kUser, "application/json"));
    QTest::keyClick(sheet->newPasswordField()->lineEdit(), Qt::Key_Return);
    // Three sign-ins and this call make four; the logouts between rounds add none. Both conditions
    // are needed, as the request is recorded before its reply has been handled.
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 4 && !sheet->isBusy(); }));
    EXPECT_TRUE(server.requests().last().path.endsWith("/auth/password/set"));
    EXPECT_EQ(lastBody()["new_password"], "new secret");

    sheet->currentPasswordField()->setText(QStringLiteral("new secret"));
    server.enqueue(ScriptedReply::text(200, R"({"expires_in_seconds":900})", "application/json"));
    QTest::keyClick(sheet->currentPasswordField()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 5 && !sheet->isBusy(); }));
    EXPECT_TRUE(server.requests().last().path.endsWith("/auth/password/verify"));
    EXPECT_EQ(sheet->infoMessage(), QStringLiteral("二次验证通过，有效期 15 分钟"));
}

// Closing the sheet while a sign-in waits cancels it: its answer, arriving later, signs nobody in.
TEST_F(SilentBackendSheetTest, ClosingTheSheetCancelsAWaitingSignIn) {
    bool closed = false;
    // The coroutine reaches its captures through this lambda object, so the lambda is kept in a
    // named variable that lives as long as the task.
    auto opening = [&]() -> QCoro::Task<> {
        co_await AccountSecuritySheet::open(container, &scope);
        closed = true;
    };
    auto running = opening();
    // A QCoro task runs at once up to its first suspension, so the sheet already exists here. The
    // pointer does not own it, and it is not used again once the sheet has closed.
    AccountSecuritySheet *sheet = scope.findChild<AccountSecuritySheet *>();
    ASSERT_TRUE(sheet);
    sheet->phoneField()->setText(QStringLiteral("13800000000"));
    sheet->codeField()->setText(QStringLiteral("1234"));
    // The answer's first line comes at once, the rest only when the test lets it.
    ScriptedReply held = ScriptedReply::stream({R"({"access_token":"tok",)", QByteArray(R"("user":)") + kUser + "}"},
                                               0, "application/json");
    // The first line is an unfinished JSON object and the second completes it into a valid
    // sign-in, so the request stays open with part of its answer received.
    held.holdAfterFirstLine = true;
    server.enqueue(held);
    QTest::mouseClick(sheet->codeLoginButton(), Qt::LeftButton);
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(sheet->isBusy());

    QTest::keyClick(BottomSheet::of(sheet), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    // The cancelled request drops its connection; the rest of the answer, sent after that, reaches nobody.
    ASSERT_TRUE(test::waitUntil([&] { return server.heldAnswersDropped(); }));
    server.releaseHeldLines();
    // Lets events already waiting be handled, so that a late sign-in would show up in the checks
    // below. They look at both the state and the store, since a session could be left in either.
    QCoreApplication::processEvents();
    EXPECT_FALSE(auth().state().isSignedIn());
    EXPECT_FALSE(test::await(store().loadSession()).has_value());
}
