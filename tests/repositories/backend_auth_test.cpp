/*
 * Runs sign-in and its follow-up calls through the repository, client and store against a server
 * on this computer. A test queues scripted replies, makes calls, and then checks what the server
 * received and what the keyring holds. The store is the shared state: signing in writes the token
 * and session to it, later calls and the event log take the token from it, and clear() removes
 * both. await() gives a call's result or rethrows its failure, so the tests read in plain
 * sequence.
 */
#include "core/preferences.h"
#include "core/secure_store.h"
#include "assistant/sources/assistant_repository.h"
#include "repositories/backend_auth_repository.h"
#include "services/auth_notifier.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::LoopbackServer;
using test::ScriptedReply;

// The phone matters beyond sign-in: the notifier test sets a password once for another number and
// once for this one, and only the match may replace the user.
const QByteArray kSessionBody =
    R"({"access_token":"tok-1","token_type":"bearer","user":{"id":5,"phone":"13800000000","has_password":true}})";

// The account over a loopback backend and the real keyring, under a keyring service of the
// test's own (test processes share the keyring).
class BackendAuthTest : public test::TempDirTest {
protected:
    // The order follows the dependencies: the base class first, because the preferences file goes
    // under root(), then keyring and preferences for the store, and at last the repository, which
    // needs both store and client.
    void SetUp() override {
        TempDirTest::SetUp();
        keyring = std::make_unique<KeychainSecureStore>(QStringLiteral("pagora-tests-") +
                                                        QUuid::createUuid().toString(QUuid::WithoutBraces));
        preferences = std::make_unique<SettingsPreferences>(root() + QStringLiteral("/preferences.ini"));
        store = std::make_unique<BackendAuthStore>(*keyring, *preferences);
        // This base ends in a slash while endpoints may begin with one; the paths checked later
        // must still have a single slash at the join.
        client = std::make_shared<BackendClient>(server.baseUrl() + QStringLiteral("/pagora/api/v1/"));
        repository = std::make_unique<BackendAuthRepository>(*store, client);
    }
    // Keyring entries live outside the temporary folder and would outlast the test, so they are
    // cleared while the store still exists.
    void TearDown() override {
        await(store->clear());
        TempDirTest::TearDown();
    }
    // Reads the keyring directly, past the store, because loadSession repairs what it finds and
    // would change the state under test.
    std::optional<QString> secret(const char *key) { return await(keyring->read(QString::fromLatin1(key))); }

    // Members are destroyed from the bottom up, so the repository goes before the store it was
    // built on, the store before its keyring and preferences, and the server last.
    LoopbackServer server;
    std::unique_ptr<KeychainSecureStore> keyring;
    std::unique_ptr<SettingsPreferences> preferences;
    std::unique_ptr<BackendAuthStore> store;
    std::shared_ptr<BackendClient> client;
    std::unique_ptr<BackendAuthRepository> repository;
};

