/*
 * Checks how MippoModelStore keeps model profiles: the configuration as JSON text in the
 * preferences, API keys and credential headers in the keyring. A write loads the configuration,
 * changes it, saves it and answers the saved state, so the tests compare that answer with a fresh
 * load() and look into both places directly. They also cover text that cannot be read, overlapping
 * writes and a keyring that refuses to delete. The preferences object has to outlive the store
 * built on it.
 */
#include "core/preferences.h"
#include "core/secure_store.h"
#include "assistant/sources/mippo_model_store.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <QFile>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;

// The store over the real keyring and a preferences file of the test's own. Key references are
// unique per test, since test processes share the keyring.
class MippoModelStoreTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Logger::resetForTesting();
        preferencesFile = root() + QStringLiteral("/preferences.ini");
        preferences = std::make_unique<SettingsPreferences>(preferencesFile);
        store = std::make_unique<MippoModelStore>(*preferences, std::make_shared<ModelSecretStore>(keyring));
        prefix = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    // The id and the test's prefix together form the key reference, so the same short id in
    // another test names a different keyring entry.
    MippoModelProfile profile(const QString &id, bool isDefault = false) {
        return MippoModelProfile::create(id, QStringLiteral("服务 ") + id, QStringLiteral("https://api.example.com/v1"),
                                         QStringLiteral("m"), prefix + u'-' + id, isDefault);
    }
    // Reads the keyring directly under the full entry name, so a key counts as stored only if it
    // lies where the store is expected to put it.
    std::optional<QString> storedKey(const QString &id) {
        return await(keyring.read(QStringLiteral("mippo_model_api_key_") + prefix + u'-' + id));
    }
    // Absent and empty text both come back as an empty string.
    QString storedText() { return preferences->getString(QStringLiteral("mippo_model_config_state_v1")).value_or(QString()); }
    QStringList ids(const MippoModelConfigState &state) {
        QStringList list;
        for (const auto &p : state.profiles) {
            list << p.id + (p.isDefault ? QStringLiteral("*") : QString());
        }
        return list;
    }

    // Declared before the store so that it is destroyed after it: the store's secrets work on this
    // object.
    KeychainSecureStore keyring{QStringLiteral("pagora-tests")};
    QString preferencesFile;
    std::unique_ptr<SettingsPreferences> preferences;
    std::unique_ptr<MippoModelStore> store;
    QString prefix;
};

// If no profile is marked, the first becomes the default. If two are marked, both keep their mark
// and the first marked one counts, so "a,b*,c*" gives "b". List items that are not objects are
// skipped without harm to their neighbours.
TEST_F(MippoModelStoreTest, LoadingNormalisesAndReadsAbsentKeysAsTheirDefaults) {
    const struct {
        const char *name;
        const char *stored; // nullptr: nothing stored
        const char *ids;    // profile ids, "*" marking defaults
        const char *defaultId;
    } cases[] = {
        {"nothing stored", nullptr, "", ""},
        {"empty text", "", "", ""},
        {"none marked", R"({"custom_model_enabled":true,"profiles":[{"id":"a"},{"id":"b"}]})", "a*,b", "a"},
        {"two marked", R"({"profiles":[{"id":"a"},{"id":"b","is_default":true},{"id":"c","is_default":true}]})", "a,b*,c*", "b"},
        {"items not objects skipped", R"({"profiles":[1,{"id":"a"},null]})", "a*", "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            preferences->setString(QStringLiteral("mippo_model_config_state_v1"), QString::fromUtf8(c.stored));
        } else {
            // The text of the previous case would otherwise still be there.
            preferences->remove(QStringLiteral("mippo_model_config_state_v1"));
        }
        const MippoModelConfigState state = store->load();
        EXPECT_EQ(ids(state).join(u','), QString::fromUtf8(c.ids));
        // With no profiles there is no default, which the table writes as an empty id.
        EXPECT_EQ(state.defaultProfile() ? state.defaultProfile()->id : QString(), QString::fromUtf8(c.defaultId));
        if (c.stored) {
            EXPECT_EQ(storedText(), QString::fromUtf8(c.stored)); // rewritten only by a save
        }
    }

    // One stored profile with most fields missing and some of unexpected types: 12.9 seconds is
    // cut to 12, and the header values 5 and true become the texts "5" and "true".
    preferences->setString(QStringLiteral("mippo_model_config_state_v1"),
                           QStringLiteral(R"({"profiles":[{"id":"a","custom_headers":{"X-N":5,"X-B":true},"timeout_seconds":12.9}]})"));
    const MippoModelProfile read = store->load().profiles.at(0);
    EXPECT_EQ(read.path, QStringLiteral("/chat/completions"));
    EXPECT_TRUE(read.enabled);
    EXPECT_EQ(read.timeoutSeconds, 12);
    // X-N stays ahead of X-B, so the headers keep their written order and are not sorted by name.
    EXPECT_EQ(read.customHeaders, (ModelHeaders{{QStringLiteral("X-N"), QStringLiteral("5")},
                                                {QStringLiteral("X-B"), QStringLiteral("true")}}));
    EXPECT_FALSE(store->load().customModelEnabled);
}

