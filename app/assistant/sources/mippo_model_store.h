#pragma once

#include "core/platform_providers.h"
#include "core/preferences.h"
#include "models/mippo_model_profile.h"
#include "repositories/model_secret_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

namespace pagora {

// The user's model configuration: one JSON text in the preferences, the profiles' credentials in the
// secure store. Nothing is cached: every operation reads the stored text again. Writes run one after
// another (each loads, changes and saves the whole configuration), so overlapping writes never lose
// each other's change. Credential header values never reach the preferences: a save moves them into
// the secure store and keeps the header's name with an empty value.
class MippoModelStore {
public:
    static constexpr const char *kPreferenceKey = "mippo_model_config_state_v1";
    static constexpr const char *kBackupKey = "mippo_model_config_state_v1_backup";

    MippoModelStore(Preferences &preferences, std::shared_ptr<ModelSecretStore> secrets);

    // The stored configuration, its list normalised (see normalizeProfiles). Nothing stored: switch
    // off, no profiles. A stored text that cannot be read is moved to kBackupKey with a warning in
    // the log, and the configuration starts empty.
    MippoModelConfigState load();
    // Writes the state (list normalised), moving credential header values to the secure store first.
    QCoro::Task<> save(MippoModelConfigState state);

    // The profile's API key; none, without asking the secure store, when its key reference is empty.
    QCoro::Task<std::optional<QString>> readApiKey(MippoModelProfile profile);
    // The profile with the values of its credential headers filled in from the secure store (a value
    // still stored in clear is kept).
    QCoro::Task<MippoModelProfile> withHeaderSecrets(MippoModelProfile profile);

    // Saves the profile at the end of the list (replacing the one with its id) with updatedAt now.
    // A non-blank apiKey is stored trimmed first; a missing or blank one leaves the stored key. An
    // empty credential header value leaves its stored value; a credential header the profile no
    // longer has is removed from the secure store after the save.
    QCoro::Task<MippoModelConfigState> upsertProfile(MippoModelProfile profile, std::optional<QString> apiKey);
    // Saves without the profile (the switch goes off when no profile remains), then deletes its
    // credentials.
    QCoro::Task<MippoModelConfigState> deleteProfile(QString id);
    // Marks exactly the profile with that id (none matching: the first one) as the default.
    QCoro::Task<MippoModelConfigState> setDefaultProfile(QString id);
    QCoro::Task<MippoModelConfigState> setCustomModelEnabled(bool enabled);

    // An empty list stays empty; a list with a default stays as it is; otherwise the first profile
    // becomes the default.
    static std::vector<MippoModelProfile> normalizeProfiles(std::vector<MippoModelProfile> profiles);

private:
    // Lets one write at a time through; the others wait in order. The writer holds a WriteTurn
    // from then on, which passes the turn on when it ends.
    class WriteTurn;
    struct TurnAwaiter {
        MippoModelStore &store;
        bool await_ready();
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() {}
    };
    TurnAwaiter _nextWriteTurn() { return TurnAwaiter{*this}; }
    void _endWriteTurn();

    // What is stored for the state: credential header values blanked.
    QCoro::Task<MippoModelConfigState> _save(MippoModelConfigState state);

    Preferences &_preferences;
    std::shared_ptr<ModelSecretStore> _secrets;
    bool _writing = false;
    std::deque<std::coroutine_handle<>> _waitingWriters;
};

class MippoModelStore::WriteTurn {
public:
    explicit WriteTurn(MippoModelStore *store) : _store(store) {}
    WriteTurn(WriteTurn &&other) noexcept : _store(std::exchange(other._store, nullptr)) {}
    WriteTurn(const WriteTurn &) = delete;
    WriteTurn &operator=(const WriteTurn &) = delete;
    WriteTurn &operator=(WriteTurn &&) = delete;
    ~WriteTurn() {
        if (_store) {
            _store->_endWriteTurn();
        }
    }

private:
    MippoModelStore *_store;
};

} // namespace pagora