// A detail that is text is shown as it stands, and one of another kind as its JSON. An object
// without a usable detail, or an empty body, gives the general message with the status. A body
// that is not an object is shown whole.
TEST_F(BackendAuthTest, RefusalsAndOddAnswersFailWithTheBackendsWords) {
    const struct {
        int status;
        QByteArray body;
        const char *message; // "type error" for a 2xx that is not the record
    } cases[] = {
        {400, R"({"detail":"验证码错误"})", "验证码错误"},
        {422, R"({"detail":[{"msg":"bad"}]})", R"({"detail":[{"msg":"bad"}]})"},
        {400, R"({"message":"x"})", "请求失败 (400)"},
        {401, R"({"detail":null})", "请求失败 (401)"},
        {500, "", "请求失败 (500)"},
        {502, "<html>Bad gateway</html>", "<html>Bad gateway</html>"},
        {400, "[]", "[]"},
        {200, "", "type error"},   // a sign-in needs a session
        {200, "[]", "type error"}, // 2xx but not an object
        {200, "<html>ok</html>", "type error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        // Each reply is labelled as JSON, even the HTML ones, so the outcome rests on the status
        // and body and not on the content type.
        server.enqueue(ScriptedReply::text(c.status, c.body, "application/json"));
        QString message;
        try {
            await(repository->loginWithPhone(QStringLiteral("138"), QStringLiteral("0000")));
        } catch (const BackendException &e) {
            message = e.message();
        } catch (const AppException &) {
            // A 2xx reply that holds no session ends here, apart from the backend's own refusals.
            // Had the sign-in succeeded, the message would stay empty, which no row expects.
            message = QStringLiteral("type error");
        }
        EXPECT_EQ(message, QString::fromUtf8(c.message));
        EXPECT_FALSE(secret("backend_access_token")); // a failed sign-in stores nothing
    }
}

TEST_F(BackendAuthTest, SignInStoresTheSessionAndLaterCallsCarryItsToken) {
    server.enqueue(ScriptedReply::text(200, kSessionBody, "application/json"));
    const AuthSession session = await(repository->loginWithPassword(QStringLiteral("13800000000"), QStringLiteral("pw")));
    ASSERT_EQ(server.requests().size(), 1);
    const auto &signIn = server.requests()[0];
    EXPECT_EQ(signIn.path, "/pagora/api/v1/auth/login/password");
    EXPECT_EQ(signIn.body, R"({"phone":"13800000000","password":"pw"})");
    EXPECT_EQ(signIn.header("Content-Type"), "application/json");
    // No token is stored yet, so the sign-in itself goes out without the header.
    EXPECT_TRUE(signIn.header("Authorization").isEmpty());
    EXPECT_EQ(secret("backend_access_token"), QStringLiteral("tok-1"));
    // The loaded session has been through the keyring's text form and must equal the one the
    // caller received.
    EXPECT_EQ(await(store->loadSession()), session);

    server.enqueue(ScriptedReply::text(200, R"({"expires_in_seconds":300})", "application/json"));
    EXPECT_EQ(await(repository->verifyPassword(QStringLiteral("pw"))).expiresInSeconds, 300);
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer tok-1");
    // The caller gives the password alone; verifyPassword adds the purpose.
    EXPECT_EQ(server.requests()[1].body, R"({"password":"pw","purpose":"settings_sensitive_action"})");

    // The app-event log signs with the same stored token.
    auto tokens = std::shared_ptr<AccessTokenSource>(store.get(), [](AccessTokenSource *) {});
    // The shared pointer made above has a deleter that does nothing, because the fixture's
    // unique_ptr owns the store. An ordinary one would free it a second time.
    AssistantRepository events(tokens, server.baseUrl() + QStringLiteral("/pagora/api/v1"));
    AssistantEvent event;
    event.eventType = QStringLiteral("book.opened");
    await(events.logEvent(event));
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[2].path, "/pagora/api/v1/assistant/events");
    EXPECT_EQ(server.requests()[2].header("Authorization"), "Bearer tok-1");

    await(store->clear());
    EXPECT_FALSE(secret("backend_access_token"));
    EXPECT_FALSE(secret("backend_auth_session"));
    // Signed out, the event log returns quietly, while verifyPassword below throws; the request
    // count at the end shows that neither reached the server.
    await(events.logEvent(event));
    try {
        await(repository->verifyPassword(QStringLiteral("pw")));
        // Without this line, a call that wrongly succeeds would skip the catch block and the test
        // would pass.
        ADD_FAILURE() << "verified while signed out";
    } catch (const AppException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("请先登录账号"));
    }
    EXPECT_EQ(server.requests().size(), 3); // nothing sent signed out
}

TEST_F(BackendAuthTest, StoredStateIsRepairedOnLoad) {
    // A token without a session (a save cut short) signs nothing.
    await(keyring->write(QStringLiteral("backend_access_token"), QStringLiteral("orphan")));
    // Loading does the repair: it reports no session and deletes the token on the way, as the
    // direct read that follows shows.
    EXPECT_FALSE(await(store->loadSession()));
    EXPECT_FALSE(secret("backend_access_token"));

    // An unreadable session (here: a user without "id") is removed with its token.
    await(keyring->write(QStringLiteral("backend_access_token"), QStringLiteral("t")));
    await(keyring->write(QStringLiteral("backend_auth_session"), QStringLiteral(R"({"access_token":"t","user":{}})")));
    // Parsing fails on the missing id, and that costs both entries. Leaving the token alone would
    // recreate the orphan of the case above.
    EXPECT_FALSE(await(store->loadSession()));
    EXPECT_FALSE(secret("backend_access_token"));
    EXPECT_FALSE(secret("backend_auth_session"));

    // An unreadable draft loads as the default one and its key is removed, so the bad text is not
    // met again.
    preferences->setString(QStringLiteral("backend_auth_form_draft"), QStringLiteral("{not json"));
    EXPECT_EQ(store->loadFormDraft(), AuthFormDraft{});
    EXPECT_FALSE(preferences->containsKey(QStringLiteral("backend_auth_form_draft")));
    const AuthFormDraft draft{QStringLiteral("138"), QStringLiteral("a@b.c"), {}, AuthMode::emailCode};
    store->saveFormDraft(draft);
    await(store->clear());
    EXPECT_EQ(store->loadFormDraft(), draft); // signing out keeps the draft
}