// It used to fail every question until someone removed the text by hand.
TEST_F(MippoModelStoreTest, AnUnreadableConfigurationIsMovedAsideAndTheStoreStartsEmpty) {
    // Broken JSON, wrong types for the list, the switch and an id, and a top level that is not an
    // object. One bad id condemns the whole text, whereas a list item that is not an object is
    // merely skipped.
    for (const char *text : {"{", R"({"profiles":3})", R"({"custom_model_enabled":"yes"})",
                             R"({"profiles":[{"id":7}]})", "[]"}) {
        SCOPED_TRACE(text);
        preferences->setString(QStringLiteral("mippo_model_config_state_v1"), QString::fromUtf8(text));
        const MippoModelConfigState state = store->load();
        EXPECT_EQ(state, MippoModelConfigState{});
        // The backup holds the exact text, and each new unreadable text replaces the one before.
        EXPECT_EQ(preferences->getString(QStringLiteral("mippo_model_config_state_v1_backup")), QString::fromUtf8(text));
        EXPECT_FALSE(preferences->containsKey(QStringLiteral("mippo_model_config_state_v1")));
        EXPECT_TRUE(Logger::sessionLogs().front().contains(QStringLiteral("mippo_model_config_state_v1_backup")));
        // The store must be usable at once, and the single profile shows that nothing of the
        // unreadable text came back.
        EXPECT_EQ(ids(await(store->upsertProfile(profile(QStringLiteral("a")), std::nullopt))), QStringList{"a*"});
    }
}

