#include "core/app_exception.h"
#include "core/method_channel.h"
#include "core/preferences.h"
#include "core/secure_store.h"
#include "core/task.h"
#include "support/await.h"
#include "support/temp_dir.h"

#include <QTimer>
#include <QCoroTimer>

using namespace pagora;

namespace {

class PlatformTest : public test::TempDirTest {};

QCoro::Task<int> failLater() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    throw AppException("boom");
}

QCoro::Task<> awaitFailure() { co_await failLater(); }

} // namespace

TEST_F(PlatformTest, PreferencesKeepKindsAcrossInstances) {
    {
        SettingsPreferences prefs;
        prefs.setString("app_locale", "en");
        prefs.setInt("epub_v3_font_size", 18);
        prefs.setDouble("epub_v3_line_height", 1.0);
        prefs.setBool("is_dev_mode", true);
        prefs.setStringList("events", {"a", "b,c"});
        prefs.setString("number_text", "12");
    }
    SettingsPreferences prefs;
    EXPECT_EQ(prefs.getString("app_locale"), "en");
    EXPECT_EQ(prefs.getInt("epub_v3_font_size"), 18);
    EXPECT_EQ(prefs.getDouble("epub_v3_line_height"), 1.0);
    EXPECT_EQ(prefs.getBool("is_dev_mode"), true);
    EXPECT_EQ(prefs.getStringList("events"), (QStringList{"a", "b,c"}));
    EXPECT_FALSE(prefs.getInt("number_text").has_value());
    EXPECT_FALSE(prefs.getString("epub_v3_font_size").has_value());
    prefs.remove("app_locale");
    EXPECT_FALSE(prefs.containsKey("app_locale"));
}

TEST_F(PlatformTest, KeyringStoreWritesReadsAndRemoves) {
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) {
        GTEST_SKIP() << "no D-Bus session (make test runs the suite inside one)";
    }
    KeychainSecureStore store(QStringLiteral("pagora-tests"));
    const QString key = QStringLiteral("backend_access_token_test");
    test::await(store.write(key, QStringLiteral("secret-1")));
    EXPECT_EQ(test::await(store.read(key)), QStringLiteral("secret-1"));
    test::await(store.remove(key));
    EXPECT_FALSE(test::await(store.read(key)).has_value());
    test::await(store.remove(key));
}

TEST(MethodChannelTest, RoutesByChannelAndAnswersUnimplemented) {
    auto &registry = MethodChannelRegistry::instance();
    registry.setHandler("test/echo", [](QString method, QVariant args) -> QCoro::Task<ChannelResult> {
        if (method == "fail") {
            co_return ChannelError{"bad", "no"};
        }
        co_return QVariant(method + ":" + args.toMap().value("x").toString());
    });
    auto ok = test::await(registry.invoke("test/echo", "say", QVariantMap{{"x", "1"}}));
    EXPECT_EQ(std::get<QVariant>(ok).toString(), "say:1");
    auto failed = test::await(registry.invoke("test/echo", "fail"));
    EXPECT_EQ(std::get<ChannelError>(failed), (ChannelError{"bad", "no"}));
    auto missing = test::await(registry.invoke("test/none", "x"));
    EXPECT_EQ(std::get<ChannelError>(missing).code, "unimplemented");
    registry.removeHandler("test/echo");
}

TEST(TaskTest, AwaitRethrowsAndDetachReportsWithItsErrorType) {
    EXPECT_THROW(test::await(failLater()), AppException);

    QString seenType, seenMessage;
    setUnhandledErrorSink([&](const QString &type, const QString &message) {
        seenType = type;
        seenMessage = message;
    });
    detach(awaitFailure());
    ASSERT_TRUE(test::waitUntil([&] { return !seenType.isEmpty(); }));
    EXPECT_EQ(seenType, "zone_error");
    EXPECT_EQ(seenMessage, "boom");
    setUnhandledErrorSink(nullptr);
}
