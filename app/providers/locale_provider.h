#pragma once

#include "core/notifier.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/provider.h"

#include <QLocale>
#include <optional>

namespace pagora {

// The language the user fixed, or nothing when the system's languages decide. Remembered under
// "app_locale" as the language code.
class LocaleNotifier : public Notifier<std::optional<QLocale>> {
public:
    static constexpr const char *kPreferenceKey = "app_locale";

    // Starts with nothing and restores a stored "zh" or "en" at once; other stored values are kept
    // but not used.
    explicit LocaleNotifier(Preferences &preferences);

    // Stores the choice (nothing removes the key), then makes it the state.
    void setLocale(const std::optional<QLocale> &locale);

private:
    Preferences &_preferences;
};

inline const Provider<LocaleNotifier> localeProvider{[](ProviderContainer &container) {
    return std::make_shared<LocaleNotifier>(container.read(preferencesProvider));
}};

} // namespace pagora