TEST_F(MippoModelStoreTest, WritesFollowTheProfileRulesAndKeepKeysInTheKeyring) {
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c");
    // The steps run on one store and build on each other; each row lists the profiles in stored
    // order after its step.
    const struct {
        const char *name;
        std::function<MippoModelConfigState()> act;
        const char *ids;
        std::function<void(const MippoModelConfigState &)> check;
    } steps[] = {
        {"first profile gets the default and its trimmed key",
         [&] { return await(store->upsertProfile(profile(a), QStringLiteral("  sk-a  "))); }, "a*",
         [&](const auto &) { EXPECT_EQ(storedKey(a), QStringLiteral("sk-a")); }},
        {"more profiles", [&] {
             // Neither of these becomes the default, because "a" already is.
             await(store->upsertProfile(profile(b), QStringLiteral("sk-b")));
             return await(store->upsertProfile(profile(c), QStringLiteral("sk-c")));
         }, "a*,b,c", nullptr},
        {"switch on", [&] { return await(store->setCustomModelEnabled(true)); }, "a*,b,c",
         [&](const auto &state) { EXPECT_TRUE(state.customModelEnabled); }},
        {"saving an existing profile moves it to the end; a blank key keeps the stored one",
         [&] {
             MippoModelProfile edited = store->load().profiles.at(0).copyWith({.name = QStringLiteral("改名")});
             // The blanks are trimmed to nothing, which counts as no new key rather than as an
             // order to erase the stored one.
             return await(store->upsertProfile(edited, QStringLiteral("   ")));
         },
         "b,c,a*",
         [&](const auto &state) {
             EXPECT_EQ(state.profiles.back().name, QStringLiteral("改名"));
             // The creation time in the answer must match the one read back, so no precision may
             // be lost in the stored text.
             EXPECT_EQ(state.profiles.back().createdAt, store->load().profiles.back().createdAt);
             // Both times may be equal when the steps run within one clock tick.
             EXPECT_GE(state.profiles.back().updatedAt, state.profiles.back().createdAt);
             EXPECT_EQ(storedKey(a), QStringLiteral("sk-a"));
         }},
        {"an unknown default id makes the first profile the only default",
         [&] { return await(store->setDefaultProfile(QStringLiteral("zzz"))); }, "b*,c,a", nullptr},
        {"deleting the default makes the first remaining one the default", [&] {
             // The list is b*,c,a here, so "c" moves to the front and takes over the default.
             return await(store->deleteProfile(b));
         }, "c*,a", [&](const auto &state) {
             EXPECT_EQ(storedKey(b), std::nullopt);
             // The switch stays on as long as a profile remains.
             EXPECT_TRUE(state.customModelEnabled);
         }},
        {"deleting the rest turns the switch off", [&] {
             // Removing "c" first hands the default to "a"; removing "a" then leaves no model to
             // use, and the switch goes off with it.
             await(store->deleteProfile(c));
             return await(store->deleteProfile(a));
         }, "", [&](const auto &state) {
             EXPECT_FALSE(state.customModelEnabled);
             EXPECT_EQ(storedKey(a), std::nullopt);
         }},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const MippoModelConfigState state = step.act();
        EXPECT_EQ(ids(state).join(u','), QString::fromUtf8(step.ids));
        EXPECT_EQ(state, store->load()); // what was answered is what is stored
        // A null check in the table becomes an empty function, which must not be called.
        if (step.check) {
            step.check(state);
        }
    }
}