TEST_F(BackendAuthTest, NotifierFollowsTheSessionAndASetPasswordForItsPhone) {
    AuthNotifier notifier(*repository, *store);
    // A new notifier counts as loading until build() has looked into the store; with nothing
    // stored it ends up neither loading nor signed in.
    EXPECT_TRUE(notifier.state().isLoading);
    await(notifier.build());
    EXPECT_EQ(notifier.state(), (AuthState{false, std::nullopt}));

    server.enqueue(ScriptedReply::text(400, R"({"detail":"密码错误"})", "application/json"));
    // The failure reaches the caller as an exception and leaves the state signed out.
    EXPECT_THROW(await(notifier.loginWithPassword(QStringLiteral("138"), QStringLiteral("x"))), BackendException);
    EXPECT_FALSE(notifier.state().isSignedIn());

    server.enqueue(ScriptedReply::text(200, kSessionBody, "application/json"));
    await(notifier.loginWithPhone(QStringLiteral("13800000000"), QStringLiteral("1234")));
    ASSERT_TRUE(notifier.state().isSignedIn());

    // The order of the rows matters. The other number comes first, while the display name is still
    // empty; after the matching row has set it to "新", a wrongly skipped or applied change could
    // not be told apart.
    const struct {
        const char *phone;
        bool replaced;
    } sets[] = {{"13900000000", false}, {"13800000000", true}};
    for (const auto &s : sets) {
        SCOPED_TRACE(s.phone);
        server.enqueue(ScriptedReply::text(
            200, QByteArray(R"({"id":5,"display_name":"新","phone":")") + s.phone + R"("})", "application/json"));
        await(notifier.setPassword(QString::fromLatin1(s.phone), QStringLiteral("1"), QStringLiteral("pw2")));
        const QString expected = s.replaced ? QStringLiteral("新") : QString();
        EXPECT_EQ(notifier.state().session->user.displayName, expected);
        // The state and the stored session must change together, or a restart would bring back the
        // old user.
        EXPECT_EQ(await(store->loadSession())->user.displayName, expected);
        // The reply carries a user but no token, so the token of the running session has to be
        // kept.
        EXPECT_EQ(notifier.state().session->accessToken, QStringLiteral("tok-1"));
    }

    await(notifier.logout());
    EXPECT_EQ(notifier.state(), (AuthState{false, std::nullopt}));
    EXPECT_FALSE(secret("backend_access_token"));
}

TEST_F(BackendAuthTest, UnsafeOrStalledBackendsFailTheCall) {
    const struct {
        const char *name;
        QString base;
        const char *message; // nullptr: any time-out
    } cases[] = {
        {"plain http elsewhere", QStringLiteral("http://example.com/pagora/api/v1"),
         "Backend not contacted: plain http is only allowed to this computer"},
        {"no address", QString(), "Backend address is not set"},
        {"stalled", server.baseUrl() + QStringLiteral("/pagora/api/v1"), nullptr},
    };
    // Nothing is queued in this test, so the stalled row gets the default reply: the server takes
    // the request and never answers.
    server.setDefaultReply(ScriptedReply::silence());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BackendAuthRepository stalled(*store, std::make_shared<BackendClient>(c.base, BackendLimits{20000, 300}));
        try {
            await(stalled.sendCode(QStringLiteral("138"), QStringLiteral("auth")));
            ADD_FAILURE() << "no failure";
        } catch (const HttpTimeoutException &) {
            // Only the stalled row has no message, so a time-out in another row fails here.
            EXPECT_FALSE(c.message);
        } catch (const AppException &e) {
            // The replacement text matches no real message; it makes the stalled row fail readably
            // if it ends in something other than a time-out.
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message ? c.message : "a time-out"));
        }
    }
    EXPECT_EQ(server.requests().size(), 1); // only the loopback backend was contacted
}

// The base keeps its path and port but loses its query, as the x=1 row shows. A base without a
// scheme is joined in the same way and stays without one.
TEST(BackendClientTest, AddressesJoinTheBasePathAndTheEndpoint) {
    const struct {
        const char *base;
        const char *url;
    } cases[] = {
        {"https://h.example/pagora/api/v1", "https://h.example/pagora/api/v1/auth/send-code"},
        {"https://h.example/pagora/api/v1/", "https://h.example/pagora/api/v1/auth/send-code"},
        {"https://h.example:8443/pagora/api/v1?x=1", "https://h.example:8443/pagora/api/v1/auth/send-code"},
        {"h.example/api/", "h.example/api/auth/send-code"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        // The endpoint starts with a slash. Ordinary URL resolution would let it replace the whole
        // base path, while here it has to be appended.
        EXPECT_EQ(BackendClient(QString::fromUtf8(c.base)).uri(QStringLiteral("/auth/send-code")).toString(),
                  QString::fromUtf8(c.url));
    }
}

} // namespace
} // namespace pagora
