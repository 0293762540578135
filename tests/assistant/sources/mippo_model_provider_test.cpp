#include "core/preferences.h"
#include "core/secure_store.h"
#include "assistant/sources/mippo_model_provider.h"
#include "repositories/local_data_repository.h"
#include "assistant/assistant_test_support.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;

// A secure store whose writes can be made to fail.
struct SwitchableSecrets : SecureStore {
    MemorySecureStore inner;
    // While set, writes throw before the inner store is touched; reads and removals go on working.
    bool failWrites = false;
    QCoro::Task<std::optional<QString>> read(QString key) override { co_return co_await inner.read(key); }
    QCoro::Task<> write(QString key, QString value) override {
        if (failWrites) {
            throw AppException(QStringLiteral("keyring locked"));
        }
        co_await inner.write(key, value);
    }
    QCoro::Task<> remove(QString key) override { co_await inner.remove(key); }
};

// Preferences that cannot be read.
struct UnreadablePreferences : Preferences {
    // Both the lookup and the read throw, so loading fails whichever of them comes first.
    bool containsKey(const QString &) const override { throw AppException(QStringLiteral("disk gone")); }
    void remove(const QString &) override {}
    QVariant read(const QString &) const override { throw AppException(QStringLiteral("disk gone")); }
    void write(const QString &, const QVariant &) override {}
};

class MippoModelProviderTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        data = std::make_unique<LocalDataRepository>();
        store = std::make_unique<MippoModelStore>(preferences, std::make_shared<ModelSecretStore>(secrets));
        repository = std::make_unique<NativeLlmRepository>(*store, *data, noText);
    }
    void TearDown() override {
        // The native repository goes before the local data it was given; the model store stays
        // until the fixture itself is destroyed.
        repository.reset();
        data.reset();
        TempDirTest::TearDown();
    }
    // The key reference follows from the id, "a" giving "ref-a", so profiles do not share a key.
    // The last argument leaves the profile unmarked, so a default seen later was chosen by the
    // store.
    static MippoModelProfile profile(const QString &id, const QString &baseUrl = QStringLiteral("https://x.test")) {
        return MippoModelProfile::create(id, QStringLiteral("档案 ") + id, baseUrl, QStringLiteral("m"),
                                         QStringLiteral("ref-") + id, false);
    }

    MemoryPreferences preferences;
    SwitchableSecrets secrets;
    test::NoBookText noText;
    std::unique_ptr<LocalDataRepository> data;
    std::unique_ptr<MippoModelStore> store;
    std::unique_ptr<NativeLlmRepository> repository;
};

TEST_F(MippoModelProviderTest, BuildsFromTheStoreOrFailsWithTheReadError) {
    // Saved before the notifier exists, so its first state can only have come from reading the
    // store.
    await(store->upsertProfile(profile(QStringLiteral("a")), QStringLiteral("sk-a")));
    MippoModelNotifier notifier(*store, *repository);
    ASSERT_EQ(notifier.state().status, MippoModelState::Status::present);
    ASSERT_EQ(notifier.state().config->profiles.size(), 1u);
    EXPECT_EQ(notifier.state().config->defaultProfile()->id, QStringLiteral("a"));

    UnreadablePreferences unreadable;
    // Shares its secrets with the working store, so the unreadable preferences are the one
    // difference.
    MippoModelStore broken(unreadable, std::make_shared<ModelSecretStore>(secrets));
    // The read error must not escape the constructor; it becomes a failed state that carries the
    // message and no configuration.
    MippoModelNotifier failed(broken, *repository);
    EXPECT_EQ(failed.state().status, MippoModelState::Status::failed);
    EXPECT_EQ(failed.state().error, QStringLiteral("disk gone"));
    EXPECT_FALSE(failed.state().config);
}

TEST_F(MippoModelProviderTest, EachWriteMakesTheSavedStateCurrentAndAFailedOneKeepsItAndThrows) {
    MippoModelNotifier notifier(*store, *repository);
    // Attached after construction, so the count covers the writes alone.
    QSignalSpy changed(&notifier, &NotifierSignals::changed);
    // Writes the state as one line, such as "a,b* on": "*" marks a default, and " on" means that
    // the custom model is switched on.
    const auto ids = [&] {
        QStringList list;
        for (const auto &p : notifier.state().config->profiles) {
            list << p.id + (p.isDefault ? QStringLiteral("*") : QString());
        }
        return list.join(u',') + (notifier.state().config->customModelEnabled ? QStringLiteral(" on") : QString());
    };
    // The steps build on each other, each starting from the state its predecessor left, so their
    // order matters.
    const struct {
        const char *name;
        std::function<QCoro::Task<MippoModelConfigState>()> write;
        const char *after;
    } steps[] = {
        {"first saved is the default", [&] { return notifier.saveProfile(profile("a"), QStringLiteral("sk-a")); }, "a*"},
        {"second is not", [&] { return notifier.saveProfile(profile("b"), QStringLiteral("sk-b")); }, "a*,b"},
        {"default moves", [&] { return notifier.setDefaultProfile(QStringLiteral("b")); }, "a,b*"},
        {"switch on", [&] { return notifier.setCustomModelEnabled(true); }, "a,b* on"},
        {"delete one", [&] { return notifier.deleteProfile(QStringLiteral("b")); }, "a* on"},
        {"delete the last turns the switch off", [&] { return notifier.deleteProfile(QStringLiteral("a")); }, ""},
    };
    int emitted = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const MippoModelConfigState answered = await(step.write());
        EXPECT_EQ(ids(), QString::fromUtf8(step.after));
        EXPECT_EQ(answered, *notifier.state().config);
        EXPECT_EQ(answered, store->load()); // what the store saved, not a guess of it
        // Exactly one signal for each write: a second would mean that an intermediate state had
        // been shown.
        EXPECT_EQ(changed.count(), ++emitted);
    }

    // The steps ended with no profiles, so one is saved first; otherwise a state wrongly cleared
    // by the failure would look the same as the state before it.
    await(notifier.saveProfile(profile("c"), QStringLiteral("sk-c")));
    const MippoModelState before = notifier.state();
    secrets.failWrites = true;
    // The failure of the secret store has to reach the caller, while the notifier goes on showing
    // profile "c" alone.
    EXPECT_THROW(await(notifier.saveProfile(profile("d"), QStringLiteral("sk-d"))), AppException);
    EXPECT_EQ(notifier.state(), before);
}

TEST_F(MippoModelProviderTest, AConnectionTestAnswersItsTimeAndChangesNothing) {
    test::LoopbackServer server;
    server.enqueue(test::jsonReply(200, test::chatReply(Json{{"content", "OK"}})));
    MippoModelNotifier notifier(*store, *repository);
    QSignalSpy changed(&notifier, &NotifierSignals::changed);
    const MippoModelState before = notifier.state();
    const NativeLlmConnectionResult result = await(notifier.testProfile(profile("t", server.baseUrl()), QStringLiteral("sk-t")));
    // Zero is allowed because a loopback reply can arrive within the same millisecond.
    EXPECT_GE(result.latencyMs, 0);
    // One request shows that the service was really contacted; the checks after it show that the
    // tried profile was neither published nor saved.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(notifier.state(), before);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(store->load().profiles.empty());
}

} // namespace
} // namespace pagora