TEST_F(MippoModelStoreTest, CredentialHeadersLiveInTheKeyringAndNeverInThePreferencesFile) {
    MippoModelProfile p = profile(QStringLiteral("h"), true);
    // Two headers that carry credentials and one that does not, to show that the store tells them
    // apart.
    p.customHeaders = {{QStringLiteral("Authorization"), QStringLiteral("Bearer hdr-secret-1")},
                       {QStringLiteral("X-Api-Key"), QStringLiteral("hdr-secret-2")},
                       {QStringLiteral("X-Team"), QStringLiteral("blue")}};
    await(store->upsertProfile(p, QStringLiteral("sk-file-check")));
    // The store still refers to the destroyed preferences and must not be used until both are
    // rebuilt below.
    preferences.reset(); // flush the file
    QFile file(preferencesFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    for (const char *secret : {"sk-file-check", "hdr-secret-1", "hdr-secret-2"}) {
        EXPECT_FALSE(onDisk.contains(secret)) << secret;
    }
    // An ordinary header value is in the file, which proves that the profile was written and that
    // the missing secrets mean something.
    EXPECT_TRUE(onDisk.contains("blue"));

    // New objects over the same file and keyring, so what is loaded can only come from what was
    // stored.
    preferences = std::make_unique<SettingsPreferences>(preferencesFile);
    store = std::make_unique<MippoModelStore>(*preferences, std::make_shared<ModelSecretStore>(keyring));
    const MippoModelProfile loaded = store->load().profiles.at(0);
    EXPECT_EQ(loaded.customHeaders.at(0).second, QString()); // the name stays, the value is elsewhere
    const MippoModelProfile filled = await(store->withHeaderSecrets(loaded));
    EXPECT_EQ(filled.customHeaders, p.customHeaders);

    // Dropping a credential header removes its value from the keyring.
    MippoModelProfile fewer = loaded;
    // Index 1 is X-Api-Key. The remaining Authorization header is saved with the empty value it
    // was loaded with, and the stored value must survive that.
    fewer.customHeaders.removeAt(1);
    await(store->upsertProfile(fewer, std::nullopt));
    EXPECT_EQ(await(keyring.read(ModelSecretStore::headerEntry(p.apiKeyRef, QStringLiteral("X-Api-Key")))), std::nullopt);
    EXPECT_EQ(await(store->withHeaderSecrets(store->load().profiles.at(0))).customHeaders.at(0).second,
              QStringLiteral("Bearer hdr-secret-1"));

    // A value written in clear by an earlier version moves at the next save.
    Json legacy = p.toJson();
    // Keeps the id and key reference of the saved profile but replaces its headers with a single
    // cookie in clear text.
    legacy["custom_headers"] = Json{{"Cookie", "session=legacy-secret"}};
    preferences->setString(QStringLiteral("mippo_model_config_state_v1"),
                           json::dumpString(Json{{"custom_model_enabled", true}, {"profiles", Json::array({legacy})}}));
    EXPECT_EQ(store->load().profiles.at(0).customHeaders.at(0).second, QStringLiteral("session=legacy-secret"));
    // Flipping the switch does not touch the profile, yet the save it causes is enough to move the
    // cookie into the keyring.
    await(store->setCustomModelEnabled(true));
    EXPECT_FALSE(storedText().contains(QStringLiteral("legacy-secret")));
    EXPECT_EQ(await(store->withHeaderSecrets(store->load().profiles.at(0))).customHeaders.at(0).second,
              QStringLiteral("session=legacy-secret"));

    // Deleting the profile must also clear its header values and its API key, or they would stay
    // in the keyring with no profile to lead to them.
    await(store->deleteProfile(p.id));
    EXPECT_EQ(await(keyring.read(ModelSecretStore::headerEntry(p.apiKeyRef, QStringLiteral("Cookie")))), std::nullopt);
    EXPECT_EQ(await(keyring.read(ModelSecretStore::apiKeyEntry(p.apiKeyRef))), std::nullopt);
}

// A keyring that refuses to delete.
class UndeletableSecrets : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override { co_return co_await _inner.read(key); }
    QCoro::Task<> write(QString key, QString value) override { co_await _inner.write(key, value); }
    QCoro::Task<> remove(QString) override {
        throw AppException(QStringLiteral("keyring locked"));
        // Never reached, but it makes the function a coroutine, so the exception travels in the
        // task and is raised where the task is awaited.
        co_return;
    }

private:
    MemorySecureStore _inner;
};

TEST_F(MippoModelStoreTest, OverlappingWritesAreAllKeptAndADeleteSavesBeforeTouchingTheKeyring) {
    // Started together: each loads, changes and saves in turn.
    QCoro::Task<MippoModelConfigState> first = store->upsertProfile(profile(QStringLiteral("x")), QStringLiteral("k1"));
    QCoro::Task<MippoModelConfigState> second = store->upsertProfile(profile(QStringLiteral("y")), QStringLiteral("k2"));
    QCoro::Task<MippoModelConfigState> third = store->setCustomModelEnabled(true);
    await(std::move(first));
    await(std::move(second));
    await(std::move(third));
    const MippoModelConfigState state = store->load();
    EXPECT_EQ(ids(state), (QStringList{"x*", "y"}));
    EXPECT_TRUE(state.customModelEnabled);

    UndeletableSecrets secrets;
    // Works on the same preferences as the first store, so it sees "x" and "y", but its keyring
    // refuses each removal.
    MippoModelStore failing(*preferences, std::make_shared<ModelSecretStore>(secrets));
    EXPECT_THROW(await(failing.deleteProfile(QStringLiteral("x"))), AppException);
    // The shortened list was saved before the keyring threw, and "y" had already taken over the
    // default. With the order reversed, "x" would still be listed.
    EXPECT_EQ(ids(failing.load()), QStringList{"y*"}); // the profile is gone although its key could not be
}

} // namespace
} // namespace pagora
