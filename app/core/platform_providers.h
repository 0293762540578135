/*
 * Ties Preferences and SecureStore to the classes that implement them; being inline, each provider
 * is one object across all sources.
 */
#pragma once

#include "core/preferences.h"
#include "core/provider.h"
#include "core/secure_store.h"

namespace pagora {

inline const Provider<Preferences> preferencesProvider{
    [](ProviderContainer &) { return std::make_shared<SettingsPreferences>(); }};

inline const Provider<SecureStore> secureStoreProvider{
    [](ProviderContainer &) { return std::make_shared<KeychainSecureStore>(); }};

} // namespace pagora
