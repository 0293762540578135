/*
 * Keeps the model configuration as one JSON text in the preferences and splits its credentials off
 * into the secret store. Each write follows the same path: await _nextWriteTurn, hold a WriteTurn,
 * then run _save, which normalises the list, moves secrets out and writes the text. The operations
 * that change part of the configuration call load only once they have the turn, so they build on
 * what the previous writer stored. _save takes no turn of its own, so its caller must hold one;
 * calling save from inside a turn would wait for itself forever.
 */
#include "assistant/sources/mippo_model_store.h"

#include "core/text.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSet>

namespace pagora {
namespace {

// Names are trimmed and lowercased so that the sets of two versions of a profile can be
// subtracted: a header respelled only in case or outer blanks does not count as dropped.
QSet<QString> secretHeaderNames(const MippoModelProfile &profile) {
    QSet<QString> names;
    for (const auto &[name, value] : profile.customHeaders) {
        if (isSecretHeaderName(name)) {
            names.insert(name.trimmed().toLower());
        }
    }
    return names;
}

} // namespace

MippoModelStore::MippoModelStore(Preferences &preferences, std::shared_ptr<ModelSecretStore> secrets)
    : _preferences(preferences), _secrets(std::move(secrets)) {}

// True lets the caller run on without suspending, already owning the turn. The flag is a plain
// bool without a lock, so writers must all run on one thread.
bool MippoModelStore::TurnAwaiter::await_ready() {
    if (store._writing) {
        return false;
    }
    store._writing = true;
    return true;
}

void MippoModelStore::TurnAwaiter::await_suspend(std::coroutine_handle<> handle) {
    store._waitingWriters.push_back(handle);
}

void MippoModelStore::_endWriteTurn() {
    if (_waitingWriters.empty()) {
        _writing = false;
        return;
    }
    // The turn passes straight to the next writer, resumed from the event loop rather than from
    // inside the finishing one.
    const std::coroutine_handle<> next = _waitingWriters.front();
    // _writing stays true during the handover. If A ends while B waits and C arrives before B
    // resumes, C finds the flag set and queues behind B instead of overtaking it.
    _waitingWriters.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

std::vector<MippoModelProfile> MippoModelStore::normalizeProfiles(std::vector<MippoModelProfile> profiles) {
    if (profiles.empty()) {
        return profiles;
    }
    for (const MippoModelProfile &profile : profiles) {
        if (profile.isDefault) {
            return profiles;
        }
    }
    profiles.front().isDefault = true;
    return profiles;
}

MippoModelConfigState MippoModelStore::load() {
    const QString key = QString::fromLatin1(kPreferenceKey);
    const std::optional<QString> text = _preferences.getString(key);
    // An empty text counts as nothing stored, so it never reaches the parser and makes no backup.
    if (!text || text->isEmpty()) {
        return {};
    }
    MippoModelConfigState state;
    try {
        // Both steps are inside the try: valid JSON that fromJson throws on is set aside just like
        // broken JSON.
        state = MippoModelConfigState::fromJson(json::parse(*text));
    } catch (const std::exception &) {
        // Kept aside rather than failing every question until someone removes it by hand. The
        // parser's message is not logged: it quotes the text, which may hold a header value.
        _preferences.setString(QString::fromLatin1(kBackupKey), *text);
        // Removed only after the copy is written, so the text is not lost in between.
        _preferences.remove(key);
        Logger::log(QStringLiteral("[Mippo][Model][Warning] Stored model configuration is unreadable; "
                                   "moved to mippo_model_config_state_v1_backup"));
        return {};
    }
    state.profiles = normalizeProfiles(std::move(state.profiles));
    return state;
}

QCoro::Task<> MippoModelStore::save(MippoModelConfigState state) {
    co_await _nextWriteTurn();
    // The destructor passes the turn on even when _save throws; without that, later writers would
    // wait forever.
    const WriteTurn turn(this);
    co_await _save(std::move(state));
}

QCoro::Task<MippoModelConfigState> MippoModelStore::_save(MippoModelConfigState state) {
    state.profiles = normalizeProfiles(std::move(state.profiles));
    // Credentials first: when the secure store fails, the stored text still holds what it held.
    for (MippoModelProfile &profile : state.profiles) {
        for (auto &[name, value] : profile.customHeaders) {
            // An empty value means that the secret store holds the real one. Saving it would
            // overwrite that credential with nothing.
            if (isSecretHeaderName(name) && !value.isEmpty()) {
                co_await _secrets->saveHeaderValue(value, profile.apiKeyRef, name);
                value.clear();
            }
        }
    }
    // Reached only when every credential was stored, since an exception above leaves the coroutine
    // first.
    _preferences.setString(QString::fromLatin1(kPreferenceKey), json::dumpString(state.toJson()));
    co_return state;
}

QCoro::Task<std::optional<QString>> MippoModelStore::readApiKey(MippoModelProfile profile) {
    if (profile.apiKeyRef.isEmpty()) {
        co_return std::nullopt;
    }
    co_return co_await _secrets->readApiKey(profile.apiKeyRef);
}

QCoro::Task<MippoModelProfile> MippoModelStore::withHeaderSecrets(MippoModelProfile profile) {
    for (auto &[name, value] : profile.customHeaders) {
        if (isSecretHeaderName(name) && value.isEmpty()) {
            value = (co_await _secrets->readHeaderValue(profile.apiKeyRef, name)).value_or(QString());
        }
    }
    co_return profile;
}

QCoro::Task<MippoModelConfigState> MippoModelStore::upsertProfile(MippoModelProfile profile,
                                                                  std::optional<QString> apiKey) {
    co_await _nextWriteTurn();
    const WriteTurn turn(this);
    MippoModelConfigState state = load();
    // If storing the key fails, the exception leaves before the preferences are touched.
    if (apiKey && !trimUnicode(*apiKey).isEmpty()) {
        co_await _secrets->saveApiKey(trimUnicode(*apiKey), profile.apiKeyRef);
    }
    profile.updatedAt = DateTime::now();

    QSet<QString> droppedHeaders;
    std::vector<MippoModelProfile> profiles;
    for (const MippoModelProfile &stored : state.profiles) {
        if (stored.id == profile.id) {
            // The deletion below uses the new profile's key reference, so the names are collected
            // only when the old version shared it. With stored credential headers a and b and only
            // a in the new version, b is dropped.
            if (stored.apiKeyRef == profile.apiKeyRef) {
                droppedHeaders = secretHeaderNames(stored) - secretHeaderNames(profile);
            }
        } else {
            profiles.push_back(stored);
        }
    }
    // If this profile was the only default and now comes unmarked, _save makes the first of the
    // list the default.
    profiles.push_back(profile);
    // Named before the wait: GCC 12 can destroy a temporary inside co_await twice.
    const MippoModelConfigState next = state.copyWith(std::nullopt, std::move(profiles));
    const MippoModelConfigState saved = co_await _save(next);
    // Deleted after the save, because a failed save leaves a stored text that still names these
    // headers.
    for (const QString &name : droppedHeaders) {
        co_await _secrets->deleteHeaderValue(profile.apiKeyRef, name);
    }
    co_return saved;
}

QCoro::Task<MippoModelConfigState> MippoModelStore::deleteProfile(QString id) {
    co_await _nextWriteTurn();
    const WriteTurn turn(this);
    const MippoModelConfigState state = load();
    std::vector<MippoModelProfile> kept;
    // A copy, since the key reference and header names are needed after the profile has left the
    // list. It stays empty for an unknown id, and then no credential is deleted.
    std::optional<MippoModelProfile> removed;
    for (const MippoModelProfile &profile : state.profiles) {
        if (profile.id == id) {
            removed = profile;
        } else {
            kept.push_back(profile);
        }
    }
    const bool enabled = !kept.empty() && state.customModelEnabled;
    // Saved before the credentials go: a failed save leaves a profile that still has its key.
    const MippoModelConfigState next{enabled, std::move(kept)};
    const MippoModelConfigState saved = co_await _save(next);
    if (removed && !removed->apiKeyRef.isEmpty()) {
        co_await _secrets->deleteApiKey(removed->apiKeyRef);
    }
    if (removed) {
        for (const QString &name : secretHeaderNames(*removed)) {
            co_await _secrets->deleteHeaderValue(removed->apiKeyRef, name);
        }
    }
    co_return saved;
}

QCoro::Task<MippoModelConfigState> MippoModelStore::setDefaultProfile(QString id) {
    co_await _nextWriteTurn();
    const WriteTurn turn(this);
    MippoModelConfigState state = load();
    for (MippoModelProfile &profile : state.profiles) {
        // Assigned to every profile, which also clears the old default. An unknown id clears them
        // all and leaves the choice to normalizeProfiles in _save.
        profile.isDefault = profile.id == id;
    }
    co_return co_await _save(state);
}

QCoro::Task<MippoModelConfigState> MippoModelStore::setCustomModelEnabled(bool enabled) {
    co_await _nextWriteTurn();
    const WriteTurn turn(this);
    const MippoModelConfigState next = load().copyWith(enabled);
    co_return co_await _save(next);
}

} // namespace pagora
